#include "platform/dialogs/gdi.h"

#include <QBrush>
#include <QIcon>
#include <QPainter>
#include <QWidget>

#include "platform/dialogs/window.h"

CBrush::CBrush() = default;
CBrush::~CBrush() = default;

BOOL CBrush::CreateSolidBrush(COLORREF color)
{
    m_brush = std::make_unique<QBrush>(QColor(GetRValue(color), GetGValue(color), GetBValue(color)));
    return TRUE;
}

BOOL CBrush::DeleteObject()
{
    const bool had = m_brush != nullptr;
    m_brush.reset();
    return had ? TRUE : FALSE;
}

HBRUSH CBrush::GetSafeHandle() const
{
    return m_brush.get();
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

CPaintDC::CPaintDC(CWnd* window)
{
    if (window != nullptr && window->GetSafeHwnd() != nullptr) {
        m_painter = std::make_unique<QPainter>(window->GetSafeHwnd());
        m_hDC = m_painter.get();
    }
}

CPaintDC::~CPaintDC() = default;
