#pragma once
// platform/audio: the speaker's chip and its sound as pure models: the 8254's counter 2 with port
// 0x61, and the renderer from stamped port writes to samples. Standard library only: no Qt, no I/O,
// no clock of its own.
//
// Counter 2 of the 8254 interval timer and the speaker bits of port 0x61, as a pure model.
//
// The model has no clock of its own: every call carries the input-clock tick at which it happens,
// and ticks never go back. Tick k is the k-th rising edge of the 1193182 Hz input clock; a port
// access at tick k happens after that edge and before edge k + 1 ("the next CLK pulse").
// The speaker level is OUT2 AND port 0x61 bit 1; it changes either at a port write (at that write's
// tick) or at a clock edge, which nextEvent() announces, so the caller can place every step exactly.

#include <cstdint>
#include <optional>

#include "platform/audio/pc_ports.h"

namespace humtone::audio {

using Tick = std::int64_t;

// 14.31818 MHz / 12, the figure Linux, QEMU and the emulators use (the crystal gives 1193181.8 Hz).
inline constexpr std::int64_t kPitInputClockHz = 1193182;

// Control word (port 0x43) fields.
inline constexpr std::uint8_t kSelectShift = 6;  // bits 7-6: counter select, 3 = read-back
inline constexpr std::uint8_t kSelectCounter2 = 2;
inline constexpr std::uint8_t kSelectReadBack = 3;
inline constexpr std::uint8_t kAccessShift = 4;          // bits 5-4: access mode
inline constexpr std::uint8_t kModeShift = 1;            // bits 3-1: mode
inline constexpr std::uint8_t kBcdBit = 0x01;            // bit 0: count in BCD
inline constexpr std::uint8_t kReadBackNoCount = 0x20;   // read-back: 0 = latch the count
inline constexpr std::uint8_t kReadBackNoStatus = 0x10;  // read-back: 0 = latch the status
inline constexpr std::uint8_t kReadBackCounter2 = 0x08;  // read-back: counter 2 selected
// Status byte (read-back): bit 7 OUT, bit 6 null count, bits 5-0 as programmed.
inline constexpr std::uint8_t kStatusOut = 0x80;
inline constexpr std::uint8_t kStatusNullCount = 0x40;
// The control register cannot be read; the bus floats high.
inline constexpr std::uint8_t kFloatingBus = 0xff;

enum class PitAccess : std::uint8_t { Latch = 0, LowByte = 1, HighByte = 2, LowThenHigh = 3 };

// A control word's fields, and what a count register's 16 bits stand for. Every reader of the
// control word and of the count (this model, and the devices that only follow the frequency) decodes
// them here.
inline constexpr std::uint8_t kAccessMask = 0x03;
constexpr std::uint8_t ControlSelect(std::uint8_t word) {
    return static_cast<std::uint8_t>(word >> kSelectShift);
}
constexpr PitAccess ControlAccess(std::uint8_t word) {
    return static_cast<PitAccess>((word >> kAccessShift) & kAccessMask);
}
constexpr bool ControlBcd(std::uint8_t word) {
    return (word & kBcdBit) != 0;
}
// The count as written: four BCD digits when counting in BCD (any nibble is taken as a digit, as
// the chip's decade counters do), else the binary value.
constexpr std::uint32_t DecodeCount(std::uint16_t raw, bool bcd) {
    if (!bcd) return raw;
    std::uint32_t value = 0;
    for (int shift = 12; shift >= 0; shift -= 4) value = value * 10 + ((raw >> shift) & 0x0f);
    return value % 10000;
}
// A count of 0 stands for the counter's full range: 2^16 in binary, 10^4 in BCD.
constexpr std::uint32_t FullRangeCount(bool bcd) {
    return bcd ? 10000u : 65536u;
}
constexpr std::uint32_t EffectiveCount(std::uint32_t count, bool bcd) {
    return count == 0 ? FullRangeCount(bcd) : count;
}

enum class PitMode : std::uint8_t {
    InterruptOnTerminalCount = 0,
    HardwareOneShot = 1,
    RateGenerator = 2,
    SquareWave = 3,
    SoftwareStrobe = 4,
    HardwareStrobe = 5,
};

// The modes in which OUT runs a wave by itself.
constexpr bool WaveMode(PitMode mode) {
    return mode == PitMode::RateGenerator || mode == PitMode::SquareWave;
}

class Pit8254Speaker {
  public:
    // A PC's BIOS leaves counter 2 in mode 3 with low-then-high access and the speaker off; the model
    // starts there, as if 0xb6 had been written and no count yet.
    Pit8254Speaker();

    // Port accesses: 0x42 (counter 2), 0x43 (control word), 0x61 (system control). Other ports are
    // not this model's; writes to them are ignored and reads give kFloatingBus.
    void write(std::uint16_t port, std::uint8_t value, Tick tick);
    std::uint8_t read(std::uint16_t port, Tick tick);

    // Processes every clock edge up to and including `tick`. A steady wave is skipped whole periods at
    // a time, so any distance costs a few steps.
    void advance(Tick tick);
    // The next edge after now() at which the counter does more than count down (OUT may change, a
    // count loads); nullopt when nothing will happen until the next port write.
    std::optional<Tick> nextEvent() const;

    Tick now() const { return now_; }
    bool out2() const { return out_; }
    bool speaker() const { return out_ && SystemControlPort(port61_).speakerData(); }
    std::uint8_t port61() const { return port61_; }
    PitMode mode() const { return mode_; }

