#pragma once
// An interval timer with the toolkit semantics the engine relies on:
// - interval 0..65535 ms; an interval of 0 gives no ticks, even when enabled;
// - setting the interval, or enabling, starts a fresh countdown;
// - it repeats until disabled, and ticks arrive on the UI thread between other events.
// Qt's precise timers put a tick within about a millisecond of its time.

#include <QObject>
#include <QTimer>

namespace humtone::platform {

class IntervalTimer : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxIntervalMs = 65535;

    explicit IntervalTimer(int interval_ms = 0, QObject* parent = nullptr);

    // Values outside 0..65535 are clamped: such an interval is no valid setting, and the nearest
    // valid one is the least surprising.
    void setInterval(int interval_ms);
    int interval() const { return interval_ms_; }

    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }

    // True while a tick is pending, i.e. enabled with a non-zero interval.
    bool isCounting() const { return timer_.isActive(); }

signals:
    void Timer();

private:
    void restart();

    QTimer timer_;
    int interval_ms_ = 0;
    bool enabled_ = false;
};

}  // namespace humtone::platform
