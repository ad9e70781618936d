#pragma once
// What the sound output backends share with the emulated speaker that drives them: the monotonic
// clock in nanoseconds, and a scope in which the calling thread blocks every signal, so that the
// threads a library starts meanwhile inherit a full mask and signals reach the program's own threads
// only.

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdint>

#include "platform/system/monotonic_clock.h"

namespace humtone::ports {

inline std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               platform::MonotonicClock::now().time_since_epoch())
        .count();
}

class BlockedSignals {
  public:
    BlockedSignals() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;

  private:
    sigset_t saved_{};
};

}  // namespace humtone::ports
