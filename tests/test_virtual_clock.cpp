// The engine's timers on a virtual clock: the interval rules of the real timers, ticks exactly on
// their deadlines, and engine sequences (tones, holds, sweeps) timed to the nanosecond.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/engine_timers.h"
#include "engine/module1.h"
#include "platform/ports/memory_port_device.h"
#include "platform/ports/port_io.h"
#include "platform/system/interval_timer.h"
#include "platform/system/virtual_clock.h"
#include "support/fixtures.h"
#include "support/stamping_device.h"

namespace humtone {
namespace {

using platform::IntervalTimer;
using platform::TimerClock;
using platform::VirtualClock;

constexpr std::int64_t kNsPerMs = 1'000'000;

TEST(VirtualClock, KeepsTheIntervalRules) {
    VirtualClock clock;
    std::vector<std::int64_t> ticks;
    IntervalTimer timer(0, TimerClock::Virtual(clock), [&] { ticks.push_back(clock.nowNs()); });

    // Interval 0 never ticks, even enabled: nothing could end the wait.
    timer.setEnabled(true);
    EXPECT_FALSE(clock.runUntil([&] { return !ticks.empty(); }));
    EXPECT_EQ(clock.nowNs(), 0);

    // It repeats until disabled, each tick exactly one interval after the last.
    timer.setInterval(25);
    EXPECT_TRUE(clock.runUntil([&] { return ticks.size() == 3; }));
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{25 * kNsPerMs, 50 * kNsPerMs, 75 * kNsPerMs}));

    // Enabling again, or setting the interval, starts a fresh countdown from now.
    timer.setEnabled(false);
    EXPECT_FALSE(clock.runUntil([&] { return ticks.size() == 4; }));
    timer.setEnabled(true);
    EXPECT_TRUE(clock.runUntil([&] { return ticks.size() == 4; }));
    EXPECT_EQ(ticks.back(), 100 * kNsPerMs);
    timer.setInterval(65535);
    EXPECT_TRUE(clock.runUntil([&] { return ticks.size() == 5; }));
    EXPECT_EQ(ticks.back(), (100 + 65535) * kNsPerMs);
    timer.setInterval(70000);  // clamped like the real timer
    EXPECT_EQ(timer.interval(), IntervalTimer::kMaxIntervalMs);
}

TEST(VirtualClock, TicksTheEarliestDeadlineFirstAndSurvivesItsTimers) {
    auto clock = std::make_unique<VirtualClock>();
    std::vector<int> order;
    IntervalTimer slow(30, TimerClock::Virtual(*clock), [&] { order.push_back(30); });
    {
        IntervalTimer fast(20, TimerClock::Virtual(*clock), [&] { order.push_back(20); });
        slow.setEnabled(true);
        fast.setEnabled(true);
        clock->runUntil([&] { return order.size() == 4; });
        EXPECT_EQ(order, (std::vector<int>{20, 30, 20, 30}));  // 20, 30, 40, 60
        EXPECT_EQ(clock->nowNs(), 60 * kNsPerMs);
    }
    // A timer gone is no deadline; the clock gone leaves a timer that merely never ticks, and says
    // so: nothing may wait for it.
    order.clear();
    clock->runUntil([&] { return order.size() == 1; });
    EXPECT_EQ(clock->nowNs(), 90 * kNsPerMs);
    clock.reset();
    slow.setEnabled(true);
    EXPECT_FALSE(slow.isCounting());
    EXPECT_FALSE(slow.valid());
}

using testing::StampedWrite;

class EngineOnVirtualClock : public testing::EngineOnVirtualClockFixture {
  protected:
    // Times at which the speaker gate opened and closed, in ms.
    std::vector<double> gateEdgesMs() const {
        std::vector<double> edges;
        for (const auto& [at_ns, open] : gateEdges()) edges.push_back(static_cast<double>(at_ns) / kNsPerMs);
        return edges;
    }
};

TEST_F(EngineOnVirtualClock, TonesAndHoldsFollowEachOtherWithoutAGap) {
    // A beep chain's pattern: 100 ms, 50 ms pause, 100 ms, then a 20 ms tone straight after.
    ASSERT_EQ(Module1::PlayToneToEnd(1000, 100), Module1::ToneResult::Played);
    Module1::Hold(50);
    ASSERT_EQ(Module1::PlayToneToEnd(1000, 100), Module1::ToneResult::Played);
    ASSERT_EQ(Module1::PlayToneToEnd(2000, 20), Module1::ToneResult::Played);
    Module1::Hold(0.4);  // rounds to no interval: returns at once
    EXPECT_EQ(gateEdgesMs(), (std::vector<double>{0, 100, 150, 250, 250, 270}));
    EXPECT_EQ(clock_.nowNs(), 270 * kNsPerMs);
    EXPECT_FALSE(timers_->Timersound.isEnabled());
    EXPECT_FALSE(timers_->Timer1.isEnabled());
}

TEST_F(EngineOnVirtualClock, ASweepStepsExactlyOnItsDeadlines) {
    double start = 1000, stop = 1003, step = 1, step_ms = 7;
    const auto outcome = Module1::PlaySweep(start, stop, step, step_ms);
    EXPECT_EQ(outcome.result, Module1::SweepResult::Finished);
    std::vector<std::int64_t> count_writes;
    for (const StampedWrite& w : log_) {
        if (w.port == 0x43) count_writes.push_back(w.at_ns);
    }
    EXPECT_EQ(count_writes, (std::vector<std::int64_t>{0, 7 * kNsPerMs, 14 * kNsPerMs, 21 * kNsPerMs}));
    EXPECT_EQ(gateEdgesMs().back(), 28);
}

}  // namespace
}  // namespace humtone
