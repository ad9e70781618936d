#pragma once
// The command line: the window by default, or one tone or sweep without a window.
//   humtone [--speaker=DEVICE] [--trace=FILE]
//   humtone tone FREQ [LENGTH_MS] [options]
//   humtone sweep START STOP STEP STEP_MS [options]
//   humtone --help | --version

#include <optional>
#include <string>
#include <vector>

#include "platform/ports/speaker_choice.h"

namespace humtone::app {

enum class Mode { Window, Tone, Sweep, Help, Version, ListSpeakers };

struct CommandLine {
    Mode mode = Mode::Window;
    ports::SpeakerChoice speaker;
    bool speaker_given = false;  // --speaker was on the command line (it beats HUMTONE_SPEAKER)
    std::string trace_file;      // --trace=FILE: every port operation also goes there
    bool trace_given = false;
    std::vector<std::string> values;             // the numbers of tone or sweep, as typed
    std::vector<std::string> toolkit_arguments;  // single-dash options, left to the toolkit
};

struct ParseResult {
    std::optional<CommandLine> command_line;
    std::string error;  // one line, when command_line is empty
};

ParseResult ParseCommandLine(const std::vector<std::string>& arguments);

// The text of --help.
std::string HelpText();

}  // namespace humtone::app
