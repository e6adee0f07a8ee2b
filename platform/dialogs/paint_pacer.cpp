/*
 * Throttles update requests per top-level window while a drain runs. Defer compares the time since
 * the window last painted with one screen refresh. A request inside that interval is dropped, the
 * window is marked waiting, and one single-shot timer is armed for the time left. When the timer
 * fires, PaintWaiting sends each waiting window an UpdateRequest directly and restarts its clock.
 */
#include "platform/dialogs/paint_pacer.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace {

constexpr double fallbackRefreshRate = 60.0;

std::chrono::nanoseconds RefreshInterval()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // No screen, or a rate under 1 Hz, falls back to 60 Hz, giving 1e9 / 60 = 16,666,666 ns.
    const double rate = screen != nullptr && screen->refreshRate() >= 1.0 ? screen->refreshRate() : fallbackRefreshRate;
    return std::chrono::nanoseconds(static_cast<long long>(1e9 / rate));
}

}  // namespace

PaintPacer::PaintPacer() : m_interval(RefreshInterval())
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { PaintWaiting(); });
}

bool PaintPacer::Defer(QWidget* widget)
{
    // PaintWaiting's own sendEvent can come back here through the application's notify; this lets
    // that paint through.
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
    // Rounded up so the timer never fires early. A timer already due sooner is left running, so
    // one timer serves every waiting window.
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
