/*
 * These tests pin down the number handling of the platform layer: reading a double from the front
 * of a text, rounding doubles to 16 and 32 bits, printing integers, and turning twips into pixels.
 * Most run a table of inputs and expected results through one function and name the failing input
 * in the message. The locale test also changes process-wide state, which it puts back before it
 * ends.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/system/numbers.h"
#include "platform/toolkit/twips.h"

namespace humtone::platform {
namespace {

struct ParseCase {
    const char* text;
    double expected;
};

TEST(ParseLeadingNumber, ReadsAsFarAsANumberGoes) {
    // The longest prefix that forms a number counts, and no number at all gives 0. An exponent
    // without digits is dropped whole, so "3e+" gives 3, and a second exponent ends the parse, so
    // "1e2e3" gives 100.
    const ParseCase cases[] = {
        {"3e4", 30000},
        {"12abc", 12},
        {"", 0},
        {"   42", 42},
        {"\t7", 7},
        {"-5", -5},
        {"+5", 5},
        {"1.5", 1.5},
        {".5", 0.5},
        {"1.2.3", 1.2},
        {"2E3", 2000},
        {"2e+3", 2000},
        {"25e-1", 2.5},
        {"3e", 3},
        {"3e+", 3},
        {"3ex", 3},
        {"abc", 0},
        {"-", 0},
        {".", 0},
        {"- 5", 0},
        {"1 000", 1},
        {"36.9", 36.9},
        {"0x10", 0},
        {"1000Hz", 1000},
        {"\xc3\xa9"
         "5",
         0},
        {"00037", 37},
        {"1e2e3", 100},
        {"-.25", -0.25},
        {"5.", 5},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ParseLeadingNumber(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ParseLeadingNumber, BeyondDoubleOverflowsToInfinityOrUnderflowsToZero) {
    const double inf = std::numeric_limits<double>::infinity();
    const ParseCase cases[] = {
        {"1e999", inf},
        {"-1e999", -inf},
        {"+1e999", inf},
        {"1e-999", 0.0},
        {"-1e-999", 0.0},
        {"0.0001e310", 1e306},             // in range once the mantissa's order is counted
        {"1000e-310", 1e-307},             // likewise, from below
        {"0.00001e-320", 0.0},             // the mantissa's order pushes it under
        {"12345e99999999999999999", inf},  // an exponent beyond any integer type
        {"0e99999", 0.0},
        {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
    };
    // Compared exactly: the tolerance of EXPECT_DOUBLE_EQ would accept 0 for denorm_min, its
    // direct neighbour.
    for (const auto& c : cases) EXPECT_EQ(ParseLeadingNumber(c.text), c.expected) << '"' << c.text << '"';
    // -0.0 equals 0.0 in the table's comparison, so the kept sign needs its own check.
    EXPECT_TRUE(std::signbit(ParseLeadingNumber("-1e-999")));
}

// The parse never reads the user's locale. The QApplication of the test run has set it from the
// environment, which the second run of this test makes a comma-decimal one; here it is also set
// explicitly when the system has it.
TEST(ParseLeadingNumber, ReadsAPeriodUnderEveryLocale) {
    if (const char* wanted = std::getenv("LC_ALL"); wanted != nullptr && *wanted != '\0') {
        // With a null locale, setlocale only queries. A mismatch stops the test here, before any
        // locale is changed.
        ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), wanted)
            << "the locale " << wanted << " is not installed here (scripts/deps.sh test generates it)";
    }
    // Copied, because later setlocale calls may overwrite the string the returned pointer refers
    // to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {saved.c_str(), "de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
        // A locale that is not installed is skipped, leaving the previous one in force.
        if (std::setlocale(LC_ALL, locale) == nullptr) continue;
        const ParseCase cases[] = {
            {"40.3", 40.3}, {"32000.4", 32000.4}, {"1.1", 1.1}, {"1,5", 1}, {"-.25e2", -25},
        };
        for (const auto& c : cases)
            EXPECT_EQ(ParseLeadingNumber(c.text), c.expected) << '"' << c.text << "\" under " << locale;
    }
    std::setlocale(LC_ALL, saved.c_str());
}

// An empty optional means the rounded value does not fit that width.
struct RoundCase {
    double value;
    std::optional<std::int32_t> expected16;
    std::optional<std::int32_t> expected32;
};

TEST(IntegerConversion, NearestWithHalvesToEvenAndNoWrap) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The range is judged after rounding: 32767.4 becomes 32767 and fits 16 bits, while
    // 2147483647.5 becomes 2147483648, one past the 32-bit maximum.
    const RoundCase cases[] = {
        {621.5, 622, 622},
        {100.5, 100, 100},
        {101.5, 102, 102},
        {9322.5, 9322, 9322},
        {-2.5, -2, -2},
        {-3.5, -4, -4},
        {1193.28, 1193, 1193},
        {32767.4, 32767, 32767},
        {32767.5, std::nullopt, 32768},  // rounds to 32768: beyond 16 bits
        {-32768.5, -32768, -32768},      // rounds to the even -32768, which fits
        {-32769, std::nullopt, -32769},
        {33146.67, std::nullopt, 33147},
        {2147483647.4, std::nullopt, 2147483647},
        {2147483647.5, std::nullopt, std::nullopt},
        {-2147483648.0, std::nullopt, std::numeric_limits<std::int32_t>::min()},
        {-2147483649.0, std::nullopt, std::nullopt},
        {nan, std::nullopt, std::nullopt},
        {inf, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto v16 = ToInt16(c.value);
        const auto v32 = ToInt32(c.value);
        // Widened to 32 bits so that both optionals have the same type.
        EXPECT_EQ(v16 ? std::optional<std::int32_t>(*v16) : std::nullopt, c.expected16) << c.value;
        EXPECT_EQ(v32, c.expected32) << c.value;
    }
}

TEST(NumberText, HasASignPosition) {
    EXPECT_EQ(NumberText(1193182), " 1193182");
    EXPECT_EQ(NumberText(-1193280), "-1193280");
    EXPECT_EQ(NumberText(0), " 0");
    EXPECT_EQ(NumberText(37), " 37");
    // The minimum has no positive counterpart in 32 bits, so its digits cannot come from simply
    // negating it.
    EXPECT_EQ(NumberText(std::numeric_limits<std::int32_t>::min()), "-2147483648");
}

TEST(Twips, FifteenPerPixelRounded) {
    static_assert(TwipsToPixels(8910) == 594);
    static_assert(TwipsToPixels(4170) == 278);
    static_assert(TwipsToPixels(855) == 57);
    // 7 / 15 is 0.47 and 8 / 15 is 0.53, so the step from 0 to 1 lies between them; whole twips
    // never land on an exact half.
    static_assert(TwipsToPixels(7) == 0 && TwipsToPixels(8) == 1);
    static_assert(TwipsToPixels(-15) == -1);
    EXPECT_EQ(TwipsToPixels(3255), 217);
}

}  // namespace
}  // namespace humtone::platform
