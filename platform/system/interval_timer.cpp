#include "platform/system/interval_timer.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/system/virtual_clock.h"

namespace humtone::platform {

IntervalTimer::IntervalTimer(int interval_ms, TimerClock clock, TickHandler on_tick)
    : on_tick_(std::move(on_tick)), interval_ms_(std::clamp(interval_ms, 0, kMaxIntervalMs)) {
    if (clock.virtual_clock != nullptr) {
        // No timerfd and no watch: the virtual clock ticks the timer itself, and a run on it needs
        // no event loop.
        virtual_clock_ = clock.virtual_clock;
        virtual_clock_->attach(this);
        return;
    }
    loop_ = clock.loop;
    if (loop_ == nullptr) {
        error_ = EINVAL;
        return;
    }
    fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    watch_ = loop_->watch(fd_, [this] { onExpired(); });
}

IntervalTimer::~IntervalTimer() {
    if (virtual_clock_ != nullptr) virtual_clock_->detach(this);
    watch_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void IntervalTimer::setInterval(int interval_ms) {
    interval_ms_ = std::clamp(interval_ms, 0, kMaxIntervalMs);
    restart();
}

void IntervalTimer::setEnabled(bool enabled) {
    enabled_ = enabled;
    restart();
}

void IntervalTimer::startAt(std::int64_t deadline_ns) {
    enabled_ = true;
    at_deadline_ = true;
    if (virtual_clock_ != nullptr) {
        deadline_ns_ = deadline_ns;
        return;
    }
    if (fd_ < 0) return;
    itimerspec when{};
    const std::int64_t at_ns = std::max<std::int64_t>(1, deadline_ns);  // 0 would disarm
    when.it_value.tv_sec = static_cast<time_t>(at_ns / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(at_ns % 1'000'000'000);
    when.it_interval.tv_sec = interval_ms_ / 1000;
    when.it_interval.tv_nsec = (interval_ms_ % 1000) * 1'000'000L;
    // Setting the timer clears any expiry not yet read. No read after it: a deadline already past
    // expires at once, and that expiry is the tick.
    ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &when, nullptr);
}

std::int64_t IntervalTimer::nowNs() const {
    if (virtual_clock_ != nullptr) return virtual_clock_->nowNs();
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void IntervalTimer::restart() {
    at_deadline_ = false;
    const bool run = isCounting();
    if (virtual_clock_ != nullptr) {
        deadline_ns_ = virtual_clock_->nowNs() + static_cast<std::int64_t>(interval_ms_) * 1'000'000;
        return;
    }
    // Stopping leaves the timerfd armed: a sweep stops and re-arms its step timer at every step,
    // and one system call per step is what keeps the steps close to the kernel's wake-up floor.
    // An expiry that comes while stopped ticks nobody; onExpired() disarms the timerfd then.
    if (!run) return;
    itimerspec when{};
    when.it_value.tv_sec = interval_ms_ / 1000;
    when.it_value.tv_nsec = (interval_ms_ % 1000) * 1'000'000L;
    when.it_interval = when.it_value;  // repeats until disabled
    // Setting the timer also drops an expiry not yet read, so none from before this re-arming ticks
    // for the new countdown.
    ::timerfd_settime(fd_, 0, &when, nullptr);
}

void IntervalTimer::onExpired() {
    std::uint64_t expirations = 0;
    if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations || expirations == 0) return;
    if (!isCounting()) {  // stopped since it was armed: no tick, and no further wake-ups
        const itimerspec disarm{};
        ::timerfd_settime(fd_, 0, &disarm, nullptr);
        return;
    }
    // Ticks that piled up while the loop was busy come as one, as a toolkit timer's do.
    at_deadline_ = false;
    tick();
}

void IntervalTimer::tick() {
    if (on_tick_) on_tick_();
}

}  // namespace humtone::platform
