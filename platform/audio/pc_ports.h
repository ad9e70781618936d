#pragma once
// The PC's speaker-related I/O addresses and port 0x61 bits, as the chip model and every device
// behind the ports see them.

#include <cstdint>

namespace humtone::audio {

inline constexpr std::uint16_t kPitCounter2 = 0x42;    // 8254 counter 2 data
inline constexpr std::uint16_t kPitControl = 0x43;     // 8254 control word register
inline constexpr std::uint16_t kSystemControl = 0x61;  // bit 0: counter 2 gate, bit 1: speaker data

inline constexpr std::uint8_t kGateBit = 0x01;
inline constexpr std::uint8_t kSpeakerDataBit = 0x02;
inline constexpr std::uint8_t kSpeakerBits = kGateBit | kSpeakerDataBit;

// Whether a port is one of the three the speaker uses.
constexpr bool IsSpeakerPort(std::uint16_t port) {
    return port == kPitCounter2 || port == kPitControl || port == kSystemControl;
}

}  // namespace humtone::audio
