// MIDI files and ringtones through humtone play, run as a user runs them: every onset of a rendered
// minute of a MIDI file with tempo changes on its exact sample, each --chords mode on a file with
// chords, the forms told apart in arguments, files and standard input, --verbose, the refusals, and
// a file of thousands of notes played live that ends on its exact time. The MIDI files come from
// csvmidi and abc2midi at test time; without them those cases skip.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/midi_file.h"
#include "engine/module1.h"
#include "engine/tune.h"
#include "support/audio_analysis.h"
#include "support/midi_tools.h"
#include "support/program_run.h"

namespace humtone {
namespace {

using Ran = testing::ProgramRun;

// Bytes of a MIDI file as well as text on standard input.
Ran RunHumtone(const QStringList& args, const std::string& input = {}) {
    return testing::RunProgram(args, QByteArray::fromStdString(input));
}

// What a trace says was played: each count with the time it was written (µs), the gate's edges, and
// the time of the first and the last port write.
struct Played {
    std::vector<std::pair<std::int64_t, int>> counts;
    std::vector<std::pair<std::int64_t, bool>> gate;
    std::int64_t first_us = -1;
    std::int64_t last_gate_us = -1;
};

Played ReadPlayed(const QString& trace) {
    Played played;
    int low = -1;
    std::int64_t count_at = 0;
    bool open = false;
    for (const testing::TraceLine& l : testing::ReadTraceFile(trace)) {
        if (!l.isOut()) continue;
        if (played.first_us < 0) played.first_us = l.at_us;
        if (l.port == 0x43) count_at = l.at_us;
        if (l.port == 0x42 && low < 0) {
            low = l.value;
        } else if (l.port == 0x42) {
            played.counts.emplace_back(count_at, low | l.value << 8);
            low = -1;
        } else if (l.port == 0x61) {
            played.last_gate_us = l.at_us;
            if (l.speakerOn() != open) {
                open = !open;
                played.gate.emplace_back(l.at_us, open);
            }
        }
    }
    return played;
}

std::vector<int> CountsOf(const Played& played) {
    std::vector<int> counts;
    for (const auto& [at, count] : played.counts) counts.push_back(count);
    return counts;
}

// The count the engine writes for a tune note (N46 is 440 Hz), with the default clock.
int CountFor(int note) {
    return *Module1::ChipDivisor(Module1::NoteFrequencyHz(note));
}

std::vector<float> FloatWavSamples(const std::string& bytes) {
    std::vector<float> samples;
    const std::size_t data = bytes.find("data");
    if (data == std::string::npos) return samples;
    for (std::size_t i = data + 8; i + 4 <= bytes.size(); i += 4) {
        float v = 0;
        std::memcpy(&v, bytes.data() + i, sizeof v);
        samples.push_back(v);
    }
    return samples;
}

std::string ReadFile(const QString& name) {
    std::ifstream file(name.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

class TuneFiles : public testing::ProgramTest {
  protected:
    QString write(const QString& name, const std::string& bytes) const {
        std::ofstream(path(name).toStdString(), std::ios::binary) << bytes;
        return path(name);
    }
};

// A minute and more of notes in format 1: the tempo track changes tempo every bar and in the middle
// of notes, to values that give no whole number of samples (433333 µs a quarter ...); the notes, at
// 384 ticks a quarter note, are of uneven lengths, each with a rest after it so that its onset has
// an edge of its own.
std::string MinuteWithTempoChanges() {
    const std::int64_t tempi[] = {500000, 433333, 612345, 377777, 555555, 468751, 700001, 333337};
    constexpr std::int64_t kBar = 4 * 384;
    constexpr int kBars = 34;
    std::string csv = "0, 0, Header, 1, 2, 384\n1, 0, Start_track\n";
    for (int bar = 0; bar < kBars; ++bar) {
        csv += "1, " + std::to_string(bar * kBar + (bar % 3) * 200) + ", Tempo, " +
               std::to_string(tempi[bar % 8]) + "\n";
    }
    csv += "1, " + std::to_string(kBars * kBar) + ", End_track\n2, 0, Start_track\n";
    const std::int64_t steps[] = {96, 144, 192, 120, 100};
    std::int64_t tick = 0;
    for (int i = 0; tick + 192 < kBars * kBar; ++i) {
        const std::int64_t step = steps[i % 5];
        const std::string key = std::to_string(72 + (i * 5) % 24);
        csv += "2, " + std::to_string(tick) + ", Note_on_c, 0, " + key + ", 90\n";
        csv += "2, " + std::to_string(tick + step * 3 / 4) + ", Note_off_c, 0, " + key + ", 0\n";
        tick += step;
    }
    csv += "2, " + std::to_string(tick) + ", End_track\n0, 0, End_of_file\n";
    return csv;
}

// The done-when check: every onset of the render within one sample of its exact time, which the
// test computes from midicsv's reading of the file with integers.
TEST_F(TuneFiles, EveryOnsetOfARenderedMinuteWithTempoChangesIsOnItsSample) {
    const auto midi = testing::MidiFromCsv(MinuteWithTempoChanges());
    if (!midi) GTEST_SKIP() << "csvmidi is not installed (scripts/deps.sh test)";
    const auto back = testing::ReadBack(*midi);
    if (!back) GTEST_SKIP() << "midicsv is not installed (scripts/deps.sh test)";
    const testing::ExactTimes exact = testing::TimesFromTempoMap(*back);
    const std::int64_t per_second = exact.ticks_per_quarter * 1'000'000;
    ASSERT_GT(exact.end, 60 * per_second) << "the file is shorter than a minute";

    const Ran ran =
        RunHumtone({"play", "--file=" + write("minute.mid", *midi), "--output=" + path("minute.wav")});
    ASSERT_EQ(ran.status, 0) << ran.err.toStdString();
    const auto edges =
        testing::FindEdges(testing::SpeakerLevels(FloatWavSamples(ReadFile(path("minute.wav")))));
    // A note's first edge follows at least 18 ms of silence; its own half periods are below 46 samples.
    std::vector<double> onsets;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (i == 0 || edges[i].at - edges[i - 1].at > 100) onsets.push_back(edges[i].at);
    }
    ASSERT_EQ(onsets.size(), exact.onsets.size());
    int off = 0;
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        const long double sample = static_cast<long double>(exact.onsets[i] * 48000) / per_second;
        if (std::fabs(static_cast<long double>(onsets[i]) - sample) > 1.0L && ++off <= 5) {
            ADD_FAILURE() << "note " << i << " starts at sample " << onsets[i] << ", not "
                          << static_cast<double>(sample);
        }
    }
    EXPECT_EQ(off, 0) << "of " << onsets.size() << " notes";
}

// tests/tunes/chords.csv in each mode, rendered with a trace: the counts in order. (A render's trace
// is stamped with the time it was made at; the reduction's exact times are test_midi_file's.)
TEST_F(TuneFiles, EachChordModeOnAFileWithChords) {
    const auto csv = testing::TuneText("chords.csv");
    ASSERT_TRUE(csv) << "tests/tunes/chords.csv";
    const auto midi = testing::MidiFromCsv(*csv);
    if (!midi) GTEST_SKIP() << "csvmidi is not installed (scripts/deps.sh test)";
    const QString file = write("chords.mid", *midi);
    // Tune notes: G4 44, E4 41, C4 37, A4 46, C3 25, the snare D2 15.
    const std::pair<QStringList, std::vector<int>> modes[] = {
        {{}, {44, 46, 44, 41, 41}},
        {{"--chords=bottom"}, {37, 46, 44, 25, 44, 41, 41}},
        {{"--chords=arpeggio", "--arpeggio=50"},
         {44, 41, 37, 44, 41, 46, 44, 25, 44, 25, 44, 25, 44, 41, 41}},
        // --arpeggio alone asks for arpeggios; the percussion joins when named, and under a slice of a
        // whole second the G4 struck with it sounds on when it ends.
        {{"--arpeggio=1000", "--channel=1,10", "--track=2-3"}, {44, 46, 44, 41, 41}},
        {{"--chords=bottom", "--channel=10"}, {15}},
    };
    for (const auto& [options, notes] : modes) {
        const QString trace = path("chords.txt");
        const Ran ran = RunHumtone(
            QStringList{"play", "--file=" + file, "--output=" + path("chords.wav"), "--trace=" + trace} +
            options);
        ASSERT_EQ(ran.status, 0) << ran.err.toStdString();
        std::vector<int> expected;
        for (const int note : notes) expected.push_back(CountFor(note));
        EXPECT_EQ(CountsOf(ReadPlayed(trace)), expected) << options.join(' ').toStdString();
    }
}

// A ringtone from an argument, a file and standard input; a MIDI file from a file and standard
// input: the same notes each way. --tune reads an input as the kind it names.
TEST_F(TuneFiles, FormsAreToldApartInArgumentsFilesAndStandardInput) {
    const std::string ringtone = "Nokia:d=16,o=5,b=225:32e6,32d6,f#,g#";
    const std::vector<int> nokia{CountFor(65), CountFor(63), CountFor(55), CountFor(57)};
    const QString ringtone_file = write("nokia.txt", ringtone + "\n");
    const std::vector<std::pair<QStringList, std::string>> ways = {
        {{"play", QString::fromStdString(ringtone)}, {}},
        {{"play", "--file=" + ringtone_file}, {}},
        {{"play", "-"}, ringtone},
        {{"play", "--tune=rtttl", "-"}, ringtone},
    };
    for (const auto& [args, input] : ways) {
        const QString trace = path("way.txt");
        const Ran ran = RunHumtone(args + QStringList{"--speaker=trace:" + trace}, input);
        ASSERT_EQ(ran.status, 0) << args.join(' ').toStdString() << ": " << ran.err.toStdString();
        EXPECT_EQ(CountsOf(ReadPlayed(trace)), nokia) << args.join(' ').toStdString();
    }
    // Read as the PLAY language, the ringtone is a mistake at its second letter.
    const Ran as_mml =
        RunHumtone({"play", "--tune=mml", QString::fromStdString(ringtone), "--speaker=silent"});
    EXPECT_EQ(as_mml.status, 2);
    EXPECT_TRUE(as_mml.err.contains("play: column 2: expected a note from 0 to 84 after N"))
        << as_mml.err.toStdString();

    const auto midi = testing::MidiFromAbc("X:1\nT:Scale\nM:4/4\nL:1/16\nQ:1/4=240\nK:C\ncdef gabc'|\n");
    if (!midi) GTEST_SKIP() << "abc2midi is not installed (scripts/deps.sh test)";
    const QString midi_file = write("scale.mid", *midi);
    const std::vector<int> scale{CountFor(49), CountFor(51), CountFor(53), CountFor(54),
                                 CountFor(56), CountFor(58), CountFor(60), CountFor(61)};
    for (const auto& [args, input] : std::vector<std::pair<QStringList, std::string>>{
             {{"play", "--file=" + midi_file}, {}},
             {{"play", "-"}, *midi},
             {{"play", "--tune=midi", "--file=" + midi_file}, {}}}) {
        const QString trace = path("midi.txt");
        const Ran ran = RunHumtone(args + QStringList{"--speaker=trace:" + trace}, input);
        ASSERT_EQ(ran.status, 0) << args.join(' ').toStdString() << ": " << ran.err.toStdString();
        EXPECT_EQ(CountsOf(ReadPlayed(trace)), scale) << args.join(' ').toStdString();
    }
}

// --verbose says what the file holds and names each note moved into the chip's range, once.
TEST_F(TuneFiles, VerboseTellsTheFileAndEachNoteMovedByOctaves) {
    const auto midi = testing::MidiFromCsv(
        "0, 0, Header, 0, 1, 4\n1, 0, Start_track\n1, 0, Note_on_c, 0, 21, 90\n1, 0, Note_on_c, 0, 60, 90\n"
        "1, 4, Note_off_c, 0, 21, 0\n1, 4, Note_off_c, 0, 60, 0\n1, 4, End_track\n0, 0, End_of_file\n");
    if (!midi) GTEST_SKIP() << "csvmidi is not installed (scripts/deps.sh test)";
    const QString file = write("low.mid", *midi);
    const Ran ran = RunHumtone({"play", "--file=" + file, "--chords=arpeggio", "--arpeggio=100", "--verbose",
                                "--output=" + path("low.wav")});
    ASSERT_EQ(ran.status, 0) << ran.err.toStdString();
    EXPECT_TRUE(ran.err.contains(file + ": MIDI format 0, 1 track, 4 ticks a quarter note, 0 tempos; "
                                        "plays 2 of its 2 notes, chords in turn (100 ms each), for 0:00.500"))
        << ran.err.toStdString();
    EXPECT_EQ(
        ran.err.count("MIDI note 21 (27.5 Hz) is beyond what the timer chip can count; it plays 1 octave "
                      "higher, as MIDI note 33 (55 Hz)"),
        1)
        << ran.err.toStdString();
    EXPECT_TRUE(ran.err.contains("0:00.000 track 1, channel 1: MIDI note 21")) << ran.err.toStdString();
    // Five slices: C4 (N37), A1 (N10), C4, A1, C4.
    EXPECT_EQ(ran.err.count("C3 (N37) 261.626 Hz"), 3) << ran.err.toStdString();
    EXPECT_EQ(ran.err.count("A0 (N10) 55 Hz"), 2) << ran.err.toStdString();
}

TEST_F(TuneFiles, RefusesBeforeAnythingSoundsWithWhereAndWhat) {
    const auto midi = testing::MidiFromAbc("X:1\nT:T\nL:1/4\nK:C\nCDEF|\n");
    if (!midi) GTEST_SKIP() << "abc2midi is not installed (scripts/deps.sh test)";
    const QString good = write("good.mid", *midi);
    const QString cut = write("cut.mid", midi->substr(0, midi->size() - 5));
    struct Case {
        QStringList args;
        QString message;
    };
    const Case cases[] = {
        {{"play", "--file=" + cut}, "play: " + cut + ": byte "},
        {{"play", "--file=" + good, "--track=2"}, "there is no track 2: the file has 1 track"},
        {{"play", "--file=" + good, "--channel=2"}, "no notes in the channels and tracks chosen"},
        {{"play", "x:d=4,o=5:c,d,9e"}, "play: column 15: expected a duration of 1, 2, 4, 8, 16 or 32"},
        {{"play", "x:d=4:c", "--chords=bottom"}, "choose among a MIDI file's notes; the tune is a ringtone"},
        {{"play", "--tune=midi", "--file=" + write("text.txt", "CDE")}, "not a standard MIDI file"},
        {{"play", "--tune=midi", "CDE"}, "a MIDI file is read with --file=FILE, or - for standard input"},
        {{"play", "--file=" + good, "--chords=all"}, "--chords takes top, bottom or arpeggio"},
        {{"play", "--file=" + good, "--chords=top", "--arpeggio=20"},
         "--arpeggio goes with --chords=arpeggio"},
        {{"play", "--file=" + good, "--channel=1,,2"}, "--channel takes channels from 1 to 16"},
        {{"play", "--file=" + good, "--track=3-2"}, "--track takes tracks from 1 to 65535"},
        {{"play", "--file=" + good, "--track=1", "--track=1"}, "--track is given twice"},
        {{"play", "--file=" + good, "--tune=wav"}, "--tune takes midi, rtttl or mml"},
    };
    for (const Case& c : cases) {
        const QString trace = path("refused.txt");
        const Ran ran = RunHumtone(QStringList{"--speaker=trace:" + trace} + c.args);
        EXPECT_EQ(ran.status, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(ran.err.contains(c.message)) << ran.err.toStdString();
        EXPECT_EQ(ran.err.count('\n'), 1) << ran.err.toStdString();
        EXPECT_TRUE(ReadPlayed(trace).gate.empty()) << "a refused tune played";
    }
}

// A MIDI file may be larger than the 64 KiB of a tune in text, up to 2 MiB, from a file or from
// standard input; a text stays held to its own limit.
TEST_F(TuneFiles, AMidiFileMayBeLargerThanATuneInText) {
    std::string csv = "0, 0, Header, 0, 1, 960\n1, 0, Start_track\n";
    for (int tick = 0; tick < 24000; ++tick) {
        csv += "1, " + std::to_string(tick) + ", Note_on_c, 0, " + std::to_string(60 + tick % 12) + ", 90\n";
    }
    csv += "1, 24000, End_track\n0, 0, End_of_file\n";
    const auto midi = testing::MidiFromCsv(csv);
    if (!midi) GTEST_SKIP() << "csvmidi is not installed (scripts/deps.sh test)";
    ASSERT_GT(midi->size(), Module1::kMaxTuneBytes);
    const QString file = write("large.mid", *midi);
    EXPECT_EQ(RunHumtone({"play", "--file=" + file, "--output=" + path("large.wav")}).status, 0);
    EXPECT_EQ(RunHumtone({"play", "-", "--output=" + path("large.wav")}, *midi).status, 0);

    const std::string too_large = *midi + std::string(Module1::kMaxMidiFileBytes, '\0');
    const QString huge = write("huge.mid", too_large);
    const std::string midi_limit = "is longer than 2 MiB (2097152 bytes), the most a MIDI file may be";
    for (const auto& [args, input] : std::vector<std::pair<QStringList, std::string>>{
             {{"play", "--file=" + huge, "--speaker=silent"}, {}},
             {{"play", "-", "--speaker=silent"}, too_large}}) {
        const Ran ran = RunHumtone(args, input);
        EXPECT_EQ(ran.status, 2);
        EXPECT_TRUE(ran.err.contains(QString::fromStdString(midi_limit))) << ran.err.toStdString();
    }
    const Ran text =
        RunHumtone({"play", "-", "--speaker=silent"}, std::string(Module1::kMaxTuneBytes + 1, 'C'));
    EXPECT_EQ(text.status, 2);
    EXPECT_TRUE(
        text.err.contains("standard input is longer than 64 KiB (65536 bytes), the most a tune may be"))
        << text.err.toStdString();
}

// Six thousand notes of a tick each under four tempos, live on the trace device: the last write
// (the gate closing at the file's end) is never early, and late by no more than one wake-up. A
// player that timed each note from the end of the one before would add every wake-up's delay (some
// 50 µs each, measured here) and fall 300 ms behind; this one waits for absolute deadlines. The
// bound allows a busy machine's late wake-up; it is no measure of speed.
TEST_F(TuneFiles, AFileOfThousandsOfNotesPlayedLiveEndsOnItsExactTime) {
    std::string csv =
        "0, 0, Header, 1, 2, 500\n1, 0, Start_track\n1, 0, Tempo, 500000\n1, 1500, Tempo, 433333\n"
        "1, 3000, Tempo, 566667\n1, 4500, Tempo, 499999\n1, 6000, End_track\n2, 0, Start_track\n";
    for (int tick = 0; tick < 6000; ++tick) {
        const std::string key = tick % 2 == 0 ? "72" : "76";
        csv += "2, " + std::to_string(tick) + ", Note_on_c, 0, " + key + ", 90\n2, " +
               std::to_string(tick + 1) + ", Note_off_c, 0, " + key + ", 0\n";
    }
    csv += "2, 6000, End_track\n0, 0, End_of_file\n";
    const auto midi = testing::MidiFromCsv(csv);
    if (!midi) GTEST_SKIP() << "csvmidi is not installed (scripts/deps.sh test)";
    const auto back = testing::ReadBack(*midi);
    if (!back) GTEST_SKIP() << "midicsv is not installed (scripts/deps.sh test)";
    const testing::ExactTimes exact = testing::TimesFromTempoMap(*back);
    const double exact_us = static_cast<double>(exact.end) / static_cast<double>(exact.ticks_per_quarter);
    const QString trace = path("live.txt");
    const Ran ran = RunHumtone({"play", "--file=" + write("live.mid", *midi), "--speaker=trace:" + trace});
    ASSERT_EQ(ran.status, 0) << ran.err.toStdString();
    const Played played = ReadPlayed(trace);
    ASSERT_EQ(played.counts.size(), 6000u);
    const double length_us = static_cast<double>(played.last_gate_us - played.first_us);
    EXPECT_GE(length_us, exact_us - 1.0);  // the trace's microseconds are cut
    EXPECT_LE(length_us, exact_us + 100'000.0);
}

}  // namespace
}  // namespace humtone
