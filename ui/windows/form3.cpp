#include "ui/windows/form3.h"

#include <array>

#include "engine/module1.h"
#include "platform/system/numbers.h"
#include "platform/toolkit/message_box.h"
#include "ui/main/form1.h"
#include "ui/main/tone_commands.h"

namespace humtone::ui {
namespace {

using platform::ControlKind;
using platform::ControlSpec;

constexpr int kClientWidthTwips = 3135;
constexpr int kClientHeightTwips = 1695;

// The frame covers the client area and holds the rest, so their positions are the window's too.
// clang-format off
constexpr std::array kForm3Controls = std::to_array<ControlSpec>({
    {.name = "Frame1",   .kind = ControlKind::Frame,         .left = 0,    .top = 0,    .width = 3135, .height = 1695, .tab = 0},
    {.name = "Label1",   .kind = ControlKind::Label,         .container = "Frame1", .caption = "Frequency 37 Hz",
                                                              .left = 120,  .top = 0,    .width = 1215, .height = 195,  .tab = 3, .auto_size = true},
    {.name = "HScroll1", .kind = ControlKind::HScrollBar,    .container = "Frame1",
                                                              .left = 120,  .top = 360,  .width = 2895, .height = 495,  .tab = 1},
    {.name = "Command1", .kind = ControlKind::CommandButton, .container = "Frame1", .caption = "Play",
                                                              .left = 120,  .top = 1200, .width = 975,  .height = 375,  .tab = 2},
    {.name = "Command2", .kind = ControlKind::CommandButton, .container = "Frame1", .caption = "Stop",
                                                              .left = 1200, .top = 1200, .width = 975,  .height = 375,  .tab = 4},
    {.name = "Command3", .kind = ControlKind::CommandButton, .container = "Frame1", .caption = "Exit",
                                                              .left = 2400, .top = 1200, .width = 615,  .height = 375,  .tab = 5},
});
// clang-format on

// The label names the slider for the eye and changes with every move; a screen reader hears a
// name that stays, with the value beside it, and the label as the slider's label.
constexpr std::array kForm3Accessible = std::to_array<platform::AccessibleSpec>({
    {.control = "HScroll1",
     .label = "Label1",
     .name = "Frequency in Hz",
     .description = "The frequency that Play sounds, from 37 to 32766 Hz; Page Up and Page Down move it by "
                    "500 Hz"},
});

}  // namespace

QString FrequencyLabelText(int value_hz) {
    return QStringLiteral("Frequency ") + QString::fromStdString(platform::NumberText(value_hz)) +
           QStringLiteral("Hz");
}

Form3::Form3() : Form(QString::fromLatin1(kName)) {
    setWindowTitle(QStringLiteral("Frequency Slider"));
    // Resizable, minimise and close, no maximise; no icon of its own.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setClientSizeTwips(kClientWidthTwips, kClientHeightTwips);

    controls_ = platform::BuildControls(this, kForm3Controls, kForm3Accessible);
    QScrollBar* slider = HScroll1();
    slider->setRange(kMinHz, kMaxHz);
    slider->setValue(kMinHz);

    connect(slider, &QScrollBar::valueChanged, this, &Form3::HScroll1_Change);
    connect(slider, &QScrollBar::sliderMoved, this, &Form3::HScroll1_Scroll);
    connect(button("Command1"), &QPushButton::clicked, this, &Form3::Command1_Click);
    connect(button("Command2"), &QPushButton::clicked, this, &Form3::Command2_Click);
    connect(button("Command3"), &QPushButton::clicked, this, &Form3::Command3_Click);
}

void Form3::Form_Load() {
    Module1::SpeakerOff();
    HScroll1()->setPageStep(kLargeChangeHz);
    // Shown without an owner: over the main window while that is on screen.
    centreOver(Form::Find(QString::fromLatin1(Form1::kName)));
    show();
    HScroll1()->setFocus();
    activateWindow();
}

void Form3::Form_Unload(bool& /*cancel*/) {
    Module1::SpeakerOff();
}

void Form3::HScroll1_Change() {
    Label1()->setCaption(FrequencyLabelText(HScroll1()->value()));
}

// During a drag the thumb's position leads the value.
void Form3::HScroll1_Scroll() {
    Label1()->setCaption(FrequencyLabelText(HScroll1()->sliderPosition()));
}

void Form3::Command1_Click() {
    const double frequency_hz = HScroll1()->value();
    if (Module1::PlayTone(frequency_hz, kPlayLengthMs) == Module1::ToneResult::DivisorOutOfRange) {
        platform::MsgBox(this, DivisorMisfitMessage(frequency_hz), platform::MsgIcon::Exclamation);
    }
}

void Form3::Command2_Click() {
    Module1::SpeakerOff();
}

void Form3::Command3_Click() {
    Module1::SpeakerOff();
    Unload();
}

}  // namespace humtone::ui
