/*
 * Implements CWnd's window operations on the Qt widget in m_hWnd: text, enabling, client size and
 * icons are read from or applied to that widget. The module's handle map ties each widget to an
 * entry holding its permanent CWnd, a temporary CWnd made on demand, and its WindowFrame.
 * FromHandle, Attach, SubclassDlgItem and Detach read and update these entries, and Frame finds
 * the frame for the system menu and icon calls. SendMessage goes to WindowProc, which tries the
 * message map through OnCmdMsg and falls back to DefWindowProc for close, icon and icon-background
 * messages.
 */
#include "platform/dialogs/window.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "platform/dialogs/module_state.h"

namespace {

QString TextOf(const QWidget* widget)
{
    // Any widget that is not one of these three kinds gives its window title, such as a dialog's
    // caption.
    if (const auto* edit = dynamic_cast<const QLineEdit*>(widget)) {
        return edit->text();
    }
    if (const auto* button = dynamic_cast<const QAbstractButton*>(widget)) {
        return button->text();
    }
    if (const auto* control = dynamic_cast<const RawTextControl*>(widget)) {
        return control->RawText();
    }
    return widget->windowTitle();
}

void SetTextOf(QWidget* widget, const QString& text)
{
    // This uses the same order as TextOf, so text set here reads back the same way.
    if (auto* edit = dynamic_cast<QLineEdit*>(widget)) {
        edit->setText(text);
    } else if (auto* button = dynamic_cast<QAbstractButton*>(widget)) {
        button->setText(text);
    } else if (auto* control = dynamic_cast<RawTextControl*>(widget)) {
        control->SetRawText(text);
    } else {
        widget->setWindowTitle(text);
    }
}

int ScrollBarExtent(const QScrollBar* bar, const QWidget* area, bool vertical)
{
    // A hidden scroll bar takes no room. Visibility is tested relative to the area, so a bar still
    // counts while the area's window itself is not shown.
    if (!bar->isVisibleTo(area)) {
        return 0;
    }
    return vertical ? bar->sizeHint().width() : bar->sizeHint().height();
}

CHandleMap& Handles() { return GetModuleState().handles; }

}  // namespace

BOOL CMenu::AppendMenuW(UINT flags, UINT_PTR id, LPCWSTR text)
{
    if ((flags & MF_SEPARATOR) != 0) {
        // A separator keeps no id or text, whatever was passed.
        m_items.push_back({flags, 0, {}});
        return TRUE;
    }
    // A string item without text adds nothing and gives FALSE.
    if (text == nullptr) {
        return FALSE;
    }
    m_items.push_back({flags, id, text});
    return TRUE;
}

void RawTextControl::SetRawText(const QString& text)
{
    m_rawText = text;
    // Show gets the text as set, and RawText returns it unchanged even though the label displays
    // something derived from it.
    Show(text);
}

// Detach unbinds this object from the handle map, so FromHandle cannot hand it out after
// destruction; the widget itself is left alone.
CWnd::~CWnd() { Detach(); }

const MessageMap* CWnd::GetThisMessageMap()
{
    static const MessageMap map{CCmdTarget::GetThisMessageMap(), {}};
    return &map;
}

