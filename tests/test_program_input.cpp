// What the program reads and where it writes, against hostile input and descriptors: an input of
// bounded size (an endless one is refused at the limit, in little memory), and closed standard
// descriptors, which the program opens on /dev/null so that none of its own takes their place.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/tune.h"
#include "platform/system/bounded_input.h"
#include "platform/system/file_reader.h"
#include "support/program_run.h"

namespace humtone {
namespace {

using platform::InputProblem;

// ---- The bounded reader ----

// A pipe whose writing end is fed `bytes` by a thread and then closed.
class FedPipe {
  public:
    explicit FedPipe(std::string bytes) {
        EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
        writer_ = std::thread([this, bytes = std::move(bytes)] {
            // The reader closes its end once past the limit: the write then fails rather than
            // ending the test (SIGPIPE is sent to the writing thread, which holds it blocked).
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::write(fds_[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;  // the reader closed its end after the limit
                done += static_cast<std::size_t>(n);
            }
            ::close(fds_[1]);
        });
    }
    ~FedPipe() {
        ::close(fds_[0]);
        writer_.join();
    }
    FedPipe(const FedPipe&) = delete;
    FedPipe& operator=(const FedPipe&) = delete;
    int readEnd() const { return fds_[0]; }

  private:
    int fds_[2] = {-1, -1};
    std::thread writer_;
};

TEST(BoundedInput, ReadsToTheEndOrStopsOneBytePastTheLimit) {
    constexpr std::size_t kLimit = 100'000;  // more than one read and more than a pipe's buffer
    struct Case {
        std::size_t size;
        InputProblem problem;
        std::size_t kept;
    };
    const Case cases[] = {
        {0, InputProblem::None, 0},
        {kLimit, InputProblem::None, kLimit},
        {kLimit + 1, InputProblem::TooLong, kLimit + 1},
        {5 * kLimit, InputProblem::TooLong, kLimit + 1},
    };
    for (const Case& c : cases) {
        std::string bytes(c.size, 'C');
        for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i % 251);
        FedPipe pipe(bytes);
        int waits = 0;
        const platform::InputBytes input = platform::ReadAtMost(pipe.readEnd(), kLimit, [&] { ++waits; });
        EXPECT_EQ(input.problem, c.problem) << c.size;
        ASSERT_EQ(input.bytes.size(), c.kept) << c.size;
        EXPECT_EQ(input.bytes, bytes.substr(0, c.kept)) << c.size;
        EXPECT_GT(waits, 0) << "the caller's wait runs before reading";
    }
    const platform::InputBytes closed = platform::ReadAtMost(-1, kLimit);
    EXPECT_EQ(closed.problem, InputProblem::Unreadable);
    EXPECT_EQ(closed.error, EBADF);
}

TEST(BoundedInput, AFileIsRefusedUnreadWhenItIsNoRegularFileOrTooLarge) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string exact = folder + "/exact.txt";
    const std::string large = folder + "/large.txt";
    std::ofstream(exact) << std::string(1000, 'A');
    std::ofstream(large) << std::string(1001, 'A');
    struct Case {
        std::string path;
        InputProblem problem;
        std::size_t kept;
    };
    const Case cases[] = {
        {exact, InputProblem::None, 1000},
        {large, InputProblem::TooLong, 0},         // refused by its size, not read
        {fifo, InputProblem::NotARegularFile, 0},  // no writer: a read would wait for ever
        {folder, InputProblem::NotARegularFile, 0},
        {"/dev/zero", InputProblem::NotARegularFile, 0},
        {folder + "/missing", InputProblem::Unreadable, 0},
    };
    for (const Case& c : cases) {
        const platform::InputBytes input = platform::ReadFileAtMost(c.path, 1000);
        EXPECT_EQ(input.problem, c.problem) << c.path;
        EXPECT_EQ(input.bytes.size(), c.kept) << c.path;
    }
    EXPECT_EQ(platform::ReadFileAtMost(folder + "/missing", 1000).error, ENOENT);
}

// ---- The program ----

// One run of the program in a child of this process, with its standard descriptors as a shell
// would leave them, and the most memory it (and any child it waited for) ever held.
struct Child {
    std::vector<std::string> argv;
    std::string input = "/dev/null";  // standard input: this file, or closed when empty
    bool close_output = false;
    bool close_error = false;
    bool discard_output = false;  // standard output to /dev/null
    rlim_t max_descriptors = 0;   // RLIMIT_NOFILE for it, when not 0
};

struct Ran {
    int status = -1;  // -1: it did not end within the bound, or ended by a signal
    std::string out;
    std::string err;
    long max_rss_kb = 0;
};

std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

Ran RunChild(const Child& child, const std::string& folder) {
    const std::string out_path = folder + "/child.out";
    const std::string err_path = folder + "/child.err";
    std::vector<char*> argv;
    for (const std::string& a : child.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        const int out =
            ::open(child.discard_output ? "/dev/null" : out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = child.input.empty() ? -1 : ::open(child.input.c_str(), O_RDONLY);
        if (out < 0 || err < 0 || (!child.input.empty() && in < 0)) ::_exit(126);
        if (in >= 0) ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        for (const int fd : {in, out, err}) {
            if (fd > STDERR_FILENO) ::close(fd);
        }
        if (child.input.empty()) ::close(STDIN_FILENO);
        if (child.close_output) ::close(STDOUT_FILENO);
        if (child.close_error) ::close(STDERR_FILENO);
        if (child.max_descriptors != 0) {
            // Only the standard three are open under the limit: a descriptor the test's own runner
            // left open would take a place the program needs (the loader's, for its libraries).
            ::close_range(STDERR_FILENO + 1, ~0U, 0);
            const rlimit limit{child.max_descriptors, child.max_descriptors};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Ran ran;
    if (pid < 0) return ran;
    // A generous bound: the program that read without limit, or waited on a closed input, never ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return ran;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            return ran;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
    ran.out = ReadAll(out_path);
    ran.err = ReadAll(err_path);
    ran.max_rss_kb = usage.ru_maxrss;
    return ran;
}

class ProgramInput : public ::testing::Test {
  protected:
    void SetUp() override {
        HUMTONE_SKIP_WITHOUT_PROGRAM();
        humtone_ = testing::ProgramUnderTest().toStdString();
        ASSERT_TRUE(dir_.isValid());
        folder_ = dir_.path().toStdString();
    }
    std::string path(const std::string& name) const { return folder_ + "/" + name; }
    Ran run(Child child) {
        child.argv.insert(child.argv.begin(), humtone_);
        return RunChild(child, folder_);
    }

    std::string humtone_;
    QTemporaryDir dir_;
    std::string folder_;
};

// An endless or huge tune is refused at the limit with one line and status 2, in the memory of a
// small tune and a little more: /dev/zero, /dev/urandom and `yes` on standard input, a 20 MB file,
// and standard input kept for a render (a tune, or beep -s). A text at the limit is parsed in
// little more memory than the program's own.
TEST_F(ProgramInput, AnEndlessOrHugeTuneIsRefusedAtTheLimitInLittleMemory) {
    {
        std::ofstream big(path("big.txt"), std::ios::binary);
        const std::string block = [] {
            std::string b;
            while (b.size() < 1'000'000) b += "T120 L8 O3 E E F G G F E D C C D E E. D16 D4\n";
            return b;
        }();
        for (int i = 0; i < 20; ++i) big << block;
        big << "Q\n";  // the mistake at its end
        std::ofstream(path("at_limit.txt"), std::ios::binary)
            << std::string(Module1::kMaxTuneBytes - 1, 'C') << 'Q';
    }
    const Ran small = run({{"play", "", "--speaker=silent"}});
    ASSERT_EQ(small.status, 0) << small.err;
    ASSERT_GT(small.max_rss_kb, 0);
    // Far below what the unbounded reading took: over a gigabyte for the 20 MB file, and without end
    // for /dev/zero. Generous for a sanitizer's build, whose allocations cost more.
    const long bound_kb = small.max_rss_kb + 32 * 1024;

    struct Case {
        Child child;
        std::string said;
    };
    const std::string too_long = "is longer than 64 KiB (65536 bytes), the most a tune may be";
    const Case cases[] = {
        {{{"play", "-", "--speaker=silent"}, "/dev/zero"}, "humtone: play: standard input " + too_long},
        {{{"play", "-", "--speaker=silent"}, "/dev/urandom"}, "humtone: play: standard input " + too_long},
        {{{"play", "--file=" + path("big.txt"), "--speaker=silent"}},
         "humtone: play: " + path("big.txt") + " " + too_long},
        {{{"play", "-", "--output=" + path("tune.wav")}, "/dev/zero"},
         "humtone: play: standard input " + too_long},
        {{{"beep", "-s", "--output=" + path("beep.wav")}, "/dev/zero"},
         "humtone: beep: standard input is longer than the 64 KiB that -s and -c can render to a file"},
        {{{"play", "--file=" + path("at_limit.txt"), "--speaker=silent"}},
         "humtone: play: line 1, column 65536: expected a note"},
    };
    for (const Case& c : cases) {
        const Ran ran = run(c.child);
        const std::string shown = c.child.argv.front() + " " + c.child.argv.at(1) + " < " + c.child.input;
        EXPECT_EQ(ran.status, 2) << shown << ": " << ran.err;
        EXPECT_EQ(ran.err.rfind(c.said, 0), 0u) << shown << ": " << ran.err;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << shown << ": " << ran.err;
        EXPECT_LE(ran.max_rss_kb, bound_kb) << shown;
    }
    EXPECT_FALSE(std::ifstream(path("tune.wav")).good()) << "a refused render writes no file";
    EXPECT_FALSE(std::ifstream(path("beep.wav")).good()) << "a refused render writes no file";

    // `yes C | humtone play -`: a pipe that never ends. The shell waits for both, so the memory it
    // reports is the largest of the pipeline's.
    const Ran piped =
        RunChild({{"/bin/sh", "-c",
                   "yes C 2>/dev/null | \"$0\" play - --speaker=silent; echo \"status $?\" >&2", humtone_}},
                 folder_);
    EXPECT_EQ(piped.err, "humtone: play: standard input " + too_long + "\nstatus 2\n");
    EXPECT_LE(piped.max_rss_kb, bound_kb);
}

// beep -s beeps for each line as it comes: a line without end (/dev/zero, here 64 MB of it) is
// echoed and beeped for in pieces, in the memory of one, never gathered whole.
TEST_F(ProgramInput, ALineWithoutEndIsBeepedForInPieces) {
    const std::string zeros = path("zeros");
    { std::ofstream create(zeros); }
    ASSERT_EQ(::truncate(zeros.c_str(), 64 << 20), 0);  // a hole: zeros without using the disk
    const Ran small = run({{"beep", "-s", "-l", "0", "-d", "0", "--speaker=silent"}});
    ASSERT_EQ(small.status, 0) << small.err;
    const Ran ran =
        run({{"beep", "-s", "-l", "0", "-d", "0", "--speaker=silent"}, zeros, false, false, true});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    EXPECT_LE(ran.max_rss_kb, small.max_rss_kb + 32 * 1024);
}

// A closed standard descriptor is /dev/null to the program: a closed input is an empty one, and no
// file of the program's own (the trace, an eventfd) is written or read in its place.
TEST_F(ProgramInput, ClosedStandardDescriptorsAreNeverTheProgramsOwn) {
    const std::string trace = path("trace.txt");
    struct Case {
        Child child;
        std::string out;  // exactly what reaches standard output
    };
    const Case cases[] = {
        // Standard input closed, or at its end: play has an empty tune, beep nothing to beep for.
        {{{"play", "-", "--speaker=silent"}, ""}, ""},
        {{{"beep", "-s", "--speaker=silent"}, ""}, ""},
        {{{"beep", "-c", "-l", "1", "-d", "0", "--speaker=silent"}, ""}, ""},
        {{{"beep", "-c", "-l", "1", "-d", "0", "--output=" + path("c.wav")}, ""}, ""},
        {{{"play", "-", "--speaker=silent"}, "/dev/null"}, ""},
        {{{"beep", "-s", "--speaker=silent"}, "/dev/null"}, ""},
        // Standard output or error closed: the trace file holds the trace and nothing else.
        {{{"tone", "1000", "100", "--output=-", "--trace=" + trace}, "/dev/null", true}, ""},
        {{{"tone", "1000", "10", "--speaker=trace:" + trace, "--verbose"}, "/dev/null", false, true}, ""},
        {{{"play", "T255 L64 C", "--speaker=trace:" + trace, "--verbose"}, "", false, true}, ""},
    };
    for (const Case& c : cases) {
        std::remove(trace.c_str());
        const Ran ran = run(c.child);
        std::string shown;
        for (const std::string& a : c.child.argv) shown += a + " ";
        shown += c.child.input.empty() ? "<&-" : "< " + c.child.input;
        if (c.child.close_output) shown += " >&-";
        if (c.child.close_error) shown += " 2>&-";
        EXPECT_EQ(ran.status, 0) << shown << ": " << ran.err;
        EXPECT_EQ(ran.out, c.out) << shown;
        const std::string traced = ReadAll(trace);
        for (const char* stray : {"RIFF", "Hz", "humtone"})
            EXPECT_EQ(traced.find(stray), std::string::npos) << shown << ": " << stray << " in the trace";
        // Every line of a trace is a port operation or a note.
        std::size_t start = 0;
        while (start < traced.size()) {
            const std::size_t end = traced.find('\n', start);
            const std::string line = traced.substr(start, end - start);
            EXPECT_TRUE(line.find(" out 0x") != std::string::npos ||
                        line.find(" in 0x") != std::string::npos || line.starts_with("#"))
                << shown << ": " << line.substr(0, 80);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
}

// Without a descriptor left for the engine's timers, nothing would ever end a tone or a sweep's step:
// the command says so in one line and ends with status 1 before anything sounds, rather than sound
// or wait for ever.
TEST_F(ProgramInput, WithoutADescriptorForItsTimersACommandSaysSoAndEnds) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime needs descriptors of its own: it probes memory through a pipe before
    // it checks a virtual call, and without one it takes every object for a broken one. The plain
    // build runs this case.
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    const std::string trace = path("trace.txt");
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"tone", "1000", "0", "--speaker=trace:" + trace},
          std::vector<std::string>{"sweep", "1000", "2000", "100", "10", "--speaker=silent"}}) {
        Child child{argv};
        child.max_descriptors = 5;  // the standard three and the signals' pipe
        const Ran ran = run(child);
        EXPECT_EQ(ran.status, 1) << argv[0] << ": " << ran.err;
        EXPECT_EQ(ran.err, "humtone: cannot time a tone: no timer could be made (Too many open files)\n")
            << argv[0];
    }
    EXPECT_EQ(ReadAll(trace).find(" out 0x"), std::string::npos) << "nothing was written to the ports";
}

}  // namespace
}  // namespace humtone
