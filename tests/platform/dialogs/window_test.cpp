/*
 * Helpers for the dialog tests that drive Qt widgets through the real event queue. Input is posted
 * rather than sent, so it arrives the way a user's would, and the waits spin the event loop in 5
 * ms slices until a condition holds or a deadline passes. RunModal and Scenario both start their
 * work from timers, so scripted steps run inside whatever modal or nested loop is active. Scenario
 * polls every 5 ms and moves through its steps strictly in order. WindowTest's teardown uses
 * VisibleTopLevels to report, by class name and title, any window a test left showing.
 */
#include "tests/platform/dialogs/window_test.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QAbstractButton>
#include <QMouseEvent>
#include <QTimer>
#include <QToolTip>

namespace window_test {

void WindowTest::TearDown()
{
    // A showing tooltip is itself a visible top-level window and would be reported as left open,
    // so it is hidden first.
    QToolTip::hideText();
    // Lets queued hides and closes take effect before the check, so windows a test just closed do
    // not count.
    ProcessEventsFor(std::chrono::milliseconds(1));
    std::vector<std::string> open;
    for (QWidget* window : VisibleTopLevels()) {
        // Each entry is the window's class name followed by its title in quotes.
        open.push_back(window->metaObject()->className() + std::string(" \"") + window->windowTitle().toStdString() +
                       "\"");
    }
    EXPECT_TRUE(open.empty()) << "windows left open: " << ::testing::PrintToString(open);
}

std::vector<QWidget*> VisibleTopLevels()
{
    std::vector<QWidget*> visible;
    // Qt lists closed but not yet deleted windows among the top-levels, so only visible ones
    // count.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            visible.push_back(window);
        }
    }
    return visible;
}

QWidget* FindWindow(const QString& title)
{
    // When titles repeat, the first visible match is returned.
    for (QWidget* window : VisibleTopLevels()) {
        if (window->windowTitle() == title) {
            return window;
        }
    }
    return nullptr;
}

QWidget* FindChildWithText(QWidget* window, const QString& text)
{
    if (window == nullptr) {
        return nullptr;
    }
    // findChildren searches all descendants. Buttons are searched before labels, so a button and a
    // label with the same text give the button.
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text() == text) {
            return label;
        }
    }
    return nullptr;
}

bool ShowsWholeText(const QLabel& label)
{
    const QRect area = label.contentsRect();
    // Uses the label's own alignment and wrap flag, so the measured rectangle matches the label's
    // layout. A long unwrapped text gets a rectangle wider than contentsRect, and contains fails.
    const int flags = int(label.alignment()) | (label.wordWrap() ? Qt::TextWordWrap : 0);
    return area.contains(label.fontMetrics().boundingRect(area, flags, label.text()));
}

void PostClick(QWidget* widget)
{
    // The centre is taken in widget coordinates and mapped to screen coordinates, as a real mouse
    // event carries both.
    const QPointF local = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(local);
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonPress, local, global, Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
    // After the release no button is held any more, so the button state is NoButton.
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonRelease, local, global, Qt::LeftButton,
                                                        Qt::NoButton, Qt::NoModifier));
}

void PostKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    // Both events only queue; nothing happens until the event loop processes them.
    QCoreApplication::postEvent(widget, new QKeyEvent(QEvent::KeyPress, key, modifiers, text));
    QCoreApplication::postEvent(widget, new QKeyEvent(QEvent::KeyRelease, key, modifiers, text));
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    // The condition is checked before the deadline, so a condition that already holds returns true
    // even with a zero timeout.
    const QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void ProcessEventsFor(std::chrono::milliseconds time)
{
    const QDeadlineTimer deadline(time);
    // do-while: at least one pass of event processing runs even for a zero time.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } while (!deadline.hasExpired());
}

INT_PTR RunModal(CDialog& dialog, const std::function<void()>& script)
{
    // A timer, not a queued call: a script run from inside the delivery of posted events would
    // hold back every event posted while it runs. It goes with this scope, so a dialog that could
    // not be made leaves no script behind.
    QTimer start;
    // Single shot: the script must run once, after DoModal has entered its loop.
    start.setSingleShot(true);
    QObject::connect(&start, &QTimer::timeout, [&dialog, &script] {
        // The dialog could not be created, so there is no window to script and DoModal returns on
        // its own.
        if (dialog.GetSafeHwnd() == nullptr) {
            return;
        }
        script();
        if (!dialog.IsEndingModal()) {
            ADD_FAILURE() << "the script left the dialog open";
            // Forces DoModal to return, so a faulty script cannot hang the test run. DoModal then
            // returns -2.
            dialog.EndDialog(-2);
        }
    });
    start.start(1);
    return dialog.DoModal();
}

Scenario::Scenario(std::vector<Step> steps) : m_steps(std::move(steps)), m_timer(std::make_unique<QTimer>())
{
    // Polling starts in the constructor, but steps run only while some event loop processes
    // timers. Destroying the Scenario destroys the timer and stops the polls.
    m_timer->setInterval(5);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] { Poll(); });
    m_timer->start();
}

Scenario::~Scenario() = default;

std::vector<std::string> Scenario::Pending() const
{
    std::vector<std::string> pending;
    // Every step from m_next to the end; all of them once nothing has run.
    for (std::size_t i = m_next; i < m_steps.size(); ++i) {
        pending.push_back(m_steps[i].name);
    }
    return pending;
}

// Done is tested before m_steps[m_next] is indexed, so an exhausted scenario never reads past the
// end.
void Scenario::Poll()
{
    // A step's action may run a nested loop in which this timer fires again.
    if (m_running || Done() || !m_steps[m_next].ready()) {
        return;
    }
    m_running = true;
    // m_next moves on before the action runs, so a step whose action opens a nested loop is never
    // retried. It no longer appears in Pending.
    const Step& step = m_steps[m_next++];
    step.action();
    m_running = false;
}

}  // namespace window_test
