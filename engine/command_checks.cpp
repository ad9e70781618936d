#include "engine/command_checks.h"

#include <array>
#include <charconv>
#include <cmath>

#include "engine/module1.h"

namespace humtone::Module1 {

bool FrequencyInRange(double frequency_hz) {
    return !(frequency_hz < kMinFrequencyHz || frequency_hz > kMaxFrequencyHz);
}

bool ToneLengthValid(double length_ms) {
    return !((length_ms < 1 || length_ms > kMaxToneLengthMs) && length_ms != 0);
}

std::optional<SweepCheck> FirstFailingSweepCheck(double step_ms, double start_hz, double stop_hz,
                                                 double step_hz) {
    if (step_ms < 1 || step_ms > kMaxSweepStepMs) return SweepCheck::StepMs;
    if (start_hz < kMinFrequencyHz || start_hz > kMaxFrequencyHz) return SweepCheck::Start;
    if (stop_hz < kMinFrequencyHz || stop_hz > kMaxFrequencyHz) return SweepCheck::Stop;
    if (start_hz > stop_hz) return SweepCheck::Order;
    if (step_hz < 1 || step_hz > kMaxSweepStepHz) return SweepCheck::StepHz;
    return std::nullopt;
}

const char* SweepCheckMessage(SweepCheck check) {
    switch (check) {
        case SweepCheck::StepMs:
            return kMsgSweepStep;
        case SweepCheck::Start:
            return kMsgSweepStart;
        case SweepCheck::Stop:
            return kMsgSweepStop;
        case SweepCheck::Order:
            return kMsgSweepOrder;
        case SweepCheck::StepHz:
            return kMsgSweepFreqStep;
    }
    return "";
}

namespace {

// 15 significant digits in the shorter of fixed and exponent form, as printf's %.15g writes them in
// the C locale, but as the window has always written this message: a value exactly halfway between
// two such numbers goes away from zero (printf goes to the even one), -0 is 0 and NaN has no sign.
std::string FrequencyText(double value) {
    if (value == 0) return "0";
    if (std::isnan(value)) return "nan";
    double shown = value;
    if (std::isfinite(value)) {
        // The exact decimal digits (a double has at most 767): halfway means a 5 after the 15th
        // digit and nothing else. The next double away from zero is then past the halfway point.
        std::array<char, 800> exact{};
        const auto end = std::to_chars(exact.data(), exact.data() + exact.size(), value,
                                       std::chars_format::scientific, 766)
                             .ptr;
        std::string digits;
        for (const char* c = exact.data(); c != end && *c != 'e'; ++c) {
            if (*c >= '0' && *c <= '9') digits += *c;
        }
        if (digits.size() > 15 && digits[15] == '5' &&
            digits.find_first_not_of('0', 16) == std::string::npos) {
            shown = std::nextafter(value, value > 0 ? HUGE_VAL : -HUGE_VAL);
        }
    }
    std::array<char, 32> text{};
    const auto written =
        std::to_chars(text.data(), text.data() + text.size(), shown, std::chars_format::general, 15);
    return std::string(text.data(), written.ptr);
}

}  // namespace

std::string DivisorMisfitMessage(double frequency_hz) {
    return "The frequency " + FrequencyText(frequency_hz) +
           " Hz cannot be played with the calibration clock of " + std::to_string(EffectiveClock()) +
           " Hz: the timer chip has no count for it. Check line 7 of calibrate.ini.";
}

}  // namespace humtone::Module1
