#pragma once
// The event loop of the commands: poll(2) on the watched descriptors, nothing else. A program that
// has no window needs no toolkit to wait for its timers and signals.

#include <functional>
#include <memory>
#include <vector>

#include "platform/system/event_loop.h"

namespace humtone::platform {

class PollEventLoop final : public EventLoop {
  public:
    PollEventLoop() = default;
    ~PollEventLoop() override;

    [[nodiscard]] std::unique_ptr<Watch> watch(int fd, std::function<void()> on_readable) override;
    void waitForEvents() override;
    void processPendingEvents() override;

  private:
    struct Entry {
        int fd = -1;
        std::function<void()> on_readable;
        bool watched = true;  // false once its Watch is gone (or the descriptor was closed under it)
    };
    class PollWatch;

    // One poll() of every watched descriptor, then the handlers of the ready ones, in order.
    void dispatch(int timeout_ms);
    void remove(const Entry* entry);

    // Shared with the dispatch under way: a handler may add or remove watches, or wait again.
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace humtone::platform
