#include "platform/dialogs/control_widgets.h"

#include <QEvent>
#include <QHeaderView>
#include <QRegularExpression>
#include <QToolTip>
#include <algorithm>

namespace {

// "&x" marks a mnemonic and "&&" is one ampersand; a label shows neither mark.
QString WithoutPrefixes(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) {
            ++i;
        }
        shown.append(text[i]);
    }
    return shown;
}

QString AttributeValue(const QString& attributes, const QString& name)
{
    const QRegularExpression pattern(QStringLiteral("\\b%1\\s*=\\s*\"([^\"]*)\"").arg(name),
                                     QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(attributes);
    return match.hasMatch() ? match.captured(1) : QString();
}

}  // namespace

StaticControl::StaticControl(bool noPrefix, QWidget* parent) : RawTextControl(parent), m_noPrefix(noPrefix)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A left-aligned static breaks its text between words onto the lines its height leaves room for.
    setWordWrap(true);
}

void StaticControl::Show(const QString& rawText) { setText(m_noPrefix ? rawText : WithoutPrefixes(rawText)); }

LinkControl::LinkControl(QWidget* parent) : RawTextControl(parent)
{
    setTextFormat(Qt::RichText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A SysLink answers a click with NM_CLICK; Enter on a link is another notification.
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    setOpenExternalLinks(false);
}

void LinkControl::Show(const QString& markup)
{
    m_items.clear();
    static const QRegularExpression linkPattern(QStringLiteral("<a(\\s[^>]*)?>(.*?)</a>"),
                                                QRegularExpression::CaseInsensitiveOption |
                                                    QRegularExpression::DotMatchesEverythingOption);
    QString shown;
    qsizetype plainStart = 0;
    for (auto match = linkPattern.globalMatch(markup); match.hasNext();) {
        const QRegularExpressionMatch link = match.next();
        shown += markup.mid(plainStart, link.capturedStart() - plainStart).toHtmlEscaped();
        const QString attributes = link.captured(1);
        m_items.push_back({link.captured(2), AttributeValue(attributes, QStringLiteral("id")),
                           AttributeValue(attributes, QStringLiteral("href"))});
        shown += QStringLiteral("<a href=\"%1\">%2</a>").arg(m_items.size() - 1).arg(link.captured(2).toHtmlEscaped());
        plainStart = link.capturedEnd();
    }
    shown += markup.mid(plainStart).toHtmlEscaped();
    setText(shown);
}

ListControl::ListControl(QWidget* parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setColumnCount(0);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    header()->setStretchLastSection(false);
    header()->setMinimumSectionSize(0);
    header()->setSectionsMovable(false);
}

ProgressControl::ProgressControl(QWidget* parent) : QProgressBar(parent)
{
    setTextVisible(false);
    Show();
}

void ProgressControl::SetRange(int lower, int upper)
{
    m_lower = lower;
    m_upper = upper;
    m_position = std::clamp(m_position, m_lower, std::max(m_lower, m_upper));
    Show();
}

int ProgressControl::SetPosition(int position)
{
    const int previous = m_position;
    m_position = std::clamp(position, m_lower, std::max(m_lower, m_upper));
    Show();
    return previous;
}

void ProgressControl::Show()
{
    const bool empty = m_upper <= m_lower;
    const int lower = empty ? 0 : m_lower;
    const int upper = empty ? 1 : m_upper;
    const int value = empty ? 0 : m_position;
    if (minimum() == lower && maximum() == upper && this->value() == value) {
        return;
    }
    // QProgressBar repaints at once whenever its bar grows by a pixel; with updates disabled it
    // only records the value, and the update below is painted with the rest of the window.
    setUpdatesEnabled(false);
    setRange(lower, upper);
    setValue(value);
    setUpdatesEnabled(true);
}

TipWindow::TipWindow(QWidget* parent) : QWidget(parent) { hide(); }

void TipWindow::AddTool(QWidget* tool, const QString& text)
{
    // Mouse moves over a tool must reach the filter even when no button is held.
    tool->setMouseTracking(true);
    tool->setToolTip(text);
    tool->installEventFilter(this);
}

void TipWindow::Activate(bool active)
{
    m_active = active;
    if (!active) {
        QToolTip::hideText();
    }
}

void TipWindow::Relay(const MSG& msg)
{
    if (msg.message != WM_MOUSEMOVE) {
        return;
    }
    m_relayed = msg.hwnd;
    // Qt hides a widget's tip only when the mouse leaves the window; a tool's tip ends with the tool.
    if (!m_armed.isNull() && m_armed != msg.hwnd) {
        m_armed = nullptr;
        QToolTip::hideText();
    }
}

bool TipWindow::eventFilter(QObject* watched, QEvent* event)
{
    auto* tool = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::MouseMove:
        // The relay sees a move before its window does.
        m_armed = m_relayed.data() == tool ? tool : nullptr;
        m_relayed = nullptr;
        return false;
    case QEvent::ToolTip:
        return !m_active || m_armed != tool;
    default:
        return false;
    }
}
