/*
 * Adapts Qt's event loop to the EventLoop interface: a descriptor's callback runs from inside
 * whichever event processing is under way, including the two calls below.
 */
#include "platform/toolkit/toolkit_event_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>

namespace humtone::platform {
namespace {

class NotifierWatch final : public EventLoop::Watch {
  public:
    NotifierWatch(int fd, std::function<void()> on_readable)
        : notifier_(fd, QSocketNotifier::Read), on_readable_(std::move(on_readable)) {
        // The lambda holds this object's address, so the watch must stay where it was made;
        // destroying it ends the callbacks.
        QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [this] { on_readable_(); });
    }

  private:
    QSocketNotifier notifier_;
    std::function<void()> on_readable_;
};

}  // namespace

std::unique_ptr<EventLoop::Watch> ToolkitEventLoop::watch(int fd, std::function<void()> on_readable) {
    return std::make_unique<NotifierWatch>(fd, std::move(on_readable));
}

void ToolkitEventLoop::waitForEvents() {
    // Sleeps only when nothing is pending, and returns after handling what arrived.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void ToolkitEventLoop::processPendingEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace humtone::platform
