#pragma once
// Remembers like MemoryPortDevice and records every operation in order, for tests and fuzzing.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ports/memory_port_device.h"

namespace humtone::ports {

enum class PortOp { In, Out };

struct PortAccess {
    PortOp op;
    std::uint16_t port;
    std::uint8_t value;
    friend bool operator==(const PortAccess&, const PortAccess&) = default;
};

// The log is shared so that a test keeps reading it after the device was handed to the port layer.
using PortLog = std::vector<PortAccess>;

class RecordingPortDevice : public MemoryPortDevice {
  public:
    explicit RecordingPortDevice(std::shared_ptr<PortLog> log) : log_(std::move(log)) {}

    void out(std::uint16_t port, std::uint8_t value) override {
        MemoryPortDevice::out(port, value);
        log_->push_back({PortOp::Out, port, value});
    }
    std::uint8_t in(std::uint16_t port) override {
        const std::uint8_t value = MemoryPortDevice::in(port);
        log_->push_back({PortOp::In, port, value});
        return value;
    }

  private:
    std::shared_ptr<PortLog> log_;
};

}  // namespace humtone::ports
