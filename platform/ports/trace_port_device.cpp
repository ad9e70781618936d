#include "platform/ports/trace_port_device.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "platform/system/monotonic_clock.h"

namespace humtone::ports {
namespace {

void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a full disk or a closed pipe must not stop the tone; the trace just ends
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

TracePortDevice::TracePortDevice(std::unique_ptr<PortDevice> inner, int fd, bool owns_fd)
    : inner_(std::move(inner)), fd_(fd), owns_fd_(owns_fd) {}

TracePortDevice::~TracePortDevice() {
    if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

void TracePortDevice::out(std::uint16_t port, std::uint8_t value) {
    // Stamp before the device acts, so the line's time is when the program wrote the port.
    writeLine("out", port, value);
    if (port == kSystemControl) system_control_.store(value, std::memory_order_relaxed);
    inner_->out(port, value);
}

std::uint8_t TracePortDevice::in(std::uint16_t port) {
    const std::uint8_t value = inner_->in(port);
    writeLine("in", port, value);
    return value;
}

void TracePortDevice::silenceFromSignal() noexcept {
    // The same line writeLine makes, built with async-signal-safe means only (no stdio).
    const int saved_errno = errno;
    const std::uint8_t value = system_control_.load(std::memory_order_relaxed) & ~kSpeakerBits;
    constexpr char kHex[] = "0123456789abcdef";
    char line[64];
    char* end = std::to_chars(line, line + 24, platform::MicrosecondsSinceStart()).ptr;
    for (const char c : {' ', 'o', 'u', 't', ' ', '0', 'x', '6', '1', ' ', '0', 'x'}) *end++ = c;
    *end++ = kHex[value >> 4];
    *end++ = kHex[value & 0xf];
    *end++ = '\n';
    WriteAll(fd_, line, static_cast<std::size_t>(end - line));
    inner_->silenceFromSignal();
    errno = saved_errno;
}

void TracePortDevice::note(const std::string& text) {
    const std::string line = "# " + text + "\n";
    WriteAll(fd_, line.data(), line.size());
}

void TracePortDevice::writeLine(const char* op, std::uint16_t port, std::uint8_t value) {
    char line[64];
    const int n =
        std::snprintf(line, sizeof line, "%" PRId64 " %s 0x%02x 0x%02x\n", platform::MicrosecondsSinceStart(),
                      op, static_cast<unsigned>(port), static_cast<unsigned>(value));
    if (n > 0) WriteAll(fd_, line, static_cast<std::size_t>(n));
}

}  // namespace humtone::ports
