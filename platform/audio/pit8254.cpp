#include "platform/audio/pit8254.h"

#include <utility>

#include "platform/audio/pc_ports.h"

namespace humtone::audio {
namespace {

constexpr std::uint8_t kModeMask = 0x07;
constexpr std::uint8_t kControlBitsMask = 0x3f;

// Mode bits 110 and 111 are modes 2 and 3: the 8254 ignores the top mode bit when the middle is set.
PitMode ModeFromBits(std::uint8_t bits) {
    return static_cast<PitMode>(bits >= 6 ? bits - 4 : bits);
}

bool EdgeTriggered(PitMode mode) {
    return mode == PitMode::HardwareOneShot || mode == PitMode::RateGenerator ||
           mode == PitMode::SquareWave || mode == PitMode::HardwareStrobe;
}

}  // namespace

Pit8254Speaker::Pit8254Speaker() = default;

std::uint32_t Pit8254Speaker::decrement(std::uint32_t value, std::uint32_t by) const {
    const std::uint64_t b = base();
    return static_cast<std::uint32_t>((value + b - by % b) % b);
}

std::uint16_t Pit8254Speaker::encode(std::uint32_t value) const {
    if (!bcd_) return static_cast<std::uint16_t>(value & 0xffff);
    value %= 10000;
    std::uint16_t raw = 0;
    for (int shift = 0; shift < 16; shift += 4, value /= 10)
        raw |= static_cast<std::uint16_t>((value % 10) << shift);
    return raw;
}

void Pit8254Speaker::write(std::uint16_t port, std::uint8_t value, Tick tick) {
    advance(tick);
    switch (port) {
        case kPitControl:
            controlWord(value);
            break;
        case kPitCounter2:
            writeCount(value);
            break;
        case kSystemControl:
            writePort61(value);
            break;
        default:
            break;
    }
}

std::uint8_t Pit8254Speaker::read(std::uint16_t port, Tick tick) {
    advance(tick);
    switch (port) {
        case kPitCounter2:
            return readCounter();
        case kSystemControl:
            // Bit 4 (refresh toggle) and bits 6-7 (parity and channel check errors) stay 0: nothing here
            // refreshes memory or fails a parity check.
            return SystemControlPort(port61_).readBack(out_);
        default:
            return kFloatingBus;
    }
}

void Pit8254Speaker::controlWord(std::uint8_t value) {
    const std::uint8_t select = ControlSelect(value);
    if (select == kSelectReadBack) {
        if (value & kReadBackCounter2) {
            if (!(value & kReadBackNoCount)) latchCount();
            if (!(value & kReadBackNoStatus)) latchStatus();
        }
        return;
    }
    if (select != kSelectCounter2) return;  // counters 0 and 1 are not modelled
    const PitAccess access = ControlAccess(value);
    if (access == PitAccess::Latch) {
        latchCount();  // a latch command leaves the mode and the count alone
        return;
    }
    // A control word resets the counter's logic at once: counting stops until a new count arrives, and
    // OUT goes to the mode's initial level (low in mode 0, high in every other mode).
    mode_ = ModeFromBits((value >> kModeShift) & kModeMask);
    access_ = access;
    bcd_ = ControlBcd(value);
    control_bits_ = value & kControlBitsMask;
    count_written_ = false;
    null_count_ = true;
    write_high_next_ = false;
    read_high_next_ = false;
    counting_ = false;
    load_pending_ = false;
    armed_ = false;
    trigger_ = false;
    count_latched_ = false;
    status_latched_ = false;
    out_ = mode_ != PitMode::InterruptOnTerminalCount;
}

void Pit8254Speaker::writeCount(std::uint8_t value) {
    switch (access_) {
        case PitAccess::LowByte:
            count_register_ = decode(value);
            break;
        case PitAccess::HighByte:
            count_register_ = decode(static_cast<std::uint16_t>(value << 8));
            break;
        case PitAccess::LowThenHigh:
            if (!write_high_next_) {
                low_byte_ = value;
                write_high_next_ = true;
                // Mode 0: writing the first byte stops the count and sets OUT low at once, without a
                // clock edge; the other modes go on with the old count until the second byte.
                if (mode_ == PitMode::InterruptOnTerminalCount) {
                    counting_ = false;
                    out_ = false;
                }
                return;
            }
            write_high_next_ = false;
            count_register_ = decode(static_cast<std::uint16_t>(low_byte_ | (value << 8)));
            break;
        case PitAccess::Latch:
            return;
    }
    countComplete();
}

void Pit8254Speaker::countComplete() {
    null_count_ = true;
    count_written_ = true;
    switch (mode_) {
        case PitMode::InterruptOnTerminalCount:
            out_ = false;  // OUT stays high after terminal count only until a new count is written
            load_pending_ = true;
            counting_ = false;
            break;
        case PitMode::SoftwareStrobe:
            load_pending_ = true;  // a new count restarts the count at the next edge
            break;
        case PitMode::RateGenerator:
        case PitMode::SquareWave:
            // The first count after a control word loads at the next edge. A count written while the
            // counter runs waits for the end of the period (mode 2) or of the current half-cycle (mode 3).
            if (!counting_) load_pending_ = true;
            break;
        case PitMode::HardwareOneShot:
        case PitMode::HardwareStrobe:
            break;  // the count waits for a gate trigger
    }
}

void Pit8254Speaker::writePort61(std::uint8_t value) {
    const bool was_open = gate_;
    const SystemControlPort kept = SystemControlPort(value).writableBits();
    port61_ = kept.value();
    gate_ = kept.gate2();
    if (!was_open && gate_ && EdgeTriggered(mode_)) trigger_ = true;
    // Modes 2 and 3: a falling gate sets OUT high at once, not at the next clock edge.
    if (was_open && !gate_ && WaveMode(mode_)) out_ = true;
}

std::uint8_t Pit8254Speaker::readCounter() {
    if (status_latched_) {
        status_latched_ = false;
        return latched_status_;
    }
    const bool latched = count_latched_;
    const std::uint16_t value = latched ? latched_count_ : encode(counting_element_);
    const auto low = static_cast<std::uint8_t>(value & 0xff);
    const auto high = static_cast<std::uint8_t>(value >> 8);
    switch (access_) {
        case PitAccess::LowByte:
            count_latched_ = false;
            return low;
        case PitAccess::HighByte:
            count_latched_ = false;
            return high;
        case PitAccess::LowThenHigh:
        case PitAccess::Latch:
            // Reads have their own byte toggle: reads and writes of a two-byte count may interleave.
            if (!read_high_next_) {
                read_high_next_ = true;
                return low;
            }
            read_high_next_ = false;
            count_latched_ = false;
            return high;
    }
    return low;
}

void Pit8254Speaker::latchCount() {
    // A second latch before the first is read is ignored.
    if (count_latched_) return;
    latched_count_ = encode(counting_element_);
    count_latched_ = true;
}

void Pit8254Speaker::latchStatus() {
    if (status_latched_) return;
    latched_status_ = static_cast<std::uint8_t>((out_ ? kStatusOut : 0) |
                                                (null_count_ ? kStatusNullCount : 0) | control_bits_);
    status_latched_ = true;
}

void Pit8254Speaker::skip(Tick edges) {
    // Edges on which the counting element only counts down; nothing else changes.
    now_ += edges;
    trigger_ = false;  // a pending trigger was sampled by the first of them, to no effect
    const auto by = static_cast<std::uint32_t>(edges % base());
    switch (mode_) {
        case PitMode::InterruptOnTerminalCount:
        case PitMode::SoftwareStrobe:
            if (counting_ && gate_) counting_element_ = decrement(counting_element_, by);
            break;
        case PitMode::HardwareOneShot:
        case PitMode::HardwareStrobe:
            if (counting_) counting_element_ = decrement(counting_element_, by);
            break;
        case PitMode::RateGenerator:
            if (gate_ && counting_ && loaded_count_ != 1)
                counting_element_ = decrement(counting_element_, by);
            break;
        case PitMode::SquareWave:
            if (gate_ && counting_ && loaded_count_ != 1) {
                const Tick down = 2 * edges;
                counting_element_ =
                    counting_element_ > down ? counting_element_ - static_cast<std::uint32_t>(down) : 0;
                half_cycle_left_ -= edges;
            }
            break;
    }
}

void Pit8254Speaker::load() {
    counting_element_ = count_register_;
    loaded_count_ = countValue(count_register_);
    counting_ = true;
    load_pending_ = false;
    null_count_ = false;
    armed_ = true;
}

void Pit8254Speaker::startHalfCycle(bool high) {
    // Mode 3 counts down by two. An odd count N loads as N - 1, and OUT falls one edge after the count
    // expires, so the high half lasts (N + 1) / 2 edges and the low half (N - 1) / 2: the duty is not
    // quite 50 %. A count of 1 is illegal; it would leave no low half, and OUT simply stays high.
    const std::uint32_t n = loaded_count_;
    Tick length = high ? (n + 1) / 2 : n / 2;
    if (length == 0) {
        high = true;
        length = (n + 1) / 2;
    }
    out_ = high;
    half_cycle_left_ = length;
    counting_element_ = n & ~1u;
}

void Pit8254Speaker::clockEdge() {
    ++now_;
    const bool trigger = std::exchange(trigger_, false) && count_written_;
    switch (mode_) {
        case PitMode::InterruptOnTerminalCount:
            if (load_pending_) {
                load();  // the loading edge does not count, so OUT rises N + 1 edges after the write
                return;
            }
            if (counting_ && gate_) {
                counting_element_ = decrement(counting_element_, 1);
                if (armed_ && counting_element_ == 0) {
                    out_ = true;
                    armed_ = false;
                }
            }
            return;
        case PitMode::HardwareOneShot:
            if (trigger) {
                load();
                out_ = false;  // the one-shot starts on the edge after the trigger and lasts N edges
                return;
            }
            if (counting_) {
                counting_element_ = decrement(counting_element_, 1);
                if (armed_ && counting_element_ == 0) {
                    out_ = true;
                    armed_ = false;
                }
            }
            return;
        case PitMode::RateGenerator:
            if (!gate_) return;
            if (load_pending_ || trigger) {
                load();
                out_ = true;
                return;
            }
            if (!counting_ || loaded_count_ == 1) return;
            if (!out_) {
                load();  // OUT was low for one edge; the count reloads (a new count takes effect here)
                out_ = true;
                return;
            }
            counting_element_ = decrement(counting_element_, 1);
            if (counting_element_ == 1) out_ = false;
            return;
        case PitMode::SquareWave:
            if (!gate_) return;
            if (load_pending_ || trigger) {
                load();
                startHalfCycle(true);
                return;
            }
            if (!counting_ || loaded_count_ == 1) return;
            counting_element_ = counting_element_ >= 2 ? counting_element_ - 2 : 0;
            if (--half_cycle_left_ == 0) {
                load();  // a count written during this half-cycle takes effect now
                startHalfCycle(!out_);
            }
            return;
        case PitMode::SoftwareStrobe:
            if (!out_) out_ = true;  // the strobe lasts one edge
            if (load_pending_) {
                load();
                return;
            }
            if (counting_ && gate_) {
                counting_element_ = decrement(counting_element_, 1);
                if (armed_ && counting_element_ == 0) {
                    out_ = false;
                    armed_ = false;
                }
            }
            return;
        case PitMode::HardwareStrobe:
            if (!out_) out_ = true;
            if (trigger) {
                load();
                return;
            }
            if (counting_) {
                counting_element_ = decrement(counting_element_, 1);
                if (armed_ && counting_element_ == 0) {
                    out_ = false;
                    armed_ = false;
                }
            }
            return;
    }
}

void Pit8254Speaker::advance(Tick tick) {
    while (now_ < tick) {
        Tick remaining = tick - now_;
        if (steadyWave()) {
            // A steady wave is back in the same state after every whole period.
            const Tick period = *wavePeriod();
            if (remaining > 2 * period) {
                now_ += (remaining / period - 1) * period;
                remaining = tick - now_;
            }
        }
        if (half_cycle_left_ <= remaining && steadySquareWave()) {
            // A whole half-cycle in one go, the same as counting it down edge by edge.
            toggle();
            continue;
        }
        const auto edges = edgesToEvent();
        if (!edges || *edges > remaining) {
            skip(remaining);
            return;
        }
        if (*edges > 1) skip(*edges - 1);
        clockEdge();
    }
}

}  // namespace humtone::audio
