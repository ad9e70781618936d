#pragma once
// The number conversions that every command uses, with the toolkit's exact rules:
// the leading-number parse of a text box, rounding to 16/32-bit integers (half to even, no wrap),
// and number text with a sign position.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace humtone::platform {

// Skips leading blanks, then reads an optional sign, digits with at most one period, and an
// optional exponent (E or e, optional sign, digits), as far as they form a number. The first
// other character ends it; text without a number gives 0. "3e4" -> 30000, "12abc" -> 12, "" -> 0.
double ParseLeadingNumber(std::string_view text);

// Nearest integer, an exact half to the even neighbour; out of range (or NaN) is no value.
std::optional<std::int16_t> ToInt16(double value);
std::optional<std::int32_t> ToInt32(double value);

// Decimal text with a sign position: " 1193182" for zero or more, "-1193280" below zero.
std::string NumberText(std::int64_t value);

}  // namespace humtone::platform
