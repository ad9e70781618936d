// The emulated speaker device with a real (or no) sound server behind ALSA's default device, and
// with a fake server that goes away and comes back. Without a sound server the open fails and says
// why; tests/e2e/sound_server.sh runs this binary again with a PipeWire it may kill and restart, for
// the recovery test.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/emulated/emulated_port_device.h"
#include "platform/emulated/sound_output/audio_output.h"
#include "platform/emulated/sound_output/output_support.h"

// ALSA's plugins (PipeWire's, JACK's) keep some allocations to the end of the process, in modules
// that are unloaded by then; LeakSanitizer reports them through libasound. None is this program's.
// The plugins have no frame pointers, so only the slow unwinder finds libasound in those stacks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libasound.so\n";
}
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

namespace humtone::ports {
namespace {

using namespace std::chrono_literals;

template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

void Tone(PortDevice& device, int divisor) {
    device.out(0x43, 0xb6);
    device.out(0x42, static_cast<std::uint8_t>(divisor & 0xff));
    device.out(0x42, static_cast<std::uint8_t>(divisor >> 8));
    device.out(0x61, static_cast<std::uint8_t>(device.in(0x61) | 0x03));
}

// Either it plays, and port 0x61 reads back as on a PC/AT with OUT2 in bit 5 while the wave runs,
// or it does not, and says why in words.
TEST(EmulatedPortDevice, OpensOrSaysWhy) {
    auto opened = EmulatedPortDevice::Open();
    if (!opened.device) {
        EXPECT_FALSE(opened.problem.empty());
        return;
    }
    EmulatedPortDevice& speaker = *opened.device;
    EXPECT_TRUE(speaker.running());
    EXPECT_EQ(speaker.in(0x61), 0x20);  // gate closed: mode 3 holds OUT2 high
    Tone(speaker, 11932);               // 100 Hz: OUT2 high and low 5 ms each
    bool saw_low = false, saw_high = false;
    WaitFor(
        [&] {
            const std::uint8_t v = speaker.in(0x61);
            EXPECT_EQ(v & 0xdf, 0x03);
            (v & 0x20 ? saw_high : saw_low) = true;
            return saw_low && saw_high;
        },
        1s);
    EXPECT_TRUE(saw_low && saw_high);
    speaker.out(0x0080, 0x5a);  // a port the speaker does not use remembers its byte
    EXPECT_EQ(speaker.in(0x0080), 0x5a);
    speaker.out(0x61, 0x00);
}

// With nothing to hear for a while, the output rests: its stream stops calling back. A write that
// does not start a sound leaves it resting; the next tone wakes that same stream and sounds, even
// after a stop signal's mute (which belonged to the time before the rest).
TEST(EmulatedPortDevice, RestsWhenSilentAndWakesForTheNextTone) {
    constexpr std::int64_t kRestAfterNs = 300'000'000;
    auto opened = EmulatedPortDevice::Open(kRestAfterNs);
    if (!opened.device) GTEST_SKIP() << "no sound output: " << opened.problem;
    EmulatedPortDevice& speaker = *opened.device;

    Tone(speaker, 1193);
    ASSERT_TRUE(WaitFor([&] { return !speaker.silent(); }, 2s)) << "the first tone never sounded";
    // A sounding tone never rests: three times the rest's delay without a write.
    EXPECT_FALSE(WaitFor([&] { return speaker.resting(); }, 900ms));
    EXPECT_TRUE(speaker.running());

    speaker.out(0x61, 0x00);
    ASSERT_TRUE(WaitFor([&] { return speaker.resting(); }, 5s)) << "the silent output never rested";
    EXPECT_FALSE(speaker.running());
    speaker.out(0x61, 0x00);  // no sound in it: still resting, on the same stream
    EXPECT_TRUE(speaker.resting());
    EXPECT_EQ(speaker.streamsOpened(), 1);

    speaker.silenceFromSignal();  // returns at once: nothing sounds
    Tone(speaker, 2386);
    EXPECT_EQ(speaker.streamsOpened(), 1);
    EXPECT_EQ(speaker.streamsWoken(), 1);
    EXPECT_FALSE(speaker.resting());
    EXPECT_TRUE(WaitFor([&] { return !speaker.silent(); }, 2s)) << "the tone after the rest is not heard";
    EXPECT_TRUE(speaker.running());
    speaker.out(0x61, 0x00);
}

// Lines the device would print, kept for the test to read.
class Notices {
  public:
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The sound server dies while a tone sounds: the device says so once, nothing hangs, and the tone
// plays again on the new server without another write.
// HUMTONE_TEST_SERVER_RESTART is a shell command that kills the server and starts a new one.
TEST(EmulatedPortDevice, PlaysAgainAfterTheServerRestarts) {
    const char* restart = std::getenv("HUMTONE_TEST_SERVER_RESTART");
    if (restart == nullptr) GTEST_SKIP() << "needs a sound server it may restart (tests/e2e/sound_server.sh)";
    Notices notices;
    EmulatedPortDevice::Options options;
    options.notice = notices.sink();
    auto opened = EmulatedPortDevice::Open(std::move(options));
    ASSERT_TRUE(opened.device) << opened.problem;
    EmulatedPortDevice& speaker = *opened.device;
    Tone(speaker, 1193);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(std::system(restart), 0);
    EXPECT_EQ(notices.lines(), std::vector<std::string>{EmulatedPortDevice::kLostNotice});
    EXPECT_TRUE(WaitFor([&] { return speaker.running() && !speaker.silent(); }, 5s))
        << "the tone did not come back with the server";
    EXPECT_GE(speaker.streamsOpened(), 2);
    const SoundLoss loss = speaker.soundLoss();
    EXPECT_TRUE(loss.happened);
    EXPECT_TRUE(loss.came_back);
    EXPECT_GT(loss.unheard_ns, 0);
    speaker.out(0x61, 0x00);
}

// A sound server at the other end of the port level: each output it opens calls back every 5 ms from
// a thread of its own, as a stream does. It can go away (every output it opened is lost, reported on
// the output's own thread) and come back, stop driving its streams without a word (a server stopped
// with SIGSTOP) and go on, or stand for a device that fails at its first writes. What the outputs play
// is kept, output by output.
class FakeServer {
  public:
    static constexpr int kFrames = 240;        // 5 ms
    static constexpr int kFailingBuffers = 2;  // a failing device takes this many, then fails

