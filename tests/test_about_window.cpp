/*
 * Opens the real About window and checks its texts, layout, keys, buttons and effect on a sounding
 * tone. The opening call blocks in a modal loop, so each test hands its checks to whileOpen(),
 * whose timer runs them inside that loop and then closes the window. Message boxes raised by a
 * button are recorded by a watcher created before the window opens, and most tests read its record
 * after the window has closed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>

#include "engine/module1.h"
#include "support/fixtures.h"
#include "ui/main/form1.h"
#include "ui/windows/frm_about.h"
#include "ui/windows/launchers.h"

namespace humtone::ui {
namespace {

class AboutWindow : public testing::EngineFixture {
  protected:
    // Delivers pending deleteLater() requests now, since no event loop runs between tests to do it
    // and a leftover window could reach into the next one.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Opens the About window as the main window's command does and runs `step` inside its modal
    // loop once it is the active modal window; whatever `step` leaves open is then closed.
    // True when the window closed and the opening call returned.
    static bool whileOpen(const std::function<void(frmAbout*)>& step) {
        // Set before the step runs, so later ticks of the timer do nothing and the step runs once.
        bool ran = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // The cast gives null while another modal widget, such as a message box, is on top,
            // and that tick is passed over.
            auto* about = qobject_cast<frmAbout*>(QApplication::activeModalWidget());
            if (ran || about == nullptr || !about->isVisible()) return;
            ran = true;
            // The step may close the window and so have it deleted; the guarded pointer turns null
            // then, and Unload() is called neither on a dead window nor on one already unloaded.
            QPointer<frmAbout> alive(about);
            EXPECT_TRUE(QTest::qWaitForWindowActive(about));
            step(about);
            if (alive != nullptr && !alive->isUnloaded()) alive->Unload();
        });
        // Must start before the next call, which does not return until the window has closed.
        poll.start();
        ShowAboutWindow();
        return ran;
    }
};

TEST_F(AboutWindow, ShowsItsTextsAtEveryOpening) {
    // The second round shows that closing the window does not spoil the texts or the initial focus
    // of the next opening.
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        EXPECT_TRUE(whileOpen([](frmAbout* about) {
            EXPECT_EQ(about->windowTitle(), QStringLiteral("About Humtone 1.0"));
            EXPECT_EQ(about->label("lblVersion")->text(), QStringLiteral("Version 1.0.0"));
            EXPECT_EQ(about->label("lblTitle")->text(), QStringLiteral("Humtone 1.0"));
            EXPECT_EQ(
                about->label("lblDescription")->text(),
                QStringLiteral("Humtone 1.0 is a package that generates frequencies from 37...32000 Hz via "
                               "your standard PC-speaker. Pre-defined frequencies can easely be selected and "
                               "the length of a tone can be set. Works in windows 95 and 98 (not in Windows "
                               "NT). Read manual for more info..."));
            EXPECT_EQ(about->button("cmdSysInfo")->text(), QStringLiteral("&System Info..."));
            EXPECT_EQ(QApplication::focusWidget(), about->button("cmdOK"));
        }));
    }
}

TEST_F(AboutWindow, IsAFixedDialogLaidOutAsDesigned) {
    EXPECT_TRUE(whileOpen([](frmAbout* about) {
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        EXPECT_EQ(about->minimumSize(), QSize(382, 265));
        EXPECT_EQ(about->maximumSize(), QSize(382, 265));
        EXPECT_FALSE(about->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

        const QFont title = about->label("lblTitle")->font();
        EXPECT_EQ(title.pointSize(), 24);
        EXPECT_TRUE(title.italic());
        EXPECT_EQ(title.weight(), QFont::Normal);
        EXPECT_FALSE(static_cast<QLabel*>(about->control("picIcon"))->pixmap().isNull());

        // Positions are relative to each control's parent. The two lines overlap on row 184; only
        // Line1(0), two pixels high, reaches row 185.
        const std::pair<const char*, QRect> rects[] = {
            {"Command2", {72, 152, 145, 25}},   {"Command1", {224, 152, 145, 25}},
            {"picIcon", {16, 16, 36, 36}},      {"cmdOK", {288, 232, 84, 23}},
            {"cmdSysInfo", {288, 200, 83, 23}}, {"lblDescription", {72, 72, 283, 78}},
            {"lblTitle", {70, 8, 259, 40}},     {"lblVersion", {70, 52, 259, 15}},
            {"Line1(1)", {6, 184, 372, 1}},     {"Line1(0)", {7, 184, 371, 2}},
        };
        for (const auto& [name, rect] : rects) EXPECT_EQ(about->control(name)->geometry(), rect) << name;

        // The separator: a grey row over a white one.
        const QImage image = about->grab().toImage();
        EXPECT_EQ(image.pixelColor(190, 184), QColor(128, 128, 128));
        EXPECT_EQ(image.pixelColor(190, 185), QColor(255, 255, 255));
    }));
}

TEST_F(AboutWindow, EscapeAlwaysClosesAndEnterClosesUnlessAnotherButtonHasTheFocus) {
    struct Case {
        Qt::Key key;
        const char* focus;
        bool closes;  // otherwise the focused button is clicked: here the calibration report
    };
    // With the focus on picIcon, which is no button, Enter still closes the window; on Command2 it
    // presses that button instead.
    const Case cases[] = {
        {Qt::Key_Escape, "cmdOK", true},    {Qt::Key_Return, "cmdOK", true},
        {Qt::Key_Escape, "Command2", true}, {Qt::Key_Escape, "picIcon", true},
        {Qt::Key_Return, "picIcon", true},  {Qt::Key_Return, "Command2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.focus << " key " << c.key);
        testing::MessageBoxWatcher boxes;
        EXPECT_TRUE(whileOpen([&](frmAbout* about) {
            QWidget* focus = about->control(c.focus);
            focus->setFocus();
            QTest::keyClick(focus, c.key);
            // Checked inside the step, because whileOpen() unloads whatever is still open
            // afterwards and would hide the difference.
            EXPECT_EQ(about->isUnloaded(), c.closes);
        }));
        EXPECT_EQ(boxes.seen.size(), c.closes ? 0u : 1u);
    }
}

TEST_F(AboutWindow, ShowsTheCalibrationReportWithTheInformationIcon) {
    // A clock of 0 is reported as 1193280 after one space, a set clock as its own value after two;
    // the comparison is exact, so the spacing counts.
    const std::pair<std::int32_t, const char*> cases[] = {{0, "Calibration value is 1193280"},
                                                          {1193182, "Calibration value is  1193182"}};
    for (const auto& [clock, report] : cases) {
        Module1::CalibrationClock = clock;
        testing::MessageBoxWatcher boxes;
        EXPECT_TRUE(whileOpen([](frmAbout* about) {
            QTest::mouseClick(about->button("Command2"), Qt::LeftButton);
            EXPECT_FALSE(about->isUnloaded());
        }));
        // Stops the test here when no box was seen, as the lines below index the first one.
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, QString::fromLatin1(report));
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Humtone 1.0"));
        EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information);
    }
}

TEST_F(AboutWindow, AltSRunsTheSystemInformationLauncher) {
    // No registry file: the launcher can only say that the tool is unavailable.
    const QByteArray saved = qgetenv("HUMTONE_REGISTRY");
    qputenv("HUMTONE_REGISTRY", "/nonexistent/humtone-test/registry.reg");
    testing::MessageBoxWatcher boxes;
    EXPECT_TRUE(whileOpen([&](frmAbout* about) {
        // Sent to the window rather than to a chosen button, so it is the access key in "&System
        // Info..." that has to find cmdSysInfo.
        QTest::keyClick(about->windowHandle(), Qt::Key_S, Qt::AltModifier);
        // An access key presses its button the way a click does, a moment later.
        EXPECT_TRUE(testing::WaitUntil([&] { return !boxes.seen.empty(); }));
        EXPECT_FALSE(about->isUnloaded());
    }));
    // A null value means the variable was not set, so it is removed again instead of being left
    // empty. This comes before the ASSERT below, which would leave the test on failure and skip
    // it.
    saved.isNull() ? qunsetenv("HUMTONE_REGISTRY") : qputenv("HUMTONE_REGISTRY", saved);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("System Information Is Unavailable At This Time"));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::NoIcon);
}

TEST_F(AboutWindow, OpeningItFromTheMainWindowSilencesTheToneAndTheMainWindowWaits) {
    QPointer<Form1> main_window = platform::Form::Load<Form1>();
    main_window->show();
    main_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main_window));
    // The tone has to be really playing first, or the silence checked below would prove nothing.
    ASSERT_EQ(Module1::PlayTone(1000, 0), Module1::ToneResult::Played);

    EXPECT_TRUE(whileOpen([this, main_window](frmAbout* about) {
        EXPECT_TRUE(testing::WaitUntil([this] { return !speakerOn(); }));
        EXPECT_TRUE(about->isModal());
        EXPECT_FALSE(main_window->isActiveWindow());
    }));
    EXPECT_FALSE(speakerOn());  // closing it does not restart the tone
    // The guarded pointer gives null if the window is already gone, and deleting null does
    // nothing.
    delete main_window.data();
}

}  // namespace
}  // namespace humtone::ui
