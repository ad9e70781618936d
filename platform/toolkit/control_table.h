#pragma once
// Windows declare their controls as data, in twips, the way the design settings list them, and
// this builds the widgets: positions relative to the container, tab order, tooltips, text limits,
// and what a screen reader says of each control.

#include <QHash>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <span>
#include <string_view>

namespace humtone::platform {

enum class ControlKind {
    Frame,          // QGroupBox; its caption is optional
    CommandButton,  // QPushButton; "&" marks the access key
    Label,          // QLabel
    TextBox,        // QLineEdit
    MultiLineText,  // QPlainTextEdit
    PictureBox,     // QLabel showing a picture; takes the focus like any picture box
    HScrollBar,     // QScrollBar, horizontal
    Line,           // a drawn line from (left, top) to (left + width, top + height)
};

inline constexpr int kNoTab = -1;
inline constexpr int kNoLimit = 0;

// A control's own font. Fields left at their defaults take the window's font.
struct FontSpec {
    std::string_view family{};  // empty: the window's family
    int point_size = 0;         // 0: the window's size
    bool bold = false;          // weight 700; otherwise normal (400)
    bool italic = false;
    constexpr bool isSet() const { return !family.empty() || point_size != 0 || bold || italic; }
};

// 0xRRGGBB, or kDefaultColour for the toolkit's own colour.
inline constexpr std::uint32_t kDefaultColour = 0xFF000000u;

struct ControlSpec {
    std::string_view name;
    ControlKind kind;
    std::string_view container{};  // empty: the window's client area; else the frame's name
    std::string_view caption{};    // caption, or initial text of a text box
    std::string_view tooltip{};    // empty: none
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int tab = kNoTab;           // place in the tab order; kNoTab for controls without one
    int max_length = kNoLimit;  // text boxes: longest text accepted, in characters
    bool visible = true;
    bool auto_size = false;                 // labels: the label grows and shrinks with its caption
    bool word_wrap = false;                 // labels: the caption wraps at word boundaries
    FontSpec font{};                        // labels, buttons, text boxes
    std::uint32_t colour = kDefaultColour;  // text colour of a label; colour of a line (default black)
    int line_width_px = 1;                  // lines: thickness, drawn below/right of the run
};

// What assistive technology (a screen reader) is told of a control beyond its caption and tooltip,
// which it hears anyway: a button is named by its caption, and its tooltip describes it.
//  - label: the label that names this control. The label becomes its buddy: the control takes the
//    label's caption as its accessible name, and the two are related (labelled by, label for).
//    Without it a field inside a frame would be named by the frame's caption.
//  - name: a name of the control's own, where no caption or label gives one (a picture) or where
//    the label's text changes with the value (the slider's "Frequency  38Hz").
//  - description: what the control shows or is for, in words; a picture is read out from it.
struct AccessibleSpec {
    std::string_view control;
    std::string_view label{};
    std::string_view name{};
    std::string_view description{};
};

// A label that sizes itself to its caption whenever the caption is set through setCaption.
class AutoSizeLabel : public QLabel {
    Q_OBJECT

  public:
    using QLabel::QLabel;
    void setCaption(const QString& caption) {
        setText(caption);
        adjustSize();
    }
};

// A picture box: a picture that takes the focus like any picture box, and shows a focus mark
// while it has it.
class PictureBox : public QLabel {
    Q_OBJECT

  public:
    explicit PictureBox(QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A drawn line. A class of its own so that assistive technology hears a separator, not an
// unnamed filler.
class Line : public QWidget {
    Q_OBJECT

  public:
    using QWidget::QWidget;
};

// A focus mark along the edge of `widget`, for controls the style draws none on (a picture, a
// scroll bar).
void DrawFocusMark(QWidget* widget);

// The built controls by name. Asking for a name the table does not have, or for a control as a
// class it is not, is a fault in the program: it ends the process at once with the name (in every
// build), instead of handing back a null pointer that fails later somewhere else.
class Controls {
  public:
    QWidget* get(std::string_view name) const;
    template <typename W>
    W* as(std::string_view name) const {
        W* widget = qobject_cast<W*>(get(name));
        if (widget == nullptr) WrongClass(name, W::staticMetaObject.className());
        return widget;
    }
    void add(std::string_view name, QWidget* widget) { widgets_.insert(QString::fromUtf8(name), widget); }

  private:
    [[noreturn]] static void WrongClass(std::string_view name, const char* wanted);
    QHash<QString, QWidget*> widgets_;
};

// Builds every control of the table on `form`. Controls are created in table order; the tab
// order follows the tab places, and only controls that can take the focus join it. `accessible`
// names, relates and describes them; a row for a control or label the table lacks is a fault in
// the program, as in Controls::get.
Controls BuildControls(QWidget* form, std::span<const ControlSpec> table,
                       std::span<const AccessibleSpec> accessible = {});

}  // namespace humtone::platform
