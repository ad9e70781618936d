// Where a render's bytes go: a file is replaced whole or not at all, whatever ends the run, and a
// stream gets its true header first, as a user runs the program.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <optional>

#include "support/fixtures.h"
#include "support/program_run.h"

namespace humtone {
namespace {

using Ran = testing::ProgramRun;
using testing::RunProgram;
using testing::RunShell;

// Every name in a folder, hidden ones too (a temporary file left behind shows here), sorted.
std::string Names(const QString& folder) {
    return QDir(folder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)
        .join(' ')
        .toStdString();
}

bool IsCharDevice(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

class RenderOutput : public testing::ProgramTest {
  protected:
    std::string names() const { return Names(dir_.path()); }
    // A scratch character device with the numbers of /dev/null (1, 3) or /dev/full (1, 7); false
    // where making device nodes is refused (no root, a container without the capability).
    bool makeDevice(const QString& name, unsigned minor) const {
        return ::mknod(QFile::encodeName(path(name)).constData(), S_IFCHR | 0666, makedev(1, minor)) == 0;
    }
};

enum class Target { File, Link, Device };
enum class Failure { BadValue, WriteError };

// Each way a run fails, against each kind of target: the target keeps its bytes (or stays the
// device it was), a link stays a link, and no temporary file is left. A write error on a file is a
// file size limit (the temporary file hits it); on a device it is a scratch /dev/full.
TEST_F(RenderOutput, AFailedRunLeavesEveryKindOfTargetAsItWas) {
    const QByteArray before = "an older file that must survive\n";
    struct Case {
        Target target;
        Failure failure;
    };
    const Case cases[] = {
        {Target::File, Failure::BadValue},   {Target::File, Failure::WriteError},
        {Target::Link, Failure::BadValue},   {Target::Link, Failure::WriteError},
        {Target::Device, Failure::BadValue}, {Target::Device, Failure::WriteError},
    };
    bool devices = true;
    for (const Case& c : cases) {
        QTemporaryDir case_dir(dir_.filePath("case-XXXXXX"));
        ASSERT_TRUE(case_dir.isValid());
        const QString kept = case_dir.filePath("keep.wav");
        QString target = kept;
        if (c.target == Target::Device) {
            target = case_dir.filePath("dev");
            const unsigned minor = c.failure == Failure::WriteError ? 7 : 3;
            if (::mknod(QFile::encodeName(target).constData(), S_IFCHR | 0666, makedev(1, minor)) != 0) {
                devices = false;
                continue;
            }
        } else {
            testing::WriteFileBytes(kept, before);
            if (c.target == Target::Link) {
                target = case_dir.filePath("link.wav");
                ASSERT_TRUE(QFile::link("keep.wav", target));
            }
        }
        const QStringList args =
            c.failure == Failure::BadValue
                ? QStringList{"tone", "99999", "100", "--output=" + target}
                : QStringList{"sweep", "1000", "2000", "100", "100", "--output=" + target};
        // 20 blocks of 512 bytes: the header and a few samples fit, the sound (176 kB) does not.
        const Ran ran = RunShell(R"(ulimit -f 20; trap '' XFSZ; exec "$@")",
                                 QStringList{testing::ProgramUnderTest()} + args);
        const std::string label = "target " + std::to_string(static_cast<int>(c.target)) + ", failure " +
                                  std::to_string(static_cast<int>(c.failure)) + ": " + ran.err.toStdString();
        EXPECT_EQ(ran.status, c.failure == Failure::BadValue ? 2 : 1) << label;
        EXPECT_FALSE(ran.err.isEmpty()) << label;
        if (c.failure == Failure::WriteError) {
            EXPECT_EQ(ran.err.count('\n'), 1) << label;
        }
        if (c.target == Target::Device) {
            EXPECT_TRUE(IsCharDevice(target)) << label;
            EXPECT_EQ(Names(case_dir.path()), "dev") << label;
            continue;
        }
        EXPECT_EQ(testing::ReadFileBytes(kept), before) << label;
        if (c.target == Target::Link) {
            EXPECT_TRUE(QFileInfo(target).isSymLink()) << label;
        }
        EXPECT_EQ(Names(case_dir.path()), c.target == Target::Link ? "keep.wav link.wav" : "keep.wav")
            << label;
    }
    if (!devices) GTEST_SKIP() << "device nodes cannot be made here (mknod refused); files and links passed";
}

// A successful render through a link replaces the file the link names, and the link stays; a
// replaced file keeps its mode; a device is written in place and stays a device.
TEST_F(RenderOutput, ASuccessfulRunReplacesTheFileALinkNamesAndWritesDevicesInPlace) {
    const QStringList sound{"tone", "1000", "20"};
    const Ran direct = RunProgram(sound + QStringList{"--output=" + path("direct.wav")});
    ASSERT_EQ(direct.status, 0) << direct.err.toStdString();
    const QByteArray wav = testing::ReadFileBytes(path("direct.wav"));
    ASSERT_GT(wav.size(), 44);

    testing::WriteFileBytes(path("old.wav"), "old");
    ASSERT_TRUE(
        QFile::setPermissions(path("old.wav"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    ASSERT_TRUE(QFile::link("old.wav", path("link.wav")));
    const Ran linked = RunProgram(sound + QStringList{"--output=" + path("link.wav")});
    ASSERT_EQ(linked.status, 0) << linked.err.toStdString();
    EXPECT_TRUE(QFileInfo(path("link.wav")).isSymLink());
    EXPECT_EQ(testing::ReadFileBytes(path("old.wav")), wav);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path("old.wav")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    if (makeDevice("null", 3)) {
        const Ran nulled = RunProgram(sound + QStringList{"--output=" + path("null")});
        EXPECT_EQ(nulled.status, 0) << nulled.err.toStdString();
        EXPECT_TRUE(IsCharDevice(path("null")));
    }
    EXPECT_EQ(names(), IsCharDevice(path("null")) ? "direct.wav link.wav null old.wav"
                                                  : "direct.wav link.wav old.wav");
}

// Ctrl-C, SIGTERM and SIGHUP in the middle of a long render: the status a shell expects, the old
// file as it was, and no temporary file left. A crash (SIGQUIT, which dumps core) ends the program
// by its signal and takes the temporary file with it too.
TEST_F(RenderOutput, AnInterruptedRenderLeavesTheTargetAsItWas) {
    const QByteArray before = "an older file that must survive\n";
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        const QString target = path("t.wav");
        testing::WriteFileBytes(target, before);
        QProcess humtone;
        // No core file: the shell's limit passes on to the program it becomes.
        humtone.start("sh", {"-c", R"(ulimit -c 0; exec "$@")", "sh", testing::ProgramUnderTest(), "sweep",
                             "37", "32000", "1", "400", "--output=" + target});
        ASSERT_TRUE(humtone.waitForStarted());
        // The render has begun once its temporary file beside the target has grown past a megabyte.
        const auto growing = [&] {
            for (const QFileInfo& f : QDir(dir_.path()).entryInfoList(QDir::Files | QDir::Hidden)) {
                if (f.fileName() != "t.wav" && f.size() > (1 << 20)) return true;
            }
            return false;
        };
        ASSERT_TRUE(testing::WaitUntil(growing, std::chrono::seconds(60))) << "signal " << signal_number;
        ::kill(static_cast<pid_t>(humtone.processId()), signal_number);
        ASSERT_TRUE(humtone.waitForFinished(60000)) << "signal " << signal_number;
        if (signal_number == SIGQUIT) {
            EXPECT_EQ(humtone.exitStatus(), QProcess::CrashExit) << "signal " << signal_number;
        } else {
            EXPECT_EQ(humtone.exitStatus(), QProcess::NormalExit) << "signal " << signal_number;
            EXPECT_EQ(humtone.exitCode(), 128 + signal_number) << "signal " << signal_number;
        }
        EXPECT_EQ(testing::ReadFileBytes(target), before) << "signal " << signal_number;
        EXPECT_EQ(names(), "t.wav") << "signal " << signal_number;
    }
}

// Standard output appended to an empty file, or a pipe: the true header first, the same bytes as a
// file render.
TEST_F(RenderOutput, AStreamGetsTheTrueHeaderFirst) {
    const QStringList sound{"beep", "-f", "700", "-l", "40", "-r", "3", "-d", "20", "--format=s16"};
    const Ran filed = RunProgram(sound + QStringList{"--output=" + path("file.wav")});
    ASSERT_EQ(filed.status, 0) << filed.err.toStdString();
    const QByteArray wav = testing::ReadFileBytes(path("file.wav"));
    ASSERT_GT(wav.size(), 44);

    testing::WriteFileBytes(path("append.wav"), {});
    const Ran appended = RunShell(
        R"(f="$1"; shift; exec "$@" >> "$f")",
        QStringList{path("append.wav"), testing::ProgramUnderTest()} + sound + QStringList{"--output=-"});
    ASSERT_EQ(appended.status, 0) << appended.err.toStdString();
    EXPECT_EQ(testing::ReadFileBytes(path("append.wav")), wav);

    const Ran piped = RunProgram(sound + QStringList{"--output=-"});
    ASSERT_EQ(piped.status, 0) << piped.err.toStdString();
    EXPECT_EQ(piped.out, wav);
}

// A sound longer than a WAV stream can hold (a file holds it as RF64) is refused before anything is
// rendered: the file the shell opened for standard output keeps its bytes, and the message gives the
// length (or, for a command not followed to its end, the most a stream holds) and what would make it
// fit.
TEST_F(RenderOutput, ASoundTooLongForAWavStreamIsRefusedUpFront) {
    const QByteArray before = "an older file that must survive\n";
    struct Case {
        QStringList args;
        QString most;  // 4 GiB less the header, in seconds of samples at that rate and width
        bool hints_s16;
    };
    const Case cases[] = {
        // 31964 steps of 1 s: 8.9 hours, 6.1 GB as f32 at 48 kHz.
        {{"sweep", "37", "32000", "1", "1000"}, "22369.6 s", true},
        // 7.2 hours of beeps; refused as soon as it passes the limit, not after following it to its end.
        {{"beep", "-l", "65000", "-r", "400"}, "22369.6 s", true},
        {{"sweep", "37", "32000", "1", "1000", "--format=s16", "--rate=96000"}, "22369.6 s", false},
    };
    for (const Case& c : cases) {
        testing::WriteFileBytes(path("long.wav"), before);
        const Ran ran = RunShell(
            R"(f="$1"; shift; exec "$@" >> "$f")",
            QStringList{path("long.wav"), testing::ProgramUnderTest()} + c.args + QStringList{"--output=-"});
        const std::string label = c.args.join(' ').toStdString() + ": " + ran.err.toStdString();
        EXPECT_EQ(ran.status, 1) << label;
        EXPECT_TRUE(ran.err.contains(c.most)) << label;
        EXPECT_TRUE(ran.err.contains("--rate")) << label;
        EXPECT_EQ(ran.err.contains("--format=s16"), c.hints_s16) << label;
        EXPECT_EQ(testing::ReadFileBytes(path("long.wav")), before) << label;
        EXPECT_EQ(names(), "long.wav") << label;
    }
}

}  // namespace
}  // namespace humtone
