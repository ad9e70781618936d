#pragma once
// The program under test run as a user runs it, and the trace it writes (--speaker=trace:FILE):
// for the tests that check the program from outside.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <string>
#include <vector>

namespace humtone::testing {

// The program under test (HUMTONE_BINARY, which ctest sets), or empty.
QString ProgramUnderTest();
inline constexpr char kNoProgramUnderTest[] = "HUMTONE_BINARY names the program under test (ctest sets it)";

// Skips the test it stands in when there is no program to run.
#define HUMTONE_SKIP_WITHOUT_PROGRAM()                    \
    if (::humtone::testing::ProgramUnderTest().isEmpty()) \
    GTEST_SKIP() << ::humtone::testing::kNoProgramUnderTest

// How a run ended: its exit status (-1 when it crashed or outlived the bound), and what it wrote.
struct ProgramRun {
    int status = -1;
    QByteArray out;
    QString err;
};

// A run may take long on a busy machine; it is never expected to come near this.
inline constexpr int kRunBoundMs = 120000;

// Runs the program with `args`, `input` on its standard input (closed after it).
ProgramRun RunProgram(const QStringList& args, const QByteArray& input = {});
// Runs `sh -c script sh args...`, its standard input closed: a test can set a limit or redirect the
// program's output there.
ProgramRun RunShell(const QString& script, const QStringList& args);

// A file's bytes; empty when it cannot be read.
QByteArray ReadFileBytes(const QString& path);
// Puts `bytes` in a file, in place of what it held (a gtest failure when it cannot be opened).
void WriteFileBytes(const QString& path, const QByteArray& bytes);

// A test of the program from outside: skipped without it, with a scratch folder of its own.
class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HUMTONE_SKIP_WITHOUT_PROGRAM();
        ASSERT_TRUE(dir_.isValid());
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

// One port access of a trace: "<microseconds since start> <in|out> 0xPORT 0xVALUE".
struct TraceLine {
    std::int64_t at_us;
    std::string op;
    int port;
    int value;

    double atMs() const { return static_cast<double>(at_us) / 1000.0; }
    bool isOut() const { return op == "out"; }
    // A write to port 0x61 that leaves the gate and the speaker data both set: the speaker sounds.
    bool speakerOn() const;
};

// The port accesses of a trace's text; comments (#) and lines that are no access are passed over.
std::vector<TraceLine> ParseTrace(const std::string& text);
// The same from a trace file; nothing when it cannot be read.
std::vector<TraceLine> ReadTraceFile(const QString& path);

}  // namespace humtone::testing
