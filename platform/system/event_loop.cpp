#include "platform/system/event_loop.h"

namespace humtone::platform {
namespace {

// Each thread has the loop it waits in, as the toolkit has an event dispatcher per thread.
thread_local EventLoop* t_current = nullptr;

}  // namespace

EventLoop::EventLoop() : previous_(t_current) {
    t_current = this;
}

EventLoop::~EventLoop() {
    if (t_current == this) t_current = previous_;
}

EventLoop* EventLoop::Current() {
    return t_current;
}

}  // namespace humtone::platform
