#include "platform/dialogs/message_queue.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <algorithm>
#include <optional>

#include "platform/dialogs/dialog.h"
#include "platform/dialogs/dialog_window.h"
#include "platform/dialogs/module_state.h"
#include "platform/dialogs/paint_pacer.h"
#include "platform/dialogs/qt_application.h"

namespace {

constexpr double fallbackRefreshRate = 60.0;

std::chrono::nanoseconds RefreshInterval()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double rate = screen != nullptr && screen->refreshRate() >= 1.0 ? screen->refreshRate() : fallbackRefreshRate;
    return std::chrono::nanoseconds(static_cast<long long>(1e9 / rate));
}

WPARAM VirtualKey(int key)
{
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_F4:
        return VK_F4;
    case Qt::Key_Shift:
        return VK_SHIFT;
    default:
        // Letters and digits have their upper-case character as key code.
        return (key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z) ? static_cast<WPARAM>(key) : 0;
    }
}

LPARAM ClientPosition(const QMouseEvent& event)
{
    const QPoint position = event.position().toPoint();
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
        const bool alt = key->modifiers().testFlag(Qt::AltModifier);
        const bool press = event->type() == QEvent::KeyPress;
        msg.message = press ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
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

Qt::KeyboardModifiers ModifiersOf(const QEvent* event)
{
    return static_cast<const QInputEvent*>(event)->modifiers();
}

// Keys the window itself answers, whatever loop took them: Alt+Space opens the system menu,
// Alt+F4 asks the window to close.
bool HandleWindowKey(DialogWindow& window, const MSG& msg)
{
    if (msg.message != WM_SYSKEYDOWN) {
        return false;
    }
    if (msg.wParam == VK_SPACE) {
        window.OpenSystemMenu(window.mapToGlobal(QPoint(0, 0)));
        return true;
    }
    if (msg.wParam == VK_F4) {
        window.Owner().SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
    }
    return false;
}

const LoopFrame* InnermostLoop()
{
    const ModuleState& state = GetModuleState();
    return state.loops.empty() ? nullptr : &state.loops.back();
}

bool PaceUpdate(QWidget* widget)
{
    const LoopFrame* loop = InnermostLoop();
    PaintPacer* pacer = GetModuleState().pacer.get();
    return loop != nullptr && loop->kind == LoopKind::Drain && pacer != nullptr && pacer->Defer(widget);
}

bool RouteInput(QWidget* widget, QEvent* event)
{
    std::optional<MSG> msg = InputMessage(widget, event);
    if (!msg) {
        return false;
    }
    DialogWindow* window = DialogWindowOf(widget);
    if (window == nullptr) {
        return false;
    }
    GetModuleState().shiftDown = ModifiersOf(event).testFlag(Qt::ShiftModifier);
    const LoopFrame* loop = InnermostLoop();
    if (loop != nullptr && loop->kind == LoopKind::Modal && loop->dialog->GetSafeHwnd() == window &&
        loop->dialog->PreTranslateMessage(&*msg)) {
        return true;
    }
    return HandleWindowKey(*window, *msg);
}

}  // namespace

void DrainMessageQueue()
{
    ModuleState& state = GetModuleState();
    if (!state.pacer) {
        state.pacer = std::make_unique<PaintPacer>();
    }
    LoopScope drain(LoopKind::Drain, nullptr);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void EndAllModalLoops()
{
    for (const LoopFrame& loop : GetModuleState().loops) {
        if (loop.kind == LoopKind::Modal) {
            loop.dialog->EndDialog(IDCANCEL);
        }
    }
    // Qt's own windows run the other loops: a menu, the folder picker, a message box.
    while (QWidget* popup = QApplication::activePopupWidget()) {
        if (!popup->close()) {
            break;
        }
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QDialog*>(window); box != nullptr && box->isVisible()) {
            box->reject();
        }
    }
}

PaintPacer::PaintPacer() : m_interval(RefreshInterval())
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { PaintWaiting(); });
}

bool PaintPacer::Defer(QWidget* widget)
{
    if (m_painting) {
        return false;
    }
    Window& window = Track(widget->window());
    if (!window.sincePaint.isValid() || std::chrono::nanoseconds(window.sincePaint.nsecsElapsed()) >= m_interval) {
        window.sincePaint.start();
        window.waiting = false;
        return false;
    }
    window.waiting = true;
    Schedule(m_interval - std::chrono::nanoseconds(window.sincePaint.nsecsElapsed()));
    return true;
}

PaintPacer::Window& PaintPacer::Track(QWidget* window)
{
    std::erase_if(m_windows, [](const Window& entry) { return entry.widget.isNull(); });
    const auto found = std::find_if(m_windows.begin(), m_windows.end(),
                                    [window](const Window& entry) { return entry.widget == window; });
    if (found != m_windows.end()) {
        return *found;
    }
    m_windows.push_back(Window{window, QElapsedTimer(), false});
    return m_windows.back();
}

void PaintPacer::Schedule(std::chrono::nanoseconds delay)
{
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay);
    if (!m_timer.isActive() || m_timer.remainingTimeAsDuration() > milliseconds) {
        m_timer.start(milliseconds);
    }
}

void PaintPacer::PaintWaiting()
{
    m_painting = true;
    for (Window& window : m_windows) {
        if (window.waiting && !window.widget.isNull()) {
            window.waiting = false;
            window.sincePaint.start();
            QEvent request(QEvent::UpdateRequest);
            QCoreApplication::sendEvent(window.widget, &request);
        }
    }
    m_painting = false;
}

QtWinApplication::QtWinApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool QtWinApplication::notify(QObject* receiver, QEvent* event)
{
    if (receiver->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(receiver);
        const bool handled = event->type() == QEvent::UpdateRequest ? PaceUpdate(widget) : RouteInput(widget, event);
        if (handled) {
            return true;
        }
    }
    return QApplication::notify(receiver, event);
}
