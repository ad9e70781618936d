#include "platform/system/poll_event_loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace humtone::platform {

class PollEventLoop::PollWatch final : public EventLoop::Watch {
  public:
    PollWatch(PollEventLoop& loop, const Entry* entry) : loop_(loop), entry_(entry) {}
    ~PollWatch() override { loop_.remove(entry_); }
    PollWatch(const PollWatch&) = delete;
    PollWatch& operator=(const PollWatch&) = delete;

  private:
    PollEventLoop& loop_;
    const Entry* entry_;
};

PollEventLoop::~PollEventLoop() {
    // Watches outliving their loop would be a fault of the caller; their entries go with it.
    for (const auto& entry : entries_) entry->watched = false;
}

std::unique_ptr<EventLoop::Watch> PollEventLoop::watch(int fd, std::function<void()> on_readable) {
    auto entry = std::make_shared<Entry>();
    entry->fd = fd;
    entry->on_readable = std::move(on_readable);
    entries_.push_back(entry);
    return std::make_unique<PollWatch>(*this, entry.get());
}

void PollEventLoop::remove(const Entry* entry) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [entry](const std::shared_ptr<Entry>& e) { return e.get() == entry; });
    if (it == entries_.end()) return;
    (*it)->watched = false;  // a dispatch under way that holds it skips it
    entries_.erase(it);
}

void PollEventLoop::waitForEvents() {
    dispatch(-1);
}

void PollEventLoop::processPendingEvents() {
    dispatch(0);
}

void PollEventLoop::dispatch(int timeout_ms) {
    // The entries polled now, kept alive for their handlers whatever those add or remove.
    std::vector<std::shared_ptr<Entry>> polled;
    std::vector<pollfd> fds;
    for (const auto& entry : entries_) {
        if (!entry->watched) continue;
        polled.push_back(entry);
        fds.push_back({entry->fd, POLLIN, 0});
    }
    // A signal ends the wait (EINTR) without an event: its handler has written to a watched pipe, or
    // has nothing to say, and the caller looks at its condition again either way.
    if (::poll(fds.data(), fds.size(), timeout_ms) <= 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        const short ready = fds[i].revents;
        if (ready == 0 || !polled[i]->watched) continue;
        // A descriptor closed under its watch would be reported at every wait: its handler hears of
        // it once (its read fails) and the watch ends, so that nothing spins.
        if ((ready & POLLNVAL) != 0) polled[i]->watched = false;
        polled[i]->on_readable();
    }
}

}  // namespace humtone::platform
