#pragma once
// Writes one line per port operation and passes the operation on to the device it wraps:
//   <microseconds since start> out 0x43 0xb6
//   <microseconds since start> in 0x61 0x00
// Each line is written with one write(2), so it is on disk (or the pipe) before out() returns.

#include <atomic>
#include <memory>
#include <string>

#include "platform/ports/port_device.h"

namespace humtone::ports {

class TracePortDevice : public PortDevice {
  public:
    // Takes ownership of fd when owns_fd is true. where: the file, as messages name it.
    TracePortDevice(std::unique_ptr<PortDevice> inner, int fd, bool owns_fd, std::string where = {});
    ~TracePortDevice() override;
    TracePortDevice(const TracePortDevice&) = delete;
    TracePortDevice& operator=(const TracePortDevice&) = delete;

    void out(std::uint16_t port, std::uint8_t value) override;
    std::uint8_t in(std::uint16_t port) override;
    // Writes the silencing as the line of a write to port 0x61, then silences the device behind.
    void silenceFromSignal() noexcept override;
    SoundLoss soundLoss() const override { return inner_->soundLoss(); }

    // A free-form note line ("# ..."), for devices that want to say more than the port bytes.
    void note(const std::string& text);

    // A line that could not be written (a full disk, a closed pipe) makes the trace incomplete; the
    // tone goes on regardless. Also what the device behind says.
    std::string incompleteOutput() const override;

  private:
    void writeLine(const char* op, std::uint16_t port, std::uint8_t value);
    // One write(2) after another until all is written; async-signal-safe.
    void writeAll(const char* data, std::size_t size) noexcept;
    std::unique_ptr<PortDevice> inner_;
    int fd_;
    std::string where_;
    std::atomic<int> write_error_{0};  // the errno of the first write that failed, or 0
    // The last value written to port 0x61, for the silencing line a signal handler writes.
    std::atomic<std::uint8_t> system_control_{0};
    bool owns_fd_;
};

}  // namespace humtone::ports
