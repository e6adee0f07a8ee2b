#include "platform/dialogs/dialog.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/dialogs/dialog_window.h"
#include "platform/dialogs/module_state.h"
#include "platform/dialogs/win_app.h"

namespace {

bool IsPushButton(const DialogControlTemplate& item)
{
    const DWORD type = item.style & BS_TYPEMASK;
    return item.windowClass == u"Button" && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

bool IsTabStop(const DialogWindow& window, const DialogWindow::Control& control)
{
    return (control.item->style & WS_TABSTOP) != 0 && control.widget->isVisibleTo(&window) && control.widget->isEnabled();
}

// The WM_CTLCOLOR* message a control sends to ask for its colours; 0 for controls that keep
// their own (list view, progress bar).
UINT ColourMessageFor(const DialogControlTemplate& item)
{
    if (item.windowClass == u"Button") {
        return WM_CTLCOLORBTN;
    }
    if (item.windowClass == u"Edit") {
        return WM_CTLCOLOREDIT;
    }
    if (item.windowClass == u"Static" || item.windowClass == WC_LINK) {
        return WM_CTLCOLORSTATIC;
    }
    return 0;
}

void PaintWith(QWidget* widget, UINT message, const QBrush& brush)
{
    QPalette palette = widget->palette();
    if (message == WM_CTLCOLOREDIT) {
        palette.setBrush(QPalette::Base, brush);
    } else {
        palette.setBrush(QPalette::Window, brush);
        // A button's brush is for the area around its face; everything else fills its background.
        widget->setAutoFillBackground(message != WM_CTLCOLORBTN);
    }
    widget->setPalette(palette);
}

}  // namespace

void DDX_Control(CDataExchange* dx, int id, CWnd& control)
{
    if (control.GetSafeHwnd() != nullptr) {
        return;
    }
    if (!control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd)) {
        throw std::logic_error("DDX_Control: the dialog has no control " + std::to_string(id));
    }
}

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog()
{
    DestroyDialogWindow();
}

const MessageMap* CDialog::GetThisMessageMap()
{
    static constexpr MessageMapEntry entries[] = {
        MapCommand<&CDialog::OnOK>(BN_CLICKED, IDOK),
        MapCommand<&CDialog::OnCancel>(BN_CLICKED, IDCANCEL),
    };
    static const MessageMap map{CWnd::GetThisMessageMap(), entries};
    return &map;
}

INT_PTR CDialog::DoModal()
{
    m_endModal = false;
    m_modalResult = -1;
    if (!CreateDialogWindow()) {
        return -1;
    }
    struct WindowGuard {
        CDialog& dialog;
        ~WindowGuard() { dialog.DestroyDialogWindow(); }
    } guard{*this};
    const BOOL focusFirstTabStop = OnInitDialog();
    AskControlColours();
    if (!m_endModal) {
        m_window->show();
        m_window->activateWindow();
        if (focusFirstTabStop) {
            FocusFirstTabStop();
        }
        RunModalLoop();
    }
    return m_modalResult;
}

bool CDialog::CreateDialogWindow()
{
    const DialogTemplate* dialog = FindDialogTemplate(AfxGetResourceHandle(), static_cast<WORD>(m_templateId));
    if (dialog == nullptr) {
        return false;
    }
    // The class library registers the window classes of the controls it offers before it makes
    // a dialog; the common controls' classes come from InitCommonControlsEx.
    RegisterWindowClass(WC_LINK);
    for (const DialogControlTemplate& item : dialog->controls) {
        const std::u16string windowClass(item.windowClass);
        if (!IsWindowClassRegistered(windowClass.c_str()) || !IsSupportedControlClass(windowClass)) {
            return false;
        }
    }
    CWnd* owner = m_pParentWnd != nullptr ? m_pParentWnd : AfxGetMainWnd();
    QWidget* ownerWindow = owner == nullptr || owner == this || owner->GetSafeHwnd() == nullptr
                               ? nullptr
                               : owner->GetSafeHwnd()->window();
    m_window = std::make_unique<DialogWindow>(*this, *dialog, ownerWindow);
    m_hWnd = m_window.get();
    return true;
}

void CDialog::DestroyDialogWindow()
{
    if (!m_window) {
        return;
    }
    m_window->hide();
    m_hWnd = nullptr;
    m_window.reset();
}

