// What the windows tell assistive technology, asked of Qt's accessibility interfaces inside the
// process with every window open at once. tests/e2e/accessibility.sh asks the same of the real
// program over AT-SPI, as a screen reader does.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <ostream>
#include <vector>

#include "support/fixtures.h"
#include "ui/main/form1.h"
#include "ui/windows/form2.h"
#include "ui/windows/form3.h"
#include "ui/windows/frm_about.h"
#include "ui/windows/launchers.h"

// Failures print texts as texts.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace humtone::ui {
namespace {

QString Name(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
}

// Every window the program can have open at once: the main window and the slider, About over the
// main window and the hook-up window over About (both modal, each inside its own modal loop), and
// a message box over About, as the user reaches them.
struct OpenWindows {
    Form1* main = nullptr;
    Form3* slider = nullptr;
    frmAbout* about = nullptr;
    Form2* hookup = nullptr;
    QMessageBox* box = nullptr;
};

class Accessibility : public testing::MainWindowFixture {
  protected:
    void TearDown() override {
        if (auto* slider = platform::Form::Find(QString::fromLatin1(Form3::kName))) slider->Unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainWindowFixture::TearDown();
    }

    // Runs `check` once every window is open; false when a window never opened.
    bool withEveryWindowOpen(const std::function<void(const OpenWindows&)>& check) {
        OpenWindows open;
        open.main = window_;
        window_->Command2_Click();
        open.slider = static_cast<Form3*>(platform::Form::Find(QString::fromLatin1(Form3::kName)));
        bool checked = false;
        testing::MessageBoxWatcher boxes;
        boxes.on_box = [&](QMessageBox* box) {
            open.box = box;
            check(open);
            checked = true;
        };
        // One poller per modal window: a timer does not fire again while its own handler runs.
        QTimer hookup_poll;
        hookup_poll.setInterval(5);
        QObject::connect(&hookup_poll, &QTimer::timeout, [&] {
            auto* hookup = qobject_cast<Form2*>(QApplication::activeModalWidget());
            if (hookup == nullptr || open.hookup != nullptr || !hookup->isVisible()) return;
            open.hookup = hookup;
            // The About window's button, pressed as a screen reader's action presses it: past
            // the modal hook-up window, so that every window is open at once.
            open.about->Command2_Click();
            hookup->close();
        });
        QTimer about_poll;
        about_poll.setInterval(5);
        QObject::connect(&about_poll, &QTimer::timeout, [&] {
            auto* about = qobject_cast<frmAbout*>(QApplication::activeModalWidget());
            if (about == nullptr || open.about != nullptr || !about->isVisible()) return;
            open.about = about;
            QTest::mouseClick(about->button("Command1"), Qt::LeftButton);  // returns once Form2 has closed
            about->Unload();
        });
        hookup_poll.start();
        about_poll.start();
        ShowAboutWindow();
        return checked;
    }
};

TEST_F(Accessibility, WindowsAreFramesAndDialogsAndTheModalOnesSaySo) {
    ASSERT_TRUE(withEveryWindowOpen([](const OpenWindows& open) {
        struct Case {
            QWidget* window;
            QAccessible::Role role;
            bool modal;
        };
        const Case cases[] = {
            {open.main, QAccessible::Window, false},     {open.slider, QAccessible::Window, false},
            {open.about, QAccessible::Dialog, true},     {open.hookup, QAccessible::Dialog, true},
            {open.box, QAccessible::AlertMessage, true},
        };
        for (const Case& c : cases) {
            ASSERT_NE(c.window, nullptr);
            SCOPED_TRACE(c.window->windowTitle().toStdString());
            QAccessibleInterface* window = QAccessible::queryAccessibleInterface(c.window);
            EXPECT_EQ(window->role(), c.role);
            EXPECT_EQ(window->state().modal, c.modal);
            EXPECT_EQ(window->text(QAccessible::Name), c.window->windowTitle());
        }
        EXPECT_EQ(QAccessible::queryAccessibleInterface(open.box)->text(QAccessible::Value),
                  QStringLiteral("Calibration value is 1193280"));
    }));
}

TEST_F(Accessibility, EveryControlThatTakesTheFocusHasANameOfItsOwn) {
    ASSERT_TRUE(withEveryWindowOpen([](const OpenWindows& open) {
        int controls = 0;
        for (QWidget* window :
             std::initializer_list<QWidget*>{open.main, open.slider, open.about, open.hookup}) {
            for (QWidget* control : window->findChildren<QWidget*>()) {
                if (control->focusPolicy() == Qt::NoFocus || !control->isVisibleTo(window)) continue;
                ++controls;
                SCOPED_TRACE(control->objectName().toStdString());
                const QString name = Name(control);
                EXPECT_FALSE(name.isEmpty());
                // A frame's caption names the group, never a control in it.
                for (QWidget* up = control->parentWidget(); up != window; up = up->parentWidget()) {
                    auto* frame = qobject_cast<QGroupBox*>(up);
                    if (frame != nullptr && !frame->title().isEmpty()) {
                        EXPECT_NE(name, frame->title());
                    }
                }
            }
        }
        // Main window 32 (the hidden button takes no focus), slider 4, About 5 with the message box's
        // text and OK button, hook-up 1.
        EXPECT_EQ(controls, 32 + 4 + 5 + 2 + 1);
    }));
}

TEST_F(Accessibility, FieldsAndTheSliderAreLabelledByTheirOwnLabels) {
    window_->Command2_Click();
    auto* slider = static_cast<Form3*>(platform::Form::Find(QString::fromLatin1(Form3::kName)));
    ASSERT_NE(slider, nullptr);
    struct Case {
        const platform::Controls& controls;
        const char* control;
        const char* label;
        QString name;
    };
    const Case cases[] = {
        {window_->controls(), "Text1", "Label3", QStringLiteral("Tone Length in 1/1000 seconds")},
        {window_->controls(), "txtFreq", "Label1", QStringLiteral("Frequency in Hz")},
        {window_->controls(), "txtLength", "Label2", QStringLiteral("Tone length (1/1000s)")},
        {window_->controls(), "Text2", "Label4", QStringLiteral("Start Frequency")},
        {window_->controls(), "Text3", "Label5", QStringLiteral("Stop Frequency")},
        {window_->controls(), "Text4", "Label6", QStringLiteral("Frequency Step")},
        {window_->controls(), "Text5", "Label7", QStringLiteral("Sweep Length")},
        // The slider's label changes with its value; its name stays.
        {slider->controls(), "HScroll1", "Label1", QStringLiteral("Frequency in Hz")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        QWidget* control = c.controls.get(c.control);
        auto* label = c.controls.as<QLabel>(c.label);
        EXPECT_EQ(label->buddy(), control);
        EXPECT_EQ(Name(control), c.name);
        QAccessibleInterface* label_iface = QAccessible::queryAccessibleInterface(label);
        bool labelled = false;
        for (const auto& [other, relation] :
             QAccessible::queryAccessibleInterface(control)->relations(QAccessible::Label)) {
            labelled = labelled || other == label_iface;
        }
        EXPECT_TRUE(labelled);
    }
    // Moving the slider changes what the label shows, not what the slider is called.
    slider->HScroll1()->setValue(1000);
    EXPECT_EQ(slider->Label1()->text(), QStringLiteral("Frequency  1000Hz"));
    EXPECT_EQ(Name(slider->HScroll1()), QStringLiteral("Frequency in Hz"));
}

TEST_F(Accessibility, PicturesAndTheDiagramAreNamedAndDescribed) {
    ASSERT_TRUE(withEveryWindowOpen([](const OpenWindows& open) {
        const std::pair<QWidget*, QString> cases[] = {
            {open.main->controls().get("Picture1"), QStringLiteral("Humtone logo")},
            {open.about->control("picIcon"), QStringLiteral("Humtone icon")},
            {open.hookup->Text1(), QStringLiteral("Hook-up instructions and diagram")},
        };
        for (const auto& [control, name] : cases) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
            EXPECT_EQ(iface->text(QAccessible::Name), name);
            EXPECT_GT(iface->text(QAccessible::Description).size(), 40) << name.toStdString();
        }
        // The diagram is told in words: its parts, not its box-drawing characters.
        const QString diagram =
            QAccessible::queryAccessibleInterface(open.hookup->Text1())->text(QAccessible::Description);
        for (const char* part : {"S1", "PC-speaker", "1 : 2", "4.7 nF", "OUT"}) {
            EXPECT_TRUE(diagram.contains(QLatin1StringView(part))) << part;
        }
        EXPECT_FALSE(diagram.contains(QChar(0x2500)));
    }));
}

TEST_F(Accessibility, DialogsBelongToTheWindowsTheyOpenOver) {
    ASSERT_TRUE(withEveryWindowOpen([](const OpenWindows& open) {
        EXPECT_EQ(open.about->windowHandle()->transientParent(), open.main->windowHandle());
        EXPECT_EQ(open.hookup->windowHandle()->transientParent(), open.about->windowHandle());
        EXPECT_EQ(open.box->windowHandle()->transientParent(), open.about->windowHandle());
        // The slider is a window of its own, not a dialog of the main window's.
        EXPECT_EQ(open.slider->windowHandle()->transientParent(), nullptr);
    }));
}

// A picture and a scroll bar, which the style draws no focus mark on, show one of their own.
TEST_F(Accessibility, PicturesAndTheSliderShowWhereTheFocusIs) {
    window_->Command2_Click();
    auto* slider = static_cast<Form3*>(platform::Form::Find(QString::fromLatin1(Form3::kName)));
    ASSERT_NE(slider, nullptr);
    const std::pair<QWidget*, QWidget*> cases[] = {
        {window_, window_->controls().get("Picture1")},
        {slider, slider->HScroll1()},
    };
    for (const auto& [window, control] : cases) {
        SCOPED_TRACE(control->objectName().toStdString());
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        control->clearFocus();
        const QImage without = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus());
        const QImage with = control->grab().toImage();
        // A frame along the whole edge: every pixel of the top row changes, and the middle stays.
        ASSERT_EQ(with.size(), without.size());
        int changed_top = 0;
        for (int x = 0; x < with.width(); ++x) changed_top += with.pixel(x, 0) != without.pixel(x, 0) ? 1 : 0;
        EXPECT_GT(changed_top, with.width() * 9 / 10);
        const QPoint middle(with.width() / 2, with.height() / 2);
        EXPECT_EQ(with.pixel(middle), without.pixel(middle));
    }
}

}  // namespace
}  // namespace humtone::ui
