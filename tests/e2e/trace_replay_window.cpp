// The window half of trace_replay.sh: drives the main window, the slider window and the About window
// with mouse clicks and keys, the way a user would, on a traced silent device, and ends with Exit.
//   trace_replay_window TRACE_FILE
// The trace gets a "# ..." line before each action, so a difference shows where it began.

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "engine/engine_timers.h"
#include "engine/module1.h"
#include "platform/ports/memory_port_device.h"
#include "platform/ports/port_io.h"
#include "platform/ports/trace_port_device.h"
#include "platform/system/monotonic_clock.h"
#include "platform/toolkit/toolkit_event_loop.h"
#include "ui/main/form1.h"
#include "ui/windows/form3.h"
#include "ui/windows/frm_about.h"

namespace {

using namespace humtone;

constexpr int kWaitBoundMs = 30000;

int g_trace_fd = -1;  // shared with the trace device, which writes each line with one write(2)

void Mark(const std::string& what) {
    const std::string line = "# " + what + "\n";
    if (::write(g_trace_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
}

// Runs once for every write that opens the speaker gate, while set.
std::function<void()> g_on_gate_open;

// Between the trace and the silent device: tells the driver when the program opens the speaker, so an
// action can wait for a given sweep step instead of for a time.
class GateWatch : public ports::PortDevice {
  public:
    void out(std::uint16_t port, std::uint8_t value) override {
        inner_.out(port, value);
        if (port == 0x61 && (value & 0x03) == 0x03 && g_on_gate_open) g_on_gate_open();
    }
    std::uint8_t in(std::uint16_t port) override { return inner_.in(port); }

  private:
    ports::MemoryPortDevice inner_;
};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "trace_replay_window: %s\n", what);
    std::exit(1);
}

void WaitFor(const std::function<bool()>& done, const char* what) {
    if (!QTest::qWaitFor(done, kWaitBoundMs)) Fail(what);
}

// Runs `act` on the next modal window that opens (polled from the event loop, so it also runs while
// a click handler waits inside that window's own loop).
void OnNextModal(std::function<void(QWidget*)> act) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act = std::move(act)] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            act(modal);
        }
    });
    poll->start(10);
}

// Clicks a button whose handler shows a message box, and answers the box with OK.
void ClickExpectingMessage(QPushButton* button) {
    bool answered = false;
    OnNextModal([&answered](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) Fail("a window other than a message box opened");
        Mark("message: " + box->text().toStdString());
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        answered = true;
    });
    QTest::mouseClick(button, Qt::LeftButton);
    WaitFor([&answered] { return answered; }, "no message box opened");
}

void Type(QLineEdit* box, const char* text) {
    box->selectAll();
    QTest::keyClicks(box, QString::fromLatin1(text));
}

bool ToneTimerRunning() {
    return Module1::Timersound()->isEnabled();
}

