#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

#include "app/command_line.h"
#include "app/tone_report.h"

namespace humtone::app {
namespace {

struct Case {
    std::vector<std::string> args;
    bool ok;
    Mode mode;
    ports::SpeakerKind speaker;
    std::string argument;
};

TEST(CommandLine, ModesDevicesAndErrors) {
    using K = ports::SpeakerKind;
    const Case cases[] = {
        {{}, true, Mode::Window, K::Auto, ""},
        {{"--speaker=trace"}, true, Mode::Window, K::Trace, ""},
        {{"--speaker=trace:/tmp/t.txt"}, true, Mode::Window, K::Trace, "/tmp/t.txt"},
        {{"--speaker=pcspkr:/dev/input/event3"}, true, Mode::Window, K::Pcspkr, "/dev/input/event3"},
        {{"--speaker=emulated", "tone", "1000"}, true, Mode::Tone, K::Emulated, ""},
        {{"tone", "1000", "500", "--speaker=ports"}, true, Mode::Tone, K::Ports, ""},
        {{"tone", "-5"}, true, Mode::Tone, K::Auto, ""},  // a value, not an option: the check refuses it
        {{"sweep", "1200", "2400", "100", "10"}, true, Mode::Sweep, K::Auto, ""},
        {{"--speaker=list"}, true, Mode::ListSpeakers, K::List, ""},
        {{"-platform", "offscreen"}, true, Mode::Window, K::Auto, ""},
        {{"--version"}, true, Mode::Version, K::Auto, ""},
        {{"--help", "--bogus"}, true, Mode::Help, K::Auto, ""},
        {{"--bogus"}, false, Mode::Window, K::Auto, ""},
        {{"--speaker=bogus"}, false, Mode::Window, K::Auto, ""},
        {{"--speaker=emulated:x"}, false, Mode::Window, K::Auto, ""},
        {{"--speaker=trace:"}, false, Mode::Window, K::Auto, ""},
        {{"--trace="}, false, Mode::Window, K::Auto, ""},
        {{"beep"}, true, Mode::Beep, K::Auto, ""},
        {{"beep", "-f", "1000", "-v"}, true, Mode::Version, K::Auto, ""},
        {{"beep", "-h"}, true, Mode::Help, K::Auto, ""},
        {{"beep", "--speaker=list"}, true, Mode::ListSpeakers, K::List, ""},
        {{"--speaker=ports", "beep", "-n", "--new"}, true, Mode::Beep, K::Ports, ""},
        {{"beep", "1000"}, false, Mode::Window, K::Auto, ""},
        {{"beep", "-l"}, false, Mode::Window, K::Auto, ""},
        {{"beep", "-D", "-1"}, false, Mode::Window, K::Auto, ""},
        {{"beep", "-r", "-1"}, false, Mode::Window, K::Auto, ""},
        {{"beep", "-f", "1,5"}, false, Mode::Window, K::Auto, ""},
        {{"tone", "1000", "--output="}, false, Mode::Window, K::Auto, ""},
        {{"tone", "1000", "--rate=7999"}, false, Mode::Window, K::Auto, ""},
        {{"tone", "1000", "--format=s24"}, false, Mode::Window, K::Auto, ""},
        {{"--output=x.wav"}, false, Mode::Window, K::Auto, ""},
        {{"--verbose"}, false, Mode::Window, K::Auto, ""},
        {{"tone"}, false, Mode::Window, K::Auto, ""},
        {{"tone", "1", "2", "3"}, false, Mode::Window, K::Auto, ""},
        {{"sweep", "1200", "2400", "100"}, false, Mode::Window, K::Auto, ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + ' ';
        SCOPED_TRACE(joined);
        const ParseResult r = ParseCommandLine(c.args);
        ASSERT_EQ(r.command_line.has_value(), c.ok) << r.error;
        if (!c.ok) {
            EXPECT_FALSE(r.error.empty());
            EXPECT_EQ(r.error.find('\n'), std::string::npos);  // one line
            continue;
        }
        EXPECT_EQ(r.command_line->mode, c.mode);
        EXPECT_EQ(r.command_line->speaker.kind, c.speaker);
        EXPECT_EQ(r.command_line->speaker.argument, c.argument);
    }
}

// beep's options: defaults per tone, the last of a repeated option wins, -n starts afresh, values glued
// to their letter or following it, decimals whatever the locale.
TEST(CommandLine, BeepChainsAndOutputOptions) {
    const ParseResult r =
        ParseCommandLine({"beep", "-f", "200", "-f300.5", "-l", "50", "-r3", "-D", "20", "-n", "--new", "-c",
                          "-d10", "-s", "--output=-", "--rate=96000", "--format=s16", "--verbose"});
    ASSERT_TRUE(r.command_line) << r.error;
    const CommandLine& cl = *r.command_line;
    ASSERT_EQ(cl.beeps.size(), 3u);
    const BeepTone& first = cl.beeps[0];
    EXPECT_EQ(first.frequency_hz, 300.5);
    EXPECT_EQ(first.length_ms, 50);
    EXPECT_EQ(first.repetitions, 3);
    EXPECT_EQ(first.delay_ms, 20);
    EXPECT_TRUE(first.delay_after_last);
    EXPECT_EQ(first.input, BeepTone::Input::None);
    const BeepTone& second = cl.beeps[1];  // the defaults of beep
    EXPECT_EQ(second.frequency_hz, 440);
    EXPECT_EQ(second.length_ms, 200);
    EXPECT_EQ(second.repetitions, 1);
    EXPECT_EQ(second.delay_ms, 100);
    EXPECT_FALSE(second.delay_after_last);
    const BeepTone& third = cl.beeps[2];
    EXPECT_EQ(third.input, BeepTone::Input::Lines);  // -s after -c: the last wins
    EXPECT_EQ(third.delay_ms, 10);
    EXPECT_FALSE(third.delay_after_last);
    EXPECT_TRUE(cl.output_given);
    EXPECT_EQ(cl.output_file, "-");
    EXPECT_EQ(cl.rate_hz, 96000);
    EXPECT_EQ(cl.format, ports::WavSampleFormat::Int16);
    EXPECT_TRUE(cl.verbose);
}

// --verbose lines: the played frequency cut (not rounded) to three decimals; the kernel driver's count
// only where it differs from ours.
TEST(CommandLine, ToneReports) {
    struct Case {
        double frequency_hz;
        std::int16_t count;
        double clock_hz;
        bool kernel_driver;
        std::string line;
    };
    const Case cases[] = {
        {1000, 1193, 1193182, false, "1000 Hz: count 1193, plays 1000.152 Hz"},
        {1000, 1193, 1193182, true, "1000 Hz: count 1193, plays 1000.152 Hz"},  // the driver loads 1193 too
        {128, 9322, 1193182, true,
         "128 Hz: count 9322, plays 127.996 Hz; pcspkr driver: count 9321, plays 128.010 Hz"},
        {32000, 37, 1193182, false, "32000 Hz: count 37, plays 32248.162 Hz"},
        {40.3, 29610, 1193280, false, "40.3 Hz: count 29610, plays 40.299 Hz"},
        {32000, 37, 1193182, true, "32000 Hz: count 37, plays 32248.162 Hz"},
        {37, 32251, 1193182, true,
         "37 Hz: count 32251, plays 36.996 Hz; pcspkr driver: count 32248, plays 37.000 Hz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToneReport(c.frequency_hz, c.count, c.clock_hz, c.kernel_driver), c.line);
}

// The program itself: its exit statuses and its one-line messages.
TEST(CommandLine, TheProgramExitsWithTheDocumentedStatuses) {
    const QString humtone = qEnvironmentVariable("HUMTONE_BINARY");
    if (humtone.isEmpty()) GTEST_SKIP() << "HUMTONE_BINARY names the program under test (ctest sets it)";
    struct Run {
        QStringList args;
        int status;
        QString stderr_has;
    };
    const Run runs[] = {
        {{"--version"}, 0, ""},
        {{"--bogus"}, 2, "unknown option"},
        {{"--speaker=bogus"}, 2, "unknown speaker device"},
        {{"tone", "36", "--speaker=silent"}, 2, "Frequency must range between 37...32000 Hz"},
        {{"tone", "32000.4", "--speaker=silent"}, 2, "Frequency must range between 37...32000 Hz"},
        {{"tone", "1000", "0.5", "--speaker=silent"}, 2, "Invalid tonelength."},
        {{"sweep", "2400", "1200", "100", "10", "--speaker=silent"},
         2,
         "Start Frequency MUST be smaller then the Stop frequency."},
        {{"tone", "1000", "20", "--speaker=silent"}, 0, ""},
        {{"sweep", "1000", "1002", "1", "5", "--speaker=silent"}, 0, ""},
    };
    for (const Run& r : runs) {
        QProcess p;
        p.start(humtone, r.args);
        ASSERT_TRUE(p.waitForFinished(30000)) << r.args.join(' ').toStdString();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), r.status) << r.args.join(' ').toStdString();
        EXPECT_TRUE(QString::fromLocal8Bit(p.readAllStandardError()).contains(r.stderr_has))
            << r.args.join(' ').toStdString();
    }
}

// A fraction reads the same under every locale: a step of 1.1 from 37 to 40.3 gives three tones
// (37, 38.1, 39.2; the fourth lands a rounding above the stop), never the four of a step of 1.
TEST(CommandLine, FractionsReadTheSameUnderTheUsersLocale) {
    const QString humtone = qEnvironmentVariable("HUMTONE_BINARY");
    if (humtone.isEmpty()) GTEST_SKIP() << "HUMTONE_BINARY names the program under test (ctest sets it)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString trace = dir.filePath(QStringLiteral("sweep.trace"));
    QProcess p;
    p.start(humtone, {"sweep", "37", "40.3", "1.1", "5", "--speaker=trace:" + trace});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(file.readAll());
    EXPECT_EQ(text.count(QStringLiteral(" out 0x43 0xb6")), 3) << text.toStdString();
}

// calibrate.ini in the folder the program starts from: a regular file sets the clock; a FIFO (that
// no one writes), a device or a folder of that name is no file at all, and the start never waits.
TEST(CommandLine, OnlyARegularCalibrateIniSetsTheClock) {
    const QString humtone = qEnvironmentVariable("HUMTONE_BINARY");
    if (humtone.isEmpty()) GTEST_SKIP() << "HUMTONE_BINARY names the program under test (ctest sets it)";
    struct Run {
        const char* kind;
        std::function<bool(const QString& path)> make;
        const char* low_byte;  // of the count that 1000 Hz gives
    };
    const Run runs[] = {
        {"regular file",
         [](const QString& path) {
             QFile file(path);
             return file.open(QIODevice::WriteOnly) && file.write("1\n2\n3\n4\n5\n6\n2000000\n") > 0;
         },
         "0xd0"},  // 2000000 / 1000 = 2000 = 0x7d0
        {"FIFO", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
         "0xa9"},  // 1193280 / 1000 = 1193 = 0x4a9
        {"device", [](const QString& path) { return QFile::link(QStringLiteral("/dev/zero"), path); },
         "0xa9"},
        {"folder", [](const QString& path) { return QDir().mkdir(path); }, "0xa9"},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.kind);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(r.make(dir.filePath(QStringLiteral("calibrate.ini"))));
        const QString trace = dir.filePath(QStringLiteral("tone.trace"));
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(humtone, {"tone", "1000", "1", "--speaker=trace:" + trace});
        const bool finished = p.waitForFinished(30000);
        if (!finished) p.kill();
        ASSERT_TRUE(finished) << "the program waited on calibrate.ini";
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        QFile file(trace);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromLatin1(file.readAll());
        EXPECT_TRUE(text.contains(QStringLiteral(" out 0x42 ") + QString::fromLatin1(r.low_byte)))
            << text.toStdString();
    }
}

}  // namespace
}  // namespace humtone::app
