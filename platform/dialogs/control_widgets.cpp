#include "platform/dialogs/control_widgets.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHeaderView>
#include <QRegularExpression>
#include <QStyleHints>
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

StaticControl::StaticControl(bool noPrefix, QWidget* parent) : QLabel(parent), m_noPrefix(noPrefix)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void StaticControl::SetRawText(const QString& text)
{
    m_rawText = text;
    setText(m_noPrefix ? text : WithoutPrefixes(text));
}

LinkControl::LinkControl(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A SysLink answers a click with NM_CLICK; Enter on a link is another notification.
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    setOpenExternalLinks(false);
}

void LinkControl::SetMarkup(const QString& markup)
{
    m_markup = markup;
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

TipWindow::TipWindow(QWidget* parent) : QWidget(parent)
{
    hide();
    m_initialDelay.setSingleShot(true);
    connect(&m_initialDelay, &QTimer::timeout, this, [this] { ShowTip(); });
}

TipWindow::~TipWindow()
{
    HideTip();
}

void TipWindow::AddTool(QWidget* tool, const QString& text)
{
    // Mouse moves over a tool must reach the relay even when no button is held.
    tool->setMouseTracking(true);
    m_tools.push_back({tool, text});
}

void TipWindow::Activate(bool active)
{
    m_active = active;
    if (!active) {
        HideTip();
    }
}

QString TipWindow::ToolText(const QWidget* tool) const
{
    const Tool* found = FindTool(tool);
    return found == nullptr ? QString() : found->text;
}

const TipWindow::Tool* TipWindow::FindTool(const QWidget* window) const
{
    const auto found = std::find_if(m_tools.begin(), m_tools.end(),
                                    [window](const Tool& tool) { return !tool.window.isNull() && tool.window == window; });
    return found == m_tools.end() ? nullptr : &*found;
}

void TipWindow::Relay(const MSG& msg)
{
    if (!m_active) {
        return;
    }
    switch (msg.message) {
    case WM_MOUSEMOVE: {
        const Tool* tool = FindTool(msg.hwnd);
        if (tool != nullptr && tool->window == m_current) {
            return;
        }
        const bool tipShown = QToolTip::isVisible() && !m_current.isNull();
        HideTip();
        m_current = tool == nullptr ? nullptr : tool->window.data();
        if (tool == nullptr) {
            return;
        }
        if (tipShown) {
            ShowTip();  // moving from one tool to the next shows the next tip at once
        } else {
            m_initialDelay.start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        }
        return;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        HideTip();
        return;
    default:
        return;
    }
}

void TipWindow::ShowTip()
{
    const Tool* tool = FindTool(m_current);
    if (!m_active || tool == nullptr) {
        return;
    }
    const int autoPop = 10 * QGuiApplication::styleHints()->mouseDoubleClickInterval();
    QToolTip::showText(QCursor::pos(), tool->text, tool->window, QRect(), autoPop);
}

void TipWindow::HideTip()
{
    m_initialDelay.stop();
    if (QToolTip::isVisible() && !m_current.isNull()) {
        QToolTip::hideText();
    }
}
