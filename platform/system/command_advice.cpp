/*
 * Tries the PATH folders in order until one holds the command, and words the advice by the answer.
 * PATH is read again at each call, so a change to it counts at once.
 */
#include "platform/system/command_advice.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace humtone::platform {

bool CommandOnPath(std::string_view name, std::string_view path) {
    // A name with a slash is a path, which a shell runs without searching PATH.
    if (name.empty() || name.find('/') != std::string_view::npos) return false;
    while (true) {
        const std::size_t colon = path.find(':');
        const std::string_view folder = path.substr(0, colon);
        const std::string candidate =
            (folder.empty() ? std::string(".") : std::string(folder)) + "/" + std::string(name);
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
            return true;
        if (colon == std::string_view::npos) return false;
        // After "/bin:" the rest is empty, not finished: one more round tries the current folder.
        path.remove_prefix(colon + 1);
    }
}

std::string CommandAdvice(std::string_view command_line, std::string_view package) {
    const std::string_view command = command_line.substr(0, command_line.find(' '));
    const char* path = std::getenv("PATH");
    if (CommandOnPath(command, path != nullptr ? path : "/usr/bin:/bin")) return std::string(command_line);
    return std::string(command_line) + " (from the package " + std::string(package) + ")";
}

}  // namespace humtone::platform
