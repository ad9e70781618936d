#include "ui/main/form1.h"

#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <algorithm>
#include <array>
#include <string_view>

#include "calibration/calibration.h"
#include "engine/engine_timers.h"
#include "engine/module1.h"
#include "platform/system/numbers.h"
#include "platform/system/program_end.h"
#include "platform/toolkit/message_box.h"
#include "ui/main/form1_controls.h"
#include "ui/main/tone_commands.h"
#include "ui/windows/launchers.h"

// The pictures live in the static library's resources, which a program must ask for by name.
static void InitPictureResources() {
    Q_INIT_RESOURCE(humtone);
}

namespace humtone::ui {
namespace {

using platform::MsgBox;
using platform::MsgIcon;

// The click handler of each button in the control table, by the button's name.
struct ClickHandler {
    std::string_view name;
    void (Form1::*click)();
};
constexpr std::array kClickHandlers = std::to_array<ClickHandler>({
    {"Command1", &Form1::Command1_Click},   {"Command2", &Form1::Command2_Click},
    {"Command5", &Form1::Command5_Click},   {"Command6", &Form1::Command6_Click},
    {"Command7", &Form1::Command7_Click},   {"Command8", &Form1::Command8_Click},
    {"Command9", &Form1::Command9_Click},   {"Command10", &Form1::Command10_Click},
    {"Command11", &Form1::Command11_Click}, {"Command12", &Form1::Command12_Click},
    {"Command13", &Form1::Command13_Click}, {"Command14", &Form1::Command14_Click},
    {"Command15", &Form1::Command15_Click}, {"Command16", &Form1::Command16_Click},
    {"Command17", &Form1::Command17_Click}, {"Command18", &Form1::Command18_Click},
    {"Command19", &Form1::Command19_Click}, {"Command20", &Form1::Command20_Click},
    {"Command21", &Form1::Command21_Click}, {"Command22", &Form1::Command22_Click},
    {"Command23", &Form1::Command23_Click}, {"Command25", &Form1::Command25_Click},
    {"Command26", &Form1::Command26_Click}, {"Command27", &Form1::Command27_Click},
    {"Command28", &Form1::Command28_Click},
});

double Parse(const QLineEdit* box) {
    return platform::ParseLeadingNumber(box->text().toStdString());
}

}  // namespace

Form1::Form1() : Form(QString::fromLatin1(kName)) {
    InitPictureResources();
    setWindowTitle(QString::fromLatin1(platform::kApplicationTitle));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QPixmap(QStringLiteral(":/humtone/humtone_icon.xpm"))));
    setClientSizeTwips(kForm1ClientWidthTwips, kForm1ClientHeightTwips);

    controls_ = platform::BuildControls(this, kForm1Controls, kForm1Accessible);

    // Frame captions sit on the frame's top line, in the system highlight colour; Frame3 has none.
    setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 6px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 6px;"
        " padding: 0 2px; color: palette(highlight); }"));
    controls_.as<QLabel>("Picture1")->setPixmap(QPixmap(QStringLiteral(":/humtone/humtone_logo.xpm")));

    // Every button of the table is wired to its handler; a button without one is a fault in the table.
    for (const platform::ControlSpec& control : kForm1Controls) {
        if (control.kind != platform::ControlKind::CommandButton) continue;
        const auto handler = std::find_if(kClickHandlers.begin(), kClickHandlers.end(),
                                          [&](const ClickHandler& h) { return h.name == control.name; });
        if (handler == kClickHandlers.end()) {
            qFatal("Button \"%.*s\" has no click handler", static_cast<int>(control.name.size()),
                   control.name.data());
        }
        connect(controls_.as<QPushButton>(control.name), &QPushButton::clicked, this, handler->click);
    }

    keepObjectAfterUnload();
    centreOnScreen();
}

Form1::~Form1() {
    Form_Terminate();
}

// ---- Lifecycle ----

void Form1::Form_Load() {
    calibration::ReadCalibration();
}

void Form1::Form_Deactivate() {
    Module1::SpeakerOff();
}

void Form1::Form_QueryUnload(bool& /*cancel*/, platform::UnloadReason /*reason*/) {
    Module1::SpeakerOff();
}

void Form1::Form_Unload(bool& /*cancel*/) {
    Module1::SpeakerOff();
    // No step tick can reach a sweep whose window is gone: end it, and any it runs inside, the
    // way STOP SOUND does.
    if (Module1::RunningSweeps() > 0) {
        Module1::StepDone = true;
        Module1::SweepAbort = true;
    }
}

void Form1::Form_Terminate() {
    Module1::SpeakerOff();
}

void Form1::Command22_Click() {
    Module1::SpeakerOff();
    platform::EndProgram(0);
}

