// humtone play, run as a user runs it: the notes it writes on the trace device, and the tunes and
// files it refuses before anything sounds.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/program_run.h"

namespace humtone {
namespace {

using Play = testing::ProgramTest;
using Ran = testing::ProgramRun;
using testing::RunProgram;

// The counts written and the gate's open and close times (ms) of a trace file.
struct Played {
    std::vector<int> counts;
    std::vector<double> on_ms;
    std::vector<double> off_ms;
};

Played ReadPlayed(const QString& trace) {
    Played played;
    int low = -1;
    bool open = false;
    for (const testing::TraceLine& l : testing::ReadTraceFile(trace)) {
        if (!l.isOut()) continue;
        if (l.port == 0x42 && low < 0) {
            low = l.value;
        } else if (l.port == 0x42) {
            played.counts.push_back(low | l.value << 8);
            low = -1;
        } else if (l.port == 0x61 && l.speakerOn() != open) {
            open = !open;
            (open ? played.on_ms : played.off_ms).push_back(l.atMs());
        }
    }
    return played;
}

// The A of octave 3 is 440 Hz: count 2712 with the default clock. MN sounds 7/8 of the 500 ms of a
// quarter note at 120, ML all of it. The upper bounds allow a busy machine's wake-ups.
TEST_F(Play, TheAOfOctave3SoundsForItsArticulation) {
    for (const auto& [articulation, sounding_ms] : {std::pair{"MN", 437.5}, std::pair{"ML", 500.0}}) {
        const QString trace = path("a.txt");
        const Ran ran =
            RunProgram({"play", QString("T120 L4 O3 ") + articulation + " A", "--speaker=trace:" + trace});
        ASSERT_EQ(ran.status, 0) << ran.err.toStdString();
        const Played played = ReadPlayed(trace);
        EXPECT_EQ(played.counts, (std::vector<int>{2712})) << articulation;
        ASSERT_EQ(played.on_ms.size(), 1u);
        ASSERT_EQ(played.off_ms.size(), 1u);
        EXPECT_GE(played.off_ms[0] - played.on_ms[0], sounding_ms - 0.5) << articulation;
        EXPECT_LE(played.off_ms[0] - played.on_ms[0], sounding_ms + 40) << articulation;
    }
}

// Several arguments are one tune; a file and standard input give the same notes, also when an
// editor put UTF-8's byte order mark at their start.
TEST_F(Play, ArgumentsFileAndStandardInputAreTheSameTune) {
    const QString tune_file = path("tune.txt");
    const QString marked_file = path("marked.txt");
    std::ofstream(tune_file.toStdString()) << "T255 L64 O3\nC E G > C\n";
    std::ofstream(marked_file.toStdString()) << "\xef\xbb\xbfT255 L64 O3\nC E G > C\n";
    const std::vector<std::pair<QStringList, QByteArray>> ways = {
        {{"play", "T255 L64 O3", "C E G > C"}, {}},
        {{"play", "--file=" + tune_file}, {}},
        {{"play", "--file=" + marked_file}, {}},
        {{"play", "-"}, "t255 l64 o3 c e g > c"},
        {{"play", "-"}, "\xef\xbb\xbft255 l64 o3 c e g > c"},
    };
    for (const auto& [args, input] : ways) {
        const QString trace = path("way.txt");
        const Ran ran = RunProgram(args + QStringList{"--speaker=trace:" + trace}, input);
        ASSERT_EQ(ran.status, 0) << args.join(' ').toStdString() << ": " << ran.err.toStdString();
        // C3, E3, G3, C4 (N37, N41, N44, N49) by 1193280 / Hz, to the nearest count.
        EXPECT_EQ(ReadPlayed(trace).counts, (std::vector<int>{4561, 3620, 3044, 2281}))
            << args.join(' ').toStdString();
    }
}

TEST_F(Play, RefusesBeforeTheFirstNoteWithWhereAndWhat) {
    const QString fifo = path("fifo");
    ASSERT_EQ(QProcess::execute("mkfifo", {fifo}), 0);
    std::ofstream(path("error.txt").toStdString()) << "\xef\xbb\xbf"
                                                   << "CDE\nFG L0 A\n";
    std::ofstream(path("one_line.txt").toStdString()) << "Q";
    struct Case {
        QStringList args;
        QString message;
    };
    const Case cases[] = {
        {{"play", "CDE O9 C"}, "play: column 6: expected an octave from 0 to 6 after O"},
        {{"play", "CDE", "FGX"}, "play: argument 2, column 3: expected a note or a command; X"},
        {{"play", "C", "", "Q"}, "play: argument 3, column 1: expected a note"},
        {{"play", "C", "D\nE Q"}, "play: argument 2, line 2, column 3: expected a note"},
        {{"play", "O=I;"},
         "play: column 2: expected an octave from 0 to 6 after O; =name; (a number from a variable)"},
        {{"play", "CDE O0 C"}, "play: column 8: expected a note the timer chip can count; C0 (N1)"},
        {{"play", "T20 A"}, "play: column 2: expected a tempo from 32 to 255 after T"},
        {{"play", "--file=" + dir_.path()}, "is not a regular file"},
        {{"play", "--file=" + fifo}, "is not a regular file"},
        {{"play", "--file=" + path("missing.txt")}, "cannot read"},
        {{"play", "--file=" + path("error.txt")},
         "play: line 2, column 5: expected a length from 1 to 64 after L"},
        {{"play", "--file=" + path("one_line.txt")}, "play: line 1, column 1: expected a note"},
        {{"play"}, "play needs MUSIC"},
        {{"play", "A", "-"}, "play takes MUSIC or a file, not both"},
    };
    for (const Case& c : cases) {
        const QString trace = path("refused.txt");
        const Ran ran = RunProgram(QStringList{"--speaker=trace:" + trace} + c.args);
        EXPECT_EQ(ran.status, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(ran.err.contains(c.message)) << ran.err.toStdString();
        EXPECT_EQ(ran.err.count('\n'), 1) << ran.err.toStdString();
        EXPECT_TRUE(ReadPlayed(trace).on_ms.empty()) << "a refused tune played";
    }
}

// Stopped by Ctrl-Z in the middle of a tune and continued, the tune goes on from the next note at
// its own pace: no rush through the notes it missed, and no wait for a deadline that has passed.
TEST_F(Play, ATuneStoppedAndContinuedGoesOnAtItsPace) {
    const QString trace = path("stopped.txt");
    QProcess p;
    // A process group of its own, whose parent is in another one of the same session: a job control
    // stop is not discarded as it would be in an orphaned group (a test runner without a terminal).
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
    p.start(testing::ProgramUnderTest(), {"play", "T240 L8 CDEFGAB>C", "--speaker=trace:" + trace});
    ASSERT_TRUE(p.waitForStarted());
    const auto pid = static_cast<pid_t>(p.processId());
    ASSERT_TRUE(testing::WaitUntil([&] { return ReadPlayed(trace).counts.size() >= 2; }));
    ::kill(pid, SIGTSTP);
    const auto stopped = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), {});
        const auto paren = all.rfind(')');
        return paren != std::string::npos && paren + 2 < all.size() && all[paren + 2] == 'T';
    };
    ASSERT_TRUE(testing::WaitUntil(stopped));
    const QDeadlineTimer held(600);
    testing::WaitUntil([&] { return held.hasExpired(); });  // the user's pause
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0);
    const Played played = ReadPlayed(trace);
    ASSERT_EQ(played.on_ms.size(), 8u);
    std::size_t pause = 0;
    for (std::size_t i = 1; i < played.on_ms.size(); ++i) {
        if (played.on_ms[i] - played.on_ms[i - 1] > played.on_ms[pause + 1] - played.on_ms[pause])
            pause = i - 1;
    }
    EXPECT_GE(played.on_ms[pause + 1] - played.on_ms[pause], 600);
    for (std::size_t i = 1; i < played.on_ms.size(); ++i) {
        if (i - 1 == pause) continue;
        const double gap = played.on_ms[i] - played.on_ms[i - 1];
        // Each note starts at its own deadline, so one woken late shortens the next gap: a rush
        // through the missed notes would leave gaps near 0.
        EXPECT_GE(gap, 100) << "note " << i;
        EXPECT_LE(gap, 175) << "note " << i;
    }
}

TEST_F(Play, VerboseNamesEachNote) {
    const Ran ran = RunProgram({"play", "O3 A N37", "--speaker=silent", "--verbose"});
    ASSERT_EQ(ran.status, 0) << ran.err.toStdString();
    EXPECT_TRUE(ran.err.contains("A3 (N46) 440 Hz: count 2712, plays ")) << ran.err.toStdString();
    EXPECT_TRUE(ran.err.contains("C3 (N37) 261.626 Hz: count 4561, plays ")) << ran.err.toStdString();
}

}  // namespace
}  // namespace humtone
