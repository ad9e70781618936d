#include "platform/ports/port_io.h"

#include <atomic>
#include <utility>

#include "platform/ports/memory_port_device.h"

namespace humtone::ports {
namespace {

// The port library's one piece of process-wide state: which device answers the port calls. The
// holder is never destroyed, so no static destructor takes a device from under a signal handler:
// the program ends the device itself, with ShutDownPortDevice.
std::unique_ptr<PortDevice>& Installed() {
    static auto* device = new std::unique_ptr<PortDevice>(std::make_unique<MemoryPortDevice>());
    return *device;
}

// The same device, readable from a signal handler without touching the unique_ptr.
std::atomic<PortDevice*> g_for_signals{nullptr};

std::uint16_t PortAddress(std::int16_t port) {
    return static_cast<std::uint16_t>(port);
}

}  // namespace

void vbOut(std::int16_t port, std::int16_t value) {
    Installed()->out(PortAddress(port), static_cast<std::uint8_t>(value & 0xff));
}

std::int16_t vbInp(std::int16_t port) {
    return static_cast<std::int16_t>(Installed()->in(PortAddress(port)));
}

std::unique_ptr<PortDevice> InstallPortDevice(std::unique_ptr<PortDevice> device) {
    if (!device) device = std::make_unique<MemoryPortDevice>();
    g_for_signals.store(device.get());
    return std::exchange(Installed(), std::move(device));
}

void ShutDownPortDevice() {
    // The handlers let go first; only then does the device go.
    g_for_signals.store(nullptr);
    std::unique_ptr<PortDevice> ending = std::exchange(Installed(), std::make_unique<MemoryPortDevice>());
    ending.reset();
    g_for_signals.store(Installed().get());
}

SoundLoss InstalledSoundLoss() {
    return Installed()->soundLoss();
}

void SilenceFromSignal() noexcept {
    if (PortDevice* device = g_for_signals.load()) device->silenceFromSignal();
}

ScopedPortDevice::ScopedPortDevice(std::unique_ptr<PortDevice> device)
    : previous_(InstallPortDevice(std::move(device))) {}

ScopedPortDevice::~ScopedPortDevice() {
    InstallPortDevice(std::move(previous_));
}

}  // namespace humtone::ports
