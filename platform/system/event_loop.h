#pragma once
// The loop a thread waits in: descriptors watched for reading, a wait that sleeps until one of them
// is ready and runs its handler, and a step that handles what is pending without waiting. The
// engine's timers, a sweep's wait and the termination signals are written against it. Two adapters
// carry it: PollEventLoop (poll(2), for the commands) and the window toolkit's
// (platform/toolkit/toolkit_event_loop.h), which watches the same descriptors beside the window's
// own events, so that a sweep waiting for its step still lets the window run.

#include <functional>
#include <memory>

namespace humtone::platform {

class EventLoop {
  public:
    // A descriptor watched for reading while this object lives.
    class Watch {
      public:
        virtual ~Watch() = default;
    };

    // A loop becomes the loop of its thread (Current()) while it lives; loops are made and
    // destroyed in stack order.
    EventLoop();
    virtual ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // The loop made last on this thread and still alive; null when there is none.
    static EventLoop* Current();

    // Runs on_readable on this thread, from a wait or a step of this loop, whenever fd is readable
    // (or at its end, or no descriptor at all any more). The handler reads what made it readable;
    // else it runs again at the next wait.
    [[nodiscard]] virtual std::unique_ptr<Watch> watch(int fd, std::function<void()> on_readable) = 0;

    // Sleeps until something happens (a watched descriptor, a signal, the toolkit's own events),
    // then handles what came.
    virtual void waitForEvents() = 0;

    // Handles what is pending now, without waiting.
    virtual void processPendingEvents() = 0;

    // Handles events until done() is true, sleeping in between, so that a wait costs no processor
    // time. A handler that runs here may pump again (a sweep started while another one waits).
    void pumpUntil(const std::function<bool()>& done) {
        while (!done()) waitForEvents();
    }

  private:
    EventLoop* previous_ = nullptr;  // the thread's loop before this one
};

}  // namespace humtone::platform
