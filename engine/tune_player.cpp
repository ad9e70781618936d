#include "engine/tune_player.h"

#include "engine/module1.h"
#include "platform/system/interval_timer.h"

namespace humtone::Module1 {
namespace {

// Waits on the sweep's step timer until the deadline; returns at once without a timer.
void WaitUntilNs(platform::IntervalTimer* timer, std::int64_t deadline_ns) {
    if (timer == nullptr) return;
    StepDone = false;
    timer->setInterval(0);  // one tick only
    timer->startAt(deadline_ns);
    WaitUntil([] { return StepDone; });
    timer->setEnabled(false);
}

// The time `span` after `from`, in ns: rounded once from the exact sum, so that one note's end is
// to the nanosecond the next one's start.
std::int64_t AfterNs(Seconds from, Seconds span) {
    const std::optional<Seconds> sum = Add(from, span);
    return sum ? sum->ns() : from.ns() + span.ns();
}

}  // namespace

std::optional<TuneError> FirstUnplayableNote(const Tune& tune) {
    for (const TuneEvent& event : tune.events) {
        if (event.isRest() || ChipDivisor(NoteFrequencyHz(event.note))) continue;
        return TuneError{event.line, event.column,
                         "a note the timer chip can count; " + NoteName(event.note) + " (N" +
                             std::to_string(event.note) + ") is too low for it"};
    }
    return std::nullopt;
}

void PlayTune(const Tune& tune, const NoteObserver& on_note) {
    platform::IntervalTimer* timer = Timer1();
    std::int64_t origin_ns = timer != nullptr ? timer->nowNs() : 0;
    for (const TuneEvent& event : tune.events) {
        const std::int64_t start_ns = origin_ns + event.start.ns();
        if (timer != nullptr) {
            if (const std::int64_t late_ns = timer->nowNs() - start_ns; late_ns > kTuneResyncAfterNs) {
                origin_ns += late_ns;
            }
        }
        const std::optional<std::int16_t> divisor =
            event.isRest() ? std::nullopt : ChipDivisor(NoteFrequencyHz(event.note));
        if (divisor) {
            // Re-tuning an open gate (after a legato note) keeps it open: no gap between the notes.
            (void)RetuneTo(NoteFrequencyHz(event.note));
            if (on_note) on_note(event, *divisor);
            if (!event.legato()) {
                WaitUntilNs(timer, origin_ns + AfterNs(event.start, event.sounding));
                SpeakerOff();
            }
        } else {
            SpeakerOff();  // a rest after a legato note closes the gate at its start
        }
        WaitUntilNs(timer, origin_ns + AfterNs(event.start, event.length));
    }
    SpeakerOff();
}

}  // namespace humtone::Module1
