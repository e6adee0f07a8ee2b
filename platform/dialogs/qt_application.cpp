/*
 * Sends every Qt event through QtWinApplication::notify before Qt's own dispatch. An UpdateRequest
 * is offered to the paint pacer, which may drop it while the innermost loop is a drain. A key or
 * mouse event becomes a window message for its top-level window. That message goes first to the
 * dialog's PreTranslateMessage when this window runs the innermost modal loop, then is checked for
 * Alt+Space and Alt+F4. Any event not consumed goes on to QApplication::notify.
 */
#include "platform/dialogs/qt_application.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <optional>

#include "platform/dialogs/module_state.h"
#include "platform/dialogs/paint_pacer.h"
#include "platform/dialogs/window.h"

namespace {

// The keys the window itself answers; the dialog keys are Qt's (QDialog), so no other key needs
// a code here.
WPARAM VirtualKey(int key)
{
    switch (key) {
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_F4:
        return VK_F4;
    default:
        return 0;
    }
}

LPARAM ClientPosition(const QMouseEvent& event)
{
    const QPoint position = event.position().toPoint();
    // Each coordinate keeps its low 16 bits: x = -3 becomes 0xFFFD, which reads back as -3 when
    // the low word is taken as a signed short.
    return MAKELPARAM(static_cast<WORD>(position.x()), static_cast<WORD>(position.y()));
}

UINT ButtonMessage(Qt::MouseButton button, bool down)
{
    switch (button) {
    case Qt::LeftButton:
        return down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    case Qt::RightButton:
        return down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    default:
        // Every button other than left and right is reported as the middle button.
        return down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
    }
}

// The window message that an input event stands for; none for other events.
std::optional<MSG> InputMessage(QWidget* target, QEvent* event)
{
    MSG msg{target, WM_NULL, 0, 0, 0, {0, 0}};
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Alt held turns the key into a system-key message, the only kind HandleWindowKey acts on.
        const bool alt = key->modifiers().testFlag(Qt::AltModifier);
        const bool press = event->type() == QEvent::KeyPress;
        msg.message = press ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
        // Every key other than Space and F4 carries virtual key 0.
        msg.wParam = VirtualKey(key->key());
        msg.time = static_cast<DWORD>(key->timestamp());
        return msg;
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        msg.message = event->type() == QEvent::MouseMove
                          ? WM_MOUSEMOVE
                          : ButtonMessage(mouse->button(), event->type() != QEvent::MouseButtonRelease);
        msg.lParam = ClientPosition(*mouse);
        const QPoint global = mouse->globalPosition().toPoint();
        msg.pt = {global.x(), global.y()};
        msg.time = static_cast<DWORD>(mouse->timestamp());
        return msg;
    }
    default:
        return std::nullopt;
    }
}

// Keys the window itself answers, whatever loop took them: Alt+Space opens the system menu,
// Alt+F4 asks the window to close.
bool HandleWindowKey(QWidget* window, WindowFrame& frame, const MSG& msg)
{
    if (msg.message != WM_SYSKEYDOWN) {
        return false;
    }
    if (msg.wParam == VK_SPACE) {
        frame.OpenSystemMenu(window->mapToGlobal(QPoint(0, 0)));
        return true;
    }
    if (msg.wParam == VK_F4) {
        CWnd::FromHandle(window)->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
    }
    return false;
}

bool PaceUpdate(QWidget* widget)
{
    const ModuleState& state = GetModuleState();
    // Paces only when the drain is the innermost loop; under any other innermost loop, modal or
    // foreign, paints go through at Qt's pace.
    return !state.loops.empty() && state.loops.back().kind == LoopKind::Drain && state.pacer != nullptr &&
           state.pacer->Defer(widget);
}

bool RouteInput(QWidget* widget, QEvent* event)
{
    std::optional<MSG> msg = InputMessage(widget, event);
    if (!msg) {
        return false;
    }
    QWidget* window = widget->window();
    const CHandleMap::Entry* entry = GetModuleState().handles.Find(window);
    // Only windows with a frame entry are routed, so input to windows outside the map, such as
    // Qt's own dialogs, goes straight to Qt.
    if (entry == nullptr || entry->frame == nullptr) {
        return false;
    }
    CWnd* dialog = CWnd::FromHandle(window);
    // The dialog sees the input before Qt dispatches it; when PreTranslateMessage consumes it, the
    // widget never gets the event.
    if (IsInnermostModalLoopOf(dialog) && dialog->PreTranslateMessage(&*msg)) {
        return true;
    }
    return HandleWindowKey(window, *entry->frame, *msg);
}

}  // namespace

QtWinApplication::QtWinApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool QtWinApplication::notify(QObject* receiver, QEvent* event)
{
    if (receiver->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(receiver);
        // An UpdateRequest is only ever paced, never routed as input; InputMessage gives nothing
        // for it anyway.
        const bool handled = event->type() == QEvent::UpdateRequest ? PaceUpdate(widget) : RouteInput(widget, event);
        if (handled) {
            return true;
        }
    }
    return QApplication::notify(receiver, event);
}
