#pragma once
// The seam between the engine's port calls and whatever stands behind ports 0x42, 0x43 and 0x61:
// an in-memory model, a trace, the sound card, the kernel's speaker device or the real ports.

#include <cstdint>

namespace humtone::ports {

// The PC's speaker-related I/O addresses.
inline constexpr std::uint16_t kPitCounter2 = 0x42;  // 8254 counter 2 data
inline constexpr std::uint16_t kPitControl = 0x43;   // 8254 control word register
inline constexpr std::uint16_t kSystemControl = 0x61;  // bit 0: counter 2 gate, bit 1: speaker data

inline constexpr std::uint8_t kGateBit = 0x01;
inline constexpr std::uint8_t kSpeakerDataBit = 0x02;
inline constexpr std::uint8_t kSpeakerBits = kGateBit | kSpeakerDataBit;

class PortDevice {
public:
    virtual ~PortDevice() = default;

    // Called on the UI thread only. A write has reached the device when out() returns.
    virtual void out(std::uint16_t port, std::uint8_t value) = 0;
    virtual std::uint8_t in(std::uint16_t port) = 0;

    // Last-resort silencing from a signal handler: async-signal-safe work only (one write(2) or
    // one outb), no allocation, no locks. The default has nothing that could keep sounding.
    virtual void silenceFromSignal() noexcept {}
};

}  // namespace humtone::ports
