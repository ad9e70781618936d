// The leading-number parse of a text box, the rounding to 16/32-bit integers, and number text.
// Input: any bytes, read as the text of a box; the first 8 bytes also as a raw double and a raw
// 64-bit integer, so that NaN, infinities, huge and tiny values reach the conversions.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system/numbers.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using humtone::platform::NumberText;
using humtone::platform::ParseLeadingNumber;
using humtone::platform::ToInt16;
using humtone::platform::ToInt32;

bool SameNumber(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Round to nearest, an exact half to even, computed apart from the code under test: split into the
// whole part and the fraction (exact for doubles) and decide by the fraction alone.
template <typename Int>
std::optional<Int> ExpectedRounding(double value) {
    if (!std::isfinite(value) || std::fabs(value) > 1e15) return std::nullopt;
    const double whole = std::floor(value);
    const double fraction = value - whole;  // exact: both lie within 2^50 of each other
    double rounded = whole;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) rounded = whole + 1;
    if (rounded < std::numeric_limits<Int>::min() || rounded > std::numeric_limits<Int>::max())
        return std::nullopt;
    return static_cast<Int>(rounded);
}

void CheckConversions(double value) {
    const auto i16 = ToInt16(value);
    const auto i32 = ToInt32(value);
    FUZZ_CHECK(i16 == ExpectedRounding<std::int16_t>(value));
    FUZZ_CHECK(i32 == ExpectedRounding<std::int32_t>(value));
    if (i16) FUZZ_CHECK(i32 && *i32 == *i16);
}

void CheckNumberText(std::int64_t value) {
    const std::string text = NumberText(value);
    FUZZ_CHECK(!text.empty() && text.back() != ' ');
    FUZZ_CHECK(text.front() == (value < 0 ? '-' : ' '));
    const std::string_view digits = std::string_view(text).substr(1);
    FUZZ_CHECK(!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos);
    FUZZ_CHECK(digits.size() == 1 || digits.front() != '0');
    // Read back, the text is the number (strtod rounds correctly, as does the conversion here).
    FUZZ_CHECK(ParseLeadingNumber(text) == static_cast<double>(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const double value = ParseLeadingNumber(text);

    FUZZ_CHECK(!std::isnan(value));
    if (text.find_first_of("0123456789") == std::string::npos) FUZZ_CHECK(value == 0.0);
    // A letter never continues a number, blanks before it never change it, a sign in front of a
    // number that has none negates it, and a leading zero adds nothing.
    FUZZ_CHECK(SameNumber(ParseLeadingNumber(text + "z"), value));
    FUZZ_CHECK(SameNumber(ParseLeadingNumber(" \t " + text), value));
    const bool starts_bare =
        !text.empty() && std::string_view(" \t+-").find(text.front()) == std::string_view::npos;
    if (starts_bare) {
        FUZZ_CHECK(ParseLeadingNumber("-" + text) == -value);
        FUZZ_CHECK(ParseLeadingNumber("+" + text) == value);
    }
    if (!text.empty() && ((text.front() >= '0' && text.front() <= '9') || text.front() == '.')) {
        FUZZ_CHECK(ParseLeadingNumber("0" + text) == value);
    }

    CheckConversions(value);
    CheckConversions(value / 1000.0);
    if (size >= sizeof(double)) {
        double raw_double;
        std::memcpy(&raw_double, data, sizeof raw_double);
        CheckConversions(raw_double);
        std::int64_t raw_int;
        std::memcpy(&raw_int, data, sizeof raw_int);
        CheckNumberText(raw_int);
    }
    if (std::isfinite(value) && std::fabs(value) < 9e18) CheckNumberText(static_cast<std::int64_t>(value));
    return 0;
}
