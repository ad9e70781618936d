#pragma once
// An interval timer with the toolkit semantics the engine relies on:
// - interval 0..65535 ms; an interval of 0 gives no ticks, even when enabled;
// - setting the interval, or enabling, starts a fresh countdown;
// - it repeats until disabled, and ticks arrive on the UI thread between other events.
// It counts on a timerfd (CLOCK_MONOTONIC, nanosecond deadlines) that the event loop watches, so a
// tick is late only by the loop's wake-up, not by the millisecond rounding of the loop's own timers.

#include <QObject>
#include <QTimer>

class QSocketNotifier;

namespace humtone::platform {

class IntervalTimer : public QObject {
    Q_OBJECT

  public:
    static constexpr int kMaxIntervalMs = 65535;

    explicit IntervalTimer(int interval_ms = 0, QObject* parent = nullptr);
    ~IntervalTimer() override;
    IntervalTimer(const IntervalTimer&) = delete;
    IntervalTimer& operator=(const IntervalTimer&) = delete;

    // Values outside 0..65535 are clamped: such an interval is no valid setting, and the nearest
    // valid one is the least surprising.
    void setInterval(int interval_ms);
    int interval() const { return interval_ms_; }

    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }

    // True while a tick is pending, i.e. enabled with a non-zero interval.
    bool isCounting() const { return enabled_ && interval_ms_ > 0; }

  signals:
    void Timer();

  private:
    void restart();
    void onExpired();

    int fd_ = -1;                          // the timerfd, or -1 when none could be made
    QSocketNotifier* notifier_ = nullptr;  // watches fd_
    QTimer fallback_;                      // used only without a timerfd
    int interval_ms_ = 0;
    bool enabled_ = false;
};

}  // namespace humtone::platform
