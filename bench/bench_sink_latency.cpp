// Plays random tones through the emulated speaker into the default sink for a while, writing a trace
// of its port writes, and prints the latency the renderer placed them with (port write to the time
// the stream reports for the DAC) and whether any write came too late. bench/sink_latency.sh runs it
// against a null sink while parec records the sink's monitor, then measures every edge of the
// recording against the trace. Asserts nothing.
//   bench_sink_latency SECONDS TRACE_FILE

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "platform/audio/blep_renderer.h"
#include "platform/emulated/emulated_port_device.h"
#include "platform/system/monotonic_clock.h"

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_sink_latency SECONDS TRACE_FILE\n");
        return 2;
    }
    humtone::platform::ProcessStart();
    const int seconds = std::atoi(argv[1]);
    std::FILE* trace = std::fopen(argv[2], "w");
    if (trace == nullptr) return 2;
    auto opened = humtone::ports::EmulatedPortDevice::Open();
    if (!opened.device) {
        std::printf("no sound output: %s\n", opened.problem.c_str());
        return 0;
    }
    auto& speaker = *opened.device;
    const auto write = [&](std::uint16_t port, std::uint8_t value) {
        std::fprintf(trace, "%lld out 0x%02x 0x%02x\n",
                     static_cast<long long>(humtone::platform::MicrosecondsSinceStart()), port, value);
        speaker.out(port, value);
    };
    // Random audible tones, written as the engine writes them.
    std::mt19937 rng(99);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int tones = 0;
    while (std::chrono::steady_clock::now() < end) {
        const int divisor = std::uniform_int_distribution<int>(150, 12000)(rng);
        write(0x43, 0xb6);
        write(0x42, static_cast<std::uint8_t>(divisor & 0xff));
        write(0x42, static_cast<std::uint8_t>(divisor >> 8));
        write(0x61, 0x03);
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 300)(rng)));
        write(0x61, 0x00);
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(10, 100)(rng)));
        ++tones;
    }
    std::fclose(trace);
    std::printf("Played %d random tones in %d s through the default sink.\n", tones, seconds);
    std::printf(
        "  port write to the DAC time the stream reports: %.2f ms, + %d samples of step delay = %.2f ms\n",
        speaker.latencyNs() / 1e6, humtone::audio::kBlepDelaySamples,
        speaker.latencyNs() / 1e6 + 1e3 * humtone::audio::kBlepDelaySamples / humtone::audio::kOutputRateHz);
    std::printf(
        "  writes too late for their place: %lld; stream stalls: %lld; jumps of the DAC clock (xruns): "
        "%lld\n",
        static_cast<long long>(speaker.lateWrites()), static_cast<long long>(speaker.stalls()),
        static_cast<long long>(speaker.clockJumps()));
    return 0;
}