    // device_words: it stands for a device rather than a server (see Backend::device_words).
    EmulatedPortDevice::Backend backend(bool cheap_check, std::string device_words = {}) {
        EmulatedPortDevice::Backend b;
        b.name = "fake";
        if (!device_words.empty()) b.device_words = [device_words] { return device_words; };
        b.open = [this](RenderFunction render, void* user, LostFunction lost) {
            return open(render, user, lost);
        };
        if (cheap_check) {
            b.listening = [this] { return up_.load(); };
        } else {
            b.retry_when_lost = true;
        }
        return b;
    }
    void goAway() { up_.store(false); }
    // A server that is still starting drops the next `count` streams before they play.
    void dropEarlyStreams(int count) { drop_.store(count); }
    // A server whose session manager is not up yet takes the next `count` streams and never runs
    // them: no cycle, no error.
    void leaveStreamsUnlinked(int count) { unlinked_.store(count); }
    // Its outputs can be woken from rest, as PipeWire's stream can; by default they cannot, and the
    // device opens a new one.
    void wakeable(bool yes) { wakeable_.store(yes); }
    // How many samples the n-th output had played when it was last woken.
    std::size_t playedAtWake(int output) const {
        const std::lock_guard lock(mutex_);
        const auto at = woken_at_.find(output);
        return at == woken_at_.end() ? 0 : at->second;
    }
    void comeBack() { up_.store(true); }
    // Its outputs stop calling back, and fail nothing: a server stopped with SIGSTOP. Until thaw().
    void freeze() { frozen_.store(true); }
    void thaw() { frozen_.store(false); }
    // Every output, the one playing and each opened later, takes kFailingBuffers more buffers and
    // then fails with an input/output error, as ALSA's file plugin does when its file cannot be written.
    void fail() { failing_.store(true); }
    int opens() const { return opens_.load(); }
    // The samples the n-th output opened (from 0) has played so far.
    std::vector<float> played(int output) const {
        const std::lock_guard lock(mutex_);
        return output < static_cast<int>(played_.size()) ? played_[output] : std::vector<float>{};
    }
    bool heard(int output) const {
        for (const float sample : played(output)) {
            if (std::fabs(sample) > 0.05f) return true;
        }
        return false;
    }

