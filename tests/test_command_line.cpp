#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "app/command_line.h"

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
        {{"beep"}, false, Mode::Window, K::Auto, ""},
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

}  // namespace
}  // namespace humtone::app
