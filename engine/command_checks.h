#pragma once
// The checks and messages of the tone and sweep commands, shared by the command line and the main
// window so that both accept and refuse exactly the same numbers with the same words.

#include <optional>
#include <string>

namespace humtone::Module1 {

inline constexpr const char* kMsgFrequencyRange = "Frequency must range between 37...32000 Hz";
inline constexpr const char* kMsgUserLength =
    "Invalid tonelength. Type 0...65000 (milliseconds). 0 = continue forever until Speaker OFF is pressed.";
inline constexpr const char* kMsgSweepStep = "Sweep Step value invallid! Valid are: 1...20000 milliseconds";
inline constexpr const char* kMsgSweepStart = "Start Frequency value invallid! Valid are: 37...32000 Hz";
inline constexpr const char* kMsgSweepStop = "Stop Frequency value invallid! Valid are: 37...32000 Hz";
inline constexpr const char* kMsgSweepOrder = "Start Frequency MUST be smaller then the Stop frequency.";
inline constexpr const char* kMsgSweepFreqStep = "Frequency step invalid! Valid are 1...1000 Hz";

inline constexpr double kMinFrequencyHz = 37;
inline constexpr double kMaxFrequencyHz = 32000;
inline constexpr double kMaxToneLengthMs = 65000;
inline constexpr double kMaxSweepStepMs = 20000;
inline constexpr double kMaxSweepStepHz = 1000;

bool FrequencyInRange(double frequency_hz);
// 0 (continuous) or 1..65000.
bool ToneLengthValid(double length_ms);

enum class SweepCheck { StepMs, Start, Stop, Order, StepHz };

// The first failing check of a sweep's four numbers, in the order the command makes them.
std::optional<SweepCheck> FirstFailingSweepCheck(double step_ms, double start_hz, double stop_hz,
                                                 double step_hz);
const char* SweepCheckMessage(SweepCheck check);

// The message for a frequency that the calibration clock in use cannot turn into a chip count. The
// frequency is written with up to 15 significant digits and a period, whatever the locale.
std::string DivisorMisfitMessage(double frequency_hz);

}  // namespace humtone::Module1