  private:
    class Output final : public AudioOutput {
      public:
        Output(FakeServer& server, int index, RenderFunction render, void* user, LostFunction lost)
            : server_(server), index_(index), render_(render), user_(user), lost_(lost) {
            const BlockedSignals blocked;
            thread_ = std::thread([this] { run(); });
        }
        ~Output() override {
            {
                const std::lock_guard lock(wake_mutex_);
                stop_.store(true);
            }
            woken_.notify_one();
            thread_.join();
        }
        int channels() const override { return 1; }
        bool failed() const override { return failed_.load(); }
        std::string failure() const override { return failed() ? "Input/output error" : ""; }
        bool resting() const override { return resting_.load(); }
        bool wake() override {
            if (!server_.wakeable_.load() || failed()) return false;
            {
                const std::lock_guard lock(wake_mutex_);
                wake_ = true;
                resting_.store(false);
            }
            woken_.notify_one();
            return true;
        }

      private:
        void run() {
            if (server_.drop_.fetch_sub(1) > 0) {
                failed_.store(true);
                lost_(user_);
                return;
            }
            if (server_.unlinked_.fetch_sub(1) > 0) {
                std::unique_lock lock(wake_mutex_);
                woken_.wait(lock, [this] { return stop_.load(); });
                return;
            }
            std::vector<float> buffer(kFrames);
            int failing_buffers = kFailingBuffers;
            // A card's clock: buffer n leaves the DAC at start + n * 5 ms, and is asked for 20 ms
            // before that.
            std::int64_t start = NowNs() + 20'000'000;
            for (std::int64_t n = 0; !stop_.load(); ++n) {
                const std::int64_t dac = start + n * kFrames * 1'000'000'000LL / 48000;
                std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                              std::chrono::nanoseconds(dac - 20'000'000 - NowNs()));
                if (server_.frozen_.load()) {
                    while (server_.frozen_.load() && !stop_.load()) std::this_thread::sleep_for(1ms);
                    // The card's clock ran on meanwhile.
                    start = NowNs() + 20'000'000;
                    n = -1;
                    continue;
                }
                if (!server_.up_.load() || (server_.failing_.load() && failing_buffers-- == 0)) {
                    failed_.store(true);
                    lost_(user_);
                    return;
                }
                const bool more = render_(user_, buffer.data(), kFrames, 1, dac, NowNs());
                {
                    const std::lock_guard lock(server_.mutex_);
                    auto& played = server_.played_[index_];
                    played.insert(played.end(), buffer.begin(), buffer.end());
                }
                if (!more) {
                    std::unique_lock lock(wake_mutex_);
                    if (!wake_) resting_.store(true);
                    woken_.wait(lock, [this] { return wake_ || stop_.load(); });
                    if (stop_.load()) return;
                    wake_ = false;
                    {
                        const std::lock_guard played(server_.mutex_);
                        server_.woken_at_[index_] = server_.played_[index_].size();
                    }
                    // The card's clock ran on meanwhile: the next buffer is asked for 20 ms before it
                    // leaves.
                    start = NowNs() + 20'000'000;
                    n = -1;
                }
            }
        }
        FakeServer& server_;
        const int index_;
        RenderFunction render_;
        void* user_;
        LostFunction lost_;
        std::atomic<bool> stop_{false};
        std::atomic<bool> failed_{false};
        std::atomic<bool> resting_{false};
        std::mutex wake_mutex_;
        std::condition_variable woken_;
        bool wake_ = false;
        std::thread thread_;
    };

    OpenedOutput open(RenderFunction render, void* user, LostFunction lost) {
        if (!up_.load()) return {nullptr, "the fake server is away"};
        int index = 0;
        {
            const std::lock_guard lock(mutex_);
            index = static_cast<int>(played_.size());
            played_.emplace_back();
        }
        opens_.fetch_add(1);
        return {std::make_unique<Output>(*this, index, render, user, lost), {}};
    }

