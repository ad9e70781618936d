#pragma once
// The frequency slider window: a scroll bar from 37 to 32766 Hz, and Play, Stop and Exit.
// Modeless; it stays open and usable when the main window closes. It reads and writes none of the
// main window's values, and never writes Module1::ToneTimed.

#include <QPushButton>
#include <QScrollBar>
#include <QString>

#include "platform/toolkit/control_table.h"
#include "platform/toolkit/form.h"

namespace humtone::ui {

// "Frequency  38Hz": the word, a blank, the value with its sign position, and "Hz".
QString FrequencyLabelText(int value_hz);

class Form3 : public platform::Form {
    Q_OBJECT

  public:
    static constexpr const char* kName = "Form3";

    static constexpr int kMinHz = 37;
    static constexpr int kMaxHz = 32766;  // one below the largest 16-bit value
    static constexpr int kLargeChangeHz = 500;
    static constexpr double kPlayLengthMs = 100;

    Form3();

    // Handlers, public so that tests drive them as the events would.
    void Form_Load() override;
    void Form_Unload(bool& cancel) override;
    void HScroll1_Change();
    void HScroll1_Scroll();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();

    const platform::Controls& controls() const { return controls_; }
    QScrollBar* HScroll1() const { return controls_.as<QScrollBar>("HScroll1"); }
    platform::AutoSizeLabel* Label1() const { return controls_.as<platform::AutoSizeLabel>("Label1"); }
    QPushButton* button(const char* name) const { return controls_.as<QPushButton>(name); }

  private:
    platform::Controls controls_;
};

}  // namespace humtone::ui
