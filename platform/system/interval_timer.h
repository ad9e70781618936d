#pragma once
// An interval timer with the toolkit semantics the engine relies on:
// - interval 0..65535 ms; an interval of 0 gives no ticks, even when enabled;
// - setting the interval, or enabling, starts a fresh countdown;
// - it repeats until disabled, and ticks arrive on the thread of its event loop, between other events.
// It counts on a timerfd (CLOCK_MONOTONIC, nanosecond deadlines) that the event loop watches, so a
// tick is late only by the loop's wake-up, not by the millisecond rounding of a loop's own timers.
// A timer made on a VirtualClock counts on that clock instead, with the same rules.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/system/event_loop.h"

namespace humtone::platform {

class VirtualClock;

// What a timer counts on: the real clock, its expiries handled in an event loop, or a virtual clock.
struct TimerClock {
    static TimerClock Real(EventLoop* loop) { return {loop, nullptr}; }
    static TimerClock Virtual(VirtualClock& clock) { return {nullptr, &clock}; }

    EventLoop* loop = nullptr;
    VirtualClock* virtual_clock = nullptr;
};

class IntervalTimer {
  public:
    static constexpr int kMaxIntervalMs = 65535;
    using TickHandler = std::function<void()>;

    // on_tick runs at every tick. On the real clock without a loop, or when no timerfd can be made
    // (no descriptor left), the timer is not valid(): it never ticks and never counts.
    IntervalTimer(int interval_ms, TimerClock clock, TickHandler on_tick);
    ~IntervalTimer();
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
    bool isCounting() const { return valid() && enabled_ && (interval_ms_ > 0 || at_deadline_); }

    // False when the timer can never tick (see the constructor); error() then says why (an errno).
    bool valid() const { return virtual_clock_ != nullptr || watch_ != nullptr; }
    int error() const { return error_; }

    // The virtual clock this timer counts on, or null for the real clock.
    VirtualClock* virtualClock() const { return virtual_clock_; }
    // The event loop that handles its expiries on the real clock, or null.
    EventLoop* eventLoop() const { return loop_; }

  private:
    friend class VirtualClock;
    void restart();
    void onExpired();
    void tick();

    TickHandler on_tick_;
    int fd_ = -1;  // the timerfd on the real clock, or -1
    int error_ = 0;
    EventLoop* loop_ = nullptr;
    std::unique_ptr<EventLoop::Watch> watch_;  // fd_ in loop_
    int interval_ms_ = 0;
    bool enabled_ = false;
    VirtualClock* virtual_clock_ = nullptr;  // counts on this clock instead, when set
    std::int64_t deadline_ns_ = 0;           // on virtual_clock_: when the next tick is due
    bool at_deadline_ = false;               // the first tick of a startAt() is still to come
};

}  // namespace humtone::platform
