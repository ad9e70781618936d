#include "platform/toolkit/event_pump.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace humtone::platform {

void DoEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void PumpUntil(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

}  // namespace humtone::platform
