#include "platform/toolkit/control_table.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
#include <vector>

#include "platform/toolkit/twips.h"

namespace humtone::platform {

QWidget* Controls::get(std::string_view name) const {
    QWidget* widget = widgets_.value(QString::fromUtf8(name), nullptr);
    if (widget == nullptr) {
        qFatal("No control named \"%.*s\" in this window's control table", static_cast<int>(name.size()),
               name.data());
    }
    return widget;
}

void DrawFocusMark(QWidget* widget) {
    // Two pixels of the highlight colour along the edge: the style's own focus frame is a faint
    // tint that a dark picture or a grey scroll bar swallows.
    constexpr int kWidthPx = 2;
    QPainter painter(widget);
    QPen pen(widget->palette().color(QPalette::Highlight), kWidthPx);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(
        QRectF(widget->rect()).adjusted(kWidthPx / 2.0, kWidthPx / 2.0, -kWidthPx / 2.0, -kWidthPx / 2.0));
}

PictureBox::PictureBox(QWidget* parent) : QLabel(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void PictureBox::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (hasFocus()) DrawFocusMark(this);
}

void Controls::WrongClass(std::string_view name, const char* wanted) {
    qFatal("Control \"%.*s\" is not a %s", static_cast<int>(name.size()), name.data(), wanted);
}

namespace {

QString Text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A horizontal scroll bar whose keys go the way the arrows point: Right and Page Down towards the
// maximum, Left and Page Up towards the minimum. Qt's defaults invert the controls, so Right would
// decrease, and without that inversion Page Down would decrease instead.
class HScrollBar : public QScrollBar {
  public:
    explicit HScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {
        setInvertedControls(false);
        setFocusPolicy(Qt::StrongFocus);  // a scroll bar of a window is a tab stop
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_PageDown || event->key() == Qt::Key_PageUp) {
            triggerAction(event->key() == Qt::Key_PageDown ? SliderPageStepAdd : SliderPageStepSub);
            event->accept();
            return;
        }
        QScrollBar::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent* event) override {
        QScrollBar::paintEvent(event);
        if (hasFocus()) DrawFocusMark(this);
    }
};

QColor Colour(std::uint32_t rgb) {
    return QColor::fromRgb(static_cast<QRgb>(rgb));
}

QWidget* Create(const ControlSpec& row, QWidget* parent) {
    switch (row.kind) {
        case ControlKind::Frame:
            return new QGroupBox(Text(row.caption), parent);
        case ControlKind::CommandButton: {
            auto* button = new QPushButton(Text(row.caption), parent);
            button->setAutoDefault(false);  // Enter is the window's business, not every button's
            return button;
        }
        case ControlKind::Label: {
            QLabel* label = row.auto_size ? new AutoSizeLabel(Text(row.caption), parent)
                                          : new QLabel(Text(row.caption), parent);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(row.word_wrap);
            // Opaque, as designed labels are: one lying over a frame's border hides that part of it.
            label->setAutoFillBackground(true);
            if (row.colour != kDefaultColour) {
                QPalette palette = label->palette();
                palette.setColor(QPalette::WindowText, Colour(row.colour));
                label->setPalette(palette);
            }
            return label;
        }
        case ControlKind::TextBox: {
            auto* edit = new QLineEdit(Text(row.caption), parent);
            if (row.max_length != kNoLimit) edit->setMaxLength(row.max_length);
            return edit;
        }
        case ControlKind::MultiLineText:
            return new QPlainTextEdit(Text(row.caption), parent);
        case ControlKind::PictureBox:
            return new PictureBox(parent);
        case ControlKind::HScrollBar:
            return new HScrollBar(parent);
        case ControlKind::Line: {
            // A solid run of its colour; the geometry gives its length and thickness.
            auto* line = new Line(parent);
            QPalette palette = line->palette();
            palette.setColor(QPalette::Window,
                             row.colour != kDefaultColour ? Colour(row.colour) : QColor(Qt::black));
            line->setPalette(palette);
            line->setAutoFillBackground(true);
            line->setAttribute(Qt::WA_TransparentForMouseEvents);
            return line;
        }
    }
    return nullptr;
}

void ApplyFont(const FontSpec& row, QWidget* widget) {
    if (!row.isSet()) return;
    QFont font = widget->font();
    if (!row.family.empty()) font.setFamily(Text(row.family));
    if (row.point_size != 0) font.setPointSize(row.point_size);
    font.setWeight(row.bold ? QFont::Bold : QFont::Normal);
    font.setItalic(row.italic);
    widget->setFont(font);
}

bool TakesFocus(ControlKind kind) {
    return kind != ControlKind::Frame && kind != ControlKind::Label && kind != ControlKind::Line;
}

}  // namespace

// Names, relates and describes the controls for assistive technology.
void ApplyAccessible(const Controls& controls, std::span<const AccessibleSpec> accessible) {
    for (const AccessibleSpec& row : accessible) {
        QWidget* control = controls.get(row.control);
        if (!row.label.empty()) controls.as<QLabel>(row.label)->setBuddy(control);
        if (!row.name.empty()) control->setAccessibleName(Text(row.name));
        if (!row.description.empty()) control->setAccessibleDescription(Text(row.description));
    }
}

Controls BuildControls(QWidget* form, std::span<const ControlSpec> table,
                       std::span<const AccessibleSpec> accessible) {
    Controls controls;
    std::vector<std::pair<int, QWidget*>> tab_chain;
    for (const ControlSpec& row : table) {
        QWidget* parent = row.container.empty() ? form : controls.get(row.container);
        if (parent == nullptr) parent = form;
        QWidget* widget = Create(row, parent);
        widget->setObjectName(Text(row.name));
        if (row.kind == ControlKind::Line) {
            // Horizontal or vertical, from its start point to its end point inclusive, as thick as
            // its width in pixels (extending below or to the right of the run).
            const int x = TwipsToPixels(row.left);
            const int y = TwipsToPixels(row.top);
            const int length = TwipsToPixels(row.width != 0 ? row.width : row.height);
            const int thickness = std::max(1, row.line_width_px);
            widget->setGeometry(row.height == 0 ? QRect(x, y, length + 1, thickness)
                                                : QRect(x, y, thickness, length + 1));
        } else {
            widget->setGeometry(TwipsToPixels(row.left), TwipsToPixels(row.top), TwipsToPixels(row.width),
                                TwipsToPixels(row.height));
        }
        ApplyFont(row.font, widget);
        if (row.auto_size) widget->adjustSize();
        if (!row.tooltip.empty()) widget->setToolTip(Text(row.tooltip));
        if (!TakesFocus(row.kind)) widget->setFocusPolicy(Qt::NoFocus);
        widget->setVisible(row.visible);
        controls.add(row.name, widget);
        if (TakesFocus(row.kind) && row.tab != kNoTab) tab_chain.emplace_back(row.tab, widget);
    }
    std::stable_sort(tab_chain.begin(), tab_chain.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < tab_chain.size(); ++i) {
        QWidget::setTabOrder(tab_chain[i - 1].second, tab_chain[i].second);
    }
    ApplyAccessible(controls, accessible);
    return controls;
}

}  // namespace humtone::platform
