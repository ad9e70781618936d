// The program's beep command, its rendering to WAV and its --verbose lines, run as a user runs them.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/audio_analysis.h"
#include "support/program_run.h"

namespace humtone {
namespace {

using Program = testing::ProgramTest;
using Ran = testing::ProgramRun;
using testing::RunProgram;
using testing::TraceLine;

// The done-when check: three tones of count 1193, each 100 ms long and 50 ms apart. The bounds allow a
// busy machine's wake-ups; a missing or doubled delay, or a tone timed by the wrong timer, falls outside.
TEST_F(Program, ABeepChainPlaysEachToneForItsLengthAndPausesAsAsked) {
    const QString trace = path("trace.txt");
    const Ran ran =
        RunProgram({"beep", "-f", "1000", "-l", "100", "-r", "3", "-d", "50", "--speaker=trace:" + trace});
    ASSERT_EQ(ran.status, 0) << ran.err.toStdString();
    const auto lines = testing::ReadTraceFile(trace);
    std::vector<int> counts;
    std::vector<double> on, off;
    int low = -1;
    for (const TraceLine& l : lines) {
        if (l.op != "out") continue;
        if (l.port == 0x42) {
            if (low < 0) {
                low = l.value;
            } else {
                counts.push_back(low | l.value << 8);
                low = -1;
            }
        }
        if (l.port == 0x61) (l.speakerOn() ? on : off).push_back(l.atMs());
    }
    EXPECT_EQ(counts, (std::vector<int>{1193, 1193, 1193}));
    ASSERT_EQ(on.size(), 3u);
    ASSERT_GE(off.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_GE(off[i] - on[i], 99.5) << "tone " << i;
        EXPECT_LE(off[i] - on[i], 130) << "tone " << i;
        if (i == 0) continue;
        EXPECT_GE(on[i] - off[i - 1], 49.5) << "pause before tone " << i;
        EXPECT_LE(on[i] - off[i - 1], 80) << "pause before tone " << i;
    }
}

TEST_F(Program, BeepRefusesWhatTheWindowRefusesBeforeAnythingPlays) {
    struct Case {
        QStringList args;
        QString message;
    };
    const Case cases[] = {
        {{"beep", "-f", "36"}, "Frequency must range between 37...32000 Hz"},
        {{"beep", "-f", "440", "-n", "-f", "32001"}, "Frequency must range between 37...32000 Hz"},
        // beep's own words for -l: the window's message speaks of a button beep does not have.
        {{"beep", "-l", "0.5"}, "beep: -l does not take '0.5' (1 to 65000 ms, or 0 for no tone)"},
        {{"beep", "-l", "65001"}, "beep: -l does not take '65001'"},
        {{"beep", "-f"}, "-f needs a value"},
        {{"beep", "-f", "12abc"}, "-f does not take '12abc'"},
        {{"beep", "-r", "1.5"}, "-r does not take"},
        {{"beep", "-d", "70000"}, "0 to 65535 ms"},
        {{"beep", "-e", "/dev/tty0"}, "unknown option '-e'"},
    };
    for (const Case& c : cases) {
        const QString trace = path("refused.txt");
        const Ran ran = RunProgram(QStringList{"--speaker=trace:" + trace} + c.args);
        EXPECT_EQ(ran.status, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(ran.err.contains(c.message)) << ran.err.toStdString();
        std::ifstream file(trace.toStdString());
        const std::string written(std::istreambuf_iterator<char>(file), {});
        EXPECT_EQ(written.find("out 0x61 0x03"), std::string::npos) << "a refused chain played";
    }
}

// -s beeps once per line read and echoes each line; -c once per character, newlines included.
TEST_F(Program, BeepEchoesItsInputAndBeepsPerLineOrCharacter) {
    for (const auto& [flag, beeps] : {std::pair{QString("-s"), 3}, std::pair{QString("-c"), 7}}) {
        const QString trace = path("input.txt");
        const Ran ran =
            RunProgram({"beep", flag, "-l", "1", "-d", "0", "--speaker=trace:" + trace}, "ab\ncd\ne");
        ASSERT_EQ(ran.status, 0) << ran.err.toStdString();
        EXPECT_EQ(ran.out, QByteArray("ab\ncd\ne"));
        const auto lines = testing::ReadTraceFile(trace);
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(),
                          [](const TraceLine& l) { return l.op == "out" && l.port == 0x61 && l.value == 3; }),
            beeps)
            << flag.toStdString();
    }
}

TEST_F(Program, VerboseNamesTheCountAndTheFrequencyItReallyPlays) {
    const Ran tone = RunProgram({"tone", "1000", "1", "--verbose", "--speaker=silent"});
    ASSERT_EQ(tone.status, 0);
    EXPECT_EQ(tone.err, "1000 Hz: count 1193, plays 1000.152 Hz\n");
    // A sweep tells every step; decimals of the asked frequency stay as asked.
    const Ran sweep = RunProgram({"sweep", "32000", "32000", "1", "1", "--verbose", "--speaker=silent"});
    EXPECT_EQ(sweep.err, "32000 Hz: count 37, plays 32248.162 Hz\n");
    const Ran beep = RunProgram(
        {"beep", "-f", "440.5", "-l", "1", "-r", "2", "-d", "0", "--verbose", "--output=" + path("v.wav")});
    EXPECT_EQ(beep.err, "440.5 Hz: count 2709, plays 440.451 Hz\n440.5 Hz: count 2709, plays 440.451 Hz\n");
    // A calibrated clock is the one that divides and the one that plays.
    std::ofstream(path("calibrate.ini").toStdString()) << "\n\n\n\n\n\n1193000\n";
    QProcess p;
    p.setWorkingDirectory(dir_.path());
    p.start(testing::ProgramUnderTest(), {"tone", "1000", "1", "--verbose", "--speaker=silent"});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardError()), "1000 Hz: count 1193, plays 1000.000 Hz\n");
}

