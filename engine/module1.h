#pragma once
// The speaker tone engine: its module-wide state, the divisor rule, the tone sequence written to
// the 8254 and port 0x61, timed and continuous tones, the sweep, and the two timer tick handlers.
// Everything here runs on the UI thread.

#include <cstdint>
#include <functional>
#include <optional>

namespace humtone::platform {
class IntervalTimer;
}

namespace humtone::Module1 {

// ---- Module-wide state, shared with the main window's commands ----
inline bool ToneTimed = false;   // a timed tone ends at the tone timer's tick only while this is true
inline bool StepDone = false;    // the sweep's wait ends when this becomes true
inline bool SweepAbort = false;  // a sweep ends after its current step when this is true
inline double SweepStepMs = 0;
inline double SweepStartHz = 0;
inline double SweepStopHz = 0;
inline double SweepStepHz = 0;
inline std::int32_t CalibrationClock = 0;  // Hz; 0 = not calibrated, the default clock applies

// Told of every tone and sweep step the engine writes to the chip, with the frequency asked and the
// count written (the command line's --verbose). A tune's notes are told to the tune's own observer
// instead (see PlayTune), which knows them as notes.
class ToneObserver {
  public:
    virtual void toneWritten(double frequency_hz, std::int16_t divisor) = 0;

  protected:
    ToneObserver() = default;
    ToneObserver(const ToneObserver&) = default;
    ToneObserver& operator=(const ToneObserver&) = default;
    ~ToneObserver() = default;
};
// The one listening, installed by ListeningToTones; null when nobody listens.
inline ToneObserver* ToneWritten = nullptr;

// Installs an observer for its lifetime, which the one who installs it owns and outlives.
class ListeningToTones {
  public:
    explicit ListeningToTones(ToneObserver* observer) { ToneWritten = observer; }
    ~ListeningToTones() { ToneWritten = nullptr; }
    ListeningToTones(const ListeningToTones&) = delete;
    ListeningToTones& operator=(const ListeningToTones&) = delete;
};

// ---- Hardware facts ----
// Not the 1193182 Hz of the PC's timer input (14.31818 MHz / 12): the program has always divided
// 1193280 by the frequency, and calibrated machines say otherwise in calibrate.ini.
inline constexpr std::int32_t kDefaultClockHz = 1193280;
// Control word: counter 2, low byte then high byte, mode 3 (square wave), binary counting.
inline constexpr std::uint8_t kControlCounter2SquareWave = 0xB6;

// The clock every tone start divides: CalibrationClock, or the default when it is 0.
std::int32_t EffectiveClock();

// The reload value for counter 2, or nothing when it does not fit.  The chip takes a 16-bit
// count; a quotient outside -32768..32767 has no such count. A count below 1 is refused too: only
// a negative calibration clock gives one, and the chip would read it as a meaningless period.
std::optional<std::int16_t> ChipDivisor(double frequency_hz);

enum class ToneResult { Played, DivisorOutOfRange };

// Programs the chip for the frequency, opens the speaker gate, arms the tone timer with the
// length (0 = a continuous tone, no tick) and returns. When the divisor does not fit, nothing is
// written, the timers are untouched, and the caller is told.
[[nodiscard]] ToneResult PlayTone(double frequency_hz, double length_ms);

// Programs the chip for the frequency and opens the speaker gate, touching no timer: the caller
// decides when the tone ends. An open gate stays open while the count changes.
[[nodiscard]] ToneResult RetuneTo(double frequency_hz);

// The same with a count worked out before (a tune's, see PlanTune): written as it is, and told to
// nobody; the caller reports it.
void RetuneToCount(std::int16_t divisor);

// Plays a timed tone (length_ms of 1 or more) and returns once the tone timer has silenced it,
// pumping window events meanwhile, as a sweep step waits.
[[nodiscard]] ToneResult PlayToneToEnd(double frequency_hz, double length_ms);

// Waits length_ms on the sweep's step timer, pumping window events, as a sweep step does; a length
// that rounds to no interval returns at once.
void Hold(double length_ms);

// Pumps events (a window's too) until done() is true. The time passes on the clock the attached
// timers run on: the real one, in the event loop that handles their ticks, or a virtual one that
// jumps to each timer's deadline.
void WaitUntil(const std::function<bool()>& done);

// Clears the gate and data bits of port 0x61. The chip keeps its divisor; the timers are untouched.
void SpeakerOff();

// A sweep started from a window event while another one waits runs inside it, on the same stack.
// Each level holds a few kilobytes of that stack (the event dispatch from the waiting sweep up to the
// new one); beyond this depth a new sweep is refused, so a held key cannot overflow the stack.
inline constexpr int kMaxSweepDepth = 64;

// Finished, Aborted (STOP or the window unloaded), DivisorOutOfRange (a step the chip cannot count),
// TooDeep (kMaxSweepDepth sweeps already running: nothing was written, no flag touched).
enum class SweepResult { Finished, Aborted, DivisorOutOfRange, TooDeep };

struct SweepOutcome {
    SweepResult result = SweepResult::Finished;
    double failed_frequency_hz = 0;  // the step that did not fit, for DivisorOutOfRange
};

// Steps the tone from start to stop in equal steps, holding each for step_ms, pumping window events
// while it waits. start, stop and step are taken once; step_ms is read afresh at every step, so
// the caller passes the module-wide SweepStepMs, which a window may change while the sweep runs.
SweepOutcome PlaySweep(double start_hz, double stop_hz, double step_hz, const double& step_ms);

// How many sweeps are waiting on the stack right now (nested sweeps count each).
int RunningSweeps();

// True while one more sweep may start: fewer than kMaxSweepDepth are running.
bool SweepMayStart();

// Tick handlers of the two timers.
void Timersound_Timer();
void Timer1_Timer();

// The two interval timers the engine arms (null while no Timers object lives). They belong to the
// program, not to one window, so a tone started from the slider window still ends after the main
// window has closed.
platform::IntervalTimer* Timersound();
platform::IntervalTimer* Timer1();

}  // namespace humtone::Module1
