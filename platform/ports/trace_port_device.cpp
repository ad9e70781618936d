/*
 * Logs port operations as text on a descriptor while forwarding them to the wrapped device. Normal
 * operations and notes format their line and pass it to writeAll, which the signal path shares;
 * there the line is built by hand from the last value written to the system control port. Two
 * atomics carry state between calls: that value, and the first write error, which incompleteOutput
 * reports later.
 */
#include "platform/ports/trace_port_device.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/system/monotonic_clock.h"

namespace humtone::ports {
void TracePortDevice::writeAll(const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A full disk or a closed pipe must not stop the tone; the trace just ends, and says so
            // when the program does.
            int none = 0;
            // The exchange succeeds only while the stored error is 0, so ENOSPC followed by EPIPE
            // leaves ENOSPC.
            write_error_.compare_exchange_strong(none, errno, std::memory_order_relaxed);
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

TracePortDevice::TracePortDevice(std::unique_ptr<PortDevice> inner, int fd, bool owns_fd, std::string where)
    : inner_(std::move(inner)), fd_(fd), where_(std::move(where)), owns_fd_(owns_fd) {}

std::string TracePortDevice::incompleteOutput() const {
    if (const int error = write_error_.load(std::memory_order_relaxed); error != 0) {
        return "The trace " + (where_.empty() ? std::string() : "to " + where_ + " ") +
               "is incomplete: " + std::strerror(error) + ".";
    }
    return inner_->incompleteOutput();
}

TracePortDevice::~TracePortDevice() {
    if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

void TracePortDevice::out(std::uint16_t port, std::uint8_t value) {
    // Stamp before the device acts, so the line's time is when the program wrote the port.
    writeLine("out", port, value);
    // Stored before the device acts, so a signal that lands during the inner write already starts
    // from the new value.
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
    const std::uint8_t value =
        audio::SystemControlPort(system_control_.load(std::memory_order_relaxed)).withSpeakerOff().value();
    constexpr char kHex[] = "0123456789abcdef";
    char line[64];
    // A signed 64-bit count takes at most 20 characters, so 24 suffice and the whole line, at most
    // 35, fits in 64. At 1500 microseconds with value 0x30 it reads "1500 out 0x61 0x30".
    char* end = std::to_chars(line, line + 24, platform::MicrosecondsSinceStart()).ptr;
    for (const char c : {' ', 'o', 'u', 't', ' ', '0', 'x', '6', '1', ' ', '0', 'x'}) *end++ = c;
    *end++ = kHex[value >> 4];
    *end++ = kHex[value & 0xf];
    *end++ = '\n';
    writeAll(line, static_cast<std::size_t>(end - line));
    inner_->silenceFromSignal();
    // The interrupted code may be about to read errno, which write can change.
    errno = saved_errno;
}

void TracePortDevice::note(const std::string& text) {
    const std::string line = "# " + text + "\n";
    writeAll(line.data(), line.size());
}

void TracePortDevice::writeLine(const char* op, std::uint16_t port, std::uint8_t value) {
    char line[64];
    const int n =
        std::snprintf(line, sizeof line, "%" PRId64 " %s 0x%02x 0x%02x\n", platform::MicrosecondsSinceStart(),
                      op, static_cast<unsigned>(port), static_cast<unsigned>(value));
    // snprintf's count leaves out the terminating null, so that byte stays out of the trace.
    if (n > 0) writeAll(line, static_cast<std::size_t>(n));
}

}  // namespace humtone::ports
