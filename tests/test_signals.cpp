// Signals and the speaker: every stop, end and crash silences first, on the thread that owns the
// speaker, and a stop is the stop the shell asked for.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/system/signals.h"
#include "support/program_run.h"

namespace humtone::platform {
namespace {

using namespace std::chrono_literals;

// Waits for a condition with a generous bound; the machine is shared, so no timing is asserted.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string ReadAll(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Whether the process has a handler for the signal, from /proc/PID/status.
bool Catches(pid_t pid, int signal_number) {
    const std::string status = ReadAll("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("SigCgt:\t");
    if (at == std::string::npos) return false;
    const unsigned long long mask = std::stoull(status.substr(at + 8, 16), nullptr, 16);
    return (mask >> (signal_number - 1)) & 1u;
}

// The 0x61 values written, in order, from a trace.
std::vector<unsigned> SpeakerWrites(const std::string& trace) {
    std::vector<unsigned> values;
    std::size_t at = 0;
    while ((at = trace.find(" out 0x61 0x", at)) != std::string::npos) {
        values.push_back(static_cast<unsigned>(std::stoul(trace.substr(at + 12, 2), nullptr, 16)));
        at += 12;
    }
    return values;
}

// Ctrl+Z on an endless tone: the job stops by SIGTSTP itself, silent; it stays silent once
// continued, and stops (silencing again) on the next Ctrl+Z.
TEST(StopSignals, CtrlZSilencesThenStopsTheJobBySigtstp) {
    HUMTONE_SKIP_WITHOUT_PROGRAM();
    const QString humtone = testing::ProgramUnderTest();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string trace = dir.filePath(QStringLiteral("tone.trace")).toStdString();
    const std::string program = humtone.toStdString();
    const std::string speaker = "--speaker=trace:" + trace;

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A process group of its own, whose parent is in another one of the same session: a job
        // control stop is not discarded as it would be in an orphaned group.
        ::setpgid(0, 0);
        ::execl(program.c_str(), program.c_str(), "tone", "1000", "0", speaker.c_str(), nullptr);
        ::_exit(127);
    }
    const auto kill_on_failure = [pid] {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    };
    const bool sounding = WaitFor([&] {
        const auto writes = SpeakerWrites(ReadAll(trace));
        return !writes.empty() && (writes.back() & 3u) == 3u;
    });
    if (!sounding || !WaitFor([&] { return Catches(pid, SIGTSTP); })) {
        kill_on_failure();
        FAIL() << "the tone never started: " << ReadAll(trace);
    }

    int status = 0;
    for (int stop = 1; stop <= 2; ++stop) {
        SCOPED_TRACE("stop " + std::to_string(stop));
        ASSERT_EQ(::kill(pid, SIGTSTP), 0);
        ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
        if (!WIFSTOPPED(status)) kill_on_failure();
        ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
        EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
        // The silencing was written before the stop.
        const auto writes = SpeakerWrites(ReadAll(trace));
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back() & 3u, 0u) << ReadAll(trace);
        ASSERT_EQ(::kill(pid, SIGCONT), 0);
        ASSERT_EQ(::waitpid(pid, &status, WCONTINUED), pid);
        EXPECT_TRUE(WIFCONTINUED(status));
        // Back to catching the stop signals before the next Ctrl+Z.
        ASSERT_TRUE(WaitFor([&] { return Catches(pid, SIGTSTP); }));
    }

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << "status " << status;
    // One tone start, then only silence: continuing never turned the speaker back on.
    const auto writes = SpeakerWrites(ReadAll(trace));
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes.front() & 3u, 3u);
    for (std::size_t i = 1; i < writes.size(); ++i) EXPECT_EQ(writes[i] & 3u, 0u) << ReadAll(trace);
}

// In a child process: the silencer writes the id of the thread it ran on into a pipe.
int g_report_fd = -1;
void ReportThread() noexcept {
    const long tid = ::syscall(SYS_gettid);
    [[maybe_unused]] const ssize_t n = ::write(g_report_fd, &tid, sizeof tid);
}

struct ChildResult {
    int status = 0;
    std::vector<long> silenced_on;  // thread ids, one per silencing
    pid_t pid = 0;
};

// Runs `body` in a child that has the silencers installed on its main thread; the child ends by
// the signal, or is stopped (then killed) when it stops.
ChildResult RunInChild(const std::function<void()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        g_report_fd = fds[1];
        ::setpgid(0, 0);
        SetSignalSilencer(&ReportThread);
        InstallCrashAndStopSilencers();
        body();
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildResult result;
    result.pid = pid;
    ::waitpid(pid, &result.status, WUNTRACED);
    if (WIFSTOPPED(result.status)) {
        ::kill(pid, SIGKILL);
        ::kill(pid, SIGCONT);
        int ignored = 0;
        ::waitpid(pid, &ignored, 0);
    }
    long tid = 0;
    while (::read(fds[0], &tid, sizeof tid) == sizeof tid) result.silenced_on.push_back(tid);
    ::close(fds[0]);
    return result;
}

// Without an alternate stack a handler cannot run once the stack is used up: the speaker would
// keep sounding after a stack overflow.
volatile bool g_keep_going = true;
[[gnu::noinline]] int Recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (!g_keep_going) return frame[0];
    return Recurse(depth + 1) + frame[0];
}

TEST(CrashSignals, AStackOverflowStillSilences) {
    const ChildResult r = RunInChild([] { Recurse(0); });
    ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    ASSERT_EQ(r.silenced_on.size(), 1u);
    EXPECT_EQ(r.silenced_on[0], r.pid);
}

// A signal that lands on another thread is handed to the owner (the main thread here), which
// silences: port rights belong to it alone.
TEST(CrashSignals, SignalsOnOtherThreadsSilenceOnTheOwner) {
    struct Case {
        int signal_number;
        bool stops;
    };
    for (const Case c :
         {Case{SIGTSTP, true}, Case{SIGTTOU, true}, Case{SIGBUS, false}, Case{SIGABRT, false}}) {
        SCOPED_TRACE(c.signal_number);
        const ChildResult r = RunInChild([&c] {
            std::thread other([&c] { ::pthread_kill(::pthread_self(), c.signal_number); });
            other.join();
            // A stop forwarded to this thread stops it here; a crash ends the process before this.
            for (;;) ::pause();
        });
        if (c.stops) {
            ASSERT_TRUE(WIFSTOPPED(r.status)) << "status " << r.status;
            EXPECT_EQ(WSTOPSIG(r.status), c.signal_number);
        } else {
            ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
            EXPECT_EQ(WTERMSIG(r.status), c.signal_number);
        }
        ASSERT_EQ(r.silenced_on.size(), 1u);
        EXPECT_EQ(r.silenced_on[0], r.pid);
    }
}

}  // namespace
}  // namespace humtone::platform
