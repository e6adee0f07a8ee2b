#include "platform/dialogs/window.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "platform/dialogs/control_widgets.h"
#include "platform/dialogs/dialog.h"
#include "platform/dialogs/dialog_window.h"

namespace {

QString TextOf(const QWidget* widget)
{
    if (const auto* edit = dynamic_cast<const QLineEdit*>(widget)) {
        return edit->text();
    }
    if (const auto* button = dynamic_cast<const QAbstractButton*>(widget)) {
        return button->text();
    }
    if (const auto* link = dynamic_cast<const LinkControl*>(widget)) {
        return link->Markup();
    }
    if (const auto* label = dynamic_cast<const StaticControl*>(widget)) {
        return label->RawText();
    }
    return widget->windowTitle();
}

void SetTextOf(QWidget* widget, const QString& text)
{
    if (auto* edit = dynamic_cast<QLineEdit*>(widget)) {
        edit->setText(text);
    } else if (auto* button = dynamic_cast<QAbstractButton*>(widget)) {
        button->setText(text);
    } else if (auto* link = dynamic_cast<LinkControl*>(widget)) {
        link->SetMarkup(text);
    } else if (auto* label = dynamic_cast<StaticControl*>(widget)) {
        label->SetRawText(text);
    } else {
        widget->setWindowTitle(text);
    }
}

int ScrollBarExtent(const QScrollBar* bar, const QWidget* area, bool vertical)
{
    if (!bar->isVisibleTo(area)) {
        return 0;
    }
    return vertical ? bar->sizeHint().width() : bar->sizeHint().height();
}

}  // namespace

BOOL CMenu::AppendMenuW(UINT flags, UINT_PTR id, LPCWSTR text)
{
    if ((flags & MF_SEPARATOR) != 0) {
        m_items.push_back({flags, 0, {}});
        return TRUE;
    }
    if (text == nullptr) {
        return FALSE;
    }
    m_items.push_back({flags, id, text});
    return TRUE;
}

CWnd::~CWnd()
{
    Detach();
}

const MessageMap* CWnd::GetThisMessageMap()
{
    static const MessageMap map{CCmdTarget::GetThisMessageMap(), {}};
    return &map;
}

CWnd* CWnd::FromHandle(HWND window)
{
    DialogWindow* dialog = DialogWindowOf(window);
    if (dialog == nullptr) {
        return nullptr;
    }
    if (dialog == window) {
        return &dialog->Owner();
    }
    return dialog->AttachedWnd(window);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return WindowProc(message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (OnCmdMsg(message, wParam, lParam, &result)) {
        return result;
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    DialogWindow* window = dynamic_cast<DialogWindow*>(m_hWnd);
    switch (message) {
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            return SendMessage(WM_CLOSE);
        }
        return 0;
    case WM_SETICON:
        if (window == nullptr) {
            return 0;
        }
        return reinterpret_cast<LRESULT>(window->SetIcon(reinterpret_cast<HICON>(lParam), wParam == ICON_BIG));
    case WM_ICONERASEBKGND:
        if (auto* painter = reinterpret_cast<QPainter*>(wParam); painter != nullptr && m_hWnd != nullptr) {
            painter->fillRect(m_hWnd->rect(), m_hWnd->palette().window());
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

void CWnd::OnSysCommand(UINT commandId, LPARAM lParam)
{
    DefWindowProc(WM_SYSCOMMAND, commandId, lParam);
}

void CWnd::OnPaint()
{
    DefWindowProc(WM_PAINT, 0, 0);
}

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
    const auto length = std::min(text.size(), static_cast<std::size_t>(bufferMax - 1));
    std::copy_n(text.data(), length, buffer);
    buffer[length] = u'\0';
    return static_cast<int>(length);
}

int CWnd::GetWindowTextLengthW() const
{
    return static_cast<int>(GetWindowText().size());
}

std::u16string CWnd::GetWindowText() const
{
    return m_hWnd == nullptr ? std::u16string() : TextOf(m_hWnd).toStdU16String();
}

BOOL CWnd::EnableWindow(BOOL enable)
{
    if (m_hWnd == nullptr) {
        return FALSE;
    }
    const bool wasDisabled = !m_hWnd->isEnabled();
    m_hWnd->setEnabled(enable != FALSE);
    return wasDisabled ? TRUE : FALSE;
}

BOOL CWnd::IsWindowEnabled() const
{
    return m_hWnd != nullptr && m_hWnd->isEnabled() ? TRUE : FALSE;
}

BOOL CWnd::IsWindowVisible() const
{
    return m_hWnd != nullptr && m_hWnd->isVisible() ? TRUE : FALSE;
}

BOOL CWnd::IsIconic() const
{
    return m_hWnd != nullptr && m_hWnd->window()->isMinimized() ? TRUE : FALSE;
}

void CWnd::GetClientRect(LPRECT rect) const
{
    *rect = RECT{0, 0, 0, 0};
    if (m_hWnd == nullptr) {
        return;
    }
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

int CWnd::GetDlgCtrlID() const
{
    const DialogWindow* window = DialogWindowOf(m_hWnd);
    const DialogWindow::Control* control = window == nullptr ? nullptr : window->FindControl(m_hWnd);
    return control == nullptr ? 0 : control->item->id;
}

CWnd* CWnd::GetDlgItem(int id) const
{
    auto* window = dynamic_cast<DialogWindow*>(m_hWnd);
    QWidget* control = window == nullptr ? nullptr : window->ControlWidget(id);
    return control == nullptr ? nullptr : window->AttachedWnd(control);
}

CMenu* CWnd::GetSystemMenu(BOOL revert)
{
    auto* window = dynamic_cast<DialogWindow*>(m_hWnd);
    if (window == nullptr) {
        return nullptr;
    }
    if (revert) {
        window->ResetSystemMenu();
        return nullptr;
    }
    return window->SystemMenu();
}

HICON CWnd::SetIcon(HICON icon, BOOL big)
{
    return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

HICON CWnd::GetIcon(BOOL big) const
{
    const auto* window = dynamic_cast<const DialogWindow*>(m_hWnd);
    return window == nullptr ? nullptr : window->Icon(big != FALSE);
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    auto* window = parent == nullptr ? nullptr : dynamic_cast<DialogWindow*>(parent->m_hWnd);
    QWidget* control = window == nullptr ? nullptr : window->ControlWidget(static_cast<int>(id));
    if (control == nullptr || m_hWnd != nullptr) {
        return FALSE;
    }
    window->Bind(control, this);
    m_hWnd = control;
    return TRUE;
}

HWND CWnd::Detach()
{
    HWND window = m_hWnd;
    if (DialogWindow* dialog = DialogWindowOf(window); dialog != nullptr && dialog != window) {
        dialog->Unbind(this);
    }
    m_hWnd = nullptr;
    return window;
}

BOOL CWnd::PreTranslateMessage(MSG*)
{
    return FALSE;
}

BOOL CWnd::UpdateData(BOOL saveAndValidate)
{
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}