CWnd* CWnd::FromHandle(HWND window)
{
    CHandleMap::Entry* entry = Handles().Find(window);
    if (entry == nullptr) {
        return nullptr;
    }
    // An object bound with Attach or SubclassDlgItem takes precedence over any temporary one.
    if (entry->permanent != nullptr) {
        return entry->permanent;
    }
    // The temporary is made once per entry and then reused. makeTemporary lets the entry choose
    // its CWnd subclass, and the entry's shared pointer keeps the object alive.
    if (!entry->temporary) {
        entry->temporary = entry->makeTemporary != nullptr ? entry->makeTemporary() : std::make_shared<CWnd>();
        entry->temporary->m_hWnd = window;
    }
    return entry->temporary.get();
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) { return WindowProc(message, wParam, lParam); }

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // A message handled by the message map returns the handler's result; everything else gets the
    // default processing.
    if (OnCmdMsg(message, wParam, lParam, &result)) {
        return result;
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SYSCOMMAND:
        // The low four bits are masked off. For example, 0xF061 & 0xFFF0 = 0xF060 = SC_CLOSE, so
        // Close turns into WM_CLOSE, which goes through WindowProc again.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            return SendMessage(WM_CLOSE);
        }
        return 0;
    case WM_SETICON: {
        WindowFrame* frame = Frame();
        // The frame swaps in the icon and returns the one it replaced. A window with no frame
        // returns 0.
        return frame == nullptr
                   ? 0
                   : reinterpret_cast<LRESULT>(frame->SetIcon(reinterpret_cast<HICON>(lParam), wParam == ICON_BIG));
    }
    case WM_ICONERASEBKGND:
        // Here wParam carries a QPainter. The widget's rect is filled with its palette's window
        // brush, and 1 reports that the background was erased.
        if (auto* painter = reinterpret_cast<QPainter*>(wParam); painter != nullptr && m_hWnd != nullptr) {
            painter->fillRect(m_hWnd->rect(), m_hWnd->palette().window());
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

void CWnd::OnSysCommand(UINT commandId, LPARAM lParam) { DefWindowProc(WM_SYSCOMMAND, commandId, lParam); }

void CWnd::OnPaint() { DefWindowProc(WM_PAINT, 0, 0); }

void CWnd::SetWindowTextW(LPCWSTR text)
{
    if (m_hWnd != nullptr) {
        SetTextOf(m_hWnd, text == nullptr ? QString() : QString::fromUtf16(text));
    }
}

int CWnd::GetWindowTextW(LPWSTR buffer, int bufferMax) const
{
    if (buffer == nullptr || bufferMax <= 0) {
        return 0;
    }
    const std::u16string text = GetWindowText();
    // At most bufferMax - 1 units are copied and a terminator is always written. For example,
    // "Hello" with bufferMax 4 stores "Hel" and returns 3, and bufferMax 1 stores only the
    // terminator and returns 0.
    const auto length = std::min(text.size(), static_cast<std::size_t>(bufferMax - 1));
    std::copy_n(text.data(), length, buffer);
    buffer[length] = u'\0';
    return static_cast<int>(length);
}

// The length is in UTF-16 units, without a terminator.
int CWnd::GetWindowTextLengthW() const { return static_cast<int>(GetWindowText().size()); }

std::u16string CWnd::GetWindowText() const
{
    return m_hWnd == nullptr ? std::u16string() : TextOf(m_hWnd).toStdU16String();
}

BOOL CWnd::EnableWindow(BOOL enable)
{
    if (m_hWnd == nullptr) {
        return FALSE;
    }
    // The result is the previous state: TRUE when the window was disabled before this call.
    const bool wasDisabled = !m_hWnd->isEnabled();
    m_hWnd->setEnabled(enable != FALSE);
    return wasDisabled ? TRUE : FALSE;
}

// The top-level window is tested, so a control inside a minimized dialog counts as iconic.
BOOL CWnd::IsIconic() const { return m_hWnd != nullptr && m_hWnd->window()->isMinimized() ? TRUE : FALSE; }

void CWnd::GetClientRect(LPRECT rect) const
{
    *rect = RECT{0, 0, 0, 0};
    // The rect has already been zeroed, so a CWnd with no window gives an empty rectangle; rect
    // must not be null.
    if (m_hWnd == nullptr) {
        return;
    }
    // left and top stay 0, and right and bottom get the width and height. For example, a scroll
    // area with 200x100 contents and a visible vertical bar whose hint is 15 wide gives right 185
    // and bottom 100.
    QSize size = m_hWnd->size();
    // A scrolling control's client area lies inside its border and beside its scroll bars.
    if (const auto* area = dynamic_cast<const QAbstractScrollArea*>(m_hWnd)) {
        size = area->contentsRect().size();
        size.rwidth() -= ScrollBarExtent(area->verticalScrollBar(), area, true);
        size.rheight() -= ScrollBarExtent(area->horizontalScrollBar(), area, false);
    }
    rect->right = size.width();
    rect->bottom = size.height();
}

CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(Handles().FindControl(m_hWnd, id)); }

WindowFrame* CWnd::Frame() const
{
    const CHandleMap::Entry* entry = Handles().Find(m_hWnd);
    return entry == nullptr ? nullptr : entry->frame;
}

CMenu* CWnd::GetSystemMenu(BOOL revert)
{
    WindowFrame* frame = Frame();
    if (frame == nullptr) {
        return nullptr;
    }
    // Reverting resets the frame's menu and returns null, whatever menu existed.
    if (revert) {
        frame->ResetSystemMenu();
        return nullptr;
    }
    return frame->SystemMenu();
}

HICON CWnd::SetIcon(HICON icon, BOOL big)
{
    // Going through SendMessage lets a message-map handler intercept WM_SETICON; otherwise
    // DefWindowProc hands the icon to the frame.
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

HICON CWnd::GetIcon(BOOL big) const
{
    const WindowFrame* frame = Frame();
    return frame == nullptr ? nullptr : frame->Icon(big != FALSE);
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    // This fails when the parent is null, the control has no map entry, or this object already has
    // a window. On success, it replaces any CWnd previously bound to the control.
    QWidget* control = parent == nullptr ? nullptr : Handles().FindControl(parent->m_hWnd, static_cast<int>(id));
    CHandleMap::Entry* entry = Handles().Find(control);
    if (entry == nullptr || m_hWnd != nullptr) {
        return FALSE;
    }
    entry->permanent = this;
    m_hWnd = control;
    return TRUE;
}

BOOL CWnd::Attach(HWND window)
{
    if (window == nullptr || m_hWnd != nullptr) {
        return FALSE;
    }
    // A window not yet in the map gets an entry recording its parent widget; an existing entry is
    // kept.
    if (Handles().Find(window) == nullptr) {
        Handles().Add(window, {.parent = window->parentWidget()});
    }
    Handles().Find(window)->permanent = this;
    m_hWnd = window;
    return TRUE;
}

HWND CWnd::Detach()
{
    HWND window = m_hWnd;
    // The binding is cleared only when it is this object's, so a window that another object has
    // claimed stays with that object.
    if (CHandleMap::Entry* entry = Handles().Find(window); entry != nullptr && entry->permanent == this) {
        entry->permanent = nullptr;
    }
    m_hWnd = nullptr;
    return window;
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

// This always gives TRUE; the transfer itself is up to DoDataExchange overrides, and the base one
// does nothing.
BOOL CWnd::UpdateData(BOOL saveAndValidate)
{
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

CPaintDC::CPaintDC(CWnd* window)
{
    // Without a window, no painter is made and m_hDC is left as CDC set it. Otherwise, the painter
    // opened here on the widget ends when this object is destroyed.
    if (window != nullptr && window->GetSafeHwnd() != nullptr) {
        m_painter = std::make_unique<QPainter>(window->GetSafeHwnd());
        m_hDC = m_painter.get();
    }
}

CPaintDC::~CPaintDC() = default;
