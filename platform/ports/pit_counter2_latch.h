#pragma once
// What a device that is not the chip itself must know of the 8254's counter 2: the count that the
// last complete write loaded. The control word (port 0x43) chooses how the next bytes to port 0x42
// are taken (low byte only, high byte only, or low then high through the chip's byte flip-flop);
// nothing else of the chip matters to a speaker that is driven by frequency. The fields and the
// count are decoded as the chip model decodes them.

#include <cstdint>
#include <optional>

#include "platform/audio/pit8254.h"

namespace humtone::ports {

class PitCounter2Latch {
  public:
    // A write to port 0x43. Words for the other counters, the read-back command and the counter
    // latch command leave counter 2's count alone.
    void control(std::uint8_t word) {
        if (audio::ControlSelect(word) != audio::kSelectCounter2) return;
        const audio::PitAccess access = audio::ControlAccess(word);
        if (access == audio::PitAccess::Latch) return;
        access_ = access;
        bcd_ = audio::ControlBcd(word);
        high_byte_next_ = false;  // a control word resets the low/high flip-flop
        pending_low_ = 0;
    }

    // A write to port 0x42. Returns the new count when this byte completes one.
    std::optional<std::uint32_t> data(std::uint8_t byte) {
        switch (access_) {
            case audio::PitAccess::LowByte:
                return load(byte);  // the high byte becomes 0
            case audio::PitAccess::HighByte:
                return load(static_cast<std::uint16_t>(byte << 8));
            case audio::PitAccess::LowThenHigh:
                if (!high_byte_next_) {
                    pending_low_ = byte;
                    high_byte_next_ = true;
                    return std::nullopt;
                }
                high_byte_next_ = false;
                return load(static_cast<std::uint16_t>(pending_low_ | (byte << 8)));
            case audio::PitAccess::Latch:
                break;
        }
        return std::nullopt;
    }

    // The count in use, or nothing before the first complete write.
    std::optional<std::uint32_t> count() const { return count_; }

  private:
    std::uint32_t load(std::uint16_t raw) {
        count_ = audio::EffectiveCount(audio::DecodeCount(raw, bcd_), bcd_);
        return *count_;
    }

    // Until a program writes a control word, assume the one every PC BIOS and Linux use (0xb6).
    audio::PitAccess access_ = audio::PitAccess::LowThenHigh;
    bool bcd_ = false;
    bool high_byte_next_ = false;
    std::uint8_t pending_low_ = 0;
    std::optional<std::uint32_t> count_;
};

}  // namespace humtone::ports
