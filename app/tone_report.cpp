/*
 * Builds the report by dividing the clock by the count, not from the frequency asked. The kernel
 * driver's part is added only when its own count for the same tone is another one.
 */
#include "app/tone_report.h"

#include <array>
#include <charconv>
#include <cmath>

#include "platform/ports/pcspkr_port_device.h"

namespace humtone::app {
namespace {

std::string ShortestText(double value) {
    std::array<char, 64> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return {text.data(), end};
}

// Cut rather than rounded: a figure never claims a thousandth more than the chip plays.
std::string ThreeDecimals(double value) {
    std::array<char, 64> text{};
    // 1000.1526 becomes 1000152 after the floor and prints as 1000.152.
    const double cut = std::floor(value * 1000.0) / 1000.0;
    const auto end =
        std::to_chars(text.data(), text.data() + text.size(), cut, std::chars_format::fixed, 3).ptr;
    return {text.data(), end};
}

}  // namespace

std::string ToneReport(double frequency_hz, std::int16_t count, double clock_hz, bool kernel_driver) {
    std::string line = ShortestText(frequency_hz) + " Hz: count " + std::to_string(count) + ", plays " +
                       ThreeDecimals(clock_hz / count) + " Hz";
    // A count below 1 must stop here: the cast to unsigned below would turn a negative one into a
    // huge count.
    if (!kernel_driver || count < 1) return line;
    const ports::KernelTone kernel = ports::KernelToneForCount(static_cast<std::uint32_t>(count));
    if (kernel.count != 0 && kernel.count != static_cast<std::uint32_t>(count)) {
        line += "; pcspkr driver: count " + std::to_string(kernel.count) + ", plays " +
                ThreeDecimals(clock_hz / kernel.count) + " Hz";
    }
    return line;
}

}  // namespace humtone::app
