#include "app/application.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/commands.h"
#include "app/program_parts.h"
#include "engine/module1.h"
#include "platform/ports/port_io.h"
#include "platform/speaker_choice/speaker_choice.h"
#include "platform/system/monotonic_clock.h"
#include "platform/system/privileges.h"
#include "platform/system/program_end.h"
#include "platform/system/program_folder.h"
#include "platform/system/program_start.h"
#include "platform/system/shown_argument.h"
#include "platform/system/signals.h"

namespace humtone::app {

constexpr int kExitNoSpeaker = 1;  // --speaker=list: no device that makes a sound can be used
constexpr int kExitNoWindow = 1;   // the window's program is there but could not be started

void PrintLine(const std::string& text) {
    std::fprintf(stderr, "humtone: %s\n", text.c_str());
}

ports::OpenedSpeaker OpenDevice(const CommandLine& cl, bool wait_for_sound_server) {
    const ports::SpeakerChoice& choice = cl.speaker;
    // An output that turns out not to play once the command has begun ends it as one that did not
    // open does: the sentence, then status 2, and nothing else. It comes from the device's own
    // thread, where nothing sounds.
    ports::OpenedSpeaker opened =
        ports::OpenSpeaker(choice, wait_for_sound_server, [](const std::string& problem) {
            PrintLine(problem);
            platform::EndProgram(kExitUsage);
        });
    if (choice.kind == ports::SpeakerKind::Ports) {
        // The port rights are held (or refused): the capabilities that took them go now, before any
        // toolkit, plugin or other program can use them.
        if (const std::string problem = platform::DropAllCapabilities(); !problem.empty()) {
            return {nullptr,
                    {},
                    "Cannot give up the rights that took the I/O ports: " + problem + ".",
                    true,
                    ports::DeviceKind::Silent,
                    std::nullopt};
        }
    }
    if (cl.trace_given) opened = ports::TraceInFrontOf(std::move(opened), cl.trace_file);
    return opened;
}

SpeakerInUse::Installed::Installed(std::unique_ptr<ports::PortDevice> device) {
    ports::InstallPortDevice(std::move(device));
}

SpeakerInUse::SpeakerInUse(platform::EventLoop& loop, std::unique_ptr<ports::PortDevice> device)
    : installed_(std::move(device)), signals_(loop, &EndBySignal), timers_(loop) {}

SpeakerTeardown::~SpeakerTeardown() {
    platform::SetSignalSilencer(nullptr);
    ports::ShutDownPortDevice();
}

void EndBySignal(int signal_number) {
    Module1::SpeakerOff();
    platform::EndProgram(128 + signal_number);
}

std::optional<CommandLine> BeginProgram(int argc, char** argv, int& status) {
    // Before anything opens a descriptor of its own (see OpenClosedStandardDescriptors).
    if (!platform::OpenClosedStandardDescriptors()) {
        std::fprintf(stderr, "humtone: a standard descriptor is closed and /dev/null cannot be opened: %s\n",
                     std::strerror(errno));
        status = kExitUsage;
        return std::nullopt;
    }
    platform::ProcessStart();
    if (platform::StartedWithElevatedRights()) {
        std::fprintf(stderr,
                     "humtone: refusing to run setuid, setgid or with file capabilities; it never needs "
                     "them. To reach the speaker without root, see the README (udev rule for the PC "
                     "speaker).\n");
        status = kExitUsage;
        return std::nullopt;
    }
    platform::SetSignalSilencer(&ports::SilenceFromSignal);
    platform::InstallCrashAndStopSilencers();

    std::vector<std::string> arguments(argv + 1, argv + argc);
    const char* speaker_from_environment = std::getenv("HUMTONE_SPEAKER");
    ParseResult parsed =
        ParseCommandLine(arguments, speaker_from_environment != nullptr ? speaker_from_environment : "");
    if (!parsed.command_line) {
        PrintLine(parsed.error);
        status = kExitUsage;
        return std::nullopt;
    }
    return std::move(parsed.command_line);
}

namespace {

// --speaker=list: every device, usable or why not; a failure when none of them sounds.
int ListSpeakers() {
    const ports::SpeakerList list = ports::ListSpeakers();
    std::fputs(list.text.c_str(), stdout);
    return list.audible ? 0 : kExitNoSpeaker;
}

// The window is a program of its own, so that the commands, which most scripts run, need no window
// toolkit, and a package of its own, so that installing them brings none. It is found beside this one
// (a build tree), else where the install put it as seen from here (an unpacked or moved tree), else
// where it was installed. It takes this process's place, with the same arguments, so a caller sees
// one program whatever it asked for.
int StartWindowProgram(char** argv) {
    std::vector<std::string> candidates;
    if (const std::string folder = platform::ProgramFolder(); !folder.empty()) {
        candidates.push_back(folder + "humtone-window");
        candidates.push_back(folder + HUMTONE_WINDOW_FROM_BIN);
    }
    candidates.emplace_back(HUMTONE_WINDOW_PROGRAM);
    for (const std::string& path : candidates) {
        if (access(path.c_str(), X_OK) != 0) continue;
        execv(path.c_str(), argv);
        PrintLine("cannot start the window (" + platform::ShownArgument(path) + "): " + std::strerror(errno));
        return kExitNoWindow;
    }
    // The command-line package alone is installed: say where the window is, as bad usage does.
    PrintLine(std::string("the window is not installed here: it comes in the package ") +
              HUMTONE_WINDOW_PACKAGE + " (" + HUMTONE_WINDOW_PROGRAM +
              "); tone, sweep, beep and play need none (see --help)");
    return kExitUsage;
}

}  // namespace

int Run(int argc, char** argv) {
    int status = 0;
    const std::optional<CommandLine> parsed = BeginProgram(argc, argv, status);
    if (!parsed) return status;
    const CommandLine& cl = *parsed;
    switch (cl.mode) {
        case Mode::Help:
            std::fputs(HelpText().c_str(), stdout);
            return 0;
        case Mode::Version:
            std::printf("humtone %s\n", HUMTONE_VERSION);
            return 0;
        case Mode::ListSpeakers:
            return ListSpeakers();
        case Mode::Tone:
        case Mode::Sweep:
        case Mode::Beep:
        case Mode::Play:
            return RunWithoutWindow(cl);
        case Mode::Window:
            break;
    }
    return StartWindowProgram(argv);
}

}  // namespace humtone::app
