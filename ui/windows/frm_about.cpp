/*
 * Builds the About window from a table of controls, fills in its title and version when it loads,
 * and answers its four buttons. The constructor creates the controls first, because the later
 * lookups by name and the signal connections depend on them. The version passes from
 * HUMTONE_VERSION through VersionField, which picks out one number at a time, to
 * ThisProgramVersion and then VersionText. One button closes the window; the others open something
 * over it, with this window as parent or owner.
 */
#include "ui/windows/frm_about.h"

#include <QPixmap>
#include <array>
#include <string_view>

#include "calibration/calibration.h"
#include "platform/toolkit/message_box.h"
#include "ui/windows/form2.h"
#include "ui/windows/sys_info.h"

namespace humtone::ui {
namespace {

using platform::ControlKind;
using platform::ControlSpec;
using platform::FontSpec;

// At 15 twips to a pixel (96 dpi) this is 382 by 265 pixels.
constexpr int kClientWidthTwips = 5730;
constexpr int kClientHeightTwips = 3975;

// Each colour has three equal bytes, so it reads the same in RGB and BGR order.
constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kGrey = 0x808080;

// In creation order. Lines run from (left, top) to (left + width, top). The title keeps the
// window's font family: the design's "MS Sans Serif" is a Windows bitmap font.
// clang-format off
constexpr std::array kAboutControls = std::to_array<ControlSpec>({
    {.name = "Command2",       .kind = ControlKind::CommandButton, .caption = "Show Calibration Value",
                                .left = 1080, .top = 2280, .width = 2175, .height = 375, .tab = 7},
    {.name = "Command1",       .kind = ControlKind::CommandButton, .caption = "Connection PC-speaker",
                                .left = 3360, .top = 2280, .width = 2175, .height = 375, .tab = 6},
    {.name = "picIcon",        .kind = ControlKind::PictureBox,
                                .left = 240,  .top = 240,  .width = 540,  .height = 540, .tab = 1},
    {.name = "cmdOK",          .kind = ControlKind::CommandButton, .caption = "Exit",
                                .left = 4320, .top = 3480, .width = 1260, .height = 345, .tab = 0},
    {.name = "cmdSysInfo",     .kind = ControlKind::CommandButton, .caption = "&System Info...",
                                .left = 4320, .top = 3000, .width = 1245, .height = 345, .tab = 2},
    {.name = "Line1(1)",       .kind = ControlKind::Line,
                                .left = 90,   .top = 2760, .width = 5564, .height = 0,
                                .colour = kGrey, .line_width_px = 1},
    {.name = "lblDescription", .kind = ControlKind::Label, .caption = kAboutDescription,
                                .left = 1080, .top = 1080, .width = 4245, .height = 1170, .tab = 3,
                                .word_wrap = true, .colour = kBlack},
    {.name = "lblTitle",       .kind = ControlKind::Label,
                                .left = 1050, .top = 120,  .width = 3885, .height = 600, .tab = 4,
                                .font = FontSpec{.point_size = 24, .bold = false, .italic = true}, .colour = kBlack},
    {.name = "Line1(0)",       .kind = ControlKind::Line,
                                .left = 105,  .top = 2760, .width = 5549, .height = 0,
                                .colour = kWhite, .line_width_px = 2},
    {.name = "lblVersion",     .kind = ControlKind::Label,
                                .left = 1050, .top = 780,  .width = 3885, .height = 225, .tab = 5},
});
// clang-format on

constexpr std::array kAboutAccessible = std::to_array<platform::AccessibleSpec>({
    {.control = "picIcon",
     .name = "Humtone icon",
     .description = "The program's icon: a loudspeaker sending out a square wave"},
});

// HUMTONE_VERSION must expand to a string constant, since the view is built at compile time.
constexpr std::string_view kVersionString = HUMTONE_VERSION;

// The n-th dot-separated number of the version string (0 when absent).
constexpr int VersionField(std::string_view text, int index) {
    for (int i = 0; i < index; ++i) {
        const auto dot = text.find('.');
        if (dot == std::string_view::npos) return 0;
        text.remove_prefix(dot + 1);
    }
    // Reading stops at the first character that is not a digit, so "3.4" gives 3, and text without
    // a leading digit gives 0.
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

ProgramVersion ThisProgramVersion() {
    // Missing parts become 0: "1.2" gives 1, 2, 0.
    return {VersionField(kVersionString, 0), VersionField(kVersionString, 1),
            VersionField(kVersionString, 2)};
}

QString VersionText(const ProgramVersion& version) {
    // Each arg() fills the lowest-numbered marker still left, so the calls must stay in the order
    // major, minor, revision.
    return QStringLiteral("Version %1.%2.%3").arg(version.major).arg(version.minor).arg(version.revision);
}

frmAbout::frmAbout() : Form(QString::fromLatin1(kName)) {
    // Fixed dialog border: title bar with a close box only; no icon of its own.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setClientSizeTwips(kClientWidthTwips, kClientHeightTwips);
    // Must follow the sizing above: it freezes whatever size() is now as both minimum and maximum.
    // This holds the size even where the Windows-only hint has no effect.
    setFixedSize(size());

    // Must come before any label(), button() or control() call, which all look in controls_.
    controls_ = platform::BuildControls(this, kAboutControls, kAboutAccessible);
    // The grey line lies over the thicker white one: a grey row with a white row under it, the
    // etched separator the pair is meant to draw.
    control("Line1(1)")->raise();
    // The picture box is fetched as a QLabel to take the pixmap; the ":/" path names a Qt
    // resource, not a file on disk.
    label("picIcon")->setPixmap(QPixmap(QStringLiteral(":/humtone/humtone_icon.xpm")));

    // One button is both default and cancel button, as closing the window is all it does.
    setDefaultButton(button("cmdOK"));
    setCancelButton(button("cmdOK"));

    connect(button("cmdOK"), &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
    connect(button("cmdSysInfo"), &QPushButton::clicked, this, &frmAbout::cmdSysInfo_Click);
    connect(button("Command1"), &QPushButton::clicked, this, &frmAbout::Command1_Click);
    connect(button("Command2"), &QPushButton::clicked, this, &frmAbout::Command2_Click);
}

void frmAbout::Form_Load() {
    // The control table gives lblTitle and lblVersion no caption, so their text comes from here.
    // The same title serves the label and the window caption.
    const QString title = QString::fromLatin1(platform::kApplicationTitle);
    setWindowTitle(QStringLiteral("About ") + title);
    label("lblVersion")->setText(VersionText(ThisProgramVersion()));
    label("lblTitle")->setText(title);
    button("cmdOK")->setFocus();
}

void frmAbout::cmdOK_Click() {
    Unload();
}

void frmAbout::cmdSysInfo_Click() {
    // This overload loads the registry itself and shows a message over this window if no tool
    // could be started.
    StartSysInfo(this);
}

void frmAbout::Command1_Click() {
    auto* hookup = platform::Form::Load<Form2>();
    // Owner and position are set first, because showModal returns only when the window has closed.
    hookup->setOwner(this);
    hookup->centreOver(this);
    hookup->showModal();
}

void frmAbout::Command2_Click() {
    // The report is requested at each click, not kept from an earlier one.
    platform::MsgBox(this, QString::fromStdString(calibration::CalibrationReport()),
                     platform::MsgIcon::Information);
}

}  // namespace humtone::ui
