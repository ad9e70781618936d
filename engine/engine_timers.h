#pragma once
// The engine's two interval timers. main() keeps one instance for the life of the program; while
// it exists the engine arms these timers, and their ticks reach the engine's tick handlers.
// They are plain objects, not windows, so they never hold the program open.

#include <QObject>

#include "platform/toolkit/interval_timer.h"

namespace humtone::Module1 {

// Design settings: both disabled; the engine always sets an interval before it enables one.
inline constexpr int kTimersoundDesignIntervalMs = 10;
inline constexpr int kTimer1DesignIntervalMs = 500;

class Timers : public QObject {
    Q_OBJECT

  public:
    // clock: a virtual clock for both timers (rendering to a file, tests); null for the real clock.
    explicit Timers(platform::VirtualClock* clock = nullptr);
    ~Timers() override;
    Timers(const Timers&) = delete;
    Timers& operator=(const Timers&) = delete;

    // The clock both timers count on: a virtual one, or null for the real clock.
    platform::VirtualClock* clock() const { return Timersound.virtualClock(); }

    platform::IntervalTimer Timersound;  // ends timed tones
    platform::IntervalTimer Timer1;      // paces a sweep's steps
};

}  // namespace humtone::Module1