void CDialog::RunModalLoop()
{
    LoopScope modal(LoopKind::Modal, this);
    while (!m_endModal) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void CDialog::EndDialog(int result)
{
    m_modalResult = result;
    m_endModal = true;
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        dispatcher->wakeUp();
    }
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    if (!UpdateData(TRUE)) {
        return;
    }
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

BOOL CDialog::PreTranslateMessage(MSG* msg)
{
    return IsDialogMessage(msg);
}

BOOL CDialog::IsDialogMessage(MSG* msg)
{
    if (!m_window || msg == nullptr || msg->message != WM_KEYDOWN) {
        return FALSE;
    }
    switch (msg->wParam) {
    case VK_TAB:
        GotoNextTabStop(GetKeyState(static_cast<int>(VK_SHIFT)) < 0);
        return TRUE;
    case VK_RETURN:
        PressDefaultButton();
        return TRUE;
    case VK_ESCAPE: {
        QWidget* cancel = m_window->ControlWidget(IDCANCEL);
        if (cancel == nullptr || cancel->isEnabled()) {
            SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

void CDialog::GotoNextTabStop(bool backwards)
{
    const auto& controls = m_window->Controls();
    const auto count = static_cast<long>(controls.size());
    const auto current = std::find_if(controls.begin(), controls.end(), [this](const DialogWindow::Control& control) {
        return control.widget == m_window->focusWidget();
    });
    long index = current == controls.end() ? (backwards ? 0 : -1) : std::distance(controls.begin(), current);
    for (long step = 0; step < count; ++step) {
        index = (index + (backwards ? count - 1 : 1)) % count;
        const DialogWindow::Control& candidate = controls[static_cast<std::size_t>(index)];
        if (IsTabStop(*m_window, candidate)) {
            candidate.widget->setFocus(backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
            return;
        }
    }
}

void CDialog::FocusFirstTabStop()
{
    for (const DialogWindow::Control& control : m_window->Controls()) {
        if (IsTabStop(*m_window, control)) {
            control.widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void CDialog::PressDefaultButton()
{
    const DialogWindow::Control* focused = m_window->FindControl(m_window->focusWidget());
    const DialogWindow::Control* target = focused != nullptr && IsPushButton(*focused->item) ? focused : nullptr;
    for (const DialogWindow::Control& control : m_window->Controls()) {
        if (target == nullptr && IsPushButton(*control.item) && (control.item->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            target = &control;
        }
    }
    if (target != nullptr && !target->widget->isEnabled()) {
        return;
    }
    const int id = target == nullptr ? IDOK : target->item->id;
    SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                reinterpret_cast<LPARAM>(target == nullptr ? nullptr : target->widget));
}

void CDialog::AskControlColours()
{
    const auto ask = [this](QWidget* widget, UINT message) {
        if (HBRUSH brush = reinterpret_cast<HBRUSH>(SendMessage(message, 0, reinterpret_cast<LPARAM>(widget)))) {
            PaintWith(widget, message, *brush);
        }
    };
    ask(m_window.get(), WM_CTLCOLORDLG);
    for (const DialogWindow::Control& control : m_window->Controls()) {
        if (const UINT message = ColourMessageFor(*control.item); message != 0) {
            ask(control.widget, message);
        }
    }
}

void CDialog::MapDialogRect(LPRECT rect) const
{
    if (!m_window || rect == nullptr) {
        return;
    }
    const QSize units = m_window->BaseUnits();
    rect->left = MulDiv(rect->left, units.width(), 4);
    rect->right = MulDiv(rect->right, units.width(), 4);
    rect->top = MulDiv(rect->top, units.height(), 8);
    rect->bottom = MulDiv(rect->bottom, units.height(), 8);
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (OnCmdMsg(message, wParam, lParam, &result)) {
        return result;
    }
    // Commands the dialog leaves alone go on to the application object (e.g. ID_HELP).
    if (message == WM_COMMAND && HIWORD(wParam) == 0 && LOWORD(wParam) < 0xF000) {
        if (CWinApp* app = AfxGetApp(); app != nullptr && app->OnCmdMsg(message, wParam, lParam, &result)) {
            return result;
        }
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        QWidget* cancel = m_window ? m_window->ControlWidget(IDCANCEL) : nullptr;
        if (cancel == nullptr || cancel->isEnabled()) {
            SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        }
        return 0;
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}
