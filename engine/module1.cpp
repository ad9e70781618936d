#include "engine/module1.h"

#include <algorithm>

#include "engine/engine_timers.h"
#include "platform/audio/pc_ports.h"
#include "platform/ports/port_io.h"
#include "platform/system/event_loop.h"
#include "platform/system/interval_timer.h"
#include "platform/system/numbers.h"
#include "platform/system/virtual_clock.h"

namespace humtone::Module1 {
namespace {

using ports::vbInp;
using ports::vbOut;

constexpr auto kPortControl = static_cast<std::int16_t>(audio::kPitControl);
constexpr auto kPortCounter2 = static_cast<std::int16_t>(audio::kPitCounter2);
constexpr auto kPortSystemControl = static_cast<std::int16_t>(audio::kSystemControl);

// Port 0x61 as the port call reads it, and back: the port library's calls carry a byte in 16 bits.
audio::SystemControlPort ReadSystemControl() {
    return audio::SystemControlPort(static_cast<std::uint8_t>(vbInp(kPortSystemControl)));
}
void WriteSystemControl(audio::SystemControlPort port) {
    vbOut(kPortSystemControl, static_cast<std::int16_t>(port.value()));
}

int sweeps_running = 0;

// The tone sequence, shared by a tone and each sweep step. No window event runs in between, and
// an already open gate stays open while the count changes.
void WriteTone(std::int16_t divisor) {
    vbOut(kPortControl, kControlCounter2SquareWave);
    vbOut(kPortCounter2, static_cast<std::int16_t>(divisor & 0xFF));
    // 16-bit division truncating toward zero, unmasked: the high byte for counts 1..32767.
    vbOut(kPortCounter2, static_cast<std::int16_t>(divisor / 256));
    WriteSystemControl(ReadSystemControl().withSpeakerOn());
}

void TellToneWritten(double frequency_hz, std::int16_t divisor) {
    if (ToneWritten != nullptr) ToneWritten->toneWritten(frequency_hz, divisor);
}

// A timer interval from a length in milliseconds: nearest, half to even; beyond what a timer can
// count it is the nearest valid interval.
int IntervalFromMs(double length_ms) {
    if (const auto ms = platform::ToInt32(length_ms)) {
        return std::clamp<std::int32_t>(*ms, 0, platform::IntervalTimer::kMaxIntervalMs);
    }
    return length_ms > 0 ? platform::IntervalTimer::kMaxIntervalMs : 0;
}

void ArmTimer(platform::IntervalTimer* timer, double length_ms) {
    if (timer == nullptr) return;
    timer->setInterval(IntervalFromMs(length_ms));
    timer->setEnabled(true);
}

struct SweepDepth {
    SweepDepth() { ++sweeps_running; }
    ~SweepDepth() { --sweeps_running; }
    SweepDepth(const SweepDepth&) = delete;
    SweepDepth& operator=(const SweepDepth&) = delete;
};

}  // namespace

std::int32_t EffectiveClock() {
    return CalibrationClock != 0 ? CalibrationClock : kDefaultClockHz;
}

std::optional<std::int16_t> ChipDivisor(double frequency_hz) {
    const double q = static_cast<double>(EffectiveClock()) / frequency_hz;
    const auto divisor = platform::ToInt16(q);
    if (!divisor || *divisor < 1) return std::nullopt;
    return divisor;
}

ToneResult PlayTone(double frequency_hz, double length_ms) {
    const auto divisor = ChipDivisor(frequency_hz);
    if (!divisor) return ToneResult::DivisorOutOfRange;
    WriteTone(*divisor);
    TellToneWritten(frequency_hz, *divisor);
    ArmTimer(Timersound(), length_ms);
    return ToneResult::Played;
}

ToneResult RetuneTo(double frequency_hz) {
    const auto divisor = ChipDivisor(frequency_hz);
    if (!divisor) return ToneResult::DivisorOutOfRange;
    WriteTone(*divisor);
    TellToneWritten(frequency_hz, *divisor);
    return ToneResult::Played;
}

void RetuneToCount(std::int16_t divisor) {
    WriteTone(divisor);
}

ToneResult PlayToneToEnd(double frequency_hz, double length_ms) {
    ToneTimed = true;
    const ToneResult result = PlayTone(frequency_hz, length_ms);
    if (result != ToneResult::Played) return result;
    platform::IntervalTimer* timer = Timersound();
    if (timer == nullptr || !timer->isCounting()) {
        SpeakerOff();  // no timer would ever end it
        return result;
    }
    WaitUntil([timer] { return !timer->isEnabled(); });
    return result;
}

void Hold(double length_ms) {
    platform::IntervalTimer* timer = Timer1();
    if (timer == nullptr || IntervalFromMs(length_ms) == 0) return;
    StepDone = false;
    ArmTimer(timer, length_ms);
    WaitUntil([] { return StepDone; });
    timer->setEnabled(false);
}

void WaitUntil(const std::function<bool()>& done) {
    // Both timers count on the same clock: a virtual one runs straight to the next deadline, the
    // real one passes in the loop that handles their ticks (and the window's events).
    platform::IntervalTimer* timer = Timer1();
    if (timer != nullptr && timer->virtualClock() != nullptr) {
        timer->virtualClock()->runUntil(done);
        return;
    }
    platform::EventLoop* loop = timer != nullptr ? timer->eventLoop() : platform::EventLoop::Current();
    if (loop != nullptr) loop->pumpUntil(done);
}

void SpeakerOff() {
    WriteSystemControl(ReadSystemControl().withSpeakerOff());
}

void Timersound_Timer() {
    if (auto* timer = Timersound()) timer->setEnabled(false);
    if (ToneTimed) SpeakerOff();
}

void Timer1_Timer() {
    StepDone = true;
}

int RunningSweeps() {
    return sweeps_running;
}

bool SweepMayStart() {
    return sweeps_running < kMaxSweepDepth;
}

SweepOutcome PlaySweep(double start_hz, double stop_hz, double step_hz, const double& step_ms) {
    if (!SweepMayStart()) return {SweepResult::TooDeep, 0};
    SweepDepth depth;
    SweepOutcome outcome;
    double counter = start_hz;
    while (counter <= stop_hz) {
        const auto divisor = ChipDivisor(counter);
        if (!divisor) {
            // A step the chip cannot count ends the sweep the way STOP does, every level of it.
            StepDone = true;
            SweepAbort = true;
            outcome = {SweepResult::DivisorOutOfRange, counter};
            break;
        }
        WriteTone(*divisor);
        TellToneWritten(counter, *divisor);
        StepDone = false;
        ArmTimer(Timer1(), step_ms);
        WaitUntil([] { return StepDone; });
        if (auto* timer = Timer1()) timer->setEnabled(false);
        if (SweepAbort) {
            outcome.result = SweepResult::Aborted;
            break;
        }
        counter += step_hz;  // accumulated, not start + n * step: 37 + 1.1 + 1.1 + 1.1 > 40.3
    }
    SpeakerOff();
    return outcome;
}

}  // namespace humtone::Module1
