#include "ui/main/tone_commands.h"

#include "engine/module1.h"

namespace humtone::ui {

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

QString DivisorMisfitMessage(double frequency_hz) {
    return QStringLiteral(
               "The frequency %1 Hz cannot be played with the calibration clock of %2 Hz: "
               "the timer chip has no count for it. Check line 7 of calibrate.ini.")
        .arg(QString::number(frequency_hz, 'g', 15))
        .arg(Module1::EffectiveClock());
}

}  // namespace humtone::ui