    std::atomic<bool> up_{true};
    std::atomic<bool> frozen_{false};
    std::atomic<bool> failing_{false};
    std::atomic<int> drop_{0};
    std::atomic<int> unlinked_{0};
    std::atomic<int> opens_{0};
    std::atomic<bool> wakeable_{false};
    mutable std::mutex mutex_;
    std::vector<std::vector<float>> played_;
    std::map<int, std::size_t> woken_at_;
};

// Where the first sound in what an output played is: its first sample clearly off silence.
std::size_t FirstSound(const std::vector<float>& samples) {
    std::size_t first = 0;
    while (first < samples.size() && std::fabs(samples[first]) < 0.05f) ++first;
    return first;
}

// A 1000 Hz tone is heard on the first output, which has played long enough to be trusted; then the
// server goes away and the device notices.
void ToneThenServerLeaves(FakeServer& server, EmulatedPortDevice& speaker) {
    Tone(speaker, 1193);
    ASSERT_TRUE(WaitFor([&] { return server.heard(0); }, 2s));
    ASSERT_TRUE(speaker.proven(2'000'000'000, nullptr));
    server.goAway();
    ASSERT_TRUE(WaitFor([&] { return speaker.waitingForServer(); }, 1s)) << "the loss went unnoticed";
}

// The frequency of a square wave from its rising zero crossings, after its first `skip` samples.
double MeasuredHz(const std::vector<float>& samples, std::size_t skip) {
    std::size_t first = 0, last = 0, count = 0;
    for (std::size_t i = skip + 1; i < samples.size(); ++i) {
        if (samples[i - 1] <= 0 && samples[i] > 0) {
            if (count == 0) first = i;
            last = i;
            ++count;
        }
    }
    return count < 2 ? 0.0 : (count - 1) * 48000.0 / static_cast<double>(last - first);
}

EmulatedPortDevice::Options FakeOptions(FakeServer& server, bool cheap_check, Notices& notices,
                                        std::string device_words = {}) {
    EmulatedPortDevice::Options options;
    options.backends = {server.backend(cheap_check, std::move(device_words))};
    options.notice = notices.sink();
    options.retry_every_ns = 20'000'000;
    return options;
}

// After a rest, the next tone sounds. A backend that can wake its resting output plays it on that
// output, at once: no start-up silence, which only a new stream keeps. One that cannot gets a new
// output, with that silence. Either way at the pitch written, and nothing is said.
class WakeFromRest : public ::testing::TestWithParam<bool> {};

TEST_P(WakeFromRest, TheNextToneSounds) {
    const bool wakeable = GetParam();
    FakeServer server;
    server.wakeable(wakeable);
    Notices notices;
    EmulatedPortDevice::Options options = FakeOptions(server, true, notices);
    options.rest_after_ns = 100'000'000;
    auto opened = EmulatedPortDevice::Open(std::move(options));
    ASSERT_TRUE(opened.device) << opened.problem;
    EmulatedPortDevice& speaker = *opened.device;
    Tone(speaker, 1193);
    ASSERT_TRUE(WaitFor([&] { return server.heard(0); }, 2s));
    speaker.out(0x61, 0x00);
    ASSERT_TRUE(WaitFor([&] { return speaker.resting(); }, 5s)) << "the silent output never rested";

    Tone(speaker, 2386);  // 500 Hz
    const int output = wakeable ? 0 : 1;
    EXPECT_EQ(speaker.streamsOpened(), wakeable ? 1 : 2);
    EXPECT_EQ(speaker.streamsWoken(), wakeable ? 1 : 0);
    // 300 ms of what the output plays from the wake (or from its start) on.
    constexpr std::size_t kEnough = 14400;
    ASSERT_TRUE(
        WaitFor([&] { return server.played(output).size() >= server.playedAtWake(output) + kEnough; }, 5s));
    const std::vector<float> all = server.played(output);
    const std::vector<float> after(all.begin() + static_cast<std::ptrdiff_t>(server.playedAtWake(output)),
                                   all.end());
    const std::size_t first_sound = FirstSound(after);
    if (wakeable) {
        EXPECT_LT(first_sound, 1200u) << "the woken output kept a start-up silence";
    } else {
        EXPECT_GE(first_sound, static_cast<std::size_t>(audio::kStartupSamples));
    }
    EXPECT_NEAR(MeasuredHz(after, first_sound + 240), 500.1, 1.0);
    EXPECT_TRUE(notices.lines().empty());
    speaker.out(0x61, 0x00);
}

INSTANTIATE_TEST_SUITE_P(EmulatedPortDevice, WakeFromRest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Woken" : "Reopened"; });

// A new stream's sound starts at once where its backend says the sink plays the first buffer whole;
// after the start-up silence where it does not.
class NewStreamStart : public ::testing::TestWithParam<bool> {};

TEST_P(NewStreamStart, WaitsOnlyWhereTheSinkMayLoseItsStart) {
    FakeServer server;
    Notices notices;
    EmulatedPortDevice::Options options = FakeOptions(server, true, notices);
    options.backends.front().starts_whole = GetParam();
    auto opened = EmulatedPortDevice::Open(std::move(options));
    ASSERT_TRUE(opened.device) << opened.problem;
    EmulatedPortDevice& speaker = *opened.device;
    // What the output had played when the tone was written: a busy machine may run a few cycles first.
    const std::size_t before_write = server.played(0).size();
    Tone(speaker, 1193);
    ASSERT_TRUE(WaitFor([&] { return server.played(0).size() >= 9600; }, 5s));
    const std::vector<float> all = server.played(0);
    const std::size_t first_sound = FirstSound(all);
    if (GetParam()) {
        EXPECT_LT(first_sound, before_write + 720) << "the sound waited behind a start-up silence";
    } else {
        EXPECT_GE(first_sound, static_cast<std::size_t>(audio::kStartupSamples));
    }
    EXPECT_NEAR(MeasuredHz(all, first_sound + 240), 1000.2, 1.0);
    speaker.out(0x61, 0x00);
}

INSTANTIATE_TEST_SUITE_P(EmulatedPortDevice, NewStreamStart, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "StartsWhole" : "MayLoseItsStart"; });

// Both kinds of backend: one with a cheap check for its server (PipeWire's socket), and one that is
// simply opened again while it stays lost (ALSA on a bare card).
class ServerComesBack : public ::testing::TestWithParam<bool> {};

// The server goes away during a tone: the device says so once, its model runs on (OUT2 keeps
// toggling, a new tone is taken), and when the server is back the new stream plays the tone the model
// holds then, at once and alone: nothing written meanwhile is played late.
TEST_P(ServerComesBack, TheToneOfThatMomentIsHeard) {
    FakeServer server;
    Notices notices;
    auto opened = EmulatedPortDevice::Open(FakeOptions(server, GetParam(), notices));
    ASSERT_TRUE(opened.device) << opened.problem;
    EmulatedPortDevice& speaker = *opened.device;
    ASSERT_NO_FATAL_FAILURE(ToneThenServerLeaves(server, speaker));
    EXPECT_EQ(notices.lines(), std::vector<std::string>{EmulatedPortDevice::kLostNotice});
    // A sweep's steps while nothing plays: the model takes each, and the last one is what sounds.
    for (int divisor = 400; divisor <= 2386; divisor += 2) Tone(speaker, divisor);
    bool saw_low = false, saw_high = false;
    WaitFor(
        [&] {
            (speaker.in(0x61) & 0x20 ? saw_high : saw_low) = true;
            return saw_low && saw_high;
        },
        1s);
    EXPECT_TRUE(saw_low && saw_high) << "the model stopped while the server was away";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.opens(), 1) << "an output opened while the server was away";

    server.comeBack();
    ASSERT_TRUE(WaitFor([&] { return server.heard(1); }, 2s)) << "the tone did not come back";
    EXPECT_FALSE(speaker.waitingForServer());
    std::this_thread::sleep_for(300ms);
    const std::vector<float> after = server.played(1);
    const std::size_t first_sound = FirstSound(after);
    // The new stream sounds from its start, and (after the onset's first period) plays 500.1 Hz: no
    // 1000 Hz, no step of the sweep before the last one.
    EXPECT_LT(first_sound, 4800u) << "the tone came back late in the new stream";
    EXPECT_NEAR(MeasuredHz(after, first_sound + 240), 500.1, 1.0);
    EXPECT_EQ(notices.lines().size(), 1u);
    const SoundLoss loss = speaker.soundLoss();
    EXPECT_TRUE(loss.happened);
    EXPECT_TRUE(loss.came_back);
    EXPECT_GE(loss.unheard_ns, 100'000'000);
    speaker.out(0x61, 0x00);
}

INSTANTIATE_TEST_SUITE_P(EmulatedPortDevice, ServerComesBack, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "CheapCheck" : "OpenedAgain"; });

// The server comes back but leaves the first stream it takes unlinked (its session manager was not
// up yet): a tone that needs no new write is still heard, on the stream the next try opens, and the
// loss is said only once.
TEST(EmulatedPortDevice, AStreamTheReturningServerNeverRunsIsOpenedAgain) {
    FakeServer server;
    Notices notices;
    auto opened = EmulatedPortDevice::Open(FakeOptions(server, true, notices));
    ASSERT_TRUE(opened.device) << opened.problem;
    EmulatedPortDevice& speaker = *opened.device;
    ASSERT_NO_FATAL_FAILURE(ToneThenServerLeaves(server, speaker));
    server.leaveStreamsUnlinked(1);
    server.comeBack();
    ASSERT_TRUE(WaitFor([&] { return server.heard(2); }, 5s))
        << "the tone stayed unheard on a stream that never ran (" << server.opens() << " opened)";
    EXPECT_FALSE(server.heard(1));
    EXPECT_EQ(notices.lines(), std::vector<std::string>{EmulatedPortDevice::kLostNotice});
    EXPECT_TRUE(speaker.soundLoss().came_back);
    speaker.out(0x61, 0x00);
}

// The server goes away and stays away: what sounded meanwhile is counted as unheard, up to the gate
// closing and no further.
TEST(EmulatedPortDevice, CountsWhatWasNotHeardWhileTheServerStaysAway) {
    FakeServer server;
    Notices notices;
    auto opened = EmulatedPortDevice::Open(FakeOptions(server, true, notices));
    ASSERT_TRUE(opened.device) << opened.problem;
    EmulatedPortDevice& speaker = *opened.device;
    ASSERT_NO_FATAL_FAILURE(ToneThenServerLeaves(server, speaker));
    const auto lost_by = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(200ms);
    speaker.out(0x61, 0x00);
    const auto closed = std::chrono::steady_clock::now();
    const SoundLoss loss = speaker.soundLoss();
    EXPECT_TRUE(loss.happened);
    EXPECT_FALSE(loss.came_back);
    EXPECT_GE(loss.unheard_ns, 200'000'000);
    // At most from the tone's start to the gate closing.
    EXPECT_LE(loss.unheard_ns,
              std::chrono::duration_cast<std::chrono::nanoseconds>(closed - lost_by).count() + 2'000'000'000);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(speaker.soundLoss().unheard_ns, loss.unheard_ns) << "silence counted as unheard";
    EXPECT_EQ(notices.lines().size(), 1u);
}

// A stop signal silences a tone while the server is away: that tone does not come back with the
// server, and the program's next tone is heard.
TEST(EmulatedPortDevice, AStopWhileTheServerIsAwayKeepsTheToneSilent) {
    FakeServer server;
    Notices notices;
    auto opened = EmulatedPortDevice::Open(FakeOptions(server, true, notices));
    ASSERT_TRUE(opened.device) << opened.problem;
    EmulatedPortDevice& speaker = *opened.device;
    ASSERT_NO_FATAL_FAILURE(ToneThenServerLeaves(server, speaker));
    speaker.silenceFromSignal();
    server.comeBack();
    ASSERT_TRUE(WaitFor([&] { return !speaker.waitingForServer(); }, 2s))
        << "the server's return went unnoticed";
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(server.heard(1)) << "the silenced tone came back with the server";
    Tone(speaker, 2386);
    EXPECT_TRUE(WaitFor([&] { return server.heard(1); }, 2s)) << "the next tone is not heard";
    speaker.out(0x61, 0x00);
}

// No server at the start: the command line's device does not open and says why; the window's opens
// all the same, says why it is silent, and plays once a server starts. That is no loss, nor is a
// stream the starting server drops before it plays.
TEST(EmulatedPortDevice, WaitsForAServerThatStartsLater) {
    FakeServer server;
    Notices notices;
    server.goAway();
    auto refused = EmulatedPortDevice::Open(FakeOptions(server, true, notices));
    EXPECT_FALSE(refused.device);
    EXPECT_FALSE(refused.problem.empty());

    EmulatedPortDevice::Options options = FakeOptions(server, true, notices);
    options.wait_for_output = true;
    auto opened = EmulatedPortDevice::Open(std::move(options));
    ASSERT_TRUE(opened.device);
    EXPECT_FALSE(opened.problem.empty());
    EmulatedPortDevice& speaker = *opened.device;
    EXPECT_TRUE(speaker.waitingForServer());
    Tone(speaker, 2386);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.opens(), 0);
    server.dropEarlyStreams(1);
    server.comeBack();
    ASSERT_TRUE(WaitFor([&] { return server.heard(1); }, 2s)) << "the server that started is not used";
    EXPECT_TRUE(notices.lines().empty());
    EXPECT_FALSE(speaker.soundLoss().happened);
    speaker.out(0x61, 0x00);
}

// Lines the handler for an unavailable output was given.
class UnavailableLines : public Notices {};

std::int64_t MsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The server stops driving the stream without a word (SIGSTOP) during a tone: a few graph cycles
// later the device says so once, as for a server that went away, and its model runs on. A server
// that goes on gets a new stream with the tone of that moment; one that does not leaves the loss as
// it is. Either way, what was not heard is the time nothing played, not the time the device took
// to notice.
class StoppedServer : public ::testing::TestWithParam<bool> {};

TEST_P(StoppedServer, IsALossCountedFromWhatPlayed) {
    const bool goes_on = GetParam();
    FakeServer server;
    Notices notices;
    auto opened = EmulatedPortDevice::Open(FakeOptions(server, true, notices));
    ASSERT_TRUE(opened.device) << opened.problem;
    EmulatedPortDevice& speaker = *opened.device;
    Tone(speaker, 1193);
    ASSERT_TRUE(WaitFor([&] { return server.heard(0); }, 2s));
    ASSERT_TRUE(speaker.proven(2'000'000'000, nullptr));
    const auto frozen_at = std::chrono::steady_clock::now();
    server.freeze();
    ASSERT_TRUE(WaitFor([&] { return speaker.waitingForServer(); }, 2s))
        << "the stopped server went unnoticed";
    EXPECT_EQ(notices.lines(), std::vector<std::string>{EmulatedPortDevice::kLostNotice});
    bool saw_low = false, saw_high = false;
    WaitFor(
        [&] {
            (speaker.in(0x61) & 0x20 ? saw_high : saw_low) = true;
            return saw_low && saw_high;
        },
        1s);
    EXPECT_TRUE(saw_low && saw_high) << "the model stopped with the server";
    std::this_thread::sleep_for(300ms);  // the loss lasts a while
    if (goes_on) {
        server.thaw();
        ASSERT_TRUE(WaitFor([&] { return server.heard(1); }, 3s)) << "the tone did not come back";
    }
    const auto back_at = std::chrono::steady_clock::now();
    speaker.out(0x61, 0x00);
    const SoundLoss loss = speaker.soundLoss();
    EXPECT_TRUE(loss.happened);
    EXPECT_EQ(loss.came_back, goes_on);
    EXPECT_EQ(loss.what, "the sound server went away");
    // Nothing played from the freeze to the new stream's first sound (or the gate's closing), give
    // or take the fake's cycles and this thread's polls.
    const std::int64_t silent_ms = MsBetween(frozen_at, back_at);
    EXPECT_NEAR(static_cast<double>(loss.unheard_ns) / 1e6, static_cast<double>(silent_ms), 60.0);
    EXPECT_EQ(notices.lines().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(EmulatedPortDevice, StoppedServer, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "GoesOn" : "StaysStopped"; });

// The first output never plays: the server takes the stream and never runs it, or the device fails at
// its first writes. That is no loss but an output that is unavailable: said once, through the
// command line's handler and nowhere else, however often the device tries again.
class FirstOutputNeverPlays : public ::testing::TestWithParam<bool> {};

TEST_P(FirstOutputNeverPlays, IsUnavailableOnce) {
    const bool device_fails = GetParam();
    FakeServer server;
    if (device_fails) {
        server.fail();
    } else {
        server.leaveStreamsUnlinked(1);
    }
    Notices notices;
    UnavailableLines unavailable;
    EmulatedPortDevice::Options options =
        FakeOptions(server, true, notices, device_fails ? "the fake device" : "");
    options.unavailable = unavailable.sink();
    auto opened = EmulatedPortDevice::Open(std::move(options));
    ASSERT_TRUE(opened.device) << opened.problem;
    EmulatedPortDevice& speaker = *opened.device;
    Tone(speaker, 1193);
    ASSERT_TRUE(WaitFor([&] { return unavailable.lines().size() == 1; }, 3s))
        << "the output was never found out";
    const std::string problem = unavailable.lines().front();
    EXPECT_NE(problem.find(device_fails ? "the fake device failed (Input/output error)" : "does not run it"),
              std::string::npos)
        << problem;
    // Tried again: the failing device fails again, the server runs the next stream.
    ASSERT_TRUE(WaitFor([&] { return device_fails ? server.opens() >= 3 : server.heard(1); }, 5s))
        << "the device was not tried again";
    EXPECT_EQ(unavailable.lines().size(), 1u);
    EXPECT_TRUE(notices.lines().empty());
    EXPECT_FALSE(speaker.soundLoss().happened);
    speaker.out(0x61, 0x00);
}

INSTANTIATE_TEST_SUITE_P(EmulatedPortDevice, FirstOutputNeverPlays, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "DeviceFails" : "StreamNeverRuns"; });

// A device (no server behind it) that fails at once whenever it is opened, from the start (the
// window's case) or after it has played: one line that names the device and its cause, never a
// sound server, and the next tries come at growing intervals, never in a busy loop.
class FailingDevice : public ::testing::TestWithParam<bool> {};

TEST_P(FailingDevice, IsTriedAgainAtGrowingIntervals) {
    const bool from_start = GetParam();
    FakeServer server;
    Notices notices;
    // No cheap check: the device is simply opened again, as ALSA's default device is.
    EmulatedPortDevice::Options options = FakeOptions(server, false, notices, "the fake device");
    options.wait_for_output = true;
    if (from_start) server.fail();
    auto opened = EmulatedPortDevice::Open(std::move(options));
    ASSERT_TRUE(opened.device) << opened.problem;
    EmulatedPortDevice& speaker = *opened.device;
    Tone(speaker, 1193);
    if (!from_start) {
        ASSERT_TRUE(WaitFor([&] { return server.heard(0); }, 2s));
        ASSERT_TRUE(speaker.proven(2'000'000'000, nullptr));
        server.fail();
    }
    ASSERT_TRUE(WaitFor([&] { return notices.lines().size() == 1; }, 2s)) << "the failure was not said";
    const int opens_before = server.opens();
    std::this_thread::sleep_for(1500ms);  // a while of tries
    // 20, 40, 80, 160, 320, 320 ... ms apart: a handful in 1.5 s, where a device opened again as soon
    // as it failed would be opened hundreds of times.
    const int opens = server.opens() - opens_before;
    EXPECT_GE(opens, 2) << "the device was not tried again";
    EXPECT_LE(opens, 12) << "the device was tried again without a growing pause";
    const std::vector<std::string> lines = notices.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front().find("sound server went away"), std::string::npos) << lines.front();
    EXPECT_NE(lines.front().find(from_start ? "Sound output is unavailable: " : "the fake device failed"),
              std::string::npos)
        << lines.front();
    EXPECT_NE(lines.front().find("the fake device failed (Input/output error)"), std::string::npos)
        << lines.front();
    speaker.out(0x61, 0x00);
    const SoundLoss loss = speaker.soundLoss();
    EXPECT_EQ(loss.happened, !from_start);
    if (!from_start) {
        EXPECT_FALSE(loss.came_back);
        EXPECT_EQ(loss.what, "the fake device failed");
    }
}

INSTANTIATE_TEST_SUITE_P(EmulatedPortDevice, FailingDevice, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "FromTheStart" : "AfterPlaying"; });

// The periods of a square wave that were played: its rises from clearly low to clearly high, which
// the ringing of a step and the fade after a tone never make.
int Periods(const std::vector<float>& samples) {
    int count = 0;
    bool low = false;
    for (const float sample : samples) {
        if (sample < -0.05f) low = true;
        if (sample > 0.05f && low) {
            ++count;
            low = false;
        }
    }
    return count;
}

// The server was stopped when the program started and goes on a while later, within the time a
// first stream may take to run: a tone written and ended meanwhile is played whole once it runs,
// later, and nothing was lost. Also where the sink plays a new stream's first buffer at once.
class LateFirstStream : public ::testing::TestWithParam<bool> {};

TEST_P(LateFirstStream, PlaysTheToneWhole) {
    FakeServer server;
    Notices notices;
    server.freeze();
    EmulatedPortDevice::Options options = FakeOptions(server, true, notices);
    options.backends.front().starts_whole = GetParam();
    auto opened = EmulatedPortDevice::Open(std::move(options));
    ASSERT_TRUE(opened.device) << opened.problem;
    EmulatedPortDevice& speaker = *opened.device;
    const auto written_at = std::chrono::steady_clock::now();
    Tone(speaker, 1193);
    std::this_thread::sleep_for(300ms);  // the tone, written while the server is stopped
    speaker.out(0x61, 0x00);
    const std::int64_t written_ms = MsBetween(written_at, std::chrono::steady_clock::now());
    std::this_thread::sleep_for(400ms);  // the server stays stopped a while longer
    server.thaw();
    const SoundLoss loss = speaker.soundLoss();  // once the tone has played out
    EXPECT_FALSE(loss.happened);
    EXPECT_NEAR(Periods(server.played(0)), written_ms, 12) << "the tone was not played whole";
    EXPECT_TRUE(notices.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(EmulatedPortDevice, LateFirstStream, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "StartsWhole" : "MayLoseItsStart"; });

}  // namespace
}  // namespace humtone::ports
