/*
 * Runs a dialog modally. DoModal finds its template, builds a DialogWindow, calls OnInitDialog,
 * asks the controls for their colours, shows the window and spins processEvents until EndDialog
 * sets the end flag. Messages reach WindowProc, which tries the dialog's message map, then passes
 * plain commands to the application object, then falls to DefWindowProc, where WM_CLOSE becomes
 * the IDCANCEL command. Once the window is created, a guard destroys it on any exit from DoModal,
 * exceptions included; the destructor's second call finds no window and does nothing.
 */
#include "platform/dialogs/dialog.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <stdexcept>
#include <string>

#include "platform/dialogs/dialog_window.h"
#include "platform/dialogs/module_state.h"
#include "platform/dialogs/win_app.h"

namespace {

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
    // An edit's colour goes in the Base role, the field behind its text; every other widget takes
    // it as its Window colour.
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
    // Already bound because its handle is set: a later exchange, such as UpdateData(TRUE) from
    // OnOK after the one in OnInitDialog, keeps the existing binding.
    if (control.GetSafeHwnd() != nullptr) {
        return;
    }
    if (!control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd)) {
        throw std::logic_error("DDX_Control: the dialog has no control " + std::to_string(id));
    }
}

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog() { DestroyDialogWindow(); }

const MessageMap* CDialog::GetThisMessageMap()
{
    // These entries are searched before CWnd's map, which is this map's base.
    static constexpr MessageMapEntry entries[] = {
        MapCommand<&CDialog::OnOK>(BN_CLICKED, IDOK),
        MapCommand<&CDialog::OnCancel>(BN_CLICKED, IDCANCEL),
    };
    static const MessageMap map{CWnd::GetThisMessageMap(), entries};
    return &map;
}

INT_PTR CDialog::DoModal()
{
    // Reset so the same object can be run again. OnInitDialog may itself call EndDialog; the
    // window is then never shown and that result is returned at once.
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
            m_window->FocusFirstTabStop();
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
    for (const DialogControlTemplate& item : dialog->controls) {
        if (!IsSupportedControlClass(item.windowClass)) {
            return false;
        }
    }
    // The owner is the given parent, else the application's main window. If that is the dialog
    // itself or has no window, the dialog is made without an owner.
    CWnd* owner = m_pParentWnd != nullptr ? m_pParentWnd : AfxGetMainWnd();
    QWidget* ownerWindow =
        owner == nullptr || owner == this || owner->GetSafeHwnd() == nullptr ? nullptr : owner->GetSafeHwnd()->window();
    m_window = std::make_unique<DialogWindow>(*this, *dialog, ownerWindow);
    // m_hWnd is the widget itself, so CWnd calls on the dialog act on this window.
    m_hWnd = m_window.get();
    return true;
}

void CDialog::DestroyDialogWindow()
{
    if (!m_window) {
        return;
    }
    // The handle is cleared before the widget is deleted; DialogWindow's destructor also clears
    // the handles of the controls bound to members.
    m_window->hide();
    m_hWnd = nullptr;
    m_window.reset();
}

// Qt's QDialog::exec is not used: it would make an owner-less dialog application-modal (the
// folder picker, which has no owner, would then take no input), and QDialog::done hides the
// window at once, where EndDialog must leave it shown until the running handler has returned.
void CDialog::RunModalLoop()
{
    // Registers this as the running modal loop of this dialog; DialogWindow takes Tab, Enter and
    // Escape only while it is the innermost one.
    LoopScope modal(LoopKind::Modal, this);
    while (!m_endModal) {
        // WaitForMoreEvents blocks until something arrives; EndDialog's wakeUp makes sure the flag
        // is checked again even when no other event follows.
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
    // FALSE fills the controls from the members; DDX_Control binds them during this first
    // exchange.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    // Validation failed, so the dialog stays open.
    if (!UpdateData(TRUE)) {
        return;
    }
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::AskControlColours()
{
    const auto ask = [this](QWidget* widget, UINT message) {
        // The handler answers a WM_CTLCOLOR* message with a brush, or 0 to keep the widget's own
        // look; lParam carries the widget.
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
    // WM_CLOSE does not end the dialog by itself. It becomes the IDCANCEL click, so OnCancel
    // decides, and a disabled Cancel button blocks it.
    if (message == WM_CLOSE) {
        if (m_window) {
            m_window->SendCancel();
        }
        return 0;
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}
