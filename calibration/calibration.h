#pragma once
// The timer input clock from "calibrate.ini": lines 1 to 6 are free text, line 7 is the clock in
// hertz. Read once at start; every failure is silent and leaves the default clock in force.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace humtone::calibration {

inline constexpr const char* kCalibrationFileName = "calibrate.ini";
inline constexpr int kClockLine = 7;

// The clock that line 7 of `contents` gives, or nothing when the read fails (fewer than seven
// lines, or a number outside the 32-bit range). Lines end at CR, CR LF, or LF alone. Blanks before
// the value are skipped and a comma ends it; text that is no number gives 0.
std::optional<std::int32_t> ParseCalibrationClock(std::string_view contents);

// Reads `path` (by default calibrate.ini in the current directory) into Module1::CalibrationClock.
// A missing or unreadable file, or a failed read, leaves the clock as it was. Only a regular file
// is read: a FIFO, a device or a folder of that name counts as no file, and the read never waits.
void ReadCalibration(const std::string& path = kCalibrationFileName);

// The text of the calibration report for the clock in use.
std::string CalibrationReport();

}  // namespace humtone::calibration
