#pragma once
// What the command-line program and the window's program share: how they start, open the speaker,
// end by a signal and report. Both run the same command line; the first starts the second for the
// window (see Run).

#include <memory>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "engine/engine_timers.h"
#include "platform/speaker_choice/speaker_choice.h"
#include "platform/system/event_loop.h"
#include "platform/system/signals.h"

namespace humtone::app {

inline constexpr int kExitUsage = 2;
inline constexpr int kExitOutputFailed = 1;  // the sound file or the trace could not be written whole
inline constexpr int kExitTimerFailed = 1;   // no timer could be made: nothing would end a tone

// One line on standard error, after the program's name.
void PrintLine(const std::string& text);

// The checks every start makes (rights, signal silencers) and the command line, parsed; nullopt
// with the exit status set when the program ends here.
std::optional<CommandLine> BeginProgram(int argc, char** argv, int& status);

// The device behind the ports: --speaker, else HUMTONE_SPEAKER, else auto (the parser has chosen);
// --trace tees it. Opened before the toolkit is loaded, so that the real ports are taken while
// nothing but this program runs in the process.
// The window waits for a sound server that is not there yet; a command does not.
ports::OpenedSpeaker OpenDevice(const CommandLine& cl, bool wait_for_sound_server = false);

// The installed device ends here, explicitly, before the toolkit goes: the signal handlers let go
// of it first, so none can reach a device that is being destroyed.
struct SpeakerTeardown {
    SpeakerTeardown() = default;
    SpeakerTeardown(const SpeakerTeardown&) = delete;
    SpeakerTeardown& operator=(const SpeakerTeardown&) = delete;
    ~SpeakerTeardown();
};

// Silence, then end at once with the status a shell expects for the signal.
void EndBySignal(int signal_number);

// The speaker in use for a run, on the run's event loop: the device installed behind the ports, its
// teardown, the termination signals and the engine's timers, made in that order and ended in the
// reverse, for the commands and the window alike.
class SpeakerInUse {
  public:
    SpeakerInUse(platform::EventLoop& loop, std::unique_ptr<ports::PortDevice> device);
    SpeakerInUse(const SpeakerInUse&) = delete;
    SpeakerInUse& operator=(const SpeakerInUse&) = delete;
    ~SpeakerInUse() = default;

    // Empty, or why no timer could be made: nothing would end a tone (exit kExitTimerFailed).
    [[nodiscard]] std::string timersProblem() const { return timers_.problem(); }

  private:
    struct Installed {
        explicit Installed(std::unique_ptr<ports::PortDevice> device);
    };
    Installed installed_;
    SpeakerTeardown teardown_;
    platform::TerminationSignals signals_;
    Module1::Timers timers_;
};

}  // namespace humtone::app
