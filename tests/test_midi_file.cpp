// MIDI files: the reader's notes and exact times for files that csvmidi and abc2midi write, its
// refusals of broken and hostile files, and the reduction to one voice (chords, channels, tracks,
// notes the chip cannot count). The files are made at test time; without the tools the cases skip.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/midi_file.h"
#include "engine/module1.h"
#include "engine/one_voice.h"
#include "engine/tune.h"
#include "engine/tune_player.h"
#include "support/fixtures.h"
#include "support/midi_tools.h"

namespace humtone {
namespace {

using Module1::MidiSong;
using Module1::ReadMidiFile;
using Module1::Seconds;

std::string Text(Seconds s) {
    return s.den == 1 ? std::to_string(s.num) : std::to_string(s.num) + "/" + std::to_string(s.den);
}

// "key channel track start end" for each note, notes separated by "; ".
std::string Notes(const MidiSong& song) {
    std::string out;
    for (const Module1::MidiNote& n : song.notes) {
        if (!out.empty()) out += "; ";
        out += std::to_string(n.key) + " " + std::to_string(n.channel) + " " + std::to_string(n.track) + " " +
               Text(n.start) + " " + Text(n.end);
    }
    return out;
}

// "note start length [sounding when it differs]" for each event, as the player gets them.
std::string Events(const Module1::Tune& tune) {
    std::string out;
    for (const Module1::TuneEvent& e : tune.events) {
        if (!out.empty()) out += "; ";
        out += std::to_string(e.note) + " " + Text(e.start) + " " + Text(e.length);
        if (!e.isRest() && e.sounding != e.length) out += " " + Text(e.sounding);
    }
    return out;
}

std::string Csv(const std::string& header, const std::string& events) {
    return "0, 0, Header, " + header + "\n" + events + "0, 0, End_of_file\n";
}

struct ReadCase {
    const char* what;
    std::string csv;
    const char* notes;   // as Notes() writes them; times in seconds
    const char* length;  // the file's length in seconds
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.what;
}

class MidiReading : public ::testing::TestWithParam<ReadCase> {};

// Each file is read twice: as csvmidi writes it (running status wherever it can) and with every
// status byte written out.
TEST_P(MidiReading, GivesEveryNoteItsExactTimes) {
    if (!testing::HaveTool("csvmidi")) GTEST_SKIP() << "csvmidi is not installed (scripts/deps.sh test)";
    for (const bool expanded : {false, true}) {
        const auto bytes = testing::MidiFromCsv(GetParam().csv, expanded);
        ASSERT_TRUE(bytes) << "csvmidi refused the case's text";
        const auto read = ReadMidiFile(*bytes);
        ASSERT_TRUE(read.song) << GetParam().what << ": " << Module1::DescribeMidiError(read.error);
        EXPECT_EQ(Notes(*read.song), GetParam().notes) << GetParam().what << (expanded ? ", expanded" : "");
        EXPECT_EQ(Text(read.song->length), GetParam().length) << GetParam().what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, MidiReading,
    ::testing::Values(
        // 96 ticks a quarter note at the default 120 a minute: a tick is 1/192 s.
        ReadCase{"format 0, default tempo",
                 Csv("0, 1, 96",
                     "1, 0, Start_track\n1, 0, Note_on_c, 0, 60, 90\n1, 96, Note_off_c, 0, 60, 0\n"
                     "1, 96, Note_on_c, 0, 62, 90\n1, 120, Note_off_c, 0, 62, 64\n1, 192, End_track\n"),
                 "60 1 1 0 1/2; 62 1 1 1/2 5/8", "1"},
        ReadCase{"a note-on of velocity 0 ends the note",
                 Csv("0, 1, 96",
                     "1, 0, Start_track\n1, 0, Note_on_c, 3, 69, 90\n1, 48, Note_on_c, 3, 69, 0\n"
                     "1, 48, End_track\n"),
                 "69 4 1 0 1/4", "1/4"},
        // Struck again while it sounds: a new note from there, until the last of its note-offs.
        ReadCase{"overlapping notes of one key",
                 Csv("0, 1, 96",
                     "1, 0, Start_track\n1, 0, Note_on_c, 0, 60, 90\n1, 48, Note_on_c, 0, 60, 90\n"
                     "1, 96, Note_off_c, 0, 60, 0\n1, 144, Note_off_c, 0, 60, 0\n1, 192, End_track\n"),
                 "60 1 1 0 1/4; 60 1 1 1/4 3/4", "1"},
        // Ended and struck again at one tick; a note never ended sounds to its track's end.
        ReadCase{"note-off and note-on at one tick, and a note left sounding",
                 Csv("0, 1, 96",
                     "1, 0, Start_track\n1, 0, Note_on_c, 0, 60, 90\n1, 96, Note_off_c, 0, 60, 0\n"
                     "1, 96, Note_on_c, 0, 60, 90\n1, 192, Note_on_c, 0, 64, 90\n1, 288, End_track\n"),
                 "60 1 1 0 1/2; 60 1 1 1/2 3/2; 64 1 1 1 3/2", "3/2"},
        // Half way through the note the tempo doubles: 48 ticks of 1/192 s, then 48 of 1/384 s.
        ReadCase{"a tempo change inside a note",
                 Csv("0, 1, 96",
                     "1, 0, Start_track\n1, 0, Tempo, 500000\n1, 0, Note_on_c, 0, 60, 90\n"
                     "1, 48, Tempo, 250000\n1, 96, Note_off_c, 0, 60, 0\n1, 96, End_track\n"),
                 "60 1 1 0 3/8", "3/8"},
        // Tempo 600001 µs a quarter over 480 ticks: times no float holds exactly.
        ReadCase{"an odd tempo",
                 Csv("0, 1, 480",
                     "1, 0, Start_track\n1, 0, Tempo, 600001\n1, 7, Note_on_c, 0, 60, 90\n"
                     "1, 1000, Note_off_c, 0, 60, 0\n1, 1000, End_track\n"),
                 "60 1 1 4200007/480000000 600001/480000", "600001/480000"},
        // Format 1: the tempo track's changes apply to every track; tracks count from 1.
        ReadCase{"format 1, three tracks",
                 Csv("1, 3, 4",
                     "1, 0, Start_track\n1, 0, Tempo, 1000000\n1, 2, Tempo, 500000\n1, 2, End_track\n"
                     "2, 0, Start_track\n2, 0, Note_on_c, 0, 72, 90\n2, 4, Note_off_c, 0, 72, 0\n"
                     "2, 4, End_track\n3, 0, Start_track\n3, 1, Note_on_c, 9, 38, 90\n"
                     "3, 3, Note_on_c, 9, 38, 0\n3, 6, End_track\n"),
                 "72 1 2 0 3/4; 38 10 3 1/4 5/8", "1"},
        // Meta events, system exclusive and a program change between the notes are passed over.
        ReadCase{"meta and system exclusive events",
                 Csv("0, 1, 96",
                     "1, 0, Start_track\n1, 0, Title_t, \"a:b,c\"\n1, 0, Key_signature, 2, \"major\"\n"
                     "1, 0, Time_signature, 3, 2, 24, 8\n1, 0, System_exclusive, 3, 126, 127, 9\n"
                     "1, 0, Program_c, 0, 19\n1, 0, Note_on_c, 0, 60, 90\n1, 24, Lyric_t, \"la\"\n"
                     "1, 24, Sequencer_specific, 2, 1, 2\n1, 24, Control_c, 0, 7, 100\n"
                     "1, 24, Pitch_bend_c, 0, 8192\n1, 48, Note_off_c, 0, 60, 0\n1, 48, End_track\n"),
                 "60 1 1 0 1/4", "1/4"},
        // SMPTE divisions: frames a second times ticks a frame, the tempo ignored; 29 is 30 drop-frame,
        // 30000/1001 frames a second. csvmidi takes the division as the header's unsigned 16 bits.
        ReadCase{"SMPTE 25 frames of 40 ticks",
                 Csv("0, 1, 59176",
                     "1, 0, Start_track\n1, 0, Tempo, 1000\n1, 25, Note_on_c, 0, 60, 90\n"
                     "1, 1025, Note_off_c, 0, 60, 0\n1, 2000, End_track\n"),
                 "60 1 1 1/40 41/40", "2"},
        ReadCase{"SMPTE 24 frames of 4 ticks",
                 Csv("0, 1, 59396",
                     "1, 0, Start_track\n1, 1, Note_on_c, 0, 60, 90\n1, 97, Note_off_c, 0, 60, 0\n"
                     "1, 97, End_track\n"),
                 "60 1 1 1/96 97/96", "97/96"},
        ReadCase{"SMPTE 30 drop-frame of 80 ticks",
                 Csv("0, 1, 58192",
                     "1, 0, Start_track\n1, 0, Note_on_c, 0, 60, 90\n1, 2400, Note_off_c, 0, 60, 0\n"
                     "1, 2400, End_track\n"),
                 "60 1 1 0 1001/1000", "1001/1000"},
        ReadCase{"SMPTE 30 frames of 100 ticks",
                 Csv("0, 1, 57956",
                     "1, 0, Start_track\n1, 0, Note_on_c, 0, 60, 90\n1, 1, Note_off_c, 0, 60, 0\n"
                     "1, 1, End_track\n"),
                 "60 1 1 0 1/3000", "1/3000"}));

// The header and the first track of a file whose track holds `events` (after the delta times).
std::string Handmade(const std::string& events, std::string header = std::string("\0\0\0\1\0\x60", 6)) {
    std::string bytes = std::string("MThd\0\0\0\6", 8) + header + "MTrk";
    const auto n = events.size();
    bytes += {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
              static_cast<char>(n)};
    return bytes + events;
}

// Running status across a meta event, which files in the wild rely on (csvmidi never writes it).
TEST(MidiReadingHandmade, RunningStatusGoesOnAcrossAMetaEvent) {
    const std::string events("\x00\x90\x3c\x40\x00\xff\x01\x01x\x30\x3c\x00\x00\xff\x2f\x00", 16);
    const auto read = ReadMidiFile(Handmade(events));
    ASSERT_TRUE(read.song) << Module1::DescribeMidiError(read.error);
    EXPECT_EQ(Notes(*read.song), "60 1 1 0 1/4");
}

struct RefusedCase {
    const char* what;
    std::string bytes;
    std::size_t offset;
    const char* message;  // a part of what the error says
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.what;
}

class MidiRefusal : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(MidiRefusal, SaysWhereAndWhat) {
    const auto read = ReadMidiFile(GetParam().bytes);
    ASSERT_FALSE(read.song) << GetParam().what;
    EXPECT_EQ(read.error.offset, GetParam().offset) << GetParam().what << ": " << read.error.what;
    EXPECT_NE(read.error.what.find(GetParam().message), std::string::npos)
        << GetParam().what << ": " << read.error.what;
}

const std::string kEnd("\x00\xff\x2f\x00", 4);

INSTANTIATE_TEST_SUITE_P(
    Broken, MidiRefusal,
    ::testing::Values(
        RefusedCase{"no header", "RIFF", 0, "does not begin with MThd"},
        RefusedCase{"a file larger than 2 MiB", "MThd" + std::string(Module1::kMaxMidiFileBytes - 3, '\0'),
                    Module1::kMaxMidiFileBytes, "larger than the 2 MiB a MIDI file may be"},
        RefusedCase{"a short header", std::string("MThd\0\0\0\5\0\0\0\1\0", 13), 13, "ends inside its header"},
        RefusedCase{"a header of 5 bytes", std::string("MThd\0\0\0\5\0\0\0\1\0\x60", 14), 4,
                    "a header of 5 bytes"},
        RefusedCase{"format 2", Handmade(kEnd, std::string("\0\2\0\1\0\x60", 6)), 8, "format 2"},
        RefusedCase{"format 7", Handmade(kEnd, std::string("\0\7\0\1\0\x60", 6)), 8, "format 7"},
        RefusedCase{"no tracks", Handmade(kEnd, std::string("\0\0\0\0\0\x60", 6)), 10, "no tracks"},
        RefusedCase{"division 0", Handmade(kEnd, std::string("\0\0\0\1\0\0", 6)), 12, "0 ticks per quarter"},
        RefusedCase{"23 frames a second", Handmade(kEnd, std::string("\0\0\0\1\xe9\x28", 6)), 12,
                    "23 frames a second"},
        RefusedCase{"no ticks a frame", Handmade(kEnd, std::string("\0\0\0\1\xe7\0", 6)), 13, "0 ticks per frame"},
        RefusedCase{"fewer tracks than promised", Handmade(kEnd, std::string("\0\1\0\3\0\x60", 6)), 26,
                    "before track 2 of the 3"},
        RefusedCase{"a track longer than the file", Handmade(kEnd).substr(0, 25), 25,
                    "track 1 holds 4 bytes, but the file ends after 3"},
        RefusedCase{"a delta time of 5 bytes", Handmade(std::string("\x81\x81\x81\x81\x01\x90\x3c\x40", 8)), 25,
                    "longer than 4 bytes"},
        RefusedCase{"data with no status before it", Handmade(std::string("\x00\x3c\x40", 3)), 23,
                    "where an event's status belongs"},
        RefusedCase{"a system common byte", Handmade(std::string("\x00\xf2\x00\x00", 4)), 23, "0xF2"},
        RefusedCase{"a status where data belongs", Handmade(std::string("\x00\x90\x3c\x90", 4)), 25,
                    "where event 0x90 has its data"},
        RefusedCase{"an event cut by its track's end", Handmade(std::string("\x00\x90\x3c", 3)), 25,
                    "ends inside an event"},
        RefusedCase{"a tempo of no bytes", Handmade(std::string("\x00\xff\x51\x00", 4) + kEnd), 26,
                    "a tempo change of 0 bytes"},
        RefusedCase{"a tempo of 0", Handmade(std::string("\x00\xff\x51\x03\0\0\0", 7) + kEnd), 26,
                    "a tempo of 0"},
        RefusedCase{"a system exclusive past the track",
                    Handmade(std::string("\x00\xf0\x8f\xff\xff\x7f\x01", 7) + kEnd), 28,
                    "system exclusive event of 33554431 bytes"},
        // 4000 deltas of 2^28 - 1 ticks at 1 tick a quarter and the slowest tempo: thousands of years.
        RefusedCase{"a file longer than a day",
                    [] {
                        std::string events("\x00\xff\x51\x03\xff\xff\xff", 7);
                        for (int i = 0; i < 4000; ++i) events += std::string("\xff\xff\xff\x7f\xff\x01\x00", 7);
                        return Handmade(events + kEnd, std::string("\0\0\0\1\0\1", 6));
                    }(),
                    28033, "lasts longer than 24 hours"}));

// Every prefix of a good file is refused, and no change of one byte crashes the reader or makes it
// give a note outside the file: the memory checkers of the sanitizer build watch every case.
TEST(MidiRobustness, EveryPrefixIsRefusedAndEveryDamagedByteIsSafe) {
    const auto bytes = testing::MidiFromCsv(
        Csv("1, 2, 96",
            "1, 0, Start_track\n1, 0, Tempo, 400000\n1, 10, Time_signature, 3, 2, 24, 8\n"
            "1, 10, End_track\n2, 0, Start_track\n2, 0, Note_on_c, 0, 60, 90\n"
            "2, 0, Note_on_c, 0, 64, 90\n2, 0, System_exclusive, 2, 1, 2\n2, 48, Note_off_c, 0, 60, 0\n"
            "2, 60, Note_off_c, 0, 64, 0\n2, 60, Note_on_c, 1, 67, 90\n2, 96, End_track\n"));
    if (!bytes) GTEST_SKIP() << "csvmidi is not installed (scripts/deps.sh test)";
    ASSERT_TRUE(ReadMidiFile(*bytes).song);
    for (std::size_t n = 0; n < bytes->size(); ++n) {
        const auto read = ReadMidiFile(bytes->substr(0, n));
        EXPECT_FALSE(read.song) << "a prefix of " << n << " bytes was read";
        EXPECT_FALSE(read.error.what.empty());
        EXPECT_LE(read.error.offset, n);
    }
    for (std::size_t i = 0; i < bytes->size(); ++i) {
        for (const char value : {'\x00', '\x01', '\x7f', '\x80', '\xff'}) {
            std::string damaged = *bytes;
            damaged[i] = value;
            const auto read = ReadMidiFile(damaged);
            if (!read.song) {
                EXPECT_LE(read.error.offset, damaged.size());
                continue;
            }
            for (const Module1::MidiNote& note : read.song->notes) {
                EXPECT_LT(note.start, note.end) << "byte " << i;
                EXPECT_LE(note.end, read.song->length) << "byte " << i;
                EXPECT_TRUE(note.key >= 0 && note.key <= 127 && note.channel >= 1 && note.channel <= 16);
            }
        }
    }
}

// A file of many empty tracks costs no more than its bytes: the keyboard is not swept per track.
TEST(MidiRobustness, ManyEmptyTracksAreReadQuickly) {
    std::string bytes = std::string("MThd\0\0\0\6\0\1\xff\xff\0\x60", 14);
    for (int i = 0; i < 0xffff; ++i) bytes += std::string("MTrk\0\0\0\0", 8);
    const auto read = ReadMidiFile(bytes);
    ASSERT_TRUE(read.song) << Module1::DescribeMidiError(read.error);
    EXPECT_EQ(read.song->tracks, 0xffff);
    EXPECT_TRUE(read.song->notes.empty());
}

// An ABC tune as abc2midi writes it: text, key and time signature events, a tempo, a chord and its
// notes a tick apart. The notes come where the tune puts them.
TEST(MidiFromAbc, AbcTuneReadsNoteForNote) {
    const auto bytes =
        testing::MidiFromAbc("X:1\nT:Scale\nM:4/4\nL:1/8\nQ:1/4=120\nK:C\nCDEF GABc|[CEG]4 z4|\n");
    if (!bytes) GTEST_SKIP() << "abc2midi is not installed (scripts/deps.sh test)";
    const auto back = testing::ReadBack(*bytes);
    if (!back) GTEST_SKIP() << "midicsv is not installed (scripts/deps.sh test)";
    const auto read = ReadMidiFile(*bytes);
    ASSERT_TRUE(read.song) << Module1::DescribeMidiError(read.error);
    // midicsv's note-ons, in order, against the reader's notes: the same keys at the same ticks.
    std::int64_t ppq = 0;
    std::vector<std::pair<int, std::int64_t>> ons;
    for (const testing::CsvRecord& r : *back) {
        if (r.type == "Header") ppq = r.numbers.at(2);
        if (r.type == "Note_on_c" && r.numbers.at(2) > 0)
            ons.emplace_back(static_cast<int>(r.numbers.at(1)), r.tick);
    }
    ASSERT_EQ(ons.size(), 11u);
    ASSERT_EQ(read.song->notes.size(), ons.size());
    for (std::size_t i = 0; i < ons.size(); ++i) {
        EXPECT_EQ(read.song->notes[i].key, ons[i].first) << "note " << i;
        // Q:1/4=120 is 500000 µs a quarter note: a tick is 1 / (2 ppq) s.
        EXPECT_EQ(read.song->notes[i].start, *Module1::Ratio(ons[i].second, 2 * ppq)) << "note " << i;
    }
}

// ---- One voice ----

bool ChipCounts(int note) {
    return Module1::ChipDivisor(Module1::NoteFrequencyHz(note)).has_value();
}

// tests/tunes/chords.csv: four ticks a quarter note at 120 a minute, a tick 1/8 s.
//   ticks 0-2   C4 E4 G4 together (channel 1), and a snare (channel 10, track 3) for the first tick
//   ticks 2-3   A4 alone; 3-4 nothing
//   ticks 4-8   G4 held, with C3 under it (channel 2, track 3) from 5 to 7
//   ticks 8-9   E4, struck again at 9 until 10; the file ends at 12
std::optional<std::string> ChordsFile() {
    const auto csv = testing::TuneText("chords.csv");
    return csv ? testing::MidiFromCsv(*csv) : std::nullopt;
}

struct VoiceCase {
    const char* what;
    Module1::VoiceChoice choice;
    const char* events;   // as Events() writes them: tune notes (MIDI key - 23), 0 for a rest
    Seconds total{3, 2};  // the end of the latest track played from
};

void PrintTo(const VoiceCase& c, std::ostream* os) {
    *os << c.what;
}

class OneVoiceFromChords : public ::testing::TestWithParam<VoiceCase> {};

TEST_P(OneVoiceFromChords, PlaysTheChosenNotesOnTime) {
    const auto bytes = ChordsFile();
    if (!bytes) GTEST_SKIP() << "csvmidi is not installed (scripts/deps.sh test)";
    const auto read = ReadMidiFile(*bytes);
    ASSERT_TRUE(read.song) << Module1::DescribeMidiError(read.error);
    const auto voice = Module1::ReduceToOneVoice(*read.song, GetParam().choice, ChipCounts);
    ASSERT_TRUE(voice.tune) << voice.error;
    EXPECT_EQ(Events(*voice.tune), GetParam().events) << GetParam().what;
    EXPECT_EQ(voice.tune->total, GetParam().total);
    Seconds at{0, 1};
    for (const Module1::TuneEvent& e : voice.tune->events) {
        EXPECT_EQ(e.start, at) << GetParam().what;
        at = *Module1::Add(at, e.length);
    }
    EXPECT_EQ(at, voice.tune->total);
    EXPECT_TRUE(voice.moved.empty());
}

using Module1::ChordMode;
using Module1::VoiceChoice;

INSTANTIATE_TEST_SUITE_P(
    Chords, OneVoiceFromChords,
    ::testing::Values(
        // G4 (N44) over the chord; the C3 under the held G4 changes nothing; E4 (N41) struck again
        // is released 1/8 of its 1/8 s early.
        VoiceCase{"top", VoiceChoice{ChordMode::Top, 20, {}, {}},
                  "44 0 1/4; 46 1/4 1/8; 0 3/8 1/8; 44 1/2 1/2; 41 1 1/8 7/64; 41 9/8 1/8; 0 5/4 1/4"},
        VoiceCase{"bottom", VoiceChoice{ChordMode::Bottom, 20, {}, {}},
                  "37 0 1/4; 46 1/4 1/8; 0 3/8 1/8; 44 1/2 1/8; 25 5/8 1/4; 44 7/8 1/8; 41 1 1/8 7/64; "
                  "41 9/8 1/8; 0 5/4 1/4"},
        // Slices of 50 ms: the chord from its highest note down; under the held G4 the C3 just struck
        // comes first.
        VoiceCase{"arpeggio", VoiceChoice{ChordMode::Arpeggio, 50, {}, {}},
                  "44 0 1/20; 41 1/20 1/20; 37 1/10 1/20; 44 3/20 1/20; 41 1/5 1/20; 46 1/4 1/8; 0 3/8 1/8; "
                  "44 1/2 1/8; 25 5/8 1/20; 44 27/40 1/20; 25 29/40 1/20; 44 31/40 1/20; 25 33/40 1/20; "
                  "44 7/8 1/8; 41 1 1/8 7/64; 41 9/8 1/8; 0 5/4 1/4"},
        // A slice longer than the chord: its first note plays it whole.
        VoiceCase{"arpeggio, slow", VoiceChoice{ChordMode::Arpeggio, 1000, {}, {}},
                  "44 0 1/4; 46 1/4 1/8; 0 3/8 1/8; 44 1/2 1/8; 25 5/8 1/4; 44 7/8 1/8; 41 1 1/8 7/64; "
                  "41 9/8 1/8; 0 5/4 1/4"},
        // The percussion plays when named; D2 (key 38) is N15.
        VoiceCase{"bottom, channels 1 and 10", VoiceChoice{ChordMode::Bottom, 20, {1, 10}, {}},
                  "15 0 1/8; 37 1/8 1/8; 46 1/4 1/8; 0 3/8 1/8; 44 1/2 1/2; 41 1 1/8 7/64; 41 9/8 1/8; "
                  "0 5/4 1/4"},
        // Track 3 ends at its last note.
        VoiceCase{"track 3", VoiceChoice{ChordMode::Top, 20, {}, {3}}, "0 0 5/8; 25 5/8 1/4", {7, 8}},
        VoiceCase{"channel 2 of tracks 1 and 3",
                  VoiceChoice{ChordMode::Top, 20, {2}, {1, 3}},
                  "0 0 5/8; 25 5/8 1/4",
                  {7, 8}}));

// A melody that leaves a tick between its notes, as abc2midi writes it, over a held bass: the bass
// uncovered for a tick is a rest in the melody, not a blip of bass; uncovered for 40 ticks (42 ms) it
// plays. 480 ticks a quarter note at 120 a minute: a tick is 1/960 s.
TEST(OneVoice, ANoteUncoveredForAnInstantIsARest) {
    const auto bytes = testing::MidiFromCsv(
        Csv("0, 1, 480",
            "1, 0, Start_track\n1, 0, Note_on_c, 0, 48, 90\n1, 0, Note_on_c, 0, 64, 90\n"
            "1, 479, Note_off_c, 0, 64, 0\n1, 480, Note_on_c, 0, 67, 90\n1, 959, Note_off_c, 0, 67, 0\n"
            "1, 960, Note_on_c, 0, 67, 90\n1, 1400, Note_off_c, 0, 67, 0\n1, 1440, Note_on_c, 0, 72, 90\n"
            "1, 1920, Note_off_c, 0, 72, 0\n1, 1920, Note_off_c, 0, 48, 0\n1, 1920, End_track\n"));
    if (!bytes) GTEST_SKIP() << "csvmidi is not installed (scripts/deps.sh test)";
    const auto song = ReadMidiFile(*bytes).song;
    ASSERT_TRUE(song);
    const auto top = Module1::ReduceToOneVoice(*song, {}, ChipCounts);
    ASSERT_TRUE(top.tune) << top.error;
    EXPECT_EQ(Events(*top.tune),
              "41 0 479/960; 0 479/960 1/960; 44 1/2 479/960; 0 959/960 1/960; 44 1 11/24; 25 35/24 1/24; 49 "
              "3/2 1/2");
    const auto bottom = Module1::ReduceToOneVoice(*song, {ChordMode::Bottom, 20, {}, {}}, ChipCounts);
    ASSERT_TRUE(bottom.tune) << bottom.error;
    EXPECT_EQ(Events(*bottom.tune), "25 0 2");

    // The key uncovered for a tick is struck on another channel just after: a rest, then that note
    // (a rest released early, as a note before its own again is, was a fuzzer's find).
    const auto again = testing::MidiFromCsv(
        Csv("0, 1, 480",
            "1, 0, Start_track\n1, 0, Note_on_c, 0, 48, 90\n1, 0, Note_on_c, 0, 64, 90\n"
            "1, 479, Note_off_c, 0, 64, 0\n1, 480, Note_on_c, 1, 48, 90\n1, 960, Note_off_c, 1, 48, 0\n"
            "1, 960, Note_off_c, 0, 48, 0\n1, 960, End_track\n"));
    ASSERT_TRUE(again);
    const auto struck = Module1::ReduceToOneVoice(*ReadMidiFile(*again).song, {}, ChipCounts);
    ASSERT_TRUE(struck.tune) << struck.error;
    EXPECT_EQ(Events(*struck.tune), "41 0 479/960; 0 479/960 1/960; 25 1/2 1/2");
    for (const Module1::TuneEvent& e : struck.tune->events) EXPECT_EQ(e.isRest(), e.sounding.num == 0);
}

TEST(OneVoice, ASelectionWithoutNotesOrOutsideTheFileIsRefused) {
    const auto bytes = ChordsFile();
    if (!bytes) GTEST_SKIP() << "csvmidi is not installed (scripts/deps.sh test)";
    const auto song = ReadMidiFile(*bytes).song;
    ASSERT_TRUE(song);
    const std::pair<VoiceChoice, const char*> cases[] = {
        {{ChordMode::Top, 20, {}, {4}}, "there is no track 4: the file has 3 tracks"},
        {{ChordMode::Top, 20, {17}, {}}, "there is no channel 17"},
        {{ChordMode::Top, 20, {5}, {}}, "no notes in the channels and tracks chosen"},
        {{ChordMode::Top, 20, {}, {1}}, "no notes in the channels and tracks chosen"},
    };
    for (const auto& [choice, message] : cases) {
        const auto voice = Module1::ReduceToOneVoice(*song, choice, ChipCounts);
        EXPECT_FALSE(voice.tune) << message;
        EXPECT_NE(voice.error.find(message), std::string::npos) << voice.error;
    }
    // A file of percussion alone says why it is silent.
    const auto only_drums = testing::MidiFromCsv(
        Csv("0, 1, 4",
            "1, 0, Start_track\n1, 0, Note_on_c, 9, 38, 90\n1, 1, Note_off_c, 9, 38, 0\n1, 1, End_track\n"));
    ASSERT_TRUE(only_drums);
    const auto silent = Module1::ReduceToOneVoice(*ReadMidiFile(*only_drums).song, {}, ChipCounts);
    EXPECT_FALSE(silent.tune);
    EXPECT_NE(silent.error.find("channel 10, the percussion, plays only when --channel names it"),
              std::string::npos)
        << silent.error;
}

// Below 36.4 Hz (MIDI note 25 with the default clock) the chip's count does not fit in 16 bits: such
// notes play an octave or more higher, and each is reported once, however many slices it plays.
TEST(OneVoice, NotesTheChipCannotCountMoveByOctavesAndAreReportedOnce) {
    testing::ResetEngineState();
    const auto bytes = testing::MidiFromCsv(
        Csv("0, 1, 4",
            "1, 0, Start_track\n1, 0, Note_on_c, 0, 21, 90\n1, 0, Note_on_c, 0, 26, 90\n"
            "1, 4, Note_off_c, 0, 21, 0\n1, 4, Note_off_c, 0, 26, 0\n1, 4, Note_on_c, 0, 0, 90\n"
            "1, 5, Note_off_c, 0, 0, 0\n1, 5, Note_on_c, 0, 24, 90\n1, 6, Note_off_c, 0, 24, 0\n"
            "1, 6, Note_on_c, 0, 127, 90\n1, 7, Note_off_c, 0, 127, 0\n1, 7, End_track\n"));
    if (!bytes) GTEST_SKIP() << "csvmidi is not installed (scripts/deps.sh test)";
    const auto song = ReadMidiFile(*bytes).song;
    ASSERT_TRUE(song);
    const auto voice = Module1::ReduceToOneVoice(*song, {ChordMode::Arpeggio, 5, {}, {}}, ChipCounts);
    ASSERT_TRUE(voice.tune) << voice.error;
    // Key 21 (27.5 Hz) plays as 33, key 0 (8.2 Hz) three octaves up as 36, key 24 (32.7 Hz) as 36;
    // key 26 (36.7 Hz, count 32506) and key 127 (12.5 kHz) as written.
    ASSERT_EQ(voice.moved.size(), 3u);
    EXPECT_EQ(voice.moved[0].key, 21);
    EXPECT_EQ(voice.moved[0].played_key, 33);
    EXPECT_EQ(voice.moved[0].start, (Seconds{0, 1}));
    EXPECT_EQ(voice.moved[1].key, 0);
    EXPECT_EQ(voice.moved[1].played_key, 36);
    EXPECT_EQ(voice.moved[1].start, (Seconds{1, 2}));
    EXPECT_EQ(voice.moved[2].key, 24);
    EXPECT_EQ(voice.moved[2].played_key, 36);
    EXPECT_FALSE(Module1::FirstUnplayableNote(*voice.tune));
    // The half second of arpeggio alternates N3 (key 26, the higher as written) and N10 (key 21 as 33)
    // in 5 ms slices.
    ASSERT_GE(voice.tune->events.size(), 100u);
    EXPECT_EQ(voice.tune->events[0].note, 3);
    EXPECT_EQ(voice.tune->events[1].note, 10);
    EXPECT_EQ(voice.tune->events[100].note, 13);
    EXPECT_EQ(voice.tune->events.back().note, 127 - Module1::kMidiNoteOffset);
}

// Slices are counted before they are made: a three-hour chord in 5 ms slices is refused, not built.
TEST(OneVoice, AnArpeggioBeyondTheBoundIsRefused) {
    // One tick a quarter note at the slowest tempo (16.8 s): 650 ticks are three hours.
    const auto bytes = testing::MidiFromCsv(
        Csv("0, 1, 1",
            "1, 0, Start_track\n1, 0, Tempo, 16777215\n1, 0, Note_on_c, 0, 60, 90\n"
            "1, 0, Note_on_c, 0, 64, 90\n1, 650, Note_off_c, 0, 60, 0\n1, 650, Note_off_c, 0, 64, 0\n"
            "1, 650, End_track\n"));
    if (!bytes) GTEST_SKIP() << "csvmidi is not installed (scripts/deps.sh test)";
    const auto song = ReadMidiFile(*bytes).song;
    ASSERT_TRUE(song);
    const auto voice = Module1::ReduceToOneVoice(*song, {ChordMode::Arpeggio, 5, {}, {}}, ChipCounts);
    EXPECT_FALSE(voice.tune);
    EXPECT_NE(voice.error.find("try a longer --arpeggio"), std::string::npos) << voice.error;
    EXPECT_TRUE(Module1::ReduceToOneVoice(*song, {ChordMode::Top, 5, {}, {}}, ChipCounts).tune);
}

}  // namespace
}  // namespace humtone
