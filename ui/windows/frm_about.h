#pragma once
// The About window: title, version and description, the door to the system information tool, the
// hook-up diagram and the calibration report. Modal over the main window; built afresh each time.

#include <QLabel>
#include <QPushButton>
#include <QString>

#include "platform/toolkit/control_table.h"
#include "platform/toolkit/form.h"

namespace humtone::ui {

inline constexpr const char* kAboutDescription =
    "Humtone 1.0 is a package that generates frequencies from 37...32000 Hz via your standard PC-speaker. "
    "Pre-defined frequencies can easely be selected and the length of a tone can be set. Works in windows 95 "
    "and 98 (not in Windows NT). Read manual for more info...";

struct ProgramVersion {
    int major = 0;
    int minor = 0;
    int revision = 0;
};

// The program's version: the first three numbers of its four-part file version ("1.0.0.0").
ProgramVersion ThisProgramVersion();

// "Version 1.0.0": each number in decimal, without blanks or leading zeros.
QString VersionText(const ProgramVersion& version);

class frmAbout : public platform::Form {
    Q_OBJECT

  public:
    static constexpr const char* kName = "frmAbout";

    frmAbout();

    // Handlers, public so that tests drive them as the events would.
    void Form_Load() override;
    void cmdOK_Click();
    void cmdSysInfo_Click();
    void Command1_Click();
    void Command2_Click();

    QLabel* label(const char* name) const { return controls_.as<QLabel>(name); }
    QPushButton* button(const char* name) const { return controls_.as<QPushButton>(name); }
    QWidget* control(const char* name) const { return controls_.get(name); }

  private:
    platform::Controls controls_;
};

}  // namespace humtone::ui