    // While OUT2 runs a wave by itself (mode 2 or 3, gate open, counting or loading at the next edge):
    // its period in ticks.
    std::optional<std::uint32_t> wavePeriod() const;
    // The wave runs and will keep its period until the next port write.
    bool steadyWave() const;
    // A steady square wave (mode 3): OUT toggles every half-cycle, and nothing else happens.
    bool steadySquareWave() const {
        return mode_ == PitMode::SquareWave && loaded_count_ != 1 && half_cycle_left_ != 0 && steadyWave();
    }
    // For a steady square wave: the tick of OUT's next toggle, and the step there. toggle() leaves the
    // model exactly as advance(nextToggle()) would, for a fraction of its cost.
    Tick nextToggle() const { return now_ + half_cycle_left_; }
    void toggle() {
        now_ += half_cycle_left_;
        load();  // a count written during the half-cycle would take effect here; a steady one has none
        startHalfCycle(!out_);
    }

  private:
    std::uint32_t base() const { return FullRangeCount(bcd_); }
    std::uint32_t countValue(std::uint32_t count) const { return EffectiveCount(count, bcd_); }
    std::uint32_t decrement(std::uint32_t value, std::uint32_t by) const;
    std::uint16_t encode(std::uint32_t value) const;
    std::uint32_t decode(std::uint16_t raw) const { return DecodeCount(raw, bcd_); }

    void controlWord(std::uint8_t value);
    void writeCount(std::uint8_t value);
    void countComplete();
    void writePort61(std::uint8_t value);
    std::uint8_t readCounter();
    void latchCount();
    void latchStatus();

    std::optional<Tick> edgesToEvent() const;
    void skip(Tick edges);
    void clockEdge();
    void load();
    void startHalfCycle(bool high);

    Tick now_ = 0;

    // Programming.
    PitMode mode_ = PitMode::SquareWave;
    PitAccess access_ = PitAccess::LowThenHigh;
    bool bcd_ = false;
    std::uint8_t control_bits_ = 0x36;  // bits 5-0 of the last control word, for the status byte

    // Count register, as written. A count of 0 means the counter's full range (65536, or 10000 in BCD).
    std::uint32_t count_register_ = 0;
    bool count_written_ = false;  // a whole count arrived since the control word
    bool null_count_ = true;      // written but not yet loaded into the counting element
    bool write_high_next_ = false;
    std::uint8_t low_byte_ = 0;

    // Counting element.
    std::uint32_t counting_element_ = 0;
    std::uint32_t loaded_count_ = 0;  // the count in effect (1..65536), for modes 2 and 3
    bool counting_ = false;
    bool load_pending_ = false;  // the count loads at the next edge
    bool armed_ = false;         // modes 0, 1, 4, 5: terminal count not yet reached since the load
    Tick half_cycle_left_ = 0;   // mode 3: edges until OUT toggles
    bool out_ = true;

    // Gate (port 0x61 bit 0). A rising edge sets a flip-flop that the next clock edge samples.
    bool gate_ = false;
    bool trigger_ = false;
    std::uint8_t port61_ = 0;

    // Read side.
    bool count_latched_ = false;
    std::uint16_t latched_count_ = 0;
    bool status_latched_ = false;
    std::uint8_t latched_status_ = 0;
    bool read_high_next_ = false;
};

// Asked at every edge by whoever steps the model (several times per edge of a tone), so they are
// defined here, where the caller's compiler can see through them.
inline std::optional<std::uint32_t> Pit8254Speaker::wavePeriod() const {
    if (!WaveMode(mode_) || !gate_) return std::nullopt;
    if (load_pending_ || (trigger_ && count_written_))
        return countValue(count_register_);  // starts next edge
    if (!counting_) return std::nullopt;
    return loaded_count_;
}
inline bool Pit8254Speaker::steadyWave() const {
    return wavePeriod().has_value() && !load_pending_ && !trigger_ && count_written_ &&
           countValue(count_register_) == loaded_count_;
}
inline std::optional<Tick> Pit8254Speaker::edgesToEvent() const {
    const auto to_zero = [this] { return Tick{counting_element_ == 0 ? base() : counting_element_}; };
    const bool trigger = trigger_ && count_written_;
    switch (mode_) {
        case PitMode::InterruptOnTerminalCount:
            if (load_pending_) return 1;
            if (counting_ && gate_ && armed_) return to_zero();
            return std::nullopt;
        case PitMode::HardwareOneShot:
            if (trigger) return 1;
            if (counting_ && armed_) return to_zero();
            return std::nullopt;
        case PitMode::RateGenerator:
            if (!gate_) return std::nullopt;
            if (load_pending_ || trigger) return 1;
            if (!counting_ || loaded_count_ == 1) return std::nullopt;
            if (!out_) return 1;
            return counting_element_ == 1 ? Tick{base()} : Tick{decrement(counting_element_, 1)};
        case PitMode::SquareWave:
            if (!gate_) return std::nullopt;
            if (load_pending_ || trigger) return 1;
            if (!counting_ || loaded_count_ == 1) return std::nullopt;
            return half_cycle_left_;
        case PitMode::SoftwareStrobe:
            if (!out_ || load_pending_) return 1;
            if (counting_ && gate_ && armed_) return to_zero();
            return std::nullopt;
        case PitMode::HardwareStrobe:
            if (!out_ || trigger) return 1;
            if (counting_ && armed_) return to_zero();
            return std::nullopt;
    }
    return std::nullopt;
}
inline std::optional<Tick> Pit8254Speaker::nextEvent() const {
    const auto edges = edgesToEvent();
    if (!edges) return std::nullopt;
    return now_ + *edges;
}

}  // namespace humtone::audio
