#pragma once
// The window's event loop adapter: the descriptors the engine's timers and the signal handling
// watch are watched by the toolkit's own loop (a socket notifier each), and a wait is the toolkit's
// event processing, so that a sweep waiting for its step still runs the window's events, clicks
// that start another sweep inside it included.

#include <functional>
#include <memory>

#include "platform/system/event_loop.h"

namespace humtone::platform {

// Needs the toolkit's application object for as long as it lives.
class ToolkitEventLoop final : public EventLoop {
  public:
    ToolkitEventLoop() = default;

    [[nodiscard]] std::unique_ptr<Watch> watch(int fd, std::function<void()> on_readable) override;
    void waitForEvents() override;
    void processPendingEvents() override;
};

}  // namespace humtone::platform
