#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>

#include "engine/command_checks.h"
#include "engine/module1.h"
#include "support/fixtures.h"

namespace humtone {
namespace {

using testing::EngineFixture;
using testing::WaitUntil;
using Pair = std::pair<int, int>;
using Module1::PlayTone;
using Module1::ToneResult;

class Engine : public EngineFixture {};

struct DivisorCase {
    std::int32_t clock;
    double frequency_hz;
    int divisor;  // -1: does not fit
};

TEST_F(Engine, DivisorFromTheEffectiveClock) {
    const DivisorCase cases[] = {
        {0, 1000, 1193},      {0, 37, 32251},
        {0, 32000, 37},       {0, 128, 9322},  // 9322.5: half to even
        {0, 1920, 622},       {0, 32766, 36},
        {0, 36, -1},          {1193182, 1000, 1193},
        {1193182, 37, 32248}, {1212398, 37, -1},
        {1212397, 37, 32767}, {1638375, 50, -1},
        {-1193280, 1000, -1},  // a negative clock gives no usable count
        {1, 1000, -1},         // rounds to 0: no count either
    };
    for (const auto& c : cases) {
        Module1::CalibrationClock = c.clock;
        const auto d = Module1::ChipDivisor(c.frequency_hz);
        EXPECT_EQ(d ? *d : -1, c.divisor) << c.clock << " Hz / " << c.frequency_hz << " Hz";
    }
}

TEST_F(Engine, ToneSequenceWritesTheWorkedBytes) {
    struct Case {
        double frequency_hz;
        int low, high;
    };
    for (const Case c : {Case{128, 0x6a, 0x24}, Case{1920, 0x6e, 0x02}, Case{1000, 0xa9, 0x04}}) {
        clear();
        ASSERT_EQ(PlayTone(c.frequency_hz, 0), ToneResult::Played);
        const std::vector<Pair> expected = {{0x43, 0xb6}, {0x42, c.low}, {0x42, c.high}, {0x61, 0x03}};
        EXPECT_EQ(writes(), expected) << c.frequency_hz;
        // One read of 0x61, after the count and before the gate.
        EXPECT_EQ((*log_)[3].op, ports::PortOp::In);
        EXPECT_EQ((*log_)[3].port, 0x61);
    }
}

TEST_F(Engine, GateBitsAreSetAndClearedLeavingTheOthers) {
    ports::vbOut(0x61, 0x20);
    clear();
    ASSERT_EQ(PlayTone(1000, 0), ToneResult::Played);
    EXPECT_EQ(lastSystemControl(), 0x23);
    clear();
    Module1::SpeakerOff();
    EXPECT_EQ(*log_, (ports::PortLog{{ports::PortOp::In, 0x61, 0x23}, {ports::PortOp::Out, 0x61, 0x20}}));
    clear();
    Module1::SpeakerOff();  // silent already: the same bits are written again
    EXPECT_EQ(writes(), (std::vector<Pair>{{0x61, 0x20}}));
}

TEST_F(Engine, ADivisorThatDoesNotFitWritesNothingAndArmsNothing) {
    ASSERT_EQ(PlayTone(36, 100), ToneResult::DivisorOutOfRange);
    EXPECT_TRUE(log_->empty());
    EXPECT_FALSE(timers_->Timersound.isEnabled());
}

TEST_F(Engine, ToneTimerLengthsRoundHalfToEvenAndZeroCancels) {
    ASSERT_EQ(PlayTone(1000, 100.5), ToneResult::Played);
    EXPECT_EQ(timers_->Timersound.interval(), 100);
    ASSERT_EQ(PlayTone(1000, 101.5), ToneResult::Played);
    EXPECT_EQ(timers_->Timersound.interval(), 102);
    EXPECT_TRUE(timers_->Timersound.isCounting());
    ASSERT_EQ(PlayTone(1000, 0), ToneResult::Played);
    EXPECT_TRUE(timers_->Timersound.isEnabled());
    EXPECT_FALSE(timers_->Timersound.isCounting());  // enabled, but an interval of 0 never ticks
}

TEST_F(Engine, TimedToneEndsAtTheTickWhenToneTimed) {
    Module1::ToneTimed = true;
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(PlayTone(1000, 50), ToneResult::Played);
    ASSERT_TRUE(speakerOn());
    ASSERT_TRUE(WaitUntil([&] { return !speakerOn(); }));
    EXPECT_GE(clock.elapsed(), 45);
    EXPECT_FALSE(timers_->Timersound.isEnabled());  // the tick disables it: one tick per arming
}

TEST_F(Engine, TimedThenContinuousNeverTicks) {
    Module1::ToneTimed = true;
    ASSERT_EQ(PlayTone(1000, 30), ToneResult::Played);
    Module1::ToneTimed = false;
    ASSERT_EQ(PlayTone(500, 0), ToneResult::Played);
    // A marker tone on a timer of our own, far beyond the first tone's tick.
    bool marker = false;
    QTimer::singleShot(200, [&] { marker = true; });
    ASSERT_TRUE(WaitUntil([&] { return marker; }));
    EXPECT_TRUE(speakerOn());
    EXPECT_EQ(divisors().back(), 2387);
}

TEST_F(Engine, TimedThenTimedTicksOnceForTheSecondLength) {
    Module1::ToneTimed = true;
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(PlayTone(1000, 40), ToneResult::Played);
    ASSERT_EQ(PlayTone(2000, 150), ToneResult::Played);
    ASSERT_TRUE(WaitUntil([&] { return !speakerOn(); }));
    EXPECT_GE(clock.elapsed(), 140);  // not the first, shorter length
    bool later = false;
    QTimer::singleShot(200, [&] { later = true; });
    ASSERT_TRUE(WaitUntil([&] { return later; }));
    // Each tick of a timed tone closes the gate: one tick, one gate closed.
    const auto writes_now = writes();
    EXPECT_EQ(std::count_if(writes_now.begin(), writes_now.end(),
                            [](const Pair& w) { return w.first == 0x61 && (w.second & 3) == 0; }),
              1);
}

TEST_F(Engine, ToneTimedIsReadAtTheTickNotAtTheStart) {
    Module1::ToneTimed = true;
    ASSERT_EQ(PlayTone(1000, 30), ToneResult::Played);
    Module1::ToneTimed = false;  // as after a continuous tone of the main window
    ASSERT_TRUE(WaitUntil([&] { return !timers_->Timersound.isEnabled(); }));
    EXPECT_TRUE(speakerOn());
}

TEST_F(Engine, ReTuningKeepsTheGateOpen) {
    ASSERT_EQ(PlayTone(1000, 0), ToneResult::Played);
    clear();
    ASSERT_EQ(PlayTone(2000, 0), ToneResult::Played);
    for (const auto& [port, value] : writes()) {
        if (port == 0x61) {
            EXPECT_EQ(value & 3, 3);
        }
    }
    EXPECT_EQ(divisors(), std::vector<int>{597});
}

// The message both the window and the commands show for a frequency without a count: the number as
// the window has always written it, 15 digits with a halfway value rounded away from zero.
TEST_F(Engine, ADivisorMisfitNamesTheFrequencyAsTheWindowWritesIt) {
    Module1::CalibrationClock = -1193280;
    const std::pair<double, const char*> cases[] = {
        {37, "37"},
        {40.3, "40.3"},
        {12345.00048828125, "12345.0004882813"},  // exactly halfway: away from zero, not to the even 2
        {12345.00048828126, "12345.0004882813"},
        {1e20, "1e+20"},
        {-0.0, "0"},
    };
    for (const auto& [frequency_hz, shown] : cases) {
        EXPECT_EQ(Module1::DivisorMisfitMessage(frequency_hz),
                  std::string("The frequency ") + shown +
                      " Hz cannot be played with the calibration clock of -1193280 Hz: the timer chip has no "
                      "count for it. Check line 7 of calibrate.ini.");
    }
}

}  // namespace
}  // namespace humtone
