// How exactly tones and sweep steps keep their lengths, measured from the trace device's stamps,
// and what a sweep's wait costs in processor time. Prints figures; asserts nothing.
//
//   bench_tone_timing [repetitions]

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryFile>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine_timers.h"
#include "engine/module1.h"
#include "platform/ports/memory_port_device.h"
#include "platform/ports/port_io.h"
#include "platform/ports/trace_port_device.h"
#include "platform/toolkit/toolkit_event_loop.h"

using namespace humtone;

namespace {

struct Stamp {
    long long us;
    int value;
};

// The writes to 0x61 in the trace, with their times.
std::vector<Stamp> GateWrites(const QString& path) {
    // Opens the file by name with its own read position, so reading here leaves the offset of the
    // descriptor the trace is written through where it was.
    std::ifstream in(path.toStdString());
    std::vector<Stamp> out;
    std::string line;
    while (std::getline(in, line)) {
        long long us = 0;
        char op[8] = {};
        unsigned port = 0, value = 0;
        // Keeps a row only when all four fields parse, so a shorter or differently shaped line is
        // skipped. The width in %7s leaves room for the terminator in op's 8 bytes, and %x accepts
        // the 0x prefix.
        if (std::sscanf(line.c_str(), "%lld %7s %x %x", &us, op, &port, &value) == 4 &&
            std::string(op) == "out" && port == 0x61) {
            out.push_back({us, static_cast<int>(value)});
        }
    }
    return out;
}

struct Summary {
    double median_ms, worst_ms;
};

// Takes its argument by value, so the sorting and the loss of sign stay out of the caller's
// vector. Needs at least one error. With an even count the median is the upper of the middle two:
// for 20 errors, index 10 of the sorted list.
Summary Errors(std::vector<double> errors_ms) {
    for (double& e : errors_ms) e = std::abs(e);
    std::sort(errors_ms.begin(), errors_ms.end());
    return {errors_ms[errors_ms.size() / 2], errors_ms.back()};
}

// User plus system time of the whole process, all its threads included, since it started; only the
// difference of two calls says what a stretch of code cost.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    platform::ToolkitEventLoop loop;
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QTemporaryFile trace;
    trace.open();
    // The duplicate shares its file offset with the original handle, and main keeps the number to
    // empty the file between measurements. Emptying takes both calls: without the seek back to 0,
    // the next write could land at the old offset and leave zero bytes before it.
    const int fd = ::dup(trace.handle());
    ports::InstallPortDevice(
        std::make_unique<ports::TracePortDevice>(std::make_unique<ports::MemoryPortDevice>(), fd, true));
    Module1::Timers timers(loop);

    std::printf("Timed tones (%d each), error of gate-open to gate-closed against the set length:\n",
                repetitions);
    for (const double length_ms : {10.0, 100.0, 1000.0}) {
        ::ftruncate(fd, 0);
        ::lseek(fd, 0, SEEK_SET);
        // The one-second tones run a quarter as often, but at least once: 20 repetitions become 5.
        const int reps = length_ms >= 1000 ? std::max(1, repetitions / 4) : repetitions;
        for (int i = 0; i < reps; ++i) {
            Module1::ToneTimed = true;
            (void)Module1::PlayTone(1000, length_ms);
            // Runs the event loop until the tone's timer is off, so one tone has ended before the
            // next starts and before the trace is read.
            loop.pumpUntil([&] { return !timers.Timersound.isEnabled(); });
        }
        const auto gate = GateWrites(trace.fileName());
        std::vector<double> errors;
        for (std::size_t i = 0; i + 1 < gate.size(); ++i) {
            // Only an opening directly followed by a closing counts as a tone. For a 10 ms tone, 3
            // at 5000 us and 0 at 15020 us give an error of +0.02 ms.
            if (gate[i].value == 3 && gate[i + 1].value == 0) {
                errors.push_back((gate[i + 1].us - gate[i].us) / 1000.0 - length_ms);
            }
        }
        const Summary s = Errors(errors);
        std::printf("  %6.0f ms x %2zu: median %.3f ms, worst %.3f ms\n", length_ms, errors.size(),
                    s.median_ms, s.worst_ms);
    }

    std::printf("Default sweep (13 x 10 ms), %d sweeps:\n", repetitions);
    ::ftruncate(fd, 0);
    ::lseek(fd, 0, SEEK_SET);
    std::vector<double> step_errors, total_errors;
    for (int i = 0; i < repetitions; ++i) {
        const long long mark = static_cast<long long>(step_errors.size());
        (void)mark;
        double start = 1200, stop = 2400, step = 100, step_ms = 10;
        Module1::SweepAbort = false;
        (void)Module1::PlaySweep(start, stop, step, step_ms);
    }
    const auto gate = GateWrites(trace.fileName());
    std::vector<Stamp> opens;
    for (const Stamp& g : gate) {
        if (g.value == 3) {
            // Each step writes 3 again without closing the gate, so a run of 3s up to the next 0
            // is one sweep.
            opens.push_back(g);
        } else if (!opens.empty()) {
            opens.push_back(g);  // the close after the last step
            // The 13 steps from 1200 to 2400 give 13 openings and one close, so 14 stamps and 13
            // differences, the last step's length among them.
            for (std::size_t k = 0; k + 1 < opens.size(); ++k) {
                step_errors.push_back((opens[k + 1].us - opens[k].us) / 1000.0 - 10.0);
            }
            total_errors.push_back((opens.back().us - opens.front().us) / 1000.0 - 130.0);
            opens.clear();
        }
    }
    const Summary steps = Errors(step_errors);
    const Summary totals = Errors(total_errors);
    std::printf("  each step (%zu): median %.3f ms, worst %.3f ms\n", step_errors.size(), steps.median_ms,
                steps.worst_ms);
    std::printf("  whole sweep (%zu): median %.3f ms, worst %.3f ms\n", total_errors.size(), totals.median_ms,
                totals.worst_ms);

    // A 2 s sweep: 13 steps of 154 ms.
    const double cpu_before = CpuSeconds();
    const auto wall_before = std::chrono::steady_clock::now();
    double start = 1200, stop = 2400, step = 100, step_ms = 154;
    Module1::SweepAbort = false;
    (void)Module1::PlaySweep(start, stop, step, step_ms);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    const double cpu = CpuSeconds() - cpu_before;
    std::printf("CPU during a %.2f s sweep: %.1f ms, %.3f%% of a core\n", wall, cpu * 1000, 100 * cpu / wall);
    return 0;
}
