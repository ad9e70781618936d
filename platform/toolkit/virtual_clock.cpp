/*
 * Runs timers in simulated time: rather than sleeping, runUntil jumps the clock to the earliest
 * deadline, fires that timer and looks again, until the condition holds or no timer is counting.
 */
#include "platform/toolkit/virtual_clock.h"

#include <QCoreApplication>
#include <algorithm>

#include "platform/toolkit/interval_timer.h"

namespace humtone::platform {

VirtualClock::~VirtualClock() {
    // Timers may outlive the clock, so none keeps a pointer to it.
    for (IntervalTimer* timer : timers_) timer->virtual_clock_ = nullptr;
}

void VirtualClock::attach(IntervalTimer* timer) {
    timers_.push_back(timer);
}

void VirtualClock::detach(IntervalTimer* timer) {
    std::erase(timers_, timer);
}

bool VirtualClock::runUntil(const std::function<bool()>& done) {
    for (;;) {
        // Queued signals and posted events first: they belong to the present moment.
        if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (done()) return true;
        IntervalTimer* next = nullptr;
        for (IntervalTimer* timer : timers_) {
            // With equal deadlines the timer attached first wins.
            if (timer->isCounting() && (next == nullptr || timer->deadline_ns_ < next->deadline_ns_))
                next = timer;
        }
        if (next == nullptr) return false;
        // A deadline already past fires now; time never runs backwards.
        now_ns_ = std::max(now_ns_, next->deadline_ns_);
        // Rearmed before the signal, so changes made by its handler stand. A tick at 5 ms with a
        // 10 ms interval is next due at 15 ms.
        next->deadline_ns_ = now_ns_ + static_cast<std::int64_t>(next->interval()) * 1'000'000;
        next->at_deadline_ = false;
        emit next->Timer();
    }
}

}  // namespace humtone::platform
