/*
 * Alternates a condition check with blocking event processing.
 */
#include "platform/toolkit/event_pump.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace humtone::platform {

void PumpUntil(const std::function<bool()>& done) {
    while (!done()) {
        // Sleeps until an event arrives; done() is not rechecked before that.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

}  // namespace humtone::platform
