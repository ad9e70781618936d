#include "calibration/calibration.h"

#include "engine/module1.h"
#include "platform/system/file_reader.h"
#include "platform/system/numbers.h"

namespace humtone::calibration {
namespace {

// Lines end at CR, CR LF or LF. Files written on this system end their lines with LF alone; the
// older CR and CR LF forms read exactly as before.
std::optional<std::string_view> NthLine(std::string_view contents, int n) {
    std::size_t pos = 0;
    for (int line = 1;; ++line) {
        if (pos >= contents.size()) return std::nullopt;
        const std::size_t end = contents.find_first_of("\r\n", pos);
        const std::string_view text =
            contents.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (line == n) return text;
        if (end == std::string_view::npos) return std::nullopt;
        pos = end + 1;
        if (contents[end] == '\r' && pos < contents.size() && contents[pos] == '\n') ++pos;
    }
}

}  // namespace

std::optional<std::int32_t> ParseCalibrationClock(std::string_view contents) {
    const auto line = NthLine(contents, kClockLine);
    if (!line) return std::nullopt;
    std::string_view field = *line;
    field = field.substr(0, field.find(','));
    // Fractions, exponents and a plus sign read as numbers; text that is none gives 0, as a
    // numeric read of text always did. Out of the 32-bit range is a failed read.
    return platform::ToInt32(platform::ParseLeadingNumber(field));
}

void ReadCalibration(const std::string& path) {
    // Seven lines never need more than this; a huge file is cut here.
    constexpr std::size_t kMaxBytes = 1 << 20;
    // Anything but a regular file (a FIFO, a device, a folder, a missing file) and a failed read
    // leave the clock as it is.
    const platform::InputBytes contents =
        platform::ReadFileAtMost(path, kMaxBytes, platform::OverLimit::KeepFirst);
    const bool read = contents.problem == platform::InputProblem::None ||
                      contents.problem == platform::InputProblem::TooLong;  // its first kMaxBytes
    if (!read) return;
    if (const auto clock = ParseCalibrationClock(contents.bytes)) Module1::CalibrationClock = *clock;
}

std::string CalibrationReport() {
    if (Module1::CalibrationClock == 0) return "Calibration value is 1193280";
    return "Calibration value is " + platform::NumberText(Module1::CalibrationClock);
}

}  // namespace humtone::calibration
