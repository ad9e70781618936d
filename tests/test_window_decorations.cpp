// A window's own title bar, as windows get it under a Wayland compositor that leaves decorations
// to the program: the design's buttons and no other, the client area as designed below it, and a
// title that does not fit cut with an ellipsis.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QToolButton>
#include <QWindow>
#include <memory>
#include <string>

#include "platform/toolkit/accessible_roles.h"
#include "platform/toolkit/window_decorations.h"
#include "support/fixtures.h"
#include "ui/windows/form2.h"
#include "ui/windows/form3.h"
#include "ui/windows/frm_about.h"

namespace humtone::platform {
namespace {

// The title bar's buttons by name, in alphabetical order, one text.
std::string ButtonNames(QWidget* window) {
    QStringList names;
    for (auto* button : window->findChildren<QToolButton*>()) names << button->accessibleName();
    names.sort();
    return names.join(QLatin1Char(' ')).toStdString();
}

class OwnDecorations : public testing::EngineFixture {};

TEST_F(OwnDecorations, TheDesignsButtonsAboveTheClientAreaAsDesigned) {
    struct Case {
        std::unique_ptr<Form> window;
        std::string buttons;
        bool resizable;
    };
    Case cases[] = {
        {std::make_unique<ui::Form3>(), "Close Minimise", true},
        {std::make_unique<ui::Form2>(), "Close", true},
        {std::make_unique<ui::frmAbout>(), "Close", false},
    };
    for (Case& c : cases) {
        QWidget* window = c.window.get();
        SCOPED_TRACE(window->objectName().toStdString());
        const QSize client = window->size();
        const QList<QWidget*> controls =
            window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_FALSE(controls.isEmpty());
        QWidget* first = controls.front();
        const QRect designed = first->geometry();

        AddOwnDecorations(window);
        window->show();
        EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);  // Qt draws no decorations of its own
        EXPECT_EQ(ButtonNames(window), c.buttons);                     // never a maximise button
        auto* bar = window->findChild<QWidget*>(QStringLiteral("TitleBar"));
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->geometry(), QRect(0, 0, client.width(), bar->height()));
        EXPECT_EQ(window->size(), client + QSize(0, bar->height()));
        EXPECT_EQ(first->geometry(), designed.translated(0, bar->height()));
        EXPECT_EQ(window->minimumSize() != window->maximumSize(), c.resizable);
        // The title bar's buttons take no focus: the design's tab order stays.
        for (auto* button : bar->findChildren<QToolButton*>()) EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
        window->hide();
    }
}

// Becoming frameless keeps the dialog's owner: the window system still keeps it over its owner.
TEST_F(OwnDecorations, ADialogKeepsItsOwner) {
    ui::frmAbout owner;
    owner.show();
    ui::Form2 dialog;
    dialog.setOwner(&owner);
    AddOwnDecorations(&dialog);
    dialog.show();
    ASSERT_NE(dialog.windowHandle(), nullptr);
    EXPECT_EQ(dialog.windowHandle()->transientParent(), owner.windowHandle());
}

// A message box is laid out by its layout: the title bar takes room in its margins.
TEST_F(OwnDecorations, AMessageBoxMakesRoomForItsTitleBar) {
    MessageBoxDialog box;
    box.setWindowTitle(QStringLiteral("Humtone 1.0"));
    box.setText(QStringLiteral("Calibration value is 1193280"));
    AddOwnDecorations(&box);
    box.show();
    auto* bar = box.findChild<QWidget*>(QStringLiteral("TitleBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(ButtonNames(&box).find("Maximise"), std::string::npos);
    for (auto* label : box.findChildren<QLabel*>()) {
        if (!label->isVisible()) continue;
        EXPECT_GE(label->y(), bar->height()) << label->text().toStdString();
    }
    EXPECT_EQ(bar->width(), box.width());
}

TEST(TitleToShow, WholeWhereItFitsElseCutWithAnEllipsis) {
    const QFontMetrics metrics(QApplication::font());
    const QString title = QStringLiteral("Frequency Slider");
    const int whole = metrics.horizontalAdvance(title);
    EXPECT_EQ(TitleToShow(title, metrics, whole + 1), title);
    const QString cut = TitleToShow(title, metrics, whole / 2);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    EXPECT_TRUE(title.startsWith(cut.chopped(1)));
    EXPECT_LE(metrics.horizontalAdvance(cut), whole / 2);
}

}  // namespace
}  // namespace humtone::platform
