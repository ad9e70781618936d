#pragma once
// platform/system: what the program needs of the operating system: signals, program start and end,
// the event loop and its timers, the monotonic clock. Plain C++ and the C library; nothing else of
// this program (the signal handlers reach the speaker through a function the program hands them).
//
// Signals never leave the speaker sounding.
// - SIGINT, SIGTERM, SIGHUP: the handler only writes the signal number into a pipe; the UI thread's
//   event loop watches it and reads it between events and does the real work (silence, then end with 128 +
//   signal). A second one before the UI thread took the first silences the device and ends the program in the
//   handler.
// - SIGTSTP, SIGTTIN, SIGTTOU: the handler silences the device (async-signal-safe), puts back the
//   default action and raises the same signal, so the shell sees the stop it asked for. SIGCONT
//   installs the handlers again.
// - SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGQUIT: the handler, on an alternate stack so that a
//   stack overflow is caught too, silences the device and re-raises the signal with its default.
// - Only the thread that installed the handlers silences: it opened the speaker and owns its port
//   rights. A handler running on another thread hands the signal to that one.
// - SIGPIPE and SIGXFSZ are ignored: a write to a closed pipe, or past the file size limit, fails
//   instead of ending the program mid-tone or mid-file.

#include <functional>
#include <memory>

#include "platform/system/event_loop.h"

namespace humtone::platform {

class TerminationSignals {
  public:
    // on_signal runs on the UI thread, from `loop`, with the signal number.
    TerminationSignals(EventLoop& loop, std::function<void(int signal_number)> on_signal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // True when the handlers could be set up (a pipe could be made).
    bool ok() const { return watch_ != nullptr; }

  private:
    void onReadable();
    std::function<void(int)> on_signal_;
    std::unique_ptr<EventLoop::Watch> watch_;  // the pipe's read end
};

// For a run with no event loop that never waits on the outside world, such as a render on a virtual
// clock: SIGINT, SIGTERM and SIGHUP end the program in the handler itself, with 128 + the signal,
// after silencing the speaker and removing the unfinished file (SetFileToRemoveOnSignal). The
// destructor puts back the default actions.
class ImmediateTerminationSignals {
  public:
    ImmediateTerminationSignals();
    ~ImmediateTerminationSignals();
    ImmediateTerminationSignals(const ImmediateTerminationSignals&) = delete;
    ImmediateTerminationSignals& operator=(const ImmediateTerminationSignals&) = delete;
};

// What every handler calls to silence the speaker: async-signal-safe, set before the handlers are
// installed. Until one is set the handlers have nothing to silence. Set it to nullptr before the
// device it reaches goes away.
using SignalSilencer = void (*)() noexcept;
void SetSignalSilencer(SignalSilencer silence);

// A file the program is writing and must not leave behind (a temporary file not yet in its place):
// a handler that ends the program on the spot (a second termination signal before the UI thread
// took the first, a crash) unlinks it first. The normal path of a termination signal runs on the UI
// thread and cleans up itself. nullptr for none; the string must stay valid while it is set.
void SetFileToRemoveOnSignal(const char* path);

// Installs the stop and crash handlers for the life of the process, on the thread that will own the
// speaker.
void InstallCrashAndStopSilencers();

}  // namespace humtone::platform
