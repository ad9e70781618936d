// The kernel's wake-up floor for a timer re-armed at every step: arms a timerfd for a fresh
// countdown, waits for it in read(), and repeats, with nothing else in the loop. A sweep's steps
// cannot be shorter than this; bench/sweep_steps.sh sets it beside the program's own sweep.
//
//   timerfd_floor [steps] [step_ms]   (defaults: 3196 steps of 1 ms, as `sweep 37 32000 10 1`)

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const long steps = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 3196;
    const long step_ms = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1;
    if (steps < 1 || step_ms < 1) {
        std::fprintf(stderr, "usage: timerfd_floor [steps >= 1] [step_ms >= 1]\n");
        return 2;
    }
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);  // blocking: read() is the wait
    if (fd < 0) {
        std::perror("timerfd_create");
        return 1;
    }
    itimerspec when{};
    when.it_value.tv_sec = step_ms / 1000;
    when.it_value.tv_nsec = (step_ms % 1000) * 1'000'000L;
    for (long i = 0; i < steps; ++i) {
        if (::timerfd_settime(fd, 0, &when, nullptr) != 0) {
            std::perror("timerfd_settime");
            return 1;
        }
        std::uint64_t expirations = 0;
        if (::read(fd, &expirations, sizeof expirations) != sizeof expirations) {
            std::perror("read");
            return 1;
        }
    }
    ::close(fd);
    return 0;
}
