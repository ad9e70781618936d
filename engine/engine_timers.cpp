#include "engine/engine_timers.h"

#include "engine/module1.h"

namespace humtone::Module1 {
namespace {
Timers* g_attached = nullptr;
}

Timers::Timers(platform::VirtualClock* clock)
    : Timersound(kTimersoundDesignIntervalMs, clock), Timer1(kTimer1DesignIntervalMs, clock) {
    connect(&Timersound, &platform::IntervalTimer::Timer, this, &Timersound_Timer);
    connect(&Timer1, &platform::IntervalTimer::Timer, this, &Timer1_Timer);
    g_attached = this;
}

Timers::~Timers() {
    if (g_attached == this) g_attached = nullptr;
}

platform::IntervalTimer* Timersound() {
    return g_attached != nullptr ? &g_attached->Timersound : nullptr;
}
platform::IntervalTimer* Timer1() {
    return g_attached != nullptr ? &g_attached->Timer1 : nullptr;
}

}  // namespace humtone::Module1

// Its meta-object here, not with the room's others: a program that uses only this class links only it.
#include "moc_engine_timers.cpp"
