/*
 * Helpers for device kinds: paths under the checks' root, a file's first line, and the silent
 * result of a refused choice.
 */
#include "platform/ports/speaker_device.h"

#include <fstream>

#include "platform/ports/memory_port_device.h"

namespace humtone::ports {

// relative_path drops the leading slash; joining an absolute path would discard the root.
std::filesystem::path Under(const SystemRoot& system, std::string_view absolute) {
    return system.root / std::filesystem::path(absolute).relative_path();
}

std::string FirstLine(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

OpenedSpeaker Refused(std::string problem) {
    return {std::make_unique<MemoryPortDevice>(),
            "silent",
            std::move(problem),
            true,
            DeviceKind::Silent,
            std::nullopt};
}

}  // namespace humtone::ports
