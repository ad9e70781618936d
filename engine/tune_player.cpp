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

// The count of each event into `divisors` (when given; 0 for a rest and for a note the chip cannot
// count), and the first note the chip cannot count. Without `divisors` it stops at that note.
std::optional<TuneError> CountNotes(const Tune& tune, std::vector<std::int16_t>* divisors) {
    std::optional<TuneError> unplayable;
    if (divisors != nullptr) divisors->reserve(tune.events.size());
    for (const TuneEvent& event : tune.events) {
        const std::optional<std::int16_t> divisor =
            event.isRest() ? std::nullopt : ChipDivisor(NoteFrequencyHz(event.note));
        if (divisors != nullptr) divisors->push_back(divisor.value_or(0));
        if (event.isRest() || divisor || unplayable) continue;
        unplayable = TuneError{event.line, event.column,
                               "a note the timer chip can count; " + NoteName(event.note) + " (N" +
                                   std::to_string(event.note) + ") is too low for it"};
        if (divisors == nullptr) break;
    }
    return unplayable;
}

void PlayCounted(const Tune& tune, const std::vector<std::int16_t>& divisors, const NoteObserver& on_note) {
    platform::IntervalTimer* timer = Timer1();
    std::int64_t origin_ns = timer != nullptr ? timer->nowNs() : 0;
    for (std::size_t i = 0; i < tune.events.size(); ++i) {
        const TuneEvent& event = tune.events[i];
        const std::int64_t start_ns = origin_ns + event.start.ns();
        if (timer != nullptr) {
            if (const std::int64_t late_ns = timer->nowNs() - start_ns; late_ns > kTuneResyncAfterNs) {
                origin_ns += late_ns;
            }
        }
        if (const std::int16_t divisor = divisors[i]; divisor != 0) {
            // Re-tuning an open gate (after a legato note) keeps it open: no gap between the notes.
            RetuneToCount(divisor);
            if (on_note) on_note(event, divisor);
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

}  // namespace

PlannedTune PlanTune(Tune tune) {
    PlannedTune planned;
    planned.unplayable = CountNotes(tune, &planned.divisors);
    planned.tune = std::move(tune);
    return planned;
}

std::optional<TuneError> FirstUnplayableNote(const Tune& tune) {
    return CountNotes(tune, nullptr);
}

void PlayTune(const PlannedTune& planned, const NoteObserver& on_note) {
    PlayCounted(planned.tune, planned.divisors, on_note);
}

void PlayTune(const Tune& tune, const NoteObserver& on_note) {
    std::vector<std::int16_t> divisors;
    (void)CountNotes(tune, &divisors);
    PlayCounted(tune, divisors, on_note);
}

}  // namespace humtone::Module1
