/*
 * Wraps a repeating QTimer: both setters store their value, then restart() alone decides whether
 * it runs.
 */
#include "platform/interval_timer.h"

#include <algorithm>

namespace humtone::platform {

IntervalTimer::IntervalTimer(int interval_ms, QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setSingleShot(false);
    // No restart() is needed here: enabled_ is still false, so nothing would run.
    interval_ms_ = std::clamp(interval_ms, 0, kMaxIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &IntervalTimer::Timer);
}

void IntervalTimer::setInterval(int interval_ms) {
    // 70000 becomes 65535; -5 becomes 0, which makes restart() stop the timer.
    interval_ms_ = std::clamp(interval_ms, 0, kMaxIntervalMs);
    restart();
}

void IntervalTimer::setEnabled(bool enabled) {
    enabled_ = enabled;
    restart();
}

void IntervalTimer::restart() {
    if (enabled_ && interval_ms_ > 0) {
        timer_.start(interval_ms_);  // start() on a running QTimer restarts the countdown
    } else {
        timer_.stop();
    }
}

}  // namespace humtone::platform
