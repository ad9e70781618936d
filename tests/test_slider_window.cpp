/*
 * Drives the frequency slider window with key presses, mouse clicks and close requests, and checks
 * its scroll bar, its caption and the speaker behind it. Each fixture test opens the window
 * through LoadSliderWindow() and reaches it again by name, as the launcher hands back no pointer.
 * Sound is judged by the speaker's state and by the log of writes, which clear() empties so that
 * only later writes count. A window that was unloaded has to be deleted by hand before the next
 * one opens. The last tests put the main window beside the slider, to cover switching between them
 * and closing in either order.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "engine/module1.h"
#include "support/fixtures.h"
#include "ui/main/form1.h"
#include "ui/main/tone_commands.h"
#include "ui/windows/form3.h"
#include "ui/windows/launchers.h"

namespace humtone::ui {
namespace {

// Gives null when no slider is loaded, which tests use to see that it has gone. The unchecked cast
// relies on Form3::kName being the name of a Form3 alone.
Form3* LoadedSlider() {
    return static_cast<Form3*>(platform::Form::Find(QString::fromLatin1(Form3::kName)));
}

// Qt holds back deferred deletes until control returns to an event loop, and a test body has none
// around it. Sending them here, for all receivers, makes the windows go at a known point.
void DeleteUnloadedWindows() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class SliderWindow : public testing::EngineFixture {
  protected:
    // Also runs after an assertion has ended a test early, so a slider left open doesn't reach the
    // next test.
    void TearDown() override {
        if (Form3* slider = LoadedSlider()) slider->Unload();
        DeleteUnloadedWindows();
    }

    // Opens the window as the main window's command does, and waits until it is active.
    Form3* open() {
        LoadSliderWindow();
        Form3* slider = LoadedSlider();
        // ASSERT_NE can't be used in a function that returns a value, so a failure is only
        // recorded here. Callers must check the pointer themselves before using it.
        EXPECT_NE(slider, nullptr);
        if (slider != nullptr) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(slider));
        }
        return slider;
    }

    // A duration of 0 leaves the tone sounding until something silences it, so a test can tell
    // what did. A failed assertion leaves only this helper; the calling test goes on.
    static void tone(double frequency_hz) {
        ASSERT_EQ(Module1::PlayTone(frequency_hz, 0), Module1::ToneResult::Played);
    }
};

// Two blanks stand before the number: one after the word and one in the place of the sign. The
// caption the window opens with, "Frequency 37 Hz", is spaced differently, so the tests can tell
// it from one written after a move.
TEST(FrequencyLabelText, WordBlankSignPositionNumberHz) {
    const std::pair<int, const char*> cases[] = {
        {37, "Frequency  37Hz"}, {38, "Frequency  38Hz"}, {32766, "Frequency  32766Hz"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(FrequencyLabelText(value), QString::fromLatin1(text));
}

TEST_F(SliderWindow, OpensSilentAtTheDesignSettingsWithTheFocusOnTheSlider) {
    // Sounding beforehand, so that the silence checked below is the work of opening the window.
    tone(1000);
    Form3* slider = open();
    ASSERT_NE(slider, nullptr);
    EXPECT_FALSE(speakerOn());
    EXPECT_EQ(slider->windowTitle(), QStringLiteral("Frequency Slider"));
    EXPECT_FALSE(slider->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(slider->size(), QSize(209, 113));

    QScrollBar* bar = slider->HScroll1();
    EXPECT_EQ(bar->minimum(), 37);
    EXPECT_EQ(bar->maximum(), 32766);
    EXPECT_EQ(bar->value(), 37);
    EXPECT_EQ(bar->singleStep(), 1);
    EXPECT_EQ(bar->pageStep(), 500);
    EXPECT_EQ(slider->Label1()->text(), QStringLiteral("Frequency 37 Hz"));

    // Focus: the slider, then Play, Stop, Exit; the frame and the label are skipped.
    EXPECT_EQ(QApplication::focusWidget(), bar);
    // Each Tab goes to the widget that has the focus at that moment, so the loop walks the chain
    // one step at a time.
    for (const char* next : {"Command1", "Command2", "Command3"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), slider->button(next)) << next;
    }
}

enum class Input { KeyRight, KeyLeft, KeyPageDown, KeyPageUp, ClickTrackRightOfThumb };

TEST_F(SliderWindow, EveryMoveIsClampedAndShownInTheSizedLabel) {
    struct Move {
        int from;
        Input input;
        int to;
        const char* caption;  // nullptr: the caption stays as it was
    };
    // An arrow key moves by 1, a page by 500: 37 + 500 = 537. Moves past an end stop there: 32500
    // + 500 = 33000 becomes 32766, and 300 - 500 = -200 becomes 37.
    const Move moves[] = {
        {37, Input::KeyRight, 38, "Frequency  38Hz"},
        {37, Input::ClickTrackRightOfThumb, 537, "Frequency  537Hz"},
        {37, Input::KeyPageDown, 537, "Frequency  537Hz"},
        {537, Input::KeyPageUp, 37, "Frequency  37Hz"},
        {32500, Input::KeyPageDown, 32766, "Frequency  32766Hz"},
        {32766, Input::KeyRight, 32766, nullptr},
        {37, Input::KeyLeft, 37, nullptr},
        {300, Input::KeyPageUp, 37, "Frequency  37Hz"},
    };
    Form3* slider = open();
    ASSERT_NE(slider, nullptr);
    QScrollBar* bar = slider->HScroll1();
    for (const Move& m : moves) {
        SCOPED_TRACE(::testing::Message() << m.from << " input " << static_cast<int>(m.input));
        bar->setValue(m.from);
        // Read after setValue(), which may itself rewrite the caption; only the input's own effect
        // is compared.
        const QString before = slider->Label1()->text();
        switch (m.input) {
            case Input::KeyRight:
                QTest::keyClick(bar, Qt::Key_Right);
                break;
            case Input::KeyLeft:
                QTest::keyClick(bar, Qt::Key_Left);
                break;
            case Input::KeyPageDown:
                QTest::keyClick(bar, Qt::Key_PageDown);
                break;
            case Input::KeyPageUp:
                QTest::keyClick(bar, Qt::Key_PageUp);
                break;
            case Input::ClickTrackRightOfThumb:
                // Between the thumb (at the left end) and the right arrow.
                QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() * 3 / 4, bar->height() / 2));
                break;
        }
        EXPECT_EQ(bar->value(), m.to);
        EXPECT_EQ(slider->Label1()->text(), m.caption != nullptr ? QString::fromLatin1(m.caption) : before);
        // The label has to be fitted again after each new text, as the captions differ in length.
        EXPECT_EQ(slider->Label1()->size(), slider->Label1()->sizeHint());
    }
}

// With tracking off, Qt reports the thumb's moves but holds the value back until release. The bar
// therefore still says 37 while the caption already shows 12345.
TEST_F(SliderWindow, DraggingTheThumbUpdatesTheCaptionAsItGoes) {
    Form3* slider = open();
    ASSERT_NE(slider, nullptr);
    QScrollBar* bar = slider->HScroll1();
    bar->setTracking(false);  // the value stays behind while the thumb moves: only Scroll can show it
    bar->setSliderDown(true);
    bar->setSliderPosition(12345);
    EXPECT_EQ(bar->value(), 37);
    EXPECT_EQ(slider->Label1()->text(), QStringLiteral("Frequency  12345Hz"));
    bar->setSliderPosition(20000);
    EXPECT_EQ(slider->Label1()->text(), QStringLiteral("Frequency  20000Hz"));
    bar->setSliderDown(false);  // release
    EXPECT_EQ(bar->value(), 20000);
    EXPECT_EQ(slider->Label1()->text(), QStringLiteral("Frequency  20000Hz"));
}

// The timer runs for 100 ms in both cases; ToneTimed decides only whether its end silences the
// speaker.
TEST_F(SliderWindow, PlayLasts100MsOnlyWhileToneTimedIsTrue) {
    for (const bool timed : {true, false}) {
        SCOPED_TRACE(timed ? "ToneTimed true" : "ToneTimed false");
        Module1::ToneTimed = timed;
        Form3* slider = open();
        ASSERT_NE(slider, nullptr);
        clear();
        QTest::mouseClick(slider->button("Command1"), Qt::LeftButton);
        // The bytes go out low first: 0x7d * 256 + 0xfb = 32000 + 251 = 32251.
        EXPECT_EQ(divisors(), std::vector<int>{32251});  // 37 Hz: 0xfb, 0x7d
        EXPECT_TRUE(speakerOn());
        EXPECT_EQ(Module1::Timersound()->interval(), 100);
        // Waiting for the timer to finish matters most in the untimed case: only then does a
        // speaker that is still on show that the timer left it alone.
        ASSERT_TRUE(testing::WaitUntil([] { return !Module1::Timersound()->isEnabled(); }));
        EXPECT_EQ(speakerOn(), !timed);
        EXPECT_EQ(Module1::ToneTimed, timed);
        slider->Unload();
        DeleteUnloadedWindows();
    }
}

TEST_F(SliderWindow, StopExitAndCloseSilenceTheSpeaker) {
    enum class How { Stop, Exit, CloseButton };
    // The flag tells whether the window is still loaded afterwards: Stop only silences, while the
    // other two also unload it.
    const std::pair<How, bool> cases[] = {{How::Stop, true}, {How::Exit, false}, {How::CloseButton, false}};
    for (const auto& [how, stays_loaded] : cases) {
        SCOPED_TRACE(static_cast<int>(how));
        Form3* slider = open();
        ASSERT_NE(slider, nullptr);
        QTest::mouseClick(slider->button("Command1"), Qt::LeftButton);
        ASSERT_TRUE(speakerOn());
        switch (how) {
            case How::Stop:
                QTest::mouseClick(slider->button("Command2"), Qt::LeftButton);
                break;
            case How::Exit:
                QTest::mouseClick(slider->button("Command3"), Qt::LeftButton);
                break;
            case How::CloseButton:
                slider->close();
                break;
        }
        EXPECT_FALSE(speakerOn());
        // Checked before the deferred deletes are sent: an unloaded window must no longer be found
        // by name, even if its object still exists.
        EXPECT_EQ(LoadedSlider() != nullptr, stays_loaded);
        // Stop leaves the window open, so it is unloaded here to give the next round a fresh one.
        if (stays_loaded) slider->Unload();
        DeleteUnloadedWindows();
    }
}

TEST_F(SliderWindow, ReopeningStartsAgainFromTheDesign) {
    Form3* slider = open();
    ASSERT_NE(slider, nullptr);
    slider->HScroll1()->setValue(5000);
    QTest::mouseClick(slider->button("Command3"), Qt::LeftButton);
    DeleteUnloadedWindows();

    // The first window has been deleted, so the old pointer must be replaced before it is used
    // again.
    slider = open();
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->HScroll1()->value(), 37);
    EXPECT_EQ(slider->HScroll1()->pageStep(), 500);
    EXPECT_EQ(slider->Label1()->text(), QStringLiteral("Frequency 37 Hz"));
}

TEST_F(SliderWindow, LoadingAgainWhileLoadedDoesNothing) {
    Form3* slider = open();
    ASSERT_NE(slider, nullptr);
    slider->HScroll1()->setValue(1234);
    QTest::mouseClick(slider->button("Command1"), Qt::LeftButton);
    // Drops the writes of opening and Play, so that any entry found below comes from the second
    // load.
    clear();

    LoadSliderWindow();
    EXPECT_EQ(LoadedSlider(), slider);
    EXPECT_TRUE(log_->empty());  // no load step: the tone goes on
    EXPECT_EQ(slider->HScroll1()->value(), 1234);
    int sliders = 0;
    // Counts the windows themselves, since a lookup by name returns one and would not reveal a
    // second.
    for (QWidget* w : QApplication::topLevelWidgets()) sliders += qobject_cast<Form3*>(w) != nullptr;
    EXPECT_EQ(sliders, 1);
}

TEST_F(SliderWindow, PlayReportsADivisorThatDoesNotFit) {
    // 1212398 / 37 is about 32767.51, which rounds to 32768, one more than a signed 16-bit number
    // can hold. 1212397 would still round to 32767.
    Module1::CalibrationClock = 1212398;  // 37 Hz would need a count of 32768
    testing::MessageBoxWatcher boxes;
    Form3* slider = open();
    ASSERT_NE(slider, nullptr);
    clear();
    QTest::mouseClick(slider->button("Command1"), Qt::LeftButton);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, DivisorMisfitMessage(37));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(writes().empty());  // the chip and the gate are left alone
}

// With the main window: deactivation, and life after the main window has closed.
class SliderBesideMainWindow : public SliderWindow {
  protected:
    void SetUp() override {
        main_ = platform::Form::Load<Form1>();
        main_->show();
        // The main window has to be active first, so that opening or activating the slider is a
        // real switch between windows.
        activate(main_);
    }
    void TearDown() override {
        // The slider goes first, then the main window. Deleting is harmless if the main window has
        // already gone, as the pointer is then null.
        SliderWindow::TearDown();
        delete main_.data();
    }
    static void activate(QWidget* w) {
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    }
    // Becomes null by itself when the window is deleted elsewhere, such as after a test has closed
    // it.
    QPointer<Form1> main_;
};

TEST_F(SliderBesideMainWindow, SwitchingFromTheMainWindowSilencesAndBackDoesNot) {
    Form3* slider = open();
    ASSERT_NE(slider, nullptr);
    activate(main_);
    tone(1000);
    activate(slider);
    // Waits, because the silencing may come a little after the window has become active.
    EXPECT_TRUE(testing::WaitUntil([this] { return !speakerOn(); }));

    tone(1000);
    activate(main_);
    // Lets pending events run first, so that a silencing still in the queue would show in the
    // check below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(speakerOn());
}

TEST_F(SliderBesideMainWindow, OutlivesTheMainWindowAndEndsTheProgramWhenItCloses) {
    Form3* slider = open();
    ASSERT_NE(slider, nullptr);
    main_->close();
    ASSERT_TRUE(main_->isUnloaded());
    EXPECT_TRUE(slider->isVisible());

    // A timed tone must end by itself, which shows that the timer still works with the main window
    // closed.
    Module1::ToneTimed = true;
    QTest::mouseClick(slider->button("Command1"), Qt::LeftButton);
    EXPECT_TRUE(speakerOn());
    EXPECT_TRUE(testing::WaitUntil([this] { return !speakerOn(); }));

    // The event loop ends once the slider, the last open window, closes.
    QTimer guard;
    // Ends the loop with 1 after 10 s, so that a program that fails to quit fails the test instead
    // of hanging it.
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(10000);
    // Queued rather than clicked at once: the window must close while exec() is running, or its
    // request to quit would come before there is a loop to end.
    QTimer::singleShot(0, slider->button("Command3"), &QPushButton::click);
    EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace
}  // namespace humtone::ui
