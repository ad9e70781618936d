/*
 * Publishes the most recently constructed Timers object through a file-wide pointer, by which the
 * free accessors reach its two timers; with none attached they give null, so test the result
 * before use.
 */
#include "engine/engine_timers.h"

#include <cstring>

#include "engine/module1.h"

namespace humtone::Module1 {
namespace {
Timers* g_attached = nullptr;

platform::TimerClock ClockFor(platform::VirtualClock* clock) {
    return clock != nullptr ? platform::TimerClock::Virtual(*clock)
                            : platform::TimerClock::Real(platform::EventLoop::Current());
}
}  // namespace

Timers::Timers(platform::TimerClock clock)
    : Timersound(kTimersoundDesignIntervalMs, clock, &Timersound_Timer),
      Timer1(kTimer1DesignIntervalMs, clock, &Timer1_Timer) {
    // Displaces any earlier instance, which is not attached again when this one is destroyed.
    g_attached = this;
}

Timers::Timers(platform::EventLoop& loop) : Timers(platform::TimerClock::Real(&loop)) {}

Timers::Timers(platform::VirtualClock* clock) : Timers(ClockFor(clock)) {}

Timers::~Timers() {
    // An older instance destroyed after a newer one was built must leave the newer one attached.
    if (g_attached == this) g_attached = nullptr;
}

std::string Timers::problem() const {
    // When both timers fail, only Timersound's reason is reported.
    for (const platform::IntervalTimer* timer : {&Timersound, &Timer1}) {
        if (timer->valid()) continue;
        if (timer->eventLoop() == nullptr) return "cannot time a tone: no event loop runs";
        return std::string("cannot time a tone: no timer could be made (") + std::strerror(timer->error()) +
               ")";
    }
    return {};
}

platform::IntervalTimer* Timersound() {
    return g_attached != nullptr ? &g_attached->Timersound : nullptr;
}
platform::IntervalTimer* Timer1() {
    return g_attached != nullptr ? &g_attached->Timer1 : nullptr;
}

}  // namespace humtone::Module1
