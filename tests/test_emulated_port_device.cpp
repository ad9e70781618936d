// The emulated speaker device with a real (or no) sound server behind ALSA's default device.
// Without a sound server the open fails and says why; tests/e2e/sound_server.sh runs this binary again
// with a PipeWire it may kill and restart, for the recovery test.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/ports/emulated_port_device.h"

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
// does not start a sound leaves it resting; the next tone opens a stream and sounds, even after a
// stop signal's mute (which belonged to the stream before).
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
    EXPECT_EQ(speaker.streamsOpened(), 2);
    EXPECT_FALSE(speaker.resting());
    EXPECT_TRUE(WaitFor([&] { return !speaker.silent(); }, 2s)) << "the tone after the rest is not heard";
    EXPECT_TRUE(speaker.running());
    speaker.out(0x61, 0x00);
}

// The sound server dies while a tone sounds: nothing hangs, and the next tone opens the output again.
// HUMTONE_TEST_SERVER_RESTART is a shell command that kills the server and starts a new one.
TEST(EmulatedPortDevice, ReopensAfterTheServerDies) {
    const char* restart = std::getenv("HUMTONE_TEST_SERVER_RESTART");
    if (restart == nullptr) GTEST_SKIP() << "needs a sound server it may restart (tests/e2e/sound_server.sh)";
    auto opened = EmulatedPortDevice::Open();
    ASSERT_TRUE(opened.device) << opened.problem;
    EmulatedPortDevice& speaker = *opened.device;
    Tone(speaker, 1193);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(std::system(restart), 0);
    EXPECT_TRUE(WaitFor([&] { return !speaker.running(); }, 5s)) << "the stream did not notice";
    speaker.out(0x61, 0x00);  // the tone ends while nothing plays
    EXPECT_FALSE(speaker.running());
    Tone(speaker, 1193);  // the next tone reopens
    EXPECT_TRUE(speaker.running());
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(speaker.running());
    speaker.out(0x61, 0x00);
}

}  // namespace
}  // namespace humtone::ports
