#pragma once
// What a device that is not the chip itself must know of the 8254's counter 2: the count that the
// last complete write loaded. The control word (port 0x43) chooses how the next bytes to port 0x42
// are taken (low byte only, high byte only, or low then high through the chip's byte flip-flop);
// nothing else of the chip matters to a speaker that is driven by frequency.

#include <cstdint>
#include <optional>

namespace humtone::ports {

class PitCounter2Latch {
  public:
    // A reload value of 0 counts 2^16 in binary and 10^4 in BCD (8254 datasheet, "Count register").
    static constexpr std::uint32_t kBinaryZeroCount = 65536;
    static constexpr std::uint32_t kBcdZeroCount = 10000;

    // A write to port 0x43. Words for the other counters, the read-back command and the counter
    // latch command leave counter 2's count alone.
    void control(std::uint8_t word) {
        if ((word >> 6) != kSelectCounter2) return;
        const auto access = static_cast<Access>((word >> 4) & 0x03);
        if (access == Access::LatchCommand) return;
        access_ = access;
        bcd_ = (word & 0x01) != 0;
        high_byte_next_ = false;  // a control word resets the low/high flip-flop
        pending_low_ = 0;
    }

    // A write to port 0x42. Returns the new count when this byte completes one.
    std::optional<std::uint32_t> data(std::uint8_t byte) {
        switch (access_) {
            case Access::LowOnly:
                return load(byte);  // the high byte becomes 0
            case Access::HighOnly:
                return load(static_cast<std::uint16_t>(byte << 8));
            case Access::LowThenHigh:
                if (!high_byte_next_) {
                    pending_low_ = byte;
                    high_byte_next_ = true;
                    return std::nullopt;
                }
                high_byte_next_ = false;
                return load(static_cast<std::uint16_t>(pending_low_ | (byte << 8)));
            case Access::LatchCommand:
                break;
        }
        return std::nullopt;
    }

    // The count in use, or nothing before the first complete write.
    std::optional<std::uint32_t> count() const { return count_; }

  private:
    enum class Access : std::uint8_t { LatchCommand = 0, LowOnly = 1, HighOnly = 2, LowThenHigh = 3 };
    static constexpr std::uint8_t kSelectCounter2 = 2;

    std::uint32_t load(std::uint16_t raw) {
        std::uint32_t value = raw;
        if (bcd_) {
            value = (raw & 0x0f) + 10 * ((raw >> 4) & 0x0f) + 100 * ((raw >> 8) & 0x0f) +
                    1000 * ((raw >> 12) & 0x0f);
        }
        if (value == 0) value = bcd_ ? kBcdZeroCount : kBinaryZeroCount;
        count_ = value;
        return value;
    }

    // Until a program writes a control word, assume the one every PC BIOS and Linux use (0xb6).
    Access access_ = Access::LowThenHigh;
    bool bcd_ = false;
    bool high_byte_next_ = false;
    std::uint8_t pending_low_ = 0;
    std::optional<std::uint32_t> count_;
};

}  // namespace humtone::ports
