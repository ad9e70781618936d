// The MIDI file reader and the reduction of its notes to one voice. Input: any bytes, read as a
// file. A file that reads has every note inside it, of a key and channel MIDI has; each way of
// choosing among chords gives a tune whose events follow one another from 0 to the end of a track, each
// note one the chip can count (here: any from N3 up), a moved note by whole octaves. A refusal says
// something about a byte within the file (or just after its end).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/midi_file.h"
#include "engine/one_voice.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using humtone::Module1::Seconds;

// The lowest notes stand for what the chip cannot count, so that octave moves are fuzzed too.
constexpr int kLowestCountable = 3;

bool Countable(int note) {
    return note >= kLowestCountable;
}

void CheckVoice(const humtone::Module1::MidiSong& song, humtone::Module1::ChordMode chords) {
    using namespace humtone::Module1;
    // A file may last a day: its arpeggio, up to a million slices, would make the fuzzer slow, and
    // the bound on slices has a test of its own.
    constexpr Seconds kHour{3600, 1};
    if (chords == ChordMode::Arpeggio && kHour < song.length) return;
    const OneVoice voice = ReduceToOneVoice(song, {chords, 100, {}, {}}, Countable);
    if (!voice.tune) {
        FUZZ_CHECK(!voice.error.empty());
        return;
    }
    Seconds at{0, 1};
    for (const TuneEvent& e : voice.tune->events) {
        FUZZ_CHECK(e.start == at);
        FUZZ_CHECK(e.length.num > 0 && e.length.den > 0);
        FUZZ_CHECK(e.sounding.num >= 0 && e.sounding <= e.length);
        FUZZ_CHECK(e.isRest() == (e.sounding.num == 0));
        FUZZ_CHECK(e.isRest() || (e.note >= kLowestCountable && e.note <= kHighestTuneNote));
        const auto next = Add(at, e.length);
        FUZZ_CHECK(next.has_value());
        at = *next;
    }
    FUZZ_CHECK(at == voice.tune->total);
    FUZZ_CHECK(voice.tune->total <= song.length);
    for (const MovedNote& m : voice.moved) {
        FUZZ_CHECK(m.key != m.played_key && (m.key - m.played_key) % 12 == 0);
        FUZZ_CHECK(m.start <= song.length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace humtone::Module1;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const MidiRead read = ReadMidiFile(bytes);
    if (!read.song) {
        FUZZ_CHECK(!read.error.what.empty());
        FUZZ_CHECK(read.error.offset <= size);
        return 0;
    }
    const MidiSong& song = *read.song;
    FUZZ_CHECK(song.format == 0 || song.format == 1);
    FUZZ_CHECK(song.tracks >= 1);
    constexpr Seconds kZero{0, 1};
    constexpr Seconds kLongest{kMaxMidiSeconds, 1};
    FUZZ_CHECK(song.length <= kLongest);
    FUZZ_CHECK(song.track_lengths.size() == static_cast<std::size_t>(song.tracks));
    for (const Seconds& end : song.track_lengths) FUZZ_CHECK(end <= song.length);
    for (std::size_t i = 0; i < song.notes.size(); ++i) {
        const MidiNote& n = song.notes[i];
        FUZZ_CHECK(n.key >= 0 && n.key <= kHighestMidiKey);
        FUZZ_CHECK(n.channel >= 1 && n.channel <= kMidiChannels);
        FUZZ_CHECK(n.track >= 1 && n.track <= song.tracks);
        FUZZ_CHECK(kZero <= n.start && n.start < n.end && n.end <= song.track_lengths[n.track - 1]);
        FUZZ_CHECK(i == 0 || song.notes[i - 1].start <= n.start);
    }
    for (const ChordMode chords : {ChordMode::Top, ChordMode::Bottom, ChordMode::Arpeggio})
        CheckVoice(song, chords);
    return 0;
}
