#pragma once
// One voice from many: the notes of a MIDI file reduced to the one line of notes a speaker can play,
// as a tune of exact times like one written in the PLAY language. A pure function: the caller says
// which notes the timer chip can count.
//
// Where several notes sound together, --chords chooses:
//   top       the highest sounding note (the default: the melody is most often the highest voice,
//             and every one of its notes starts on time; an accompaniment under it stays silent)
//   bottom    the lowest sounding note
//   arpeggio  every sounding note in turn, a slice of --arpeggio=MS each, as PC games did. A slice
//             begins at every change of what sounds, with the note just struck (the highest, when
//             several are), so that no onset is late; the others follow from the highest down.
// Each note sounds from its note-on to its note-off. One struck again at once, which no gap would
// tell apart from a held one, closes the gate shortly before (SoundingBeforeRestrike). A note that
// would sound for less than kShortestUncoveredNote only because the chosen note let go for an
// instant (the tick between two notes of a melody, which many files leave, uncovers the bass) is a
// rest instead. A note the chip cannot count is moved by whole octaves to the nearest one it can,
// and reported once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/midi_file.h"
#include "engine/tune.h"

namespace humtone::Module1 {

enum class ChordMode { Top, Bottom, Arpeggio };

inline constexpr int kDefaultArpeggioMs = 20;  // 50 slices a second, the pace of many games' music
inline constexpr int kMinArpeggioMs = 5;
inline constexpr int kMaxArpeggioMs = 1000;
inline constexpr Seconds kShortestUncoveredNote{1, 32};
// The most notes, slices and rests one voice holds; beyond it the tune is refused rather than take
// memory without end (72 MB here; an hour of arpeggio in 5 ms slices is 720000).
inline constexpr std::size_t kMaxVoiceEvents = 1'000'000;

struct VoiceChoice {
    ChordMode chords = ChordMode::Top;
    int arpeggio_ms = kDefaultArpeggioMs;
    std::vector<int> channels;  // 1..16; empty: every channel but the percussion channel 10
    std::vector<int> tracks;    // 1..; empty: every track
};

// A note that plays in another octave than written, because the chip cannot count it.
struct MovedNote {
    Seconds start;
    int track = 1;
    int channel = 1;
    int key = 0;         // as written (MIDI numbering)
    int played_key = 0;  // as played
};

struct OneVoice {
    // Empty on an error. Its events' line and column are 0; it lasts until the latest end of the
    // tracks its notes come from.
    std::optional<Tune> tune;
    std::string error;
    std::vector<MovedNote> moved;  // by start
    std::size_t notes_chosen = 0;  // the notes of the channels and tracks chosen
};

// countable(note) says whether the chip can count a tune note (1..104, see kHighestTuneNote).
OneVoice ReduceToOneVoice(const MidiSong& song, const VoiceChoice& choice,
                          const std::function<bool(int note)>& countable);

}  // namespace humtone::Module1
