// The event loop adapters side by side: the commands' poll(2) loop and the window toolkit's. Each
// must run a descriptor's handler until its watch is gone, let a handler wait again (a sweep started
// while another one waits), and carry the engine's timers and the termination signals with the same
// rules: a fresh countdown at every arming, the sweep's steps and the tone's tick.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/engine_timers.h"
#include "engine/module1.h"
#include "platform/system/event_loop.h"
#include "platform/system/interval_timer.h"
#include "platform/system/poll_event_loop.h"
#include "platform/system/signals.h"
#include "platform/toolkit/toolkit_event_loop.h"
#include "support/fixtures.h"

namespace humtone {
namespace {

using platform::EventLoop;
using platform::IntervalTimer;
using platform::TimerClock;

constexpr std::int64_t kNsPerMs = 1'000'000;

enum class Adapter { Poll, Toolkit };

std::unique_ptr<EventLoop> MakeLoop(Adapter adapter) {
    if (adapter == Adapter::Poll) return std::make_unique<platform::PollEventLoop>();
    return std::make_unique<platform::ToolkitEventLoop>();
}

std::string AdapterName(const ::testing::TestParamInfo<Adapter>& info) {
    return info.param == Adapter::Poll ? "Poll" : "Toolkit";
}

// Pumps `loop` until done() is true or 10 s have passed; true when done() came true. The bound
// only keeps a broken loop from hanging the test.
bool PumpFor(EventLoop& loop, const std::function<bool()>& done) {
    bool expired = false;
    IntervalTimer guard(10'000, TimerClock::Real(&loop), [&expired] { expired = true; });
    guard.setEnabled(true);
    loop.pumpUntil([&] { return done() || expired; });
    return done();
}

class Pipe {
  public:
    Pipe() { EXPECT_EQ(::pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0); }
    ~Pipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int readEnd() const { return fds_[0]; }
    void put() { EXPECT_EQ(::write(fds_[1], "x", 1), 1); }
    // Reads what is there; how many bytes.
    int drain() {
        int n = 0;
        char c = 0;
        while (::read(fds_[0], &c, 1) == 1) ++n;
        return n;
    }

  private:
    int fds_[2] = {-1, -1};
};

class EventLoops : public ::testing::TestWithParam<Adapter> {
  protected:
    std::unique_ptr<EventLoop> loop_ = MakeLoop(GetParam());
};

TEST_P(EventLoops, ADescriptorsHandlerRunsUntilItsWatchIsGone) {
    EXPECT_EQ(EventLoop::Current(), loop_.get()) << "the loop made last is the thread's";
    Pipe pipe;
    int bytes = 0;
    auto watch = loop_->watch(pipe.readEnd(), [&] { bytes += pipe.drain(); });
    loop_->processPendingEvents();
    EXPECT_EQ(bytes, 0);
    pipe.put();
    ASSERT_TRUE(PumpFor(*loop_, [&] { return bytes == 1; }));
    pipe.put();
    ASSERT_TRUE(PumpFor(*loop_, [&] { return bytes == 2; }));

    watch.reset();
    pipe.put();
    bool later = false;
    IntervalTimer marker(30, TimerClock::Real(loop_.get()), [&later] { later = true; });
    marker.setEnabled(true);
    ASSERT_TRUE(PumpFor(*loop_, [&] { return later; }));
    EXPECT_EQ(bytes, 2) << "a watch that is gone runs nothing";
}

// As a sweep started from a click runs inside the wait of the sweep before it: a handler waits on
// the same loop for another descriptor, then ends that one's watch, and the outer wait goes on.
TEST_P(EventLoops, AHandlerMayWaitAgainAndEndOtherWatches) {
    Pipe outer, inner;
    bool inner_seen = false, outer_done = false;
    std::unique_ptr<EventLoop::Watch> inner_watch = loop_->watch(inner.readEnd(), [&] {
        inner.drain();
        inner_seen = true;
    });
    auto outer_watch = loop_->watch(outer.readEnd(), [&] {
        outer.drain();
        inner.put();
        EXPECT_TRUE(PumpFor(*loop_, [&] { return inner_seen; }));
        inner_watch.reset();
        inner.put();  // nobody hears this one
        outer_done = true;
    });
    outer.put();
    ASSERT_TRUE(PumpFor(*loop_, [&] { return outer_done; }));
    loop_->processPendingEvents();
    EXPECT_EQ(inner.drain(), 1);
}

// Arming a timer again starts its countdown afresh and drops an expiry not yet handled: a tone
// started just before the last one's end lasts its own length.
TEST_P(EventLoops, EveryArmingStartsAFreshCountdown) {
    constexpr int kToneMs = 300;
    std::int64_t rearmed_at = 0, ticked_at = 0;
    int ticks = 0;
    std::unique_ptr<IntervalTimer> tone;
    // Made first, so that should both be due at the same wait (a very slow machine), the re-arming
    // runs before the first countdown's expiry is handled: that expiry must then be gone.
    IntervalTimer rearm(30, TimerClock::Real(loop_.get()), [&] {
        rearm.setEnabled(false);
        tone->setEnabled(true);
        rearmed_at = tone->nowNs();
    });
    tone = std::make_unique<IntervalTimer>(kToneMs, TimerClock::Real(loop_.get()), [&] {
        ++ticks;
        ticked_at = tone->nowNs();
        tone->setEnabled(false);
    });
    rearm.setEnabled(true);
    tone->setEnabled(true);
    ASSERT_TRUE(PumpFor(*loop_, [&] { return ticks > 0; }));
    ASSERT_NE(rearmed_at, 0);
    EXPECT_GE(ticked_at - rearmed_at, kToneMs * kNsPerMs);
    EXPECT_EQ(ticks, 1);
}

// The engine on this loop: a sweep's steps, each waiting in the loop, and a timed tone ended by the
// tone timer's tick.
class EngineOnEventLoops : public testing::EngineFixture, public ::testing::WithParamInterface<Adapter> {
  protected:
    EngineOnEventLoops() { timers_ = std::make_unique<Module1::Timers>(*loop_); }
    ~EngineOnEventLoops() override { timers_.reset(); }  // its watches go before the loop

    std::unique_ptr<EventLoop> loop_ = MakeLoop(GetParam());
};

TEST_P(EngineOnEventLoops, ASweepStepsAndATimedToneEndsAtItsTick) {
    ASSERT_EQ(timers_->problem(), "");
    ASSERT_EQ(timers_->loop(), loop_.get());
    double step_ms = 5;
    const Module1::SweepOutcome outcome = Module1::PlaySweep(1000, 1002, 1, step_ms);
    EXPECT_EQ(outcome.result, Module1::SweepResult::Finished);
    EXPECT_EQ(divisors(), (std::vector<int>{1193, 1192, 1191}));
    EXPECT_FALSE(speakerOn());

    clear();
    const std::int64_t start_ns = timers_->Timersound.nowNs();
    ASSERT_EQ(Module1::PlayToneToEnd(2000, 20), Module1::ToneResult::Played);
    EXPECT_GE(timers_->Timersound.nowNs() - start_ns, 20 * kNsPerMs);
    EXPECT_EQ(divisors(), (std::vector<int>{597}));
    EXPECT_FALSE(speakerOn());
    EXPECT_FALSE(timers_->Timersound.isEnabled());
}

// SIGINT, SIGTERM and SIGHUP reach their handler through the loop, whether the wait was under way
// when the signal came or not.
TEST_P(EventLoops, ATerminationSignalReachesItsHandlerThroughTheLoop) {
    int received = 0;
    platform::TerminationSignals termination(*loop_,
                                             [&received](int signal_number) { received = signal_number; });
    ASSERT_TRUE(termination.ok());
    std::thread sender([] { ::kill(::getpid(), SIGHUP); });
    ASSERT_TRUE(PumpFor(*loop_, [&] { return received != 0; }));
    sender.join();
    EXPECT_EQ(received, SIGHUP);
}

TEST(EventLoop, TheThreadsLoopIsTheOneMadeLastAndStillAlive) {
    EventLoop* const before = EventLoop::Current();
    {
        platform::PollEventLoop outer;
        EXPECT_EQ(EventLoop::Current(), &outer);
        {
            platform::PollEventLoop inner;
            EXPECT_EQ(EventLoop::Current(), &inner);
            std::thread([] { EXPECT_EQ(EventLoop::Current(), nullptr) << "another thread has none"; }).join();
        }
        EXPECT_EQ(EventLoop::Current(), &outer);
    }
    EXPECT_EQ(EventLoop::Current(), before);
}

// A timer on the real clock needs a loop: without one it says so and never counts, rather than
// leaving a wait for its tick to hang.
TEST(EventLoop, ATimerWithoutALoopIsNotValid) {
    IntervalTimer timer(10, TimerClock::Real(nullptr), [] {});
    timer.setEnabled(true);
    EXPECT_FALSE(timer.valid());
    EXPECT_FALSE(timer.isCounting());
}

INSTANTIATE_TEST_SUITE_P(Adapters, EventLoops, ::testing::Values(Adapter::Poll, Adapter::Toolkit),
                         AdapterName);
INSTANTIATE_TEST_SUITE_P(Adapters, EngineOnEventLoops, ::testing::Values(Adapter::Poll, Adapter::Toolkit),
                         AdapterName);

}  // namespace
}  // namespace humtone
