#include "platform/system/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <cstring>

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

void Silence() noexcept {
    if (const SignalSilencer silence = g_silencer.load(std::memory_order_relaxed)) silence();
}

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};
// SIGQUIT (Ctrl+\) and SIGILL (a trap) end the program with a core dump like the crash signals.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGQUIT};
// Ctrl+Z, and the stops of a background job that reads or (under "stty tostop") writes the terminal.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

void OnTerminationSignal(int signal_number) {
    const int saved_errno = errno;
    if (g_termination_pending.exchange(true)) {
        // A second signal before the UI thread took the first: it may be stuck, so the speaker is
        // silenced and the program ends here, with async-signal-safe calls only.
        Silence();
        ::_exit(128 + signal_number);
    }
    const int fd = g_signal_write_fd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal_number);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

void OnCrashSignal(int signal_number) {
    Silence();
    // Back to the default action, then let the signal do what it would have done.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void OnStopSignal(int /*signal_number*/) {
    const int saved_errno = errno;
    Silence();
    // SIGSTOP cannot be caught: the stop happens now, and SIGCONT resumes after this line.
    std::raise(SIGSTOP);
    errno = saved_errno;
}

void Install(int signal_number, void (*handler)(int), int flags) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> on_signal)
    : on_signal_(std::move(on_signal)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_signal_read_fd = fds[0];
    g_signal_write_fd.store(fds[1]);
    notifier_ = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::onReadable);
    for (int s : kTerminationSignals) Install(s, &OnTerminationSignal, SA_RESTART);
}

TerminationSignals::~TerminationSignals() {
    if (notifier_ == nullptr) return;
    for (int s : kTerminationSignals) Install(s, SIG_DFL, 0);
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

void SetSignalSilencer(SignalSilencer silence) {
    g_silencer.store(silence);
}

void InstallCrashAndStopSilencers() {
    for (int s : kCrashSignals) Install(s, &OnCrashSignal, SA_RESETHAND);
    for (int s : kStopSignals) Install(s, &OnStopSignal, SA_RESTART);
    // A trace written to a pipe whose reader has gone must not end the program with the tone on:
    // the write fails with EPIPE instead, and the trace just ends.
    Install(SIGPIPE, SIG_IGN, 0);
}

}  // namespace humtone::platform
