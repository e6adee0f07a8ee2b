// What the window tests share: the fixture that checks no window is left open, input posted to
// the event queue as a user's would arrive, and runs of modal dialogs driven by a script.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialogs/dialog.h"

namespace window_test {

// Every window test ends with no visible top-level window.
class WindowTest : public ::testing::Test {
protected:
    void TearDown() override;
};

std::vector<QWidget*> VisibleTopLevels();
// The visible top-level window with this title, or null.
QWidget* FindWindow(const QString& title);
// The child of window that shows this text (button, label), or null.
QWidget* FindChildWithText(QWidget* window, const QString& text);
// Whether the label's whole text, laid out as the label lays it out, lies within the label.
bool ShowsWholeText(const QLabel& label);

// Queues a left click in the middle of widget, as the window system would deliver it.
void PostClick(QWidget* widget);
// Queues a press and release of key, with modifiers and the text it types, for widget.
void PostKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {});

// Processes events until condition holds or the timeout passes; gives the condition's value.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Processes events for a while.
void ProcessEventsFor(std::chrono::milliseconds time);

// Runs dialog modally; script runs inside its modal loop once the dialog is shown and must end
// it (as a user would). A script that leaves it open fails the test and ends it with -2.
INT_PTR RunModal(CDialog& dialog, const std::function<void()>& script);

// Steps run from a timer in whatever loop is running (a drain, a menu, a nested dialog): each
// step's action runs once its condition holds, in order.
class Scenario {
public:
    struct Step {
        std::string name;
        std::function<bool()> ready;
        std::function<void()> action;
    };

    explicit Scenario(std::vector<Step> steps);
    ~Scenario();
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    bool Done() const { return m_next == m_steps.size(); }
    // The steps that never ran.
    std::vector<std::string> Pending() const;

private:
    void Poll();

    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    bool m_running = false;
    std::unique_ptr<class QTimer> m_timer;
};

}  // namespace window_test
