#pragma once
// A device that only remembers: a read of 0x61 gives the last value written there (0x00 at start),
// other ports read as the last byte written to them. Used as the silent device and as the memory
// behind the trace and the kernel speaker device.

#include <array>
#include <cstdint>

#include "platform/ports/port_device.h"

namespace humtone::ports {

class MemoryPortDevice : public PortDevice {
  public:
    void out(std::uint16_t port, std::uint8_t value) override { latch_[Slot(port)] = value; }
    std::uint8_t in(std::uint16_t port) override { return latch_[Slot(port)]; }

  private:
    static std::size_t Slot(std::uint16_t port) { return port & 0xff; }
    std::array<std::uint8_t, 256> latch_{};
};

}  // namespace humtone::ports
