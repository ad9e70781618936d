// Ringtones (RTTTL): the parser's notes and exact times over the format's corners, and its errors
// with the line and column they name.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine/rtttl.h"
#include "engine/tune.h"
#include "support/tune_summary.h"

namespace humtone {
namespace {

using Module1::Seconds;

using testing::Summary;
using testing::Text;

struct RingtoneCase {
    const char* text;
    const char* events;  // as Summary() writes them; tune notes (N46 is the A of 440 Hz), times in seconds
};

void PrintTo(const RingtoneCase& c, std::ostream* os) {
    *os << c.text;
}

class Ringtone : public ::testing::TestWithParam<RingtoneCase> {};

TEST_P(Ringtone, GivesTheNotesAndTimes) {
    const auto parsed = Module1::ParseRtttl(GetParam().text);
    ASSERT_TRUE(parsed.tune) << Module1::DescribeTuneError(parsed.error);
    EXPECT_EQ(Summary(*parsed.tune), GetParam().events);
    Seconds end{0, 1};
    for (const auto& e : parsed.tune->events) end = *Module1::Add(end, e.length);
    EXPECT_EQ(parsed.tune->total, end);
}

INSTANTIATE_TEST_SUITE_P(
    Corners, Ringtone,
    ::testing::Values(
        // A quarter note at b=225 lasts 240 / 900 s; e6 is N65, f#5 N55.
        RingtoneCase{"Nokia:d=4,o=5,b=225:8e6,8d6,f#,g#",
                     "65 0 2/15 2/15; 63 2/15 2/15 2/15; 55 4/15 4/15 4/15; 57 8/15 4/15 4/15"},
        // No defaults: d=4, o=6, b=63.
        RingtoneCase{"x::a", "70 0 20/21 20/21"},
        RingtoneCase{"x:b=120 , o=4:c",
                     "37 0 1/2 1/2"},  // some given, in any order; the A of octave 4 is 440 Hz
        RingtoneCase{"x:o=4:a", "46 0 20/21 20/21"},
        RingtoneCase{"x:o=4,b=60:1c,2d,4e,8f,16g,32a",
                     "37 0 4 4; 39 4 2 2; 41 6 1 1; 42 7 1/2 1/2; 44 15/2 1/4 1/4; 46 31/4 1/8 1/8"},
        // A dot before or after the octave; a dotted rest.
        RingtoneCase{"x:o=5,b=120:c.,d.6,e6.,8p.",
                     "49 0 3/4 3/4; 63 3/4 3/4 3/4; 65 3/2 3/4 3/4; 0 9/4 3/8 0"},
        // Octaves 4 to 7; sharps, also across the octave (b#6 is c7); h is b.
        RingtoneCase{"x:b=60:c4,b7,a#4,b#6,e#5,h5",
                     "37 0 1 1; 84 1 1 1; 47 2 1 1; 73 3 1 1; 54 4 1 1; 60 5 1 1"},
        RingtoneCase{"x:d=8,b=120:p,4p,c", "0 0 1/4 0; 0 1/4 1/2 0; 61 3/4 1/4 1/4"},
        // A note struck again at once is released 1/32 s (at most 1/8 of it) early; others sound whole.
        RingtoneCase{"x:d=8,o=5,b=120:a,a,4a,b",
                     "58 0 1/4 7/32; 58 1/4 1/4 7/32; 58 1/2 1/2 1/2; 60 1 1/4 1/4"},
        RingtoneCase{"x:d=32,b=900:c,c", "61 0 1/120 7/960; 61 1/120 1/120 1/120"},
        // Blanks, line breaks and either case; a comma after the last note.
        RingtoneCase{" Tune Name : D = 8 , B=120 :\n  C , e ,\n", "61 0 1/4 1/4; 65 1/4 1/4 1/4"},
        RingtoneCase{"x:d=4:", ""}, RingtoneCase{"::", ""}));

struct ErrorCase {
    const char* text;
    std::size_t line;
    std::size_t column;
    const char* expected;  // a part of what the error says was expected
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.text;
}

class RingtoneError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RingtoneError, NamesTheColumnAndWhatWasExpected) {
    const auto parsed = Module1::ParseRtttl(GetParam().text);
    ASSERT_FALSE(parsed.tune);
    EXPECT_EQ(parsed.error.line, GetParam().line);
    EXPECT_EQ(parsed.error.column, GetParam().column);
    EXPECT_NE(parsed.error.expected.find(GetParam().expected), std::string::npos) << parsed.error.expected;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, RingtoneError,
    ::testing::Values(
        ErrorCase{"abc", 1, 4, "a colon after the ringtone's name"},
        ErrorCase{"x:q=4:c", 1, 3, "d=, o= or b= in the defaults"}, ErrorCase{"x:d4:c", 1, 4, "= after d"},
        ErrorCase{"x:d=3:c", 1, 5, "a duration of 1, 2, 4, 8, 16 or 32 after d="},
        ErrorCase{"x:d=64:c", 1, 5, "a duration of 1, 2, 4, 8, 16 or 32 after d="},
        ErrorCase{"x:o=3:c", 1, 5, "an octave from 4 to 7 after o="},
        ErrorCase{"x:o=8:c", 1, 5, "an octave from 4 to 7 after o="},
        ErrorCase{"x:b=0:c", 1, 5, "beats a minute from 1 to 900 after b="},
        ErrorCase{"x:b=901:c", 1, 5, "beats a minute from 1 to 900 after b="},
        ErrorCase{"x:b=:c", 1, 5, "beats a minute"},
        ErrorCase{"x:d=4;o=5:c", 1, 6, "a comma between the defaults, or a colon after them"},
        ErrorCase{"x:d=4,", 1, 7, "d=, o= or b="},
        ErrorCase{"x::3c", 1, 4, "a duration of 1, 2, 4, 8, 16 or 32"},
        ErrorCase{"x::64c", 1, 4, "a duration of 1, 2, 4, 8, 16 or 32"},
        ErrorCase{"x::8x", 1, 5, "a note (c, d, e, f, g, a, b, h) or p for a rest"},
        ErrorCase{"x::8", 1, 5, "a note"}, ErrorCase{"x::#c", 1, 4, "a note"},
        ErrorCase{"x::c3", 1, 5, "an octave from 4 to 7"}, ErrorCase{"x::c8", 1, 5, "an octave from 4 to 7"},
        ErrorCase{"x::c.5.", 1, 7, "one dot at most"}, ErrorCase{"x::c d", 1, 6, "a comma between notes"},
        ErrorCase{"x::c,,d", 1, 6, "a note"}, ErrorCase{"x::p#", 1, 5, "a comma between notes"},
        ErrorCase{"a:b:c:d", 1, 4, "= after b"},
        ErrorCase{"x:\nd=4:\n  c, 9", 3, 6, "a duration of 1, 2, 4, 8, 16 or 32"}));

TEST(RingtoneForm, TwoColonsMakeARingtone) {
    EXPECT_TRUE(Module1::LooksLikeRtttl("Nokia:d=4,o=5,b=225:8e6"));
    EXPECT_TRUE(Module1::LooksLikeRtttl("::"));
    EXPECT_FALSE(Module1::LooksLikeRtttl("T120 O3 CDE"));
    EXPECT_FALSE(Module1::LooksLikeRtttl("x:c"));
}

}  // namespace
}  // namespace humtone
