/*
 * Brushes hold a QBrush built from a COLORREF's red, green and blue values; DrawIcon paints an
 * icon's pixmap at the system icon size through the context's painter.
 */
#include "platform/dialogs/gdi.h"

#include <QBrush>
#include <QIcon>
#include <QPainter>

CBrush::CBrush() = default;
CBrush::~CBrush() = default;

BOOL CBrush::CreateSolidBrush(COLORREF color)
{
    m_brush = std::make_unique<QBrush>(QColor(GetRValue(color), GetGValue(color), GetBValue(color)));
    return TRUE;
}

BOOL CDC::DrawIcon(int x, int y, HICON icon)
{
    if (m_hDC == nullptr || icon == nullptr) {
        return FALSE;
    }
    const QSize size(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    m_hDC->drawPixmap(QPoint(x, y), icon->pixmap(size));
    return TRUE;
}
