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
// On a PC/AT bits 0-3 read back as written, bit 5 reads OUT2.
inline constexpr std::uint8_t kPort61WritableBits = 0x0f;
inline constexpr std::uint8_t kPort61Out2Bit = 0x20;

// A value of port 0x61 (read, or to be written) seen through the speaker's two bits. The other bits
// pass through untouched: a write that turns the speaker on or off keeps them as they were read.
class SystemControlPort {
  public:
    constexpr explicit SystemControlPort(std::uint8_t value) : value_(value) {}

    constexpr std::uint8_t value() const { return value_; }
    // Bit 0: counter 2 counts (its gate is open).
    constexpr bool gate2() const { return (value_ & kGateBit) != 0; }
    // Bit 1: counter 2's output reaches the speaker.
    constexpr bool speakerData() const { return (value_ & kSpeakerDataBit) != 0; }
    // Both bits set: the counter's wave is heard.
    constexpr bool speakerOn() const { return (value_ & kSpeakerBits) == kSpeakerBits; }
    // Neither bit set: the speaker neither counts nor listens.
    constexpr bool speakerBitsClear() const { return (value_ & kSpeakerBits) == 0; }

    constexpr SystemControlPort withSpeakerOn() const {
        return SystemControlPort(static_cast<std::uint8_t>(value_ | kSpeakerBits));
    }
    constexpr SystemControlPort withSpeakerOff() const {
        return SystemControlPort(static_cast<std::uint8_t>(value_ & ~kSpeakerBits));
    }
    // What a PC/AT keeps of a write: bits 0-3.
    constexpr SystemControlPort writableBits() const {
        return SystemControlPort(static_cast<std::uint8_t>(value_ & kPort61WritableBits));
    }
    // What a read gives back: the kept bits, and OUT2 in bit 5.
    constexpr std::uint8_t readBack(bool out2) const {
        return static_cast<std::uint8_t>(writableBits().value() | (out2 ? kPort61Out2Bit : 0));
    }

  private:
    std::uint8_t value_;
};

// Whether a port is one of the three the speaker uses.
constexpr bool IsSpeakerPort(std::uint16_t port) {
    return port == kPitCounter2 || port == kPitControl || port == kSystemControl;
}

}  // namespace humtone::audio
