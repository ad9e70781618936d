#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "engine/module1.h"
#include "support/fixtures.h"
#include "ui/main/form1.h"
#include "ui/main/tone_commands.h"

namespace humtone::ui {
namespace {

using testing::MessageBoxWatcher;
using Pair = std::pair<int, int>;

const std::vector<int> kDefaultSweepDivisors = {994, 918, 852, 796, 746, 702, 663,
                                                628, 597, 568, 542, 519, 497};

class Sweep : public testing::MainWindowFixture {
  protected:
    void setFields(const char* step_ms, const char* start, const char* stop, const char* step_hz) {
        window_->Text5()->setText(QString::fromLatin1(step_ms));
        window_->Text2()->setText(QString::fromLatin1(start));
        window_->Text3()->setText(QString::fromLatin1(stop));
        window_->Text4()->setText(QString::fromLatin1(step_hz));
    }

    // Runs `action` inside the sweep's wait for its n-th step (1-based).
    void atStep(std::size_t n, std::function<void()> action) {
        auto* poll = new QTimer(window_);
        poll->setInterval(0);
        QObject::connect(poll, &QTimer::timeout, [this, poll, n, action] {
            if (divisors().size() >= n) {
                poll->stop();
                poll->deleteLater();
                action();
            }
        });
        poll->start();
    }

