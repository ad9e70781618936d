/*
 * Backs the shared fixtures: engine globals are put back to their start values around each test,
 * and port accesses go to a recorded log in place of hardware. The query methods work from that
 * log alone, so what they report reaches back to its last clear. The window fixture builds on the
 * engine one, and message boxes are answered by a polling timer.
 */
#include "support/fixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include "engine/module1.h"

namespace humtone::testing {

void ResetEngineState() {
    using namespace Module1;
    ToneTimed = false;
    StepDone = false;
    SweepAbort = false;
    SweepStepMs = SweepStartHz = SweepStopHz = SweepStepHz = 0;
    CalibrationClock = 0;
    ToneWritten = nullptr;
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
    return QTest::qWaitFor(pred, static_cast<int>(bound.count()));
}

EngineFixture::EngineFixture()
    : device_(std::make_unique<ports::RecordingPortDevice>(log_)),
      timers_(std::make_unique<Module1::Timers>()) {
    ResetEngineState();
}

EngineFixture::~EngineFixture() {
    // The timers go first, so whatever their end changes in the engine's state is wiped by the
    // reset after it.
    timers_.reset();
    ResetEngineState();
}

std::vector<std::pair<int, int>> EngineFixture::writes() const {
    std::vector<std::pair<int, int>> out;
    for (const auto& a : *log_) {
        if (a.op == ports::PortOp::Out) out.emplace_back(a.port, a.value);
    }
    return out;
}

int EngineFixture::lastSystemControl() const {
    for (auto it = log_->rbegin(); it != log_->rend(); ++it) {
        if (it->op == ports::PortOp::Out && it->port == 0x61) return it->value;
    }
    return -1;
}

std::vector<int> EngineFixture::divisors() const {
    std::vector<int> out;
    const auto w = writes();
    for (std::size_t i = 0; i + 2 < w.size(); ++i) {
        // Writes of 0xb6 to 0x43, then 0xa9 and 0x04 to 0x42, give 0xa9 | (0x04 << 8) = 1193. An
        // incomplete triple at the end of the log is left out.
        if (w[i] == std::pair{0x43, 0xb6} && w[i + 1].first == 0x42 && w[i + 2].first == 0x42) {
            out.push_back(w[i + 1].second | (w[i + 2].second << 8));
        }
    }
    return out;
}

void MainWindowFixture::SetUp() {
    window_ = platform::Form::Load<ui::Form1>();
    window_->show();
    QApplication::setActiveWindow(window_);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    // Drops the accesses made while the window loaded, so a test sees just its own.
    clear();
}

void MainWindowFixture::TearDown() {
    // The QPointer turns null if a test has already destroyed the window, and deleting null does
    // nothing.
    delete window_.data();
}

EnvVar::EnvVar(const char* name, std::optional<QByteArray> value) : name_(name) {
    // An unset variable leaves old_ empty, so the destructor unsets it again instead of leaving it
    // set to an empty value.
    if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
    value ? qputenv(name, *value) : qunsetenv(name);
}

EnvVar::~EnvVar() {
    old_ ? qputenv(name_, *old_) : qunsetenv(name_);
}

MessageBoxWatcher::MessageBoxWatcher() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, this, &MessageBoxWatcher::poll);
    timer_.start();
}

void MessageBoxWatcher::poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    seen.push_back({box->text(), box->windowTitle(), box->icon()});
    if (on_box) on_box(box);
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
}

}  // namespace humtone::testing
