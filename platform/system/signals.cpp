#include "platform/system/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

namespace humtone::platform {
namespace {

// The write end of the pipe, for the handler; -1 while no TerminationSignals exists.
std::atomic<int> g_signal_write_fd{-1};
int g_signal_read_fd = -1;
// A termination signal is in the pipe and the UI thread has not taken it yet.
std::atomic<bool> g_termination_pending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The one pointer the handlers need to reach the speaker.
std::atomic<SignalSilencer> g_silencer{nullptr};
static_assert(std::atomic<SignalSilencer>::is_always_lock_free);

// The file a handler that ends the program removes first; null for none.
std::atomic<const char*> g_file_to_remove{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

void RemoveUnfinishedFile() noexcept {
    if (const char* path = g_file_to_remove.exchange(nullptr)) ::unlink(path);
}

void Silence() noexcept {
    if (const SignalSilencer silence = g_silencer.load(std::memory_order_relaxed)) silence();
}

// The thread that installed the handlers: the one that opened the speaker and holds its port
// rights (ioperm belongs to a thread). Signals that arrive on another thread go to it.
pthread_t g_owner_thread{};
std::atomic<bool> g_owner_known{false};

bool OnOwnerThread() noexcept {
    return !g_owner_known.load(std::memory_order_acquire) ||
           ::pthread_equal(::pthread_self(), g_owner_thread);
}

// Hands the signal to the owner thread; false when this is the owner, which must act itself.
bool ForwardedToOwner(int signal_number) noexcept {
    if (OnOwnerThread()) return false;
    return ::pthread_kill(g_owner_thread, signal_number) == 0;
}

void SetDefaultAndUnblock(int signal_number) noexcept {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};
// SIGQUIT (Ctrl+\) and SIGILL (a trap) end the program with a core dump like the crash signals.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGQUIT};
// Ctrl+Z, and the stops of a background job that reads or (under "stty tostop") writes the terminal.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

void InstallStopHandler(int signal_number) noexcept;

void OnTerminationSignal(int signal_number) {
    const int saved_errno = errno;
    if (g_termination_pending.exchange(true)) {
        // A second signal before the UI thread took the first: it may be stuck, so the speaker is
        // silenced and the program ends here, with async-signal-safe calls only, on the thread that
        // may touch the speaker.
        if (ForwardedToOwner(signal_number)) {
            errno = saved_errno;
            return;
        }
        Silence();
        RemoveUnfinishedFile();
        ::_exit(128 + signal_number);
    }
    const int fd = g_signal_write_fd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal_number);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

void OnImmediateTermination(int signal_number) {
    if (ForwardedToOwner(signal_number)) return;
    Silence();
    RemoveUnfinishedFile();
    ::_exit(128 + signal_number);
}

void OnCrashSignal(int signal_number) {
    if (!OnOwnerThread()) {
        // The fault belongs to this thread, but only the owner may silence. It does so and ends the
        // process with this signal; should it not within a second, this thread ends it unsilenced.
        ::pthread_kill(g_owner_thread, signal_number);
        struct timespec wait = {1, 0};
        while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    } else {
        Silence();
    }
    RemoveUnfinishedFile();
    // Back to the default action, then let the signal do what it would have done. A fault comes
    // back as soon as the handler returns; a sent signal is raised again.
    SetDefaultAndUnblock(signal_number);
    ::raise(signal_number);
}

void OnStopSignal(int signal_number);

void OnContinue(int /*signal_number*/) {
    // The stop handlers were reset to the default to let the stop happen; they come back now.
    const int saved_errno = errno;
    for (int s : kStopSignals) InstallStopHandler(s);
    errno = saved_errno;
}

void OnStopSignal(int signal_number) {
    const int saved_errno = errno;
    if (ForwardedToOwner(signal_number)) {
        errno = saved_errno;
        return;
    }
    Silence();
    // The same signal again, with its default action: the job stops as the shell expects (a
    // terminal stop, and none at all in an orphaned process group). SIGCONT re-installs this handler.
    SetDefaultAndUnblock(signal_number);
    ::raise(signal_number);
    // Continued. The SIGCONT handler has normally put this handler back already; this covers a
    // SIGCONT that another handler for it raced.
    InstallStopHandler(signal_number);
    errno = saved_errno;
}

void Install(int signal_number, void (*handler)(int), int flags) noexcept {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    ::sigaction(signal_number, &action, nullptr);
}

void InstallStopHandler(int signal_number) noexcept {
    Install(signal_number, &OnStopSignal, SA_RESTART);
}

// Room for the crash handlers when the fault was the stack running out. Allocated once, for the
// owner thread, and kept for the life of the process.
bool SetUpAlternateStack() {
    static constexpr std::size_t kMinimumBytes = 64 * 1024;
    const std::size_t size = std::max<std::size_t>(kMinimumBytes, static_cast<std::size_t>(SIGSTKSZ));
    void* memory =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return false;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    stack.ss_flags = 0;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, size);
        return false;
    }
    return true;
}

}  // namespace

TerminationSignals::TerminationSignals(EventLoop& loop, std::function<void(int)> on_signal)
    : on_signal_(std::move(on_signal)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_signal_read_fd = fds[0];
    g_signal_write_fd.store(fds[1]);
    watch_ = loop.watch(fds[0], [this] { onReadable(); });
    for (int s : kTerminationSignals) Install(s, &OnTerminationSignal, SA_RESTART);
}

TerminationSignals::~TerminationSignals() {
    if (watch_ == nullptr) return;
    for (int s : kTerminationSignals) Install(s, SIG_DFL, 0);
    watch_.reset();
    const int write_fd = g_signal_write_fd.exchange(-1);
    ::close(write_fd);
    ::close(g_signal_read_fd);
    g_signal_read_fd = -1;
}

void TerminationSignals::onReadable() {
    unsigned char byte = 0;
    if (::read(g_signal_read_fd, &byte, 1) != 1) return;
    g_termination_pending.store(false);
    if (on_signal_) on_signal_(byte);
}

ImmediateTerminationSignals::ImmediateTerminationSignals() {
    for (int s : kTerminationSignals) Install(s, &OnImmediateTermination, SA_RESTART);
}

ImmediateTerminationSignals::~ImmediateTerminationSignals() {
    for (int s : kTerminationSignals) Install(s, SIG_DFL, 0);
}

void SetSignalSilencer(SignalSilencer silence) {
    g_silencer.store(silence);
}

void SetFileToRemoveOnSignal(const char* path) {
    g_file_to_remove.store(path);
}

void InstallCrashAndStopSilencers() {
    g_owner_thread = ::pthread_self();
    g_owner_known.store(true, std::memory_order_release);
    const int stack_flag = SetUpAlternateStack() ? SA_ONSTACK : 0;
    for (int s : kCrashSignals) Install(s, &OnCrashSignal, stack_flag);
    for (int s : kStopSignals) InstallStopHandler(s);
    Install(SIGCONT, &OnContinue, SA_RESTART);
    // A trace written to a pipe whose reader has gone must not end the program with the tone on:
    // the write fails with EPIPE instead, and the trace just ends.
    Install(SIGPIPE, SIG_IGN, 0);
    // A file that reaches the size limit (ulimit -f) must not end the program with a core and its
    // temporary file left behind: the write fails with EFBIG instead, and the render says so.
    Install(SIGXFSZ, SIG_IGN, 0);
}

}  // namespace humtone::platform
