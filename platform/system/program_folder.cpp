/*
 * Takes the folder from the /proc/self/exe link, cut after its last slash.
 */
#include "platform/system/program_folder.h"

#include <unistd.h>

#include <array>

namespace humtone::platform {

std::string ProgramFolder() {
    std::array<char, 4096> self{};
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) return {};
    // readlink writes no terminating null, so its result bounds the string.
    const std::string path(self.data(), static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1);
}

}  // namespace humtone::platform
