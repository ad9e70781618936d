#pragma once
// The engine's two interval timers. main() keeps one instance for the life of the program; while
// it exists the engine arms these timers, and their ticks reach the engine's tick handlers.
// They are plain objects, not windows, so they never hold the program open.

#include <string>

#include "platform/system/event_loop.h"
#include "platform/system/interval_timer.h"
#include "platform/system/virtual_clock.h"

namespace humtone::Module1 {

// Design settings: both disabled; the engine always sets an interval before it enables one.
inline constexpr int kTimersoundDesignIntervalMs = 10;
inline constexpr int kTimer1DesignIntervalMs = 500;

class Timers {
  public:
    // On the real clock, their ticks handled by `loop`.
    explicit Timers(platform::EventLoop& loop);
    // clock: a virtual clock for both timers (rendering to a file, tests); null for the real clock
    // in the event loop of this thread (platform::EventLoop::Current()).
    explicit Timers(platform::VirtualClock* clock = nullptr);
    ~Timers();
    Timers(const Timers&) = delete;
    Timers& operator=(const Timers&) = delete;

    // The clock both timers count on: a virtual one, or null for the real clock.
    platform::VirtualClock* clock() const { return Timersound.virtualClock(); }
    // The loop that handles their ticks on the real clock, or null.
    platform::EventLoop* loop() const { return Timersound.eventLoop(); }

    // Empty when both timers can tick; else why not, for the one line a program ends with: a timer
    // that never ticks would leave a tone sounding and a sweep waiting for ever.
    std::string problem() const;

    platform::IntervalTimer Timersound;  // ends timed tones
    platform::IntervalTimer Timer1;      // paces a sweep's steps

  private:
    explicit Timers(platform::TimerClock clock);
};

}  // namespace humtone::Module1
