#pragma once
// Shared test fixtures: a recording port device in place of the hardware, the engine's state and
// timers fresh for every test, and a watcher that answers message boxes.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/engine_timers.h"
#include "platform/ports/port_io.h"
#include "platform/ports/recording_port_device.h"
#include "ui/main/form1.h"

namespace humtone::testing {

// Resets every module-wide value of the engine to its start value.
void ResetEngineState();

// Processes events until pred() is true or the bound passes; true when pred() came true.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = std::chrono::seconds(10));

// A recording device installed behind the port calls, fresh engine state and the engine's timers.
class EngineFixture : public ::testing::Test {
  protected:
    EngineFixture();
    ~EngineFixture() override;

    // The port writes since the last clear(), as (port, value) pairs, reads left out.
    std::vector<std::pair<int, int>> writes() const;
    // The last value written to 0x61, or -1.
    int lastSystemControl() const;
    bool speakerOn() const { return (lastSystemControl() & 3) == 3; }
    // The divisors programmed, in order (from each 0xb6 / low / high triple).
    std::vector<int> divisors() const;
    void clear() { log_->clear(); }

    std::shared_ptr<ports::PortLog> log_ = std::make_shared<ports::PortLog>();
    ports::ScopedPortDevice device_;
    std::unique_ptr<Module1::Timers> timers_;
};

// Answers every modal message box while it lives: records its text, icon and caption, then
// presses OK (or runs a custom action first).
class MessageBoxWatcher : public QObject {
  public:
    struct Seen {
        QString text;
        QString title;
        QMessageBox::Icon icon;
    };
    MessageBoxWatcher();
    std::vector<Seen> seen;
    // Runs inside the box's own event loop, before OK is pressed.
    std::function<void(QMessageBox*)> on_box;

  private:
    void poll();
    QTimer timer_;
};

// The engine fixture with the main window loaded, shown and active.
class MainWindowFixture : public EngineFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    QPointer<ui::Form1> window_;
};

// Sets or unsets one environment variable for the life of the object.
class EnvVar {
  public:
    EnvVar(const char* name, std::optional<QByteArray> value);
    ~EnvVar();
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    const char* name_;
    std::optional<QByteArray> old_;
};

}  // namespace humtone::testing
