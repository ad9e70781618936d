#include "app/command_line.h"

#include <string_view>

namespace humtone::app {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine cl;
    bool mode_given = false;
    for (const std::string& arg : arguments) {
        const std::string_view a = arg;
        if (a == "--help" || a == "-h") {
            cl.mode = Mode::Help;
            return {cl, {}};
        }
        if (a == "--version") {
            cl.mode = Mode::Version;
            return {cl, {}};
        }
        if (StartsWith(a, "--speaker=")) {
            const auto choice = ports::ParseSpeakerChoice(a.substr(10));
            if (!choice)
                return {std::nullopt,
                        "unknown speaker device '" + std::string(a.substr(10)) + "' (see --help)"};
            cl.speaker = *choice;
            cl.speaker_given = true;
            continue;
        }
        if (StartsWith(a, "--trace=")) {
            cl.trace_file = std::string(a.substr(8));
            cl.trace_given = true;
            if (cl.trace_file.empty()) return {std::nullopt, "--trace needs a file name"};
            continue;
        }
        if (StartsWith(a, "--")) return {std::nullopt, "unknown option '" + arg + "' (see --help)"};
        if (StartsWith(a, "-") && a.size() > 1 && !mode_given) {
            // -platform offscreen and the like belong to the toolkit; a negative number after
            // tone or sweep is a value, not an option.
            cl.toolkit_arguments.push_back(arg);
            continue;
        }
        if (!mode_given && cl.values.empty()) {
            if (a == "tone") {
                cl.mode = Mode::Tone;
                mode_given = true;
                continue;
            }
            if (a == "sweep") {
                cl.mode = Mode::Sweep;
                mode_given = true;
                continue;
            }
            if (cl.toolkit_arguments.empty() || StartsWith(cl.toolkit_arguments.back(), "--")) {
                return {std::nullopt, "unknown command '" + arg + "' (see --help)"};
            }
            cl.toolkit_arguments.push_back(arg);  // the value of a toolkit option
            continue;
        }
        cl.values.push_back(arg);
    }
    if (cl.speaker.kind == ports::SpeakerKind::List) cl.mode = Mode::ListSpeakers;
    if (cl.mode == Mode::Tone && (cl.values.empty() || cl.values.size() > 2)) {
        return {std::nullopt, "tone needs FREQ and an optional LENGTH_MS (see --help)"};
    }
    if (cl.mode == Mode::Sweep && cl.values.size() != 4) {
        return {std::nullopt, "sweep needs START STOP STEP STEP_MS (see --help)"};
    }
    if (cl.mode == Mode::Window && !cl.values.empty()) {
        return {std::nullopt, "unexpected argument '" + cl.values.front() + "' (see --help)"};
    }
    return {cl, {}};
}

std::string HelpText() {
    return R"(Usage: humtone [OPTION]...                    open the window
       humtone tone FREQ [LENGTH_MS] [OPTION]...  play one tone and exit
       humtone sweep START STOP STEP STEP_MS [OPTION]...
                                              sweep from START to STOP Hz and exit

A tone takes 37 to 32000 Hz and lasts LENGTH_MS milliseconds (1 to 65000; default 100; 0 plays
until interrupted). A sweep steps from START to STOP Hz (37 to 32000) by STEP Hz (1 to 1000),
holding each step STEP_MS milliseconds (1 to 20000).

Options:
  --speaker=DEVICE   what sounds the tone (default: auto, or $HUMTONE_SPEAKER):
                       auto           the best device that works here
                       pcspkr[:NODE]  the kernel's PC speaker device
                                      (default /dev/input/by-path/platform-pcspkr-event-spkr)
                       emulated       an emulated PC speaker through the sound card
                       ports          the real I/O ports (needs root or CAP_SYS_RAWIO)
                       trace[:FILE]   no sound; write each port operation to FILE (default: stderr)
                       silent         no sound
                       list           show which devices can be used here, and exit
  --trace=FILE       also write each port operation to FILE, whatever the device
  --help             show this help and exit
  --version          show the version and exit

The timer input clock is read from line 7 of calibrate.ini in the current directory, if present.

Exit status: 0 done; 2 bad arguments or values, or the chosen device cannot be used;
129, 130, 143 ended by SIGHUP, SIGINT, SIGTERM (the speaker is silenced first).
)";
}

}  // namespace humtone::app
