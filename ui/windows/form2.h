#pragma once
// The speaker hook-up window: the hook-up text in an editable box, in a fixed-pitch font that has
// the box-drawing glyphs. Modal over the About window; it has no commands.

#include <QFont>
#include <QPlainTextEdit>

#include "platform/toolkit/control_table.h"
#include "platform/toolkit/form.h"

namespace humtone::ui {

// Fixed pitch, 9 points, bold, with the diagram's glyphs: "Terminal" where it is installed and
// has them, else DejaVu Sans Mono, else the system's fixed-pitch font.
QFont HookupFont();

class Form2 : public platform::Form {
    Q_OBJECT

  public:
    static constexpr const char* kName = "Form2";

    Form2();

    void Form_Load() override;

    QPlainTextEdit* Text1() const { return controls_.as<QPlainTextEdit>("Text1"); }

  private:
    platform::Controls controls_;
};

}  // namespace humtone::ui