void Drive(ui::Form1* w) {
    Mark("preset 1000 Hz, continuous, then STOP SOUND");
    QTest::mouseClick(w->button("Command9"), Qt::LeftButton);
    QTest::mouseClick(w->button("Command21"), Qt::LeftButton);

    Mark("preset 5000 Hz for 30 ms");
    Type(w->Text1(), "30");
    QTest::mouseClick(w->button("Command16"), Qt::LeftButton);
    WaitFor([] { return !ToneTimerRunning(); }, "the preset tone did not end");

    Mark("preset with a refused length");
    Type(w->Text1(), "70000");
    ClickExpectingMessage(w->button("Command5"));
    Type(w->Text1(), "0");

    Mark("user tone 440 Hz for 40 ms");
    Type(w->txtFreq(), "440");
    Type(w->txtLength(), "40");
    QTest::mouseClick(w->button("Command1"), Qt::LeftButton);
    WaitFor([] { return !ToneTimerRunning(); }, "the user tone did not end");

    Mark("user tone with refused numbers");
    Type(w->txtFreq(), "20");
    ClickExpectingMessage(w->button("Command1"));
    Type(w->txtFreq(), "32001");
    ClickExpectingMessage(w->button("Command1"));
    Type(w->txtFreq(), "1000");
    Type(w->txtLength(), "-5");
    ClickExpectingMessage(w->button("Command1"));
    Type(w->txtLength(), "100");

    Mark("sweep 1200..1500 Hz by 100 Hz, 10 ms steps");
    Type(w->Text2(), "1200");
    Type(w->Text3(), "1500");
    Type(w->Text4(), "100");
    Type(w->Text5(), "10");
    QTest::mouseClick(w->button("Command25"), Qt::LeftButton);  // returns when the sweep has ended

    Mark("sweep with fractional steps 37..40.3 Hz by 1.1 Hz");
    Type(w->Text2(), "37");
    Type(w->Text3(), "40.3");
    Type(w->Text4(), "1.1");
    Type(w->Text5(), "5");
    QTest::mouseClick(w->button("Command25"), Qt::LeftButton);

    Mark("sweeps with refused numbers");
    const char* refused[][4] = {
        {"1200", "2400", "100", "0"},    // step length
        {"30", "2400", "100", "10"},     // start
        {"1200", "40000", "100", "10"},  // stop
        {"2400", "1200", "100", "10"},   // order
        {"1200", "2400", "2000", "10"},  // frequency step
    };
    for (const auto& values : refused) {
        Type(w->Text2(), values[0]);
        Type(w->Text3(), values[1]);
        Type(w->Text4(), values[2]);
        Type(w->Text5(), values[3]);
        ClickExpectingMessage(w->button("Command25"));
    }

    Mark("sweep stopped by STOP SOUND at its third step");
    Type(w->Text2(), "1200");
    Type(w->Text3(), "2400");
    Type(w->Text4(), "100");
    Type(w->Text5(), "50");
    int gate_opens = 0;
    g_on_gate_open = [w, &gate_opens] {
        if (++gate_opens == 3) {
            QTimer::singleShot(0, w, [w] { QTest::mouseClick(w->button("Command21"), Qt::LeftButton); });
        }
    };
    QTest::mouseClick(w->button("Command25"), Qt::LeftButton);
    g_on_gate_open = nullptr;

    Mark("slider window: two steps right, play, stop, close");
    QTest::mouseClick(w->button("Command2"), Qt::LeftButton);
    auto* slider = qobject_cast<ui::Form3*>(platform::Form::Find(QString::fromLatin1(ui::Form3::kName)));
    if (slider == nullptr) Fail("the slider window did not open");
    slider->HScroll1()->setValue(1000);
    slider->HScroll1()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    slider->HScroll1()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QTest::mouseClick(slider->button("Command1"), Qt::LeftButton);
    QTest::mouseClick(slider->button("Command2"), Qt::LeftButton);
    QTest::mouseClick(slider->button("Command3"), Qt::LeftButton);
    WaitFor([] { return platform::Form::Find(QString::fromLatin1(ui::Form3::kName)) == nullptr; },
            "the slider window did not close");

    Mark("About window, then OK");
    bool closed = false;
    OnNextModal([&closed](QWidget* modal) {
        auto* about = qobject_cast<ui::frmAbout*>(modal);
        if (about == nullptr) Fail("the About window did not open");
        QTest::mouseClick(about->button("cmdOK"), Qt::LeftButton);
        closed = true;
    });
    QTest::mouseClick(w->button("Command23"), Qt::LeftButton);
    WaitFor([&closed] { return closed; }, "the About window did not open");

    Mark("continuous 1000 Hz, then Exit");
    QTest::mouseClick(w->button("Command9"), Qt::LeftButton);
    QTest::mouseClick(w->button("Command22"), Qt::LeftButton);  // ends the process with status 0
    Fail("Exit did not end the program");
}

}  // namespace

int main(int argc, char** argv) {
    humtone::platform::ProcessStart();  // the trace's time base, as the program's own main() sets it
    if (argc != 2) {
        std::fprintf(stderr, "usage: trace_replay_window TRACE_FILE\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    platform::ToolkitEventLoop loop;
    g_trace_fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (g_trace_fd < 0) Fail("cannot write the trace file");
    ports::InstallPortDevice(
        std::make_unique<ports::TracePortDevice>(std::make_unique<GateWatch>(), g_trace_fd, true));
    Module1::Timers timers;
    auto* window = platform::Form::Load<ui::Form1>();
    window->show();
    QApplication::setActiveWindow(window);
    WaitFor([window] { return window->isActiveWindow(); }, "the main window did not become active");
    QTimer::singleShot(0, window, [window] { Drive(window); });
    return QApplication::exec();
}
