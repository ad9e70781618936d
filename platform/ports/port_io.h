#pragma once
// vbOut/vbInp: the two port calls the engine makes, with the widths of the original port library
// (16-bit signed arguments and result; the port sees only the low 8 bits of a value).

#include <cstdint>
#include <memory>

#include "platform/ports/port_device.h"

namespace humtone::ports {

void vbOut(std::int16_t port, std::int16_t value);
std::int16_t vbInp(std::int16_t port);

// The device behind vbOut/vbInp. Before any is installed a silent in-memory device answers.
// Returns the device that was installed before.
std::unique_ptr<PortDevice> InstallPortDevice(std::unique_ptr<PortDevice> device);

// Ends the installed device (it silences the speaker as it goes) and puts the silent one in its
// place. Signal handlers stop reaching the device before it is destroyed. The program calls this
// before it ends: the device is never left to a static destructor.
void ShutDownPortDevice();

// What the installed device could not play so far (see PortDevice::soundLoss).
SoundLoss InstalledSoundLoss();

// For signal handlers: asks the installed device to silence the speaker, async-signal-safely.
void SilenceFromSignal() noexcept;

// RAII: installs a device for a scope (tests) and puts the previous one back.
class ScopedPortDevice {
  public:
    explicit ScopedPortDevice(std::unique_ptr<PortDevice> device);
    ~ScopedPortDevice();
    ScopedPortDevice(const ScopedPortDevice&) = delete;
    ScopedPortDevice& operator=(const ScopedPortDevice&) = delete;

  private:
    std::unique_ptr<PortDevice> previous_;
};

}  // namespace humtone::ports
