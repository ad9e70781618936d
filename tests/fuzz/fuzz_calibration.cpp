// The calibration file reader: any bytes as the contents of calibrate.ini.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calibration/calibration.h"
#include "engine/module1.h"
#include "platform/system/numbers.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using humtone::calibration::ParseCalibrationClock;

// The text split at its line breaks (CR LF, or a CR or LF alone) and joined again with `newline`.
std::string WithLineEnds(std::string_view text, std::string_view newline) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += newline;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Line breaks: CR LF counts once, a CR or LF alone once each.
int LineBreaks(std::string_view text) {
    int breaks = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        if (text[i] == '\r' || text[i] == '\n') ++breaks;
    }
    return breaks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string contents(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> clock = ParseCalibrationClock(contents);

    // Line 7 needs six breaks before it.
    if (LineBreaks(contents) < 6) FUZZ_CHECK(!clock);

    // The three line-end conventions read alike.
    for (const std::string_view newline : {"\n", "\r", "\r\n"}) {
        FUZZ_CHECK(ParseCalibrationClock(WithLineEnds(contents, newline)) == clock);
    }

    if (clock) {
        // Whatever follows line 7 is never read.
        FUZZ_CHECK(ParseCalibrationClock(contents + "\n" + contents) == clock);
        FUZZ_CHECK(ParseCalibrationClock(contents + "\n9,9\n") == clock);

        // The report states the clock in use: the value read, or the default for 0.
        humtone::Module1::CalibrationClock = *clock;
        const std::string report = humtone::calibration::CalibrationReport();
        constexpr std::string_view kLead = "Calibration value is ";
        FUZZ_CHECK(report.starts_with(kLead));
        const double stated =
            humtone::platform::ParseLeadingNumber(std::string_view(report).substr(kLead.size()));
        FUZZ_CHECK(stated == (*clock == 0 ? humtone::Module1::kDefaultClockHz : *clock));
        humtone::Module1::CalibrationClock = 0;
    }
    return 0;
}