struct Wav {
    int format = 0;
    int rate = 0;
    int bits = 0;
    std::vector<float> samples;
};

// Reads the chunks a reader would, checking the sizes the header claims against what is there.
std::optional<Wav> ParseWav(const std::string& bytes) {
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    const auto u16 = [&](std::size_t at) { return u32(at) & 0xffff; };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return {};
    if (u32(4) + 8 != bytes.size()) return {};
    Wav wav;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = u32(at + 4);
        if (id == "fmt ") {
            wav.format = static_cast<int>(u16(at + 8));
            wav.rate = static_cast<int>(u32(at + 12));
            wav.bits = static_cast<int>(u16(at + 22));
        } else if (id == "data") {
            if (at + 8 + size != bytes.size()) return {};
            const std::size_t width = static_cast<std::size_t>(wav.bits / 8);
            for (std::size_t i = at + 8; i + width <= bytes.size(); i += width) {
                if (wav.format == 3) {
                    const std::uint32_t bits = u32(i);
                    float v = 0;
                    std::memcpy(&v, &bits, sizeof v);
                    wav.samples.push_back(v);
                } else {
                    wav.samples.push_back(static_cast<std::int16_t>(u16(i)) / 32767.0f);
                }
            }
            return wav;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

std::string ReadFile(const QString& name) {
    std::ifstream file(name.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The done-when check: 1000 ms of count 271 is 48,000 samples of exactly 1193182 / 271 Hz, then a
// tail that dies away to silence.
TEST_F(Program, ARenderedToneLastsItsLengthToTheSampleAtTheChipsFrequency) {
    const Ran ran = RunProgram({"tone", "4400", "1000", "--output=" + path("t.wav")});
    ASSERT_EQ(ran.status, 0) << ran.err.toStdString();
    const auto wav = ParseWav(ReadFile(path("t.wav")));
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->format, 3);
    EXPECT_EQ(wav->rate, 48000);
    const auto edges = testing::FindEdges(testing::SpeakerLevels(wav->samples));
    ASSERT_GT(edges.size(), 8000u);
    // Edges are found where the renderer was told to place them (it sounds them a constant
    // kBlepDelaySamples later). The gate opens at sample 0 (a tick is 0.04 samples). It closes at 48000,
    // where this wave is already low: its last edge lies within the half period before.
    const double half_period = 271 / 2.0 * 48000 / 1193182;
    EXPECT_NEAR(edges.front().at, 0.0, 0.1);
    EXPECT_TRUE(edges.front().rising);
    EXPECT_GT(edges.back().at, 48000 - half_period - 0.1);
    EXPECT_LT(edges.back().at, 48000.1);
    EXPECT_NEAR(testing::FrequencyHz(edges, 100, 47900), 1193182.0 / 271, 0.01);
    EXPECT_LT(
        testing::AliasFloorDb(std::vector<float>(wav->samples.begin() + 4000, wav->samples.begin() + 44000),
                              1193182.0 / 271),
        -90);
    ASSERT_GT(wav->samples.size(), 48000u + audio::kBlepDelaySamples);
    EXPECT_LT(wav->samples.size(), 48000u + 2 * 48000u);
    EXPECT_EQ(wav->samples.front(), 0.0f);  // from rest
    EXPECT_LT(std::fabs(wav->samples.back()), 1e-6);
}

// Lengths to the sample. The gate opens with OUT high, so a tone's first edge is its start, exactly;
// its last edge lies within one period before its end (the wave may already be low there).
TEST_F(Program, RenderedLengthsAndPausesLandOnTheirSamples) {
    constexpr double k1000Hz = 1193.0 * 48000 / 1193182, k440Hz = 2712.0 * 48000 / 1193182;
    struct Case {
        QStringList args;
        std::vector<double> starts;
        std::vector<double> ends;
        double period;  // of the tone's count, in samples
    };
    const Case cases[] = {
        {{"tone", "1000", "100"}, {0}, {4800}, k1000Hz},
        {{"beep", "-f", "1000", "-l", "100", "-r", "2", "-d", "50"}, {0, 7200}, {4800, 12000}, k1000Hz},
        {{"beep", "-l", "20", "-D", "10", "-n", "-l", "30", "-d", "5", "-r", "2"},
         {0, 1440, 3120},
         {960, 2880, 4560},
         k440Hz},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Ran ran = RunProgram(c.args + QStringList{"--output=" + path("l.wav")});
        ASSERT_EQ(ran.status, 0);
        const auto wav = ParseWav(ReadFile(path("l.wav")));
        ASSERT_TRUE(wav);
        const auto edges = testing::FindEdges(testing::SpeakerLevels(wav->samples));
        ASSERT_FALSE(edges.empty());
        std::vector<double> starts, ends;  // edges after and before a pause longer than a 440 Hz period
        for (std::size_t i = 0; i < edges.size(); ++i) {
            if (i == 0 || edges[i].at - edges[i - 1].at > 120) starts.push_back(edges[i].at);
            if (i + 1 == edges.size() || edges[i + 1].at - edges[i].at > 120) ends.push_back(edges[i].at);
        }
        ASSERT_EQ(starts.size(), c.starts.size());
        ASSERT_EQ(ends.size(), c.ends.size());
        for (std::size_t i = 0; i < starts.size(); ++i) {
            EXPECT_NEAR(starts[i], c.starts[i], 0.1) << i;
            EXPECT_LT(ends[i], c.ends[i] + 0.1) << i;
            EXPECT_GT(ends[i], c.ends[i] - c.period - 0.1) << i;
        }
    }
}

TEST_F(Program, RendersSixteenBitsAtOtherRatesAndToAPipe) {
    const Ran s16 = RunProgram(
        {"sweep", "1000", "1002", "1", "10", "--output=" + path("s.wav"), "--format=s16", "--rate=44100"});
    ASSERT_EQ(s16.status, 0) << s16.err.toStdString();
    const auto wav = ParseWav(ReadFile(path("s.wav")));
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->format, 1);
    EXPECT_EQ(wav->bits, 16);
    EXPECT_EQ(wav->rate, 44100);
    EXPECT_GT(wav->samples.size(), 3u * 441u);

    // Standard output: the same bytes as the file, complete with sizes, though nothing can seek back.
    const Ran piped = RunProgram({"beep", "-l", "30", "-r", "2", "--output=-"});
    const Ran filed = RunProgram({"beep", "-l", "30", "-r", "2", "--output=" + path("b.wav")});
    ASSERT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out.toStdString(), ReadFile(path("b.wav")));
    EXPECT_TRUE(ParseWav(piped.out.toStdString()));

    if (QStandardPaths::findExecutable("sox").isEmpty()) GTEST_SKIP() << "sox is not installed";
    QProcess humtone, sox;
    humtone.setStandardOutputProcess(&sox);
    humtone.start(testing::ProgramUnderTest(), {"tone", "1000", "500", "--output=-"});
    sox.start("sox", {"-", "-n", "stat"});
    ASSERT_TRUE(humtone.waitForFinished(30000) && sox.waitForFinished(30000));
    const QString stat = QString::fromUtf8(sox.readAllStandardError());
    EXPECT_EQ(sox.exitCode(), 0) << stat.toStdString();
    EXPECT_FALSE(stat.contains("WARN")) << stat.toStdString();
    EXPECT_TRUE(stat.contains("Length (seconds):")) << stat.toStdString();
}

// A tone above the Nyquist limit of the file's own rate is silence; the same tone at a rate that can
// hold it sounds, and so does one just below the limit.
TEST_F(Program, TheNyquistLimitFollowsTheFilesRate) {
    struct Case {
        QString freq_hz;
        QString rate_hz;
        bool sounds;
    };
    const Case cases[] = {
        {"30000", "48000", false}, {"30000", "96000", true}, {"4100", "8000", false}, {"3900", "8000", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE((c.freq_hz + " Hz at " + c.rate_hz).toStdString());
        const Ran ran =
            RunProgram({"tone", c.freq_hz, "100", "--output=" + path("n.wav"), "--rate=" + c.rate_hz});
        ASSERT_EQ(ran.status, 0) << ran.err.toStdString();
        const auto wav = ParseWav(ReadFile(path("n.wav")));
        ASSERT_TRUE(wav);
        EXPECT_EQ(wav->rate, c.rate_hz.toInt());
        ASSERT_GE(wav->samples.size(), c.rate_hz.toUInt() / 10);  // the 100 ms at least
        float peak = 0.0f;
        for (const float v : wav->samples) peak = std::max(peak, std::fabs(v));
        if (c.sounds) {
            EXPECT_GT(peak, 0.1f);
        } else {
            EXPECT_EQ(peak, 0.0f);
        }
    }
}

// Writes a tune and, beside it, when each note that follows silence must start: the sum of the
// lengths before it, from the length, dots and tempo it was written with (a whole note is four
// quarter notes of 60 / T seconds).
class TuneWriter {
  public:
    void put(const std::string& command) { text_ += command + " "; }
    void tempo(int quarters_per_minute) {
        tempo_ = quarters_per_minute;
        put("T" + std::to_string(quarters_per_minute));
    }
    void legato(bool on) {
        legato_ = on;
        put(on ? "ML" : "MN");
    }
    // A note as written ("C", "E-", "N49" ...), of length 1/`length` with `dots` dots; a rest ("P").
    void note(const std::string& name, int length, int dots = 0) {
        const bool rest = name == "P";
        if (!rest && silent_) onsets_s_.push_back(time_s_);
        silent_ = rest || !legato_;
        const std::string dotted(static_cast<std::size_t>(dots), '.');
        // N takes no length of its own: L sets it.
        put(name.starts_with('N') ? "L" + std::to_string(length) + " " + name + dotted
                                  : name + std::to_string(length) + dotted);
        time_s_ += 240.0 / (length * tempo_) * std::pow(1.5, dots);
    }
    const std::string& text() const { return text_; }
    const std::vector<double>& onsets_s() const { return onsets_s_; }
    double length_s() const { return time_s_; }

  private:
    std::string text_;
    int tempo_ = 120;
    bool legato_ = false;
    bool silent_ = true;  // whether the next note starts after silence, and so has an edge of its own
    double time_s_ = 0;
    std::vector<double> onsets_s_;
};

// A minute of a tune rendered: every note that follows silence starts, in the file, within a sample
// of the exact sum of the lengths before it. The tempos and dots give lengths that are no whole
// number of milliseconds (T144 L8 is 208 1/3 ms, T97 L16. 231.96 ms ...) and mostly fall between
// samples, so times rounded note by note would drift off by many samples within seconds.
TEST_F(Program, ATunesNotesStartOnTheirExactTimesForAWholeMinute) {
    TuneWriter tune;
    tune.put("O4");
    tune.tempo(144);
    tune.put("MN");
    for (int i = 0; i < 6; ++i) {
        for (const char* n : {"C", "D", "E", "F", "G", "A", "B", ">C"}) tune.note(n, 8);
        tune.put("<");
    }
    tune.tempo(97);
    tune.put("MS");
    for (int i = 0; i < 10; ++i) {
        for (const char* n : {"E", "D#", "C", "B-"}) tune.note(n, 16, 1);
    }
    tune.tempo(203);
    for (int i = 0; i < 8; ++i) {
        tune.legato(true);
        for (const char* n : {"C", "E", "G", "E"}) tune.note(n, 4);
        tune.legato(false);
        tune.note("P", 8);
    }
    tune.tempo(61);
    tune.put("O5");
    for (int i = 0; i < 12; ++i) {
        for (const char* n : {"C", "F#", "A"}) tune.note(n, 32, 2);
    }
    tune.tempo(255);
    for (int i = 0; i < 30; ++i) {
        for (const char* n : {"C", "D", "E", "G"}) tune.note(n, 32);
    }
    for (int i = 0; i < 15; ++i) {
        for (const char* n : {"G", "E", "D", "C"}) tune.note(n, 16);
    }
    tune.tempo(173);
    for (int i = 0; i < 12; ++i) {
        tune.note("N49", 8, 1);
        tune.note("N56", 8);
        tune.note("P", 16, 1);
        tune.note("N61", 8, 2);
    }
    ASSERT_GT(tune.length_s(), 55.0);
    ASSERT_LT(tune.length_s(), 65.0);

    const Ran ran = RunProgram({"play", QString::fromStdString(tune.text()), "--output=" + path("tune.wav")});
    ASSERT_EQ(ran.status, 0) << ran.err.toStdString();
    const auto wav = ParseWav(ReadFile(path("tune.wav")));
    ASSERT_TRUE(wav);
    ASSERT_EQ(wav->rate, 48000);
    const auto edges = testing::FindEdges(testing::SpeakerLevels(wav->samples));
    // A note's first edge follows a silence far longer than the half period of any note here
    // (under 46 samples from octave 4 up); the shortest silence, after a T255 L32 note, is 176.
    std::vector<double> onsets;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (i == 0 || edges[i].at - edges[i - 1].at > 100) onsets.push_back(edges[i].at);
    }
    ASSERT_EQ(onsets.size(), tune.onsets_s().size());
    int off = 0;
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        const double exact = tune.onsets_s()[i] * wav->rate;
        if (std::fabs(onsets[i] - exact) > 1.0 && ++off <= 5) {
            ADD_FAILURE() << "note " << i << " starts at sample " << onsets[i] << ", not " << exact;
        }
    }
    EXPECT_EQ(off, 0) << "of " << onsets.size() << " notes";
}

TEST_F(Program, RenderingRefusesWhatCannotBeAFile) {
    EXPECT_EQ(RunProgram({"tone", "1000", "0", "--output=" + path("x.wav")}).status, 2);
    EXPECT_EQ(RunProgram({"beep", "-f", "20", "--output=" + path("x.wav")}).status, 2);
    EXPECT_FALSE(QFile::exists(path("x.wav")));
    EXPECT_EQ(RunProgram({"tone", "1000", "--output=" + path("no/such/dir.wav")}).status, 2);
    EXPECT_EQ(RunProgram({"beep", "-s", "--output=-"}).status, 2);
}

}  // namespace
}  // namespace humtone
