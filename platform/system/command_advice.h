#pragma once
// Advice that names a command to run says so only where the command is there to run: a pristine
// system lacks many a tool (aplay, for one), and a suggestion that ends in "command not found"
// helps nobody.

#include <string>
#include <string_view>

namespace humtone::platform {

// True when PATH (as given, colon-separated; an empty entry is the current folder) holds an
// executable regular file called `name`.
bool CommandOnPath(std::string_view name, std::string_view path);

// `command_line` as advice: as it is when its first word is a command on this machine's PATH,
// else followed by the package that brings it: "aplay -l (from the package alsa-utils)".
std::string CommandAdvice(std::string_view command_line, std::string_view package);

}  // namespace humtone::platform
