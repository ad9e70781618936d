#pragma once
// The main window: preset tones, the user tone, the sweep panel, STOP SOUND, Exit, and the doors
// to the About and slider windows.

#include <QLineEdit>
#include <QPushButton>

#include "platform/toolkit/control_table.h"
#include "platform/toolkit/form.h"

namespace humtone::ui {

class Form1 : public platform::Form {
    Q_OBJECT

  public:
    static constexpr const char* kName = "Form1";

    Form1();
    ~Form1() override;

    double CurrentFrequency = 0;  // frequency of the last tone command, stored before it is tested
    double PresetLength = 0;      // length last parsed from Text1, stored before it is tested

    // Handlers, public so that the command line and tests can drive them as a click would.
    void Form_Load() override;
    void Form_Deactivate() override;
    void Form_QueryUnload(bool& cancel, platform::UnloadReason reason) override;
    void Form_Unload(bool& cancel) override;
    void Form_Terminate();

    void Command1_Click();
    void Command2_Click();
    void Command5_Click();
    void Command6_Click();
    void Command7_Click();
    void Command8_Click();
    void Command9_Click();
    void Command10_Click();
    void Command11_Click();
    void Command12_Click();
    void Command13_Click();
    void Command14_Click();
    void Command15_Click();
    void Command16_Click();
    void Command17_Click();
    void Command18_Click();
    void Command19_Click();
    void Command20_Click();
    void Command21_Click();
    void Command22_Click();
    void Command23_Click();
    void Command25_Click();
    void Command26_Click();
    void Command27_Click();
    void Command28_Click();

    const platform::Controls& controls() const { return controls_; }
    QLineEdit* Text1() const { return controls_.as<QLineEdit>("Text1"); }
    QLineEdit* Text2() const { return controls_.as<QLineEdit>("Text2"); }
    QLineEdit* Text3() const { return controls_.as<QLineEdit>("Text3"); }
    QLineEdit* Text4() const { return controls_.as<QLineEdit>("Text4"); }
    QLineEdit* Text5() const { return controls_.as<QLineEdit>("Text5"); }
    QLineEdit* txtFreq() const { return controls_.as<QLineEdit>("txtFreq"); }
    QLineEdit* txtLength() const { return controls_.as<QLineEdit>("txtLength"); }
    QPushButton* button(const char* name) const { return controls_.as<QPushButton>(name); }
    QPushButton* Command5() const { return button("Command5"); }

  private:
    void PlayPreset(double frequency_hz);

    platform::Controls controls_;
};

}  // namespace humtone::ui
