#pragma once
// The --verbose line for one tone: the frequency asked, the count written, and what that count plays.

#include <cstdint>
#include <string>

namespace humtone::app {

// "1000 Hz: count 1193, plays 1000.152 Hz": the asked frequency as typed (shortest form), the played
// one on clock_hz cut to three decimals, whatever the locale. With the kernel's driver, where the count
// it will load differs, "; pcspkr driver: count 9321, plays 128.010 Hz" follows.
std::string ToneReport(double frequency_hz, std::int16_t count, double clock_hz, bool kernel_driver);

}  // namespace humtone::app
