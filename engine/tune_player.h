#pragma once
// Plays a parsed tune through the engine: each note programs the chip like every other tone and
// starts at the exact sum of the lengths before it, timed against absolute deadlines on the
// engine's timer clock, so neither rounding nor a late wake-up adds up over a long tune.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/tune.h"

namespace humtone::Module1 {

// A tune with the count of each of its notes, worked out once before anything plays: the check, the
// player and what it reports all use these counts.
struct PlannedTune {
    Tune tune;
    // One for each event: 0 for a rest and for a note the chip cannot count.
    std::vector<std::int16_t> divisors;
    std::optional<TuneError> unplayable;  // the first such note (see FirstUnplayableNote)
};

// Counts the tune's notes with the clock in force now (CalibrationClock).
PlannedTune PlanTune(Tune tune);

// The first note whose divisor the chip cannot take (the lowest notes of octave 0 with the
// default clock), as an error at its place; nothing when every note can play.
std::optional<TuneError> FirstUnplayableNote(const Tune& tune);

// Told of each note as it starts, with the count written. The engine's ToneObserver hears nothing
// of a tune's notes: this observer is told instead.
using NoteObserver = std::function<void(const TuneEvent& note, std::int16_t divisor)>;

// A schedule that falls further behind than this (the program was stopped by Ctrl-Z, say) starts
// afresh from the next event instead of rushing through the notes it missed.
inline constexpr std::int64_t kTuneResyncAfterNs = 250'000'000;

// Plays the whole tune with its planned counts and returns when its last event ends, the speaker
// off. Pumps window events while it waits, as a sweep does. Check the plan's `unplayable` first: a
// note the chip cannot count is played as a rest.
void PlayTune(const PlannedTune& planned, const NoteObserver& on_note = {});

// Plans the tune and plays it.
void PlayTune(const Tune& tune, const NoteObserver& on_note = {});

}  // namespace humtone::Module1
