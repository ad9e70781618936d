#include "platform/system/numbers.h"

#include <algorithm>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <limits>

namespace humtone::platform {
namespace {

// The power of ten of a number text's leading digit ("123" is 2, "0.01" is -2, "5e3" is 3), for
// telling overflow from underflow. Exponents that large saturate; they only need their sign.
long long DecimalOrder(std::string_view number) {
    if (!number.empty() && number.front() == '-') number.remove_prefix(1);
    const std::size_t exponent_at = number.find_first_of("eE");
    const std::string_view digits = number.substr(0, exponent_at);
    long long order = 0;
    bool found = false;
    long long position = static_cast<long long>(digits.find('.'));
    if (digits.find('.') == std::string_view::npos) position = static_cast<long long>(digits.size());
    for (std::size_t i = 0; i < digits.size() && !found; ++i) {
        if (digits[i] >= '1' && digits[i] <= '9') {
            found = true;
            order = static_cast<long long>(i) < position ? position - static_cast<long long>(i) - 1
                                                         : position - static_cast<long long>(i);
        }
    }
    if (exponent_at == std::string_view::npos) return order;
    std::string_view exponent = number.substr(exponent_at + 1);
    const bool negative = !exponent.empty() && exponent.front() == '-';
    if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+')) exponent.remove_prefix(1);
    constexpr long long kSaturated = 1'000'000'000;
    long long value = 0;
    for (char c : exponent) value = std::min(kSaturated, value * 10 + (c - '0'));
    return order + (negative ? -value : value);
}

}  // namespace

double ParseLeadingNumber(std::string_view text) {
    std::size_t i = 0;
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
    if (!any_digit) return 0.0;
    std::size_t end = i;

    // An exponent counts only when at least one digit follows the letter and its sign.
    if (at(i) == 'e' || at(i) == 'E') {
        std::size_t j = i + 1;
        if (at(j) == '+' || at(j) == '-') ++j;
        if (is_digit(at(j))) {
            while (is_digit(at(j))) ++j;
            end = j;
        }
    }

    // from_chars reads this grammar without a plus sign, and never looks at the locale: "40.3" is
    // 40.3 whatever decimal point the user's locale has.
    const std::size_t mantissa = text[start] == '+' ? start + 1 : start;
    const char* first = text.data() + mantissa;
    const char* last = text.data() + end;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Beyond double's range: an order of magnitude above zero overflows, one below underflows.
        const double infinity = std::numeric_limits<double>::infinity();
        const bool negative = *first == '-';
        const double magnitude = DecimalOrder(std::string_view(first, end - mantissa)) > 0 ? infinity : 0.0;
        return negative ? -magnitude : magnitude;
    }
    return value;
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
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    std::string text(digits, end);
    if (value >= 0) text.insert(text.begin(), ' ');
    return text;
}

}  // namespace humtone::platform
