// Rendered files in every container the extension names, read back by libsndfile as a player would:
// the right container and sample format, the whole length, the same sound as a WAV file within the
// format's precision; and every combination a container cannot take refused before anything is
// written.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>
#include <vector>

#include "support/audio_analysis.h"
#include "support/program_run.h"

namespace humtone {
namespace {

using Ran = testing::ProgramRun;
using testing::RunProgram;
using testing::RunShell;

struct Sound {
    int format = 0;  // libsndfile's SF_FORMAT_* of the file: container | sample format
    int rate_hz = 0;
    std::vector<float> samples;
};

std::optional<Sound> ReadSound(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (file == nullptr) return std::nullopt;
    Sound sound;
    sound.format = info.format;
    sound.rate_hz = info.samplerate;
    sound.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t got =
        sf_read_float(file, sound.samples.data(), static_cast<sf_count_t>(sound.samples.size()));
    sf_close(file);
    if (info.channels != 1 || got != static_cast<sf_count_t>(sound.samples.size())) return std::nullopt;
    return sound;
}

class SoundFormats : public testing::ProgramTest {
  protected:
    QStringList names() const {
        return QDir(dir_.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

// 1000 ms of count 1193, whatever the container: its length is 48000 samples and a tail.
constexpr double kToneHz = 1193182.0 / 1193;
const QStringList kTone{"tone", "1000", "1000"};

TEST_F(SoundFormats, EachExtensionWritesItsContainer) {
    struct Case {
        QString name;
        QStringList options;
        int format;  // what libsndfile reads: container | sample format
        bool exact_length;
    };
    const Case cases[] = {
        {"t.wav", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT, true},
        {"t16.wav", {"--format=s16"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
        {"t24.wav", {"--format=s24"}, SF_FORMAT_WAV | SF_FORMAT_PCM_24, true},
        {"t.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, true},
        {"t16.FLAC", {"--format=s16"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
        {"t.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
        {"t.opus", {}, SF_FORMAT_OGG | SF_FORMAT_OPUS, false},
        {"t.mp3", {}, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false},
    };
    std::size_t wav_length = 0;
    for (const Case& c : cases) {
        const Ran ran = RunProgram(kTone + c.options + QStringList{"--output=" + path(c.name)});
        ASSERT_EQ(ran.status, 0) << c.name.toStdString() << ": " << ran.err.toStdString();
        const auto sound = ReadSound(path(c.name));
        ASSERT_TRUE(sound) << c.name.toStdString();
        EXPECT_EQ(sound->format, c.format) << c.name.toStdString();
        EXPECT_EQ(sound->rate_hz, 48000) << c.name.toStdString();
        if (wav_length == 0) wav_length = sound->samples.size();
        ASSERT_GT(wav_length, 48000u);
        if (c.exact_length) {
            EXPECT_EQ(sound->samples.size(), wav_length) << c.name.toStdString();
        } else {
            // A lossy codec pads to its frame or drops its priming; a few tens of ms either way.
            EXPECT_NEAR(static_cast<double>(sound->samples.size()), static_cast<double>(wav_length), 2400.0)
                << c.name.toStdString();
        }
        // Every container carries the tone: its loudest stretch is near the speaker's level.
        float peak = 0;
        for (float s : sound->samples) peak = std::max(peak, std::fabs(s));
        EXPECT_GT(peak, 0.5f * audio::kSpeakerAmplitude) << c.name.toStdString();
    }
}

// A lossless FLAC file is the WAV render to within its last bit: the same frequency, the same
// strongest alias.
TEST_F(SoundFormats, AFlacRenderIsTheWavRenderWithinItsPrecision) {
    ASSERT_EQ(RunProgram(kTone + QStringList{"--output=" + path("t.wav")}).status, 0);
    ASSERT_EQ(RunProgram(kTone + QStringList{"--output=" + path("t.flac")}).status, 0);
    const auto wav = ReadSound(path("t.wav"));
    const auto flac = ReadSound(path("t.flac"));
    ASSERT_TRUE(wav && flac);
    ASSERT_EQ(flac->format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    ASSERT_EQ(wav->samples.size(), flac->samples.size());
    float most = 0;
    for (std::size_t i = 0; i < wav->samples.size(); ++i) {
        most = std::max(most, std::fabs(wav->samples[i] - flac->samples[i]));
    }
    EXPECT_LE(most, 1.0f / 8388607);  // half a step of 24 bits, and the rounding of the float
    const auto frequency = [](const std::vector<float>& samples) {
        return testing::FrequencyHz(testing::FindEdges(testing::SpeakerLevels(samples)), 100, 47900);
    };
    EXPECT_NEAR(frequency(flac->samples), frequency(wav->samples), 1e-3);
    EXPECT_NEAR(frequency(flac->samples), kToneHz, 0.01);
    const auto alias = [](const std::vector<float>& samples) {
        return testing::AliasFloorDb(std::vector<float>(samples.begin() + 4000, samples.begin() + 44000),
                                     kToneHz);
    };
    const double wav_alias = alias(wav->samples);
    EXPECT_LT(wav_alias, -120);
    EXPECT_NEAR(alias(flac->samples), wav_alias, 3.0);
}

// What a container cannot take is refused with one line and status 2 before the target is touched.
TEST_F(SoundFormats, WhatAContainerCannotTakeIsRefusedUpFront) {
    const QByteArray before = "an older file that must survive\n";
    struct Case {
        QString name;
        QStringList options;
    };
    const Case cases[] = {
        {"t.aiff", {}},                // no container of ours
        {"flac", {}},                  // no extension at all
        {"t.flac", {"--format=f32"}},  // FLAC holds integers
        {"t.ogg", {"--format=s16"}},   // Vorbis has no sample format to choose
        {"t.mp3", {"--format=f32"}},
        {"t.opus", {"--rate=44100"}},  // Opus takes its own five rates
        {"t.mp3", {"--rate=96000"}},
    };
    for (const Case& c : cases) {
        testing::WriteFileBytes(path(c.name), before);
        const Ran ran = RunProgram(kTone + c.options + QStringList{"--output=" + path(c.name)});
        const std::string label =
            c.name.toStdString() + " " + c.options.join(' ').toStdString() + ": " + ran.err.toStdString();
        EXPECT_EQ(ran.status, 2) << label;
        EXPECT_EQ(ran.err.count('\n'), 1) << label;
        EXPECT_EQ(testing::ReadFileBytes(path(c.name)), before) << label;
        EXPECT_EQ(names(), QStringList{c.name}) << label;
        QFile::remove(path(c.name));
    }
    // Only a WAV stream goes to standard output, which has no name to choose another.
    const Ran piped = RunShell(R"(exec "$@" >/dev/null)", QStringList{testing::ProgramUnderTest()} + kTone +
                                                              QStringList{"--output=-", "--format=s24"});
    EXPECT_EQ(piped.status, 0) << piped.err.toStdString();
}

// A disk that fills up part way, in every container: the render fails with status 1 and one line
// on standard error that names the cause, nothing on standard output, the old file as it was and no
// temporary file beside it. The encoders are not trusted to pass a failed write on (MP3 and Opus
// did not). Two ways to fill up: a file size limit of nothing, or of a few kilobytes, which the
// program must survive without the shell ignoring SIGXFSZ for it; and, where a mount namespace can
// be made (root), a real 96 KB tmpfs that the 32 s sweep overflows in every format.
TEST_F(SoundFormats, ADiskThatFillsUpLeavesTheTargetAsItWasInEveryFormat) {
    const QByteArray before = "an older file that must survive\n";
    const QStringList sweep{"sweep", "37", "32000", "10", "10"};
    // $1 the folder, $2 the target's name, then the program and its arguments.
    const QString size_limit = R"(cd "$1"; name=$2; shift 2; ulimit -f %1; exec "$@" --output="$name")";
    // Run in a mount namespace of its own, so that the mount goes with it.
    const QString full_tmpfs = R"(exec unshare -m sh -c '
        cd "$1" && mkdir mnt && mount -t tmpfs -o size=96k tmpfs mnt || exit 99
        name=$2; shift 2
        cp "$name" "mnt/$name"
        "$@" --output="mnt/$name" > out 2> err; echo $? > status
        cp "mnt/$name" kept; ls -A mnt > names' sh "$@")";
    const bool tmpfs = RunShell("unshare -m sh -c 'mount -t tmpfs tmpfs /mnt'", {}).status == 0;
    struct Fill {
        const char* label;
        QString script;
        const char* cause;  // the system's words for it
    };
    std::vector<Fill> fills{{"nothing may be written", size_limit.arg(0), "File too large"},
                            {"4 KB may be written", size_limit.arg(8), "File too large"}};
    if (tmpfs) fills.push_back({"a 96 KB tmpfs", full_tmpfs, "No space left on device"});
    for (const char* ext : {"wav", "flac", "ogg", "opus", "mp3"}) {
        for (const Fill& fill : fills) {
            QTemporaryDir case_dir(dir_.filePath("case-XXXXXX"));
            ASSERT_TRUE(case_dir.isValid());
            const QString name = QString("song.") + ext;
            const QString folder = case_dir.path();
            testing::WriteFileBytes(case_dir.filePath(name), before);
            Ran ran = RunShell(fill.script, QStringList{folder, name, testing::ProgramUnderTest()} + sweep);
            QString listed =
                QDir(folder)
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)
                    .join(' ');
            QByteArray kept = testing::ReadFileBytes(case_dir.filePath(name));
            if (fill.script == full_tmpfs) {
                ASSERT_EQ(ran.status, 0) << ran.err.toStdString();
                ran.status = testing::ReadFileBytes(case_dir.filePath("status")).trimmed().toInt();
                ran.out = testing::ReadFileBytes(case_dir.filePath("out"));
                ran.err = QString::fromUtf8(testing::ReadFileBytes(case_dir.filePath("err")));
                kept = testing::ReadFileBytes(case_dir.filePath("kept"));
                listed = QString::fromUtf8(testing::ReadFileBytes(case_dir.filePath("names"))).trimmed();
            }
            const std::string label = std::string(ext) + ", " + fill.label + ": " + ran.err.toStdString();
            EXPECT_EQ(ran.status, 1) << label;
            EXPECT_EQ(ran.err.count('\n'), 1) << label;
            EXPECT_TRUE(ran.err.contains(fill.cause)) << label;
            EXPECT_TRUE(ran.out.isEmpty()) << label << " stdout: " << ran.out.toStdString();
            EXPECT_EQ(kept.toStdString(), before.toStdString()) << label;
            EXPECT_EQ(listed.toStdString(), name.toStdString()) << label;
        }
    }
    if (!tmpfs) GTEST_SKIP() << "no mount namespace here (root only): the file size limits passed";
}

}  // namespace
}  // namespace humtone
