#pragma once
// An interval timer with the toolkit semantics the engine relies on:
// - interval 0..65535 ms; an interval of 0 gives no ticks, even when enabled;
// - setting the interval, or enabling, starts a fresh countdown;
// - it repeats until disabled, and ticks arrive on the UI thread between other events.
// It counts on a timerfd (CLOCK_MONOTONIC, nanosecond deadlines) that the event loop watches, so a
// tick is late only by the loop's wake-up, not by the millisecond rounding of the loop's own timers.
// A timer made on a VirtualClock counts on that clock instead, with the same rules.

#include <QObject>
#include <QTimer>
#include <cstdint>

class QSocketNotifier;

namespace humtone::platform {

class VirtualClock;

class IntervalTimer : public QObject {
    Q_OBJECT

  public:
    static constexpr int kMaxIntervalMs = 65535;

    explicit IntervalTimer(int interval_ms = 0, QObject* parent = nullptr);
    // Counts on `clock` (when not null) instead of the real clock.
    IntervalTimer(int interval_ms, VirtualClock* clock, QObject* parent = nullptr);
    ~IntervalTimer() override;
    IntervalTimer(const IntervalTimer&) = delete;
    IntervalTimer& operator=(const IntervalTimer&) = delete;

    // Values outside 0..65535 are clamped: such an interval is no valid setting, and the nearest
    // valid one is the least surprising.
    void setInterval(int interval_ms);
    int interval() const { return interval_ms_; }

    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }

    // Enables the timer with its first tick at an absolute time on its clock (nowNs()'s scale), to
    // the nanosecond, then every interval as usual (none for an interval of 0). A deadline already
    // past ticks at once. Timing a sequence against fixed deadlines keeps rounding and late wake-ups
    // from adding up.
    void startAt(std::int64_t deadline_ns);
    // The time on the clock this timer counts: the virtual clock's, or CLOCK_MONOTONIC in ns.
    std::int64_t nowNs() const;

    // True while a tick is pending: enabled with a non-zero interval, or a startAt() tick to come.
    bool isCounting() const { return enabled_ && (interval_ms_ > 0 || at_deadline_); }

    // The virtual clock this timer counts on, or null for the real clock.
    VirtualClock* virtualClock() const { return virtual_clock_; }

  signals:
    void Timer();

  private:
    friend class VirtualClock;
    void restart();
    void onExpired();

    void useRealClock();
    int fd_ = -1;                          // the timerfd, or -1 when none could be made
    QSocketNotifier* notifier_ = nullptr;  // watches fd_
    QTimer fallback_;                      // used only without a timerfd
    int interval_ms_ = 0;
    bool enabled_ = false;
    VirtualClock* virtual_clock_ = nullptr;  // counts on this clock instead, when set
    std::int64_t deadline_ns_ = 0;           // on virtual_clock_: when the next tick is due
    bool at_deadline_ = false;               // the first tick of a startAt() is still to come
};

}  // namespace humtone::platform
