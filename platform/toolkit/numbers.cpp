/*
 * Turns text into numbers and numbers into text. Parsing scans for the longest leading number and
 * hands just that part to strtod; the integer conversions share one template that rounds first and
 * then checks the range, giving nullopt for what does not fit.
 */
#include "platform/toolkit/numbers.h"

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace humtone::platform {

double ParseLeadingNumber(std::string_view text) {
    std::size_t i = 0;
    // Reads past the end give a zero character, which matches no test below, so the scans stop
    // there without bounds checks.
    const auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };

    while (is_blank(at(i))) ++i;
    const std::size_t start = i;
    if (at(i) == '+' || at(i) == '-') ++i;

    bool any_digit = false;
    bool seen_period = false;
    for (;; ++i) {
        const char c = at(i);
        if (is_digit(c)) {
            any_digit = true;
        } else if (c == '.' && !seen_period) {
            seen_period = true;
        } else {
            break;
        }
    }
    // Covers empty text, a lone sign and a lone period.
    if (!any_digit) return 0.0;
    std::size_t end = i;

    // An exponent counts only when at least one digit follows the letter and its sign.
    if (at(i) == 'e' || at(i) == 'E') {
        // Scans ahead with j, leaving end before the letter unless a digit turns up: "12e+" gives
        // 12, "12e+2" gives 1200.
        std::size_t j = i + 1;
        if (at(j) == '+' || at(j) == '-') ++j;
        if (is_digit(at(j))) {
            while (is_digit(at(j))) ++j;
            end = j;
        }
    }

    // strtod reads exactly this grammar; a copy gives it the terminator it needs.
    const std::string number(text.substr(start, end - start));
    return std::strtod(number.c_str(), nullptr);
}

namespace {

template <typename Int>
std::optional<Int> RoundHalfEven(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    // nearbyint follows the rounding mode, which is round-to-nearest-even unless someone changed it.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(saved);
    // Tested after rounding: for 16 bits, 32767.4 becomes 32767 and fits, while 32767.5 becomes
    // 32768 and gives nullopt.
    if (rounded < static_cast<double>(std::numeric_limits<Int>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<Int>::max())) {
        return std::nullopt;
    }
    return static_cast<Int>(rounded);
}

}  // namespace

std::optional<std::int16_t> ToInt16(double value) {
    return RoundHalfEven<std::int16_t>(value);
}
std::optional<std::int32_t> ToInt32(double value) {
    return RoundHalfEven<std::int32_t>(value);
}

std::string NumberText(std::int64_t value) {
    // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
    // room.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    std::string text(digits, end);
    // A blank stands where the minus sign would: 5 gives " 5", -5 gives "-5".
    if (value >= 0) text.insert(text.begin(), ' ');
    return text;
}

}  // namespace humtone::platform
