#include "platform/system/virtual_clock.h"

#include <algorithm>

#include "platform/system/event_loop.h"
#include "platform/system/interval_timer.h"

namespace humtone::platform {

VirtualClock::~VirtualClock() {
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
        // What is pending in the thread's loop first (a window's queued events): it belongs to the
        // present moment. A render has no loop.
        if (EventLoop* loop = EventLoop::Current()) loop->processPendingEvents();
        if (done()) return true;
        IntervalTimer* next = nullptr;
        for (IntervalTimer* timer : timers_) {
            if (timer->isCounting() && (next == nullptr || timer->deadline_ns_ < next->deadline_ns_))
                next = timer;
        }
        if (next == nullptr) return false;
        now_ns_ = std::max(now_ns_, next->deadline_ns_);
        next->deadline_ns_ = now_ns_ + static_cast<std::int64_t>(next->interval()) * 1'000'000;
        next->at_deadline_ = false;
        next->tick();
    }
}

}  // namespace humtone::platform
