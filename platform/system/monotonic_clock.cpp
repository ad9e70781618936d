/*
 * Fixes the start once, at the first call, in a local static that is initialised thread-safely.
 */
#include "platform/system/monotonic_clock.h"

namespace humtone::platform {

MonotonicClock::time_point ProcessStart() {
    static const MonotonicClock::time_point start = MonotonicClock::now();
    return start;
}

std::int64_t MicrosecondsSinceStart(MonotonicClock::time_point t) {
    // Negative for a time taken before that first call.
    return std::chrono::duration_cast<std::chrono::microseconds>(t - ProcessStart()).count();
}

}  // namespace humtone::platform