    MessageBoxWatcher boxes_;
};

TEST_F(Sweep, DefaultFieldsPlayThirteenStepsThenCloseTheGate) {
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(window_->button("Command25"), Qt::LeftButton);
    EXPECT_GE(clock.elapsed(), 13 * 10 - 5);
    EXPECT_EQ(divisors(), kDefaultSweepDivisors);
    const auto w = writes();
    EXPECT_EQ(w.back(), (Pair{0x61, 0x00}));
    // The gate opens at every step and is never closed between steps.
    EXPECT_EQ(std::count(w.begin(), w.end(), Pair{0x61, 0x03}), 13);
    EXPECT_EQ(std::count(w.begin(), w.end(), Pair{0x61, 0x00}), 1);
    EXPECT_FALSE(timers_->Timer1.isEnabled());
    EXPECT_TRUE(Module1::StepDone);
    EXPECT_TRUE(boxes_.seen.empty());
}

TEST_F(Sweep, TheCounterAccumulatesAndIncludesAnExactStop) {
    struct Case {
        const char* start;
        const char* stop;
        const char* step;
        std::vector<int> divisors;
    };
    const Case cases[] = {
        {"37", "40.3", "1.1", {32251, 31320, 30441}},  // 40.300000000000004 > 40.3: three steps
        {"1000", "1000", "5", {1193}},                 // start = stop: one step
        {"1200", "2450", "100", kDefaultSweepDivisors},
    };
    for (const Case& c : cases) {
        clear();
        setFields("1", c.start, c.stop, c.step);
        window_->Command25_Click();
        EXPECT_EQ(divisors(), c.divisors) << c.start << ".." << c.stop;
        EXPECT_FALSE(speakerOn());
    }
}

TEST_F(Sweep, ChecksInOrderStoreTheValuesAndMoveNoFocus) {
    struct Case {
        const char* step_ms;
        const char* start;
        const char* stop;
        const char* step_hz;
        const char* message;
    };
    const Case cases[] = {
        {"", "1200", "2400", "100", kMsgSweepStep},
        {"20001", "1200", "2400", "100", kMsgSweepStep},
        {"0", "1", "1", "0", kMsgSweepStep},  // all bad: the first in order only
        {"10", "36", "2400", "100", kMsgSweepStart},
        {"10", "1200", "32001", "100", kMsgSweepStop},
        {"10", "2400", "1200", "100", kMsgSweepOrder},
        {"10", "1200", "2400", "0.5", kMsgSweepFreqStep},
        {"10", "1200", "2400", "1001", kMsgSweepFreqStep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        boxes_.seen.clear();
        clear();
        setFields(c.step_ms, c.start, c.stop, c.step_hz);
        Module1::SweepAbort = true;
        window_->button("Command25")->setFocus();
        window_->Command25_Click();
        ASSERT_EQ(boxes_.seen.size(), 1u);
        EXPECT_EQ(boxes_.seen[0].text, QString::fromLatin1(c.message));
        EXPECT_EQ(boxes_.seen[0].icon, QMessageBox::Warning);
        EXPECT_FALSE(Module1::SweepAbort);
        EXPECT_EQ(Module1::SweepStepMs, window_->Text5()->text().toDouble());
        EXPECT_EQ(Module1::SweepStartHz, QString::fromLatin1(c.start).toDouble());
        EXPECT_TRUE(log_->empty());
        EXPECT_EQ(window_->focusWidget(), window_->button("Command25"));
    }
    // The far ends pass.
    setFields("20000", "32000", "32000", "1000");
    atStep(1, [this] { window_->Command21_Click(); });
    boxes_.seen.clear();
    clear();
    window_->Command25_Click();
    EXPECT_TRUE(boxes_.seen.empty());
    EXPECT_EQ(divisors(), std::vector<int>{37});
}

TEST_F(Sweep, StopEndsTheSweepAtOnceAndLeavesAbortSet) {
    setFields("1500", "1200", "2400", "100");
    QElapsedTimer clock;
    clock.start();
    atStep(2, [this] { QTest::mouseClick(window_->button("Command21"), Qt::LeftButton); });
    window_->Command25_Click();
    // STOP comes 1.5 s in, at the start of step 2; without it step 2 would end 3 s in.
    EXPECT_LT(clock.elapsed(), 2900);
    EXPECT_EQ(divisors(), (std::vector<int>{994, 918}));
    EXPECT_FALSE(speakerOn());
    EXPECT_TRUE(Module1::SweepAbort);
    EXPECT_FALSE(timers_->Timer1.isEnabled());
    // The next press clears the flag and sweeps normally.
    clear();
    setFields("1", "1200", "1300", "100");
    window_->Command25_Click();
    EXPECT_EQ(divisors(), (std::vector<int>{994, 918}));
}

TEST_F(Sweep, ANestedSweepRunsToItsEndThenTheOuterGoesOnWithTheNewDuration) {
    setFields("50", "1200", "1400", "100");
    atStep(1, [this] {
        setFields("3", "1000", "1010", "10");
        window_->Command25_Click();  // runs whole, inside the outer sweep's wait
    });
    window_->Command25_Click();
    EXPECT_EQ(divisors(), (std::vector<int>{994, 1193, 1181, 918, 852}));
    EXPECT_EQ(Module1::SweepStepMs, 3);  // the outer went on with the inner's duration
    EXPECT_FALSE(speakerOn());
}

TEST_F(Sweep, StopDuringNestedSweepsEndsEveryLevel) {
    setFields("5000", "1200", "1400", "100");
    atStep(1, [this] {
        setFields("5000", "1000", "1010", "10");
        atStep(2, [this] { window_->Command21_Click(); });
        window_->Command25_Click();
    });
    window_->Command25_Click();
    EXPECT_EQ(divisors(), (std::vector<int>{994, 1193}));
    EXPECT_FALSE(speakerOn());
}

// A key held on Play Sweep: press after press comes through the event queue, as from the keyboard,
// while the sweeps wait on their first step. They nest up to the limit; a press beyond it reads
// no field, writes no port and shows no message, and the sweeps below go on.
TEST_F(Sweep, AHeldKeyNestsSweepsUpToTheLimitAndNoFurther) {
    using Module1::kMaxSweepDepth;
    using Module1::RunningSweeps;
    setFields("20000", "1200", "1400", "100");  // no level gets past its first step
    QPushButton* play = window_->button("Command25");
    play->setFocus();
    constexpr int kPresses = 4 * kMaxSweepDepth;
    int presses = 0;
    int deepest = 0;
    // The stack pointer in the pump of each depth, to measure what one level holds.
    std::vector<std::uintptr_t> frame_at(kMaxSweepDepth + 1, 0);
    QTimer presser;
    presser.setInterval(0);
    QObject::connect(&presser, &QTimer::timeout, [&] {
        const int depth = RunningSweeps();
        deepest = std::max(deepest, depth);
        if (depth <= kMaxSweepDepth && frame_at[depth] == 0) {
            frame_at[depth] = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
            // From here on a press that did anything would take this step length.
            if (depth == kMaxSweepDepth) window_->Text5()->setText(QStringLiteral("7"));
        }
        if (presses == kPresses) {
            presser.stop();
            QTest::keyClick(window_->windowHandle(), Qt::Key_S,
                            Qt::AltModifier);  // STOP SOUND ends every level
            return;
        }
        ++presses;
        QCoreApplication::postEvent(play,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " "));
        QCoreApplication::postEvent(play,
                                    new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " "));
    });
    presser.start();
    ASSERT_TRUE(
        testing::WaitUntil([&] { return presses == kPresses && !presser.isActive() && RunningSweeps() == 0; },
                           std::chrono::seconds(60)));
    EXPECT_EQ(deepest, kMaxSweepDepth);
    // One first step per level and nothing from the presses beyond.
    EXPECT_EQ(divisors(), std::vector<int>(kMaxSweepDepth, 994));
    EXPECT_EQ(Module1::SweepStepMs, 20000);
    EXPECT_TRUE(boxes_.seen.empty());
    EXPECT_FALSE(speakerOn());