void Form1::Command23_Click() {
    ShowAboutWindow();
}

void Form1::Command2_Click() {
    LoadSliderWindow();
}

// ---- Tones ----

void Form1::Command1_Click() {
    CurrentFrequency = Parse(txtFreq());
    const double length_ms = Parse(txtLength());
    if (!FrequencyInRange(CurrentFrequency)) {
        MsgBox(this, QString::fromLatin1(kMsgFrequencyRange), MsgIcon::Exclamation);
        txtFreq()->setFocus();
        return;
    }
    if (!ToneLengthValid(length_ms)) {
        MsgBox(this, QString::fromLatin1(kMsgUserLength), MsgIcon::Exclamation);
        txtLength()->setFocus();
        return;
    }
    const bool was_timed = Module1::ToneTimed;
    Module1::ToneTimed = length_ms != 0;
    if (Module1::PlayTone(CurrentFrequency, length_ms) == Module1::ToneResult::DivisorOutOfRange) {
        Module1::ToneTimed = was_timed;
        MsgBox(this, DivisorMisfitMessage(CurrentFrequency), MsgIcon::Exclamation);
    }
}

void Form1::PlayPreset(double frequency_hz) {
    // Presets keep their frequency as a 16-bit integer; every preset value fits.
    CurrentFrequency = platform::ToInt16(frequency_hz).value_or(0);
    Command20_Click();
}

void Form1::Command20_Click() {
    PresetLength = Parse(Text1());
    if (!ToneLengthValid(PresetLength)) {
        MsgBox(this, QString::fromLatin1(kMsgPresetLength), MsgIcon::Exclamation);
        Text1()->setFocus();
        return;
    }
    const bool was_timed = Module1::ToneTimed;
    Module1::ToneTimed = PresetLength != 0;
    if (Module1::PlayTone(CurrentFrequency, PresetLength) == Module1::ToneResult::DivisorOutOfRange) {
        Module1::ToneTimed = was_timed;
        MsgBox(this, DivisorMisfitMessage(CurrentFrequency), MsgIcon::Exclamation);
    }
}

void Form1::Command5_Click() {
    PlayPreset(50);
}
void Form1::Command6_Click() {
    PlayPreset(100);
}
void Form1::Command7_Click() {
    PlayPreset(250);
}
void Form1::Command8_Click() {
    PlayPreset(500);
}
void Form1::Command9_Click() {
    PlayPreset(1000);
}
void Form1::Command10_Click() {
    PlayPreset(1200);
}
void Form1::Command11_Click() {
    PlayPreset(1500);
}
void Form1::Command12_Click() {
    PlayPreset(1750);
}
void Form1::Command13_Click() {
    PlayPreset(1900);
}
void Form1::Command14_Click() {
    PlayPreset(2300);
}
void Form1::Command15_Click() {
    PlayPreset(2600);
}
void Form1::Command16_Click() {
    PlayPreset(5000);
}
void Form1::Command17_Click() {
    PlayPreset(6000);
}
void Form1::Command18_Click() {
    PlayPreset(7500);
}
void Form1::Command19_Click() {
    PlayPreset(10000);
}
void Form1::Command26_Click() {
    PlayPreset(12000);
}
void Form1::Command27_Click() {
    PlayPreset(15000);
}
void Form1::Command28_Click() {
    PlayPreset(20000);
}

void Form1::Command21_Click() {
    Module1::StepDone = true;
    Module1::SweepAbort = true;
    Module1::SpeakerOff();
}

// ---- Sweep ----

void Form1::Command25_Click() {
    using namespace Module1;
    // At the depth limit a press does nothing at all: no field is read, no flag or step length
    // changes, so the running sweeps go on exactly as before.
    if (!SweepMayStart()) return;
    SweepAbort = false;
    SweepStepMs = Parse(Text5());
    SweepStartHz = Parse(Text2());
    SweepStopHz = Parse(Text3());
    SweepStepHz = Parse(Text4());
    if (const auto failed = FirstFailingSweepCheck(SweepStepMs, SweepStartHz, SweepStopHz, SweepStepHz)) {
        MsgBox(this, QString::fromLatin1(SweepCheckMessage(*failed)), MsgIcon::Exclamation);
        return;
    }
    // This window may be unloaded while the sweep pumps events; nothing of it is touched after.
    const SweepOutcome outcome = PlaySweep(SweepStartHz, SweepStopHz, SweepStepHz, SweepStepMs);
    if (outcome.result == SweepResult::DivisorOutOfRange) {
        MsgBox(nullptr, DivisorMisfitMessage(outcome.failed_frequency_hz), MsgIcon::Exclamation);
    }
}

}  // namespace humtone::ui
