#pragma once
// Tunes in the music macro language of the PC's BASIC (the PLAY statement): the parser, a pure
// function of the text, and the note numbers' pitch. It lives beside the engine because the engine
// plays the notes; the parser itself touches no port and no timer.
//
//   A..G [#|+|-] [length] [.]...   a note of the current octave; the length 1..64 for this note only
//   N n [.]...                     note n, 0..84 (0 = a rest); N1 is the C of octave 0, N37 middle C
//   O n   < >                      octave 0..6 (default 4); < and > step one and stay within 0..6
//   L n                            length of the notes that follow, 1..64 (4 = a quarter note)
//   P n [.]...  R n [.]...         a rest of that length
//   T n                            quarter notes per minute, 32..255 (default 120)
//   MN ML MS  MF MB                each note sounds 7/8, all, 3/4 of its length; MF, MB change nothing
// Letters in either case; blanks and line breaks are ignored everywhere; each dot makes what it
// follows last 3/2 as long.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace humtone::Module1 {

// An exact time in seconds: num / den in lowest terms, den > 0.
struct Seconds {
    std::int64_t num = 0;
    std::int64_t den = 1;
    friend bool operator==(const Seconds&, const Seconds&) = default;
    // Whole nanoseconds, nearest.
    std::int64_t ns() const;
};

// Sum and product in lowest terms; nothing when the exact value does not fit in 64 bits.
std::optional<Seconds> Add(Seconds a, Seconds b);
std::optional<Seconds> Multiply(Seconds a, Seconds b);
// num / den in lowest terms; nothing for a zero denominator.
std::optional<Seconds> Ratio(std::int64_t num, std::int64_t den);
// Earlier, same or later, exactly.
std::strong_ordering operator<=>(const Seconds& a, const Seconds& b);

inline constexpr int kRestNote = 0;
inline constexpr int kLowestNote = 1;    // the C of octave 0
inline constexpr int kHighestNote = 84;  // the B of octave 6
inline constexpr int kMiddleC = 37;      // the C of octave 3
inline constexpr int kConcertA = 46;     // the A of octave 3, 440 Hz
inline constexpr double kConcertAHz = 440.0;
// Tunes read from files reach higher than N84: up to MIDI's top note, G8 here (N104). A MIDI note
// number is the note's number plus 23 (MIDI's A of 440 Hz is 69).
inline constexpr int kHighestTuneNote = 104;
inline constexpr int kMidiNoteOffset = 23;

// A note read from a file sounds its whole length, but one that the same note follows at once is
// released kRestrikeGap early (never more than 1/8 of it), so that the two are heard as two.
inline constexpr Seconds kRestrikeGap{1, 32};
Seconds SoundingBeforeRestrike(Seconds length);

// Twelve-tone equal temperament: 440 * 2^((note - 46) / 12).
double NoteFrequencyHz(int note);
// "C3", "F#5": the name and octave of notes 1..104.
std::string NoteName(int note);

struct TuneEvent {
    int note = kRestNote;  // 1..84 (1..104 from a file), or kRestNote
    Seconds start;         // from the start of the tune
    Seconds length;        // until the next event starts
    Seconds sounding;      // how long the gate is open from start: 0 for a rest, length with ML
    std::size_t line = 1;  // where the note or rest is written, 1-based
    std::size_t column = 1;
    bool isRest() const { return note == kRestNote; }
    bool legato() const { return !isRest() && sounding == length; }
};

struct Tune {
    std::vector<TuneEvent> events;
    Seconds total;  // the exact length of the whole tune
};

struct TuneError {
    std::size_t line = 1;
    std::size_t column = 1;
    std::string expected;  // what the language wanted there, e.g. "a length from 1 to 64 after L"
};

struct TuneParse {
    std::optional<Tune> tune;  // empty on an error
    TuneError error;
};

// The most text a tune may have, wherever it comes from. A tune of a few thousand notes is a long
// one; this holds many hours of music and keeps what a tune costs to read and check small.
inline constexpr std::size_t kMaxTuneBytes = 64 * 1024;

// Parses the whole text; never throws. An empty text (or only blanks) is an empty tune. Its memory is
// the events' (one for each note or rest; a note takes one character at least), never a copy of
// the text.
TuneParse ParseTune(std::string_view text);

// Several texts played as one tune (play's MUSIC arguments): each begins a line of the text parsed,
// so an error's line tells which text holds it.
struct TuneParts {
    std::string text;
    std::vector<std::size_t> first_lines;  // the line of `text` each part begins on, 1-based
    std::size_t last_line = 1;             // the line `text` ends on
};
TuneParts JoinTuneParts(const std::vector<std::string>& parts);

// Where an error stands, as the user wrote it, and what was expected there: "argument 3, column 1:
// expected ..." (with ", line 2" after the argument for one that holds line breaks); for one part
// only, "column 5: ..." or "line 2, column 5: ...".
std::string DescribeTuneError(const TuneError& error, const TuneParts& parts);

// The same for a tune read from a file or standard input: "line 2, column 5: expected ...".
std::string DescribeTuneError(const TuneError& error);

}  // namespace humtone::Module1
