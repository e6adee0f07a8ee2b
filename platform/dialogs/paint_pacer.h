// Paces the paints of windows while a run drains the message queue once per entry: a window
// paints at most once per refresh of the screen, and a paint that had to wait is done when its
// time comes, so the last state is always painted.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <vector>

class PaintPacer {
public:
    PaintPacer();

    // For an update request to widget during a drain: true when its window painted less than one
    // refresh ago, in which case the paint is scheduled for later and the request is dropped.
    bool Defer(QWidget* widget);

private:
    struct Window {
        QPointer<QWidget> widget;
        QElapsedTimer sincePaint;
        bool waiting = false;
    };

    Window& Track(QWidget* window);
    void Schedule(std::chrono::nanoseconds delay);
    void PaintWaiting();

    std::vector<Window> m_windows;
    std::chrono::nanoseconds m_interval;
    QTimer m_timer;
    bool m_painting = false;
};