    // Every level holds the same stack: the dispatch of one key event up to a sweep's wait.
    std::uintptr_t per_level = 0;
    for (int depth = 1; depth < kMaxSweepDepth; ++depth) {
        ASSERT_GT(frame_at[depth], frame_at[depth + 1]) << depth;
        per_level = std::max(per_level, frame_at[depth] - frame_at[depth + 1]);
    }
    std::printf("stack held by one nested sweep: %ju bytes; %d levels: %ju bytes\n",
                static_cast<std::uintmax_t>(per_level), kMaxSweepDepth,
                static_cast<std::uintmax_t>(per_level * kMaxSweepDepth));
    RecordProperty("stack_bytes_per_nested_sweep", static_cast<int>(per_level));
    // Far below the smallest main-thread stack a desktop gives (8 MiB by default).
    EXPECT_LT(per_level * kMaxSweepDepth, std::uintptr_t{1} << 20);

    // The window answers as before: a sweep plays whole, a preset sounds and STOP silences it.
    clear();
    setFields("1", "1200", "1300", "100");
    window_->Command25_Click();
    EXPECT_EQ(divisors(), (std::vector<int>{994, 918}));
    window_->Text1()->setText(QStringLiteral("0"));
    QTest::keyClick(window_->button("Command9"), Qt::Key_Space);
    EXPECT_EQ(divisors().back(), 1193);
    EXPECT_TRUE(speakerOn());
    QTest::keyClick(window_->windowHandle(), Qt::Key_S, Qt::AltModifier);
    // A mnemonic presses the button the way a click looks: down, then up a moment later.
    EXPECT_TRUE(testing::WaitUntil([&] { return !speakerOn(); }));
}

TEST_F(Sweep, ARejectedNestedPressLeavesAClampedDurationForTheOuterSweep) {
    setFields("30", "1200", "1300", "100");
    atStep(1, [this] {
        setFields("70000", "1200", "1300", "100");  // refused: 70000 ms stays stored
        window_->Command25_Click();
        atStep(2, [this] {
            EXPECT_EQ(timers_->Timer1.interval(), 65535);
            window_->Command21_Click();
        });
    });
    window_->Command25_Click();
    ASSERT_EQ(boxes_.seen.size(), 1u);
    EXPECT_EQ(boxes_.seen[0].text, QString::fromLatin1(kMsgSweepStep));
    EXPECT_EQ(divisors(), (std::vector<int>{994, 918}));
}

TEST_F(Sweep, APresetDuringASweepSoundsUntilTheNextStep) {
    setFields("40", "1200", "1300", "100");
    atStep(1, [this] { window_->Command9_Click(); });
    window_->Command25_Click();
    EXPECT_EQ(divisors(), (std::vector<int>{994, 1193, 918}));
    EXPECT_FALSE(speakerOn());
}

TEST_F(Sweep, ATimedTonesTickSilencesTheCurrentStepOnly) {
    Module1::ToneTimed = true;
    ASSERT_EQ(Module1::PlayTone(1000, 20), Module1::ToneResult::Played);
    clear();
    setFields("150", "1200", "1300", "100");
    window_->Command25_Click();
    const auto w = writes();
    // Gate open (step 1), closed by the tone's tick, open again (step 2), closed at the end.
    std::vector<int> gate;
    for (const auto& [port, value] : w) {
        if (port == 0x61) gate.push_back(value);
    }
    EXPECT_EQ(gate, (std::vector<int>{0x03, 0x00, 0x03, 0x00}));
}

TEST_F(Sweep, AStepWithoutACountEndsTheSweepWithOneMessage) {
    Module1::CalibrationClock = 1212398;  // 37 Hz has no 16-bit count, 38 Hz has
    setFields("10", "38", "39", "1");
    window_->Command25_Click();
    EXPECT_TRUE(boxes_.seen.empty());
    clear();
    setFields("10", "37", "39", "1");
    window_->Command25_Click();
    ASSERT_EQ(boxes_.seen.size(), 1u);
    EXPECT_TRUE(boxes_.seen[0].text.contains(QStringLiteral("37 Hz")));
    EXPECT_TRUE(divisors().empty());
    EXPECT_EQ(writes(), (std::vector<Pair>{{0x61, 0x00}}));
}

TEST_F(Sweep, ClosingTheMainWindowEndsAWaitingSweep) {
    setFields("20000", "1200", "2400", "100");
    QElapsedTimer clock;
    clock.start();
    atStep(1, [this] { window_->close(); });
    window_->Command25_Click();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(divisors(), std::vector<int>{994});
    EXPECT_FALSE(speakerOn());
}

}  // namespace
}  // namespace humtone::ui
