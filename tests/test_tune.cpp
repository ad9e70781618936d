// Tunes in the PLAY language: the parser's notes, lengths and errors, and the engine playing them on
// a virtual clock, each note on its exact deadline.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_timers.h"
#include "engine/module1.h"
#include "engine/tune.h"
#include "engine/tune_player.h"
#include "platform/ports/memory_port_device.h"
#include "platform/ports/port_io.h"
#include "platform/system/interval_timer.h"
#include "platform/system/virtual_clock.h"
#include "support/fixtures.h"
#include "support/stamping_device.h"
#include "support/tune_summary.h"

namespace humtone {
namespace {

using Module1::ParseTune;
using Module1::Seconds;

using testing::Summary;
using testing::Text;

struct TuneCase {
    const char* text;
    const char* events;  // as Summary() writes them; times in seconds
};

class Language : public ::testing::TestWithParam<TuneCase> {};

TEST_P(Language, GivesTheNotesAndTimes) {
    const auto parsed = ParseTune(GetParam().text);
    ASSERT_TRUE(parsed.tune) << Module1::DescribeTuneError(parsed.error);
    EXPECT_EQ(Summary(*parsed.tune), GetParam().events) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Tunes, Language,
    ::testing::Values(
        // A quarter note at 120 per minute is 1/2 s; MN sounds 7/8 of it.
        TuneCase{"T120 L4 O3 A", "46 0 1/2 7/16"},
        TuneCase{"a", "58 0 1/2 7/16"},  // octave 4, length 4, tempo 120 by default
        TuneCase{"O3 CDEFGAB",
                 "37 0 1/2 7/16; 39 1/2 1/2 7/16; 41 1 1/2 7/16; 42 3/2 1/2 7/16; "
                 "44 2 1/2 7/16; 46 5/2 1/2 7/16; 48 3 1/2 7/16"},
        TuneCase{"o3 c# c+ d-", "38 0 1/2 7/16; 38 1/2 1/2 7/16; 38 1 1/2 7/16"},
        // Flats and sharps across the octave's edges are the neighbouring octave's notes.
        TuneCase{"O3 C- O2 B# O2 B+", "36 0 1/2 7/16; 37 1/2 1/2 7/16; 37 1 1/2 7/16"},
        TuneCase{"O0 C O6 B", "1 0 1/2 7/16; 84 1/2 1/2 7/16"},
        TuneCase{"O6 > C O0 < C", "73 0 1/2 7/16; 1 1/2 1/2 7/16"},  // < and > stay within 0..6
        TuneCase{"O3 > C < < C", "49 0 1/2 7/16; 25 1/2 1/2 7/16"},
        TuneCase{"N37 N46 N84 N1", "37 0 1/2 7/16; 46 1/2 1/2 7/16; 84 1 1/2 7/16; 1 3/2 1/2 7/16"},
        TuneCase{"N0", "0 0 1/2 0"},
        // A length after a letter is for that note alone; L stays.
        TuneCase{"A16 A L8 A", "58 0 1/8 7/64; 58 1/8 1/2 7/16; 58 5/8 1/4 7/32"},
        TuneCase{"A. A.. A16.", "58 0 3/4 21/32; 58 3/4 9/8 63/64; 58 15/8 3/16 21/128"},
        TuneCase{"N46.", "46 0 3/4 21/32"}, TuneCase{"P4 R2. P64", "0 0 1/2 0; 0 1/2 3/2 0; 0 2 1/32 0"},
        TuneCase{"T60 A T255 L1 A T32 L64 A", "58 0 1 7/8; 58 1 16/17 14/17; 58 33/17 15/128 105/1024"},
        TuneCase{"ML A MS A MN A MF A MB A ML P4",
                 "58 0 1/2 1/2; 58 1/2 1/2 3/8; 58 1 1/2 7/16; 58 3/2 1/2 7/16; 58 2 1/2 7/16; 0 5/2 1/2 0"},
        // Blanks and line breaks go anywhere, numbers included.
        TuneCase{" t 1 2 0\n l\t4\r\n o 3 a ", "46 0 1/2 7/16"}, TuneCase{"", ""}, TuneCase{" \n ", ""}));

struct ErrorCase {
    std::string text;
    std::size_t line;
    std::size_t column;
    const char* expected;  // a part of what the error says was expected
};

class LanguageError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LanguageError, NamesTheColumnAndWhatWasExpected) {
    const auto parsed = ParseTune(GetParam().text);
    ASSERT_FALSE(parsed.tune) << GetParam().text;
    EXPECT_EQ(parsed.error.line, GetParam().line) << GetParam().text;
    EXPECT_EQ(parsed.error.column, GetParam().column) << GetParam().text;
    EXPECT_NE(parsed.error.expected.find(GetParam().expected), std::string::npos)
        << GetParam().text << ": " << parsed.error.expected;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, LanguageError,
    ::testing::Values(
        ErrorCase{"X", 1, 1, "X (play a string variable)"},
        ErrorCase{"A X$", 1, 3, "X (play a string variable)"}, ErrorCase{"AH", 1, 2, "a note (A to G"},
        ErrorCase{"A;", 1, 2, "a command"}, ErrorCase{"A#+", 1, 3, "a note (A to G"},
        ErrorCase{"O7", 1, 2, "an octave from 0 to 6 after O"},
        ErrorCase{"O", 1, 2, "an octave from 0 to 6 after O"},
        ErrorCase{"O -1", 1, 3, "an octave from 0 to 6 after O"},
        ErrorCase{"L0", 1, 2, "a length from 1 to 64 after L"},
        ErrorCase{"L65", 1, 2, "a length from 1 to 64 after L"}, ErrorCase{"L4.", 1, 3, "a note (A to G"},
        ErrorCase{"T31", 1, 2, "a tempo from 32 to 255"}, ErrorCase{"T256", 1, 2, "a tempo from 32 to 255"},
        ErrorCase{"T99999999999999999999", 1, 2, "a tempo from 32 to 255"},
        ErrorCase{"A65", 1, 2, "a length from 1 to 64 after the note"},
        ErrorCase{"A0", 1, 2, "a length from 1 to 64 after the note"},
        ErrorCase{"N85", 1, 2, "a note from 0 to 84 after N"}, ErrorCase{"N", 1, 2, "a note from 0"},
        ErrorCase{"P", 1, 2, "a length from 1 to 64 after P"},
        ErrorCase{"R0", 1, 2, "a length from 1 to 64 after R"},
        ErrorCase{"O0 C-", 1, 4, "a note from the C of octave 0 to the B of octave 6"},
        ErrorCase{"O6 B#", 1, 4, "a note from the C of octave 0 to the B of octave 6"},
        ErrorCase{"MX", 1, 2, "N, L, S, F or B after M"}, ErrorCase{"A M", 1, 4, "N, L, S, F or B after M"},
        ErrorCase{"CDE\n  fg\n\t q", 3, 3, "a note (A to G"},
        // BASIC's number from a variable, "=name;", is named wherever a number may stand, as X is.
        ErrorCase{"O=I;", 1, 2, "an octave from 0 to 6 after O; =name; (a number from a variable)"},
        ErrorCase{"t = tempo;", 1, 3, "a tempo from 32 to 255 after T; =name;"},
        ErrorCase{"L=A;", 1, 2, "a length from 1 to 64 after L; =name;"},
        ErrorCase{"N=X;", 1, 2, "a note from 0 to 84 after N; =name;"},
        ErrorCase{"P=X;", 1, 2, "a length from 1 to 64 after P; =name;"},
        ErrorCase{"C#=X;", 1, 3, "a length from 1 to 64 after the note; =name;"},
        ErrorCase{"C =X;", 1, 3, "a length from 1 to 64 after the note; =name;"},
        ErrorCase{"=X;", 1, 1, "a note or a command; =name; (a number from a variable)"},
        ErrorCase{"A" + std::string(45, '.'), 1, 41, "fewer dots"}));

// Each tempo in turn makes the common denominator of the start times grow past 64 bits; the tune is
// refused where that happens rather than timed inexactly.
TEST(LanguageLimits, ATuneWhoseTimesNoLongerCountExactlyIsRefusedAtThatNote) {
    std::string text;
    for (int tempo = 32; tempo <= 255; ++tempo) text += "T" + std::to_string(tempo) + "A";
    const auto parsed = ParseTune(text);
    ASSERT_FALSE(parsed.tune);
    EXPECT_EQ(text.at(parsed.error.column - 1), 'A');
    EXPECT_NE(parsed.error.expected.find("too many changes of tempo"), std::string::npos);
}

TEST(NotePitch, EqualTemperamentFromTheAOfOctave3) {
    EXPECT_DOUBLE_EQ(Module1::NoteFrequencyHz(46), 440.0);
    EXPECT_DOUBLE_EQ(Module1::NoteFrequencyHz(58), 880.0);
    EXPECT_DOUBLE_EQ(Module1::NoteFrequencyHz(34), 220.0);
    EXPECT_NEAR(Module1::NoteFrequencyHz(37), 261.6256, 1e-4);  // middle C
    EXPECT_EQ(Module1::NoteName(37), "C3");
    EXPECT_EQ(Module1::NoteName(46), "A3");
    EXPECT_EQ(Module1::NoteName(1), "C0");
    EXPECT_EQ(Module1::NoteName(84), "B6");
    EXPECT_EQ(Module1::NoteName(71), "A#5");
}

// An error names where the user wrote it: the argument (and its line, for an argument of several),
// or the line of a file; a single argument of one line needs its column only.
TEST(TuneErrorPlace, NamesTheArgumentOrTheLineAndTheColumn) {
    struct Case {
        std::vector<std::string> arguments;  // empty: a file's text, "CDE\nFGQ"
        const char* said;
    };
    const Case cases[] = {
        {{"CDQ"}, "column 3: expected a note"},
        {{"CD\nEQ"}, "line 2, column 2: expected a note"},
        {{"C", "", "Q"}, "argument 3, column 1: expected a note"},
        {{"", "Q"}, "argument 2, column 1: expected a note"},
        {{"C", "D\nE Q", "F"}, "argument 2, line 2, column 3: expected a note"},
        {{"C\n\n", "D", "EQ"}, "argument 3, column 2: expected a note"},
        {{"C", "O"}, "argument 2, column 2: expected an octave"},  // the error just past the end
        {{"A\n", "O"}, "argument 2, column 2: expected an octave"},
        {{}, "line 2, column 3: expected a note"},
    };
    for (const Case& c : cases) {
        const Module1::TuneParts parts = Module1::JoinTuneParts(c.arguments);
        const std::string text = c.arguments.empty() ? "CDE\nFGQ" : parts.text;
        const auto parsed = ParseTune(text);
        ASSERT_FALSE(parsed.tune) << text;
        const std::string said = c.arguments.empty() ? Module1::DescribeTuneError(parsed.error)
                                                     : Module1::DescribeTuneError(parsed.error, parts);
        EXPECT_EQ(said.substr(0, std::string_view(c.said).size()), c.said) << text;
    }
}

// ---- Playing ----

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

using testing::StampedWrite;

class TuneOnVirtualClock : public testing::EngineOnVirtualClockFixture {
  protected:
    Module1::Tune parse(const std::string& text) {
        auto parsed = ParseTune(text);
        EXPECT_TRUE(parsed.tune) << Module1::DescribeTuneError(parsed.error);
        return parsed.tune.value_or(Module1::Tune{});
    }
    // The time of each count written (the control word starts it).
    std::vector<std::int64_t> countWrites() const {
        std::vector<std::int64_t> at;
        for (const StampedWrite& w : log_) {
            if (w.port == 0x43) at.push_back(w.at_ns);
        }
        return at;
    }
};

TEST_F(TuneOnVirtualClock, TheAOfOctave3WritesCount2712AndSoundsForItsArticulation) {
    std::vector<int> counts;
    Module1::PlayTune(parse("T120 L4 O3 A ML A"),
                      [&](const Module1::TuneEvent&, std::int16_t divisor) { counts.push_back(divisor); });
    EXPECT_EQ(counts, (std::vector<int>{2712, 2712}));
    // MN: open at 0 for 437.5 ms; ML: open at 500 ms for the whole 500 ms.
    EXPECT_EQ(gateEdges(),
              (std::vector<std::pair<std::int64_t, bool>>{
                  {0, true}, {437'500'000, false}, {500'000'000, true}, {1'000'000'000, false}}));
    EXPECT_FALSE(timers_->Timer1.isEnabled());
}

TEST_F(TuneOnVirtualClock, LegatoNotesKeepTheGateOpenUntilARest) {
    Module1::PlayTune(parse("ML T120 C D P8 E"));
    EXPECT_EQ(countWrites(), (std::vector<std::int64_t>{0, kNsPerSecond / 2, kNsPerSecond * 5 / 4}));
    EXPECT_EQ(
        gateEdges(),
        (std::vector<std::pair<std::int64_t, bool>>{
            {0, true}, {kNsPerSecond, false}, {kNsPerSecond * 5 / 4, true}, {kNsPerSecond * 7 / 4, false}}));
}

// A long tune of lengths that are no whole number of milliseconds (triplet-like tempo 90, dotted
// sixteenths): every onset is at the exact sum of the lengths before it, to the nanosecond, where a
// chain of millisecond timers would drift by the rounding of each note.
TEST_F(TuneOnVirtualClock, EveryOnsetOfALongTuneIsAtItsExactTime) {
    std::string text = "T90 MS";
    for (int bar = 0; bar < 200; ++bar) text += "L16 C. E. G32 > C8. < P24 L12 A B- N40 ";
    const Module1::Tune tune = parse(text);
    ASSERT_EQ(tune.events.size(), 1600U);
    Module1::PlayTune(tune);
    std::vector<std::int64_t> expected;
    for (const Module1::TuneEvent& e : tune.events) {
        if (!e.isRest()) expected.push_back(e.start.ns());
    }
    EXPECT_EQ(countWrites(), expected);
    // The last note's end is the tune's exact length: 200 bars of 67/36 s.
    EXPECT_EQ(tune.total, (Seconds{3350, 9}));
    EXPECT_EQ(clock_.nowNs(), tune.total.ns());
}

TEST_F(TuneOnVirtualClock, TheLowestNotesAreRefusedBeforeAnythingPlays) {
    const Module1::Tune tune = parse("O3 A O0 C# D");
    const auto unplayable = Module1::FirstUnplayableNote(tune);
    ASSERT_TRUE(unplayable);
    EXPECT_EQ(unplayable->column, 9U);
    EXPECT_NE(unplayable->expected.find("C#0"), std::string::npos) << unplayable->expected;
    EXPECT_FALSE(Module1::FirstUnplayableNote(parse("O0 D# O6 B")));
    EXPECT_TRUE(log_.empty());
}

// Each note's count is worked out once, by the plan, and the player writes the count it carries.
TEST_F(TuneOnVirtualClock, ThePlanCountsEachNoteOnceAndThePlayerWritesTheCountsItCarries) {
    const Module1::PlannedTune planned = Module1::PlanTune(parse("T120 L4 O3 A P4 O0 C# O3 A"));
    ASSERT_EQ(planned.divisors.size(), 4U);
    EXPECT_EQ(planned.divisors, (std::vector<std::int16_t>{2712, 0, 0, 2712}));  // a rest, a note too low
    ASSERT_TRUE(planned.unplayable);
    const auto checked = Module1::FirstUnplayableNote(planned.tune);
    ASSERT_TRUE(checked);
    EXPECT_EQ(planned.unplayable->column, checked->column);
    EXPECT_EQ(planned.unplayable->expected, checked->expected);
    EXPECT_TRUE(log_.empty());

    // A count the plan carries is what reaches the chip, not one worked out again.
    Module1::PlannedTune carried = Module1::PlanTune(parse("T120 L4 A"));
    ASSERT_EQ(carried.divisors.size(), 1U);
    carried.divisors[0] = 0x1234;
    std::vector<int> told;
    Module1::PlayTune(carried,
                      [&](const Module1::TuneEvent&, std::int16_t divisor) { told.push_back(divisor); });
    EXPECT_EQ(told, (std::vector<int>{0x1234}));
    std::vector<int> counter2;
    for (const StampedWrite& w : log_) {
        if (w.port == 0x42) counter2.push_back(w.value);
    }
    EXPECT_EQ(counter2, (std::vector<int>{0x34, 0x12}));
}

// The real clock in the event loop the tests wait in (the toolkit's, as in the window).
platform::TimerClock RealClock() {
    return platform::TimerClock::Real(platform::EventLoop::Current());
}

// The real timerfd: a deadline tick comes once, not before its time, and not again.
TEST(IntervalTimerDeadline, TicksOnceAtTheDeadlineOnTheRealClock) {
    int ticks = 0;
    std::int64_t ticked_at = 0;
    platform::IntervalTimer timer(0, RealClock(), [&] {
        ++ticks;
        ticked_at = timer.nowNs();
    });
    const std::int64_t deadline = timer.nowNs() + 30'000'000;
    timer.startAt(deadline);
    ASSERT_TRUE(testing::WaitUntil([&] { return ticks > 0; }));
    EXPECT_GE(ticked_at, deadline);
    EXPECT_FALSE(timer.isCounting());
    const std::int64_t later = timer.nowNs() + 60'000'000;
    testing::WaitUntil([&] { return timer.nowNs() >= later; }, std::chrono::seconds(2));
    EXPECT_EQ(ticks, 1);
}

// A note that starts late (the program was stopped) finds its deadline past: it must tick at once,
// not be lost, or the tune would wait forever.
TEST(IntervalTimerDeadline, ADeadlineAlreadyPastTicksAtOnce) {
    int ticks = 0;
    platform::IntervalTimer timer(0, RealClock(), [&] { ++ticks; });
    timer.startAt(timer.nowNs() - 5'000'000);
    EXPECT_TRUE(testing::WaitUntil([&] { return ticks > 0; }, std::chrono::seconds(5)));
    EXPECT_EQ(ticks, 1);
}

// The timerfds this process holds, by descriptor number.
std::set<int> OpenTimerfds() {
    std::set<int> fds;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        if (std::filesystem::read_symlink(entry.path(), error).string() == "anon_inode:[timerfd]") {
            fds.insert(std::stoi(entry.path().filename().string()));
        }
    }
    return fds;
}

// True when the kernel has the timerfd disarmed: no expiry to come.
bool TimerfdDisarmed(int fd) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("it_value:", 0) == 0) return line.find("(0, 0)") != std::string::npos;
    }
    return false;
}

// Stopping a running timer leaves its timerfd armed for the next start (a sweep's steps); the
// expiry that still comes must tick nobody and end the wake-ups, or a stopped timer would wake the
// program every interval for ever.
TEST(IntervalTimerStop, AStoppedTimerTicksNoMoreAndStopsWaking) {
    const std::set<int> before = OpenTimerfds();
    int ticks = 0;
    platform::IntervalTimer timer(1, RealClock(), [&] { ++ticks; });
    std::set<int> ours = OpenTimerfds();
    for (int fd : before) ours.erase(fd);
    ASSERT_EQ(ours.size(), 1U);
    const int fd = *ours.begin();
    timer.setEnabled(true);
    ASSERT_TRUE(testing::WaitUntil([&] { return ticks > 0; }));
    timer.setEnabled(false);
    const int stopped_at = ticks;
    EXPECT_TRUE(testing::WaitUntil([&] { return TimerfdDisarmed(fd); }, std::chrono::seconds(5)));
    const std::int64_t later = timer.nowNs() + 30'000'000;
    testing::WaitUntil([&] { return timer.nowNs() >= later; }, std::chrono::seconds(2));
    EXPECT_EQ(ticks, stopped_at);
    EXPECT_TRUE(TimerfdDisarmed(fd));

    // Started again, it counts afresh and ticks as before.
    timer.setEnabled(true);
    EXPECT_FALSE(TimerfdDisarmed(fd));
    EXPECT_TRUE(testing::WaitUntil([&] { return ticks > stopped_at; }));
    timer.setEnabled(false);
}

}  // namespace
}  // namespace humtone
