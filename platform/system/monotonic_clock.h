#pragma once
// One monotonic time base for the whole process, so that a trace line, an audio stamp and a
// benchmark measure against the same start.

#include <chrono>
#include <cstdint>

namespace humtone::platform {

using MonotonicClock = std::chrono::steady_clock;

// The time the process first asked; main() asks first thing.
MonotonicClock::time_point ProcessStart();

std::int64_t MicrosecondsSinceStart(MonotonicClock::time_point t = MonotonicClock::now());

}  // namespace humtone::platform
