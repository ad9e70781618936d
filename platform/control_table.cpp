/*
 * Turns a table of control specs into live Qt widgets on a form and returns them in a lookup by
 * name. BuildControls walks the table once, in order: Create makes each widget under its parent,
 * which owns it, then the widget is placed in pixels converted from twips and registered, so that
 * later rows can name it as their container. Tab order is linked only after the walk, when all the
 * widgets exist.
 */
#include "platform/control_table.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
#include <vector>

#include "platform/twips.h"

namespace humtone::platform {

// An unknown name gives nullptr, which BuildControls relies on to fall back to the form.
QWidget* Controls::get(std::string_view name) const { return widgets_.value(QString::fromUtf8(name), nullptr); }

namespace {

QString Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QWidget* Create(const ControlSpec& spec, QWidget* parent) {
    switch (spec.kind) {
        case ControlKind::Frame: return new QGroupBox(Text(spec.caption), parent);
        case ControlKind::CommandButton: {
            auto* button = new QPushButton(Text(spec.caption), parent);
            button->setAutoDefault(false);  // Enter is the window's business, not every button's
            return button;
        }
        case ControlKind::Label: {
            auto* label = new QLabel(Text(spec.caption), parent);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return label;
        }
        case ControlKind::TextBox: {
            auto* edit = new QLineEdit(Text(spec.caption), parent);
            // The limit also cuts a caption already set; with kNoLimit, Qt's own default limit
            // stays.
            if (spec.max_length != kNoLimit) edit->setMaxLength(spec.max_length);
            return edit;
        }
        case ControlKind::MultiLineText: return new QPlainTextEdit(Text(spec.caption), parent);
        case ControlKind::PictureBox: {
            auto* picture = new QLabel(parent);
            // A QLabel takes no focus by default, and TakesFocus counts a picture box among the
            // controls that do.
            picture->setFocusPolicy(Qt::StrongFocus);
            picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return picture;
        }
        case ControlKind::HScrollBar: return new QScrollBar(Qt::Horizontal, parent);
        case ControlKind::Line: {
            auto* line = new QFrame(parent);
            // BuildControls tests the height in the same way for the geometry, so the two must
            // agree.
            line->setFrameShape(spec.height == 0 ? QFrame::HLine : QFrame::VLine);
            return line;
        }
    }
    // A new kind needs its own case above, as BuildControls uses the widget at once.
    return nullptr;
}

bool TakesFocus(ControlKind kind) {
    return kind != ControlKind::Frame && kind != ControlKind::Label && kind != ControlKind::Line;
}

}  // namespace

Controls BuildControls(QWidget* form, std::span<const ControlSpec> table) {
    Controls controls;
    std::vector<std::pair<int, QWidget*>> tab_chain;
    for (const ControlSpec& spec : table) {
        // A container must stand earlier in the table than its contents; otherwise they land on
        // the form, with positions counted from the form's corner.
        QWidget* parent = spec.container.empty() ? form : controls.get(spec.container);
        if (parent == nullptr) parent = form;
        QWidget* widget = Create(spec, parent);
        widget->setObjectName(Text(spec.name));
        if (spec.kind == ControlKind::Line) {
            // A line of one pixel (or more, set by the window) along its run.
            const int x = TwipsToPixels(spec.left);
            const int y = TwipsToPixels(spec.top);
            const int length = TwipsToPixels(spec.width != 0 ? spec.width : spec.height);
            // The extra pixel includes both end points: x = 5 with length 10 covers pixels 5 to
            // 15.
            widget->setGeometry(spec.height == 0 ? QRect(x, y, length + 1, 1) : QRect(x, y, 1, length + 1));
        } else {
            widget->setGeometry(TwipsToPixels(spec.left), TwipsToPixels(spec.top), TwipsToPixels(spec.width),
                                TwipsToPixels(spec.height));
        }
        if (!spec.tooltip.empty()) widget->setToolTip(Text(spec.tooltip));
        if (!TakesFocus(spec.kind)) widget->setFocusPolicy(Qt::NoFocus);
        widget->setVisible(spec.visible);
        controls.add(spec.name, widget);
        if (TakesFocus(spec.kind) && spec.tab != kNoTab) tab_chain.emplace_back(spec.tab, widget);
    }
    // Stable, so controls with equal tab numbers keep their table order.
    std::stable_sort(tab_chain.begin(), tab_chain.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Linking neighbours in ascending order makes one chain: tabs 2, 0, 1 link 0 to 1, then 1 to
    // 2.
    for (std::size_t i = 1; i < tab_chain.size(); ++i) {
        QWidget::setTabOrder(tab_chain[i - 1].second, tab_chain[i].second);
    }
    return controls;
}

}  // namespace humtone::platform
