#pragma once
// The checks and messages of the tone and sweep commands as the main window uses them: the
// engine's own (engine/command_checks.h), and the window's message for a preset's length.

#include <QString>

#include "engine/command_checks.h"

namespace humtone::ui {

using Module1::kMsgFrequencyRange;
using Module1::kMsgSweepFreqStep;
using Module1::kMsgSweepOrder;
using Module1::kMsgSweepStart;
using Module1::kMsgSweepStep;
using Module1::kMsgSweepStop;
using Module1::kMsgUserLength;
inline constexpr const char* kMsgPresetLength =
    "Invalid tone length. Type 0...65000 (milliseconds). 0 = continue forever until STOP is pressed.";

using Module1::kMaxFrequencyHz;
using Module1::kMaxSweepStepHz;
using Module1::kMaxSweepStepMs;
using Module1::kMaxToneLengthMs;
using Module1::kMinFrequencyHz;

using Module1::FirstFailingSweepCheck;
using Module1::FrequencyInRange;
using Module1::SweepCheck;
using Module1::SweepCheckMessage;
using Module1::ToneLengthValid;

// The engine's message, as the window's text.
QString DivisorMisfitMessage(double frequency_hz);

}  // namespace humtone::ui
