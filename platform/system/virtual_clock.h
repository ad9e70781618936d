#pragma once
// A clock for interval timers that runs as fast as the work allows: while a wait is not done, it
// jumps straight to the earliest deadline of a counting timer and ticks that timer. A command timed
// on it renders (or tests) in a fraction of its real length, and every tick lands exactly on its
// deadline. Time starts at 0 and only moves forward, inside runUntil().

#include <cstdint>
#include <functional>
#include <vector>

namespace humtone::platform {

class IntervalTimer;

class VirtualClock {
  public:
    VirtualClock() = default;
    ~VirtualClock();
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    std::int64_t nowNs() const { return now_ns_; }

    // Handles the pending events of the thread's event loop, when it has one; while done() is
    // false, moves to the next deadline and ticks its timer. Returns done(): false when no timer
    // counts any more, so nothing could ever make it true.
    bool runUntil(const std::function<bool()>& done);

  private:
    friend class IntervalTimer;
    void attach(IntervalTimer* timer);
    void detach(IntervalTimer* timer);

    std::int64_t now_ns_ = 0;
    std::vector<IntervalTimer*> timers_;
};

}  // namespace humtone::platform
