/*
 * Checks the main window against its design and its handling of the speaker: where controls stand,
 * whether captions fit, focus order, the stop shortcut, closing, loading twice, control lookup and
 * Exit. The fixture-based tests work on a window that is already loaded, held in window_, and
 * observe the sound through speakerOn() and writes(). The Exit test stands apart: it sets up its
 * own port device and window in a child process, and the parent judges by the exit status and the
 * trace file left behind.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTest>
#include <fstream>
#include <sstream>

#include "engine/module1.h"
#include "platform/speaker_choice/speaker_choice.h"
#include "support/fixtures.h"
#include "ui/main/form1.h"

namespace humtone::ui {
namespace {

class MainWindow : public testing::MainWindowFixture {
  protected:
    // Returns the plain QWidget so that one loop can treat buttons, labels, frames and edits
    // alike; a test casts where it needs the class.
    QWidget* control(const char* name) const { return window_->controls().get(name); }
};

// Rows checked against the design, independent of the table the window is built from.
struct Row {
    const char* name;
    const char* container;
    const char* caption;
    const char* tooltip;
    // In the design's units, 15 to a pixel, counted from the container's corner and not the
    // window's.
    int left, top, width, height;
    int max_length;  // 0: no limit
};

TEST_F(MainWindow, ControlsStandWhereTheDesignPutsThem) {
    const Row rows[] = {
        {"Command22", "Form1", "Exit", "End program", 120, 3720, 1455, 375, 0},
        {"Command21", "Form1", "&STOP SOUND", "Stops the sound", 3360, 3720, 3015, 375, 0},
        {"Command23", "Form1", "About...", "", 7920, 3720, 975, 375, 0},
        {"Frame1", "Form1", "Sound Frequency in Hz", "", 0, 0, 3255, 3615, 0},
        {"Frame3", "Form1", "", "", 3360, 0, 3015, 1935, 0},
        {"Command5", "Frame1", "50", "", 120, 360, 855, 255, 0},
        {"Command28", "Frame1", "20000", "", 2280, 2160, 855, 255, 0},
        {"Label3", "Frame1", "Tone Length in 1/1000 seconds", "", 120, 2760, 2295, 195, 0},
        {"Text1", "Frame1", "0", "Tone length in 1/1000 of a second (0 = continues)", 2520, 2760, 615, 285,
         5},
        {"txtFreq", "Frame2", "1000", "Frequency in Hz", 1800, 360, 855, 285, 5},
        {"txtLength", "Frame2", "100", "Tone length in 1/1000 of a second (0 = allways)", 1800, 720, 855, 285,
         5},
        {"Command1", "Frame2", "Play", "Play user defined frequency and tone length", 840, 1200, 1335, 375,
         0},
        {"Picture1", "Frame3", "", "", 120, 240, 2775, 1575, 0},
        {"Text2", "Frame4", "1200", "Frequency in Hz to start the sweep", 1440, 360, 615, 285, 0},
        {"Text3", "Frame4", "2400", "Frequency in Hz to stop the sweep", 1440, 840, 615, 285, 0},
        {"Text4", "Frame4", "100", "Frequency step in Hz", 1440, 1320, 615, 285, 4},
        {"Text5", "Frame4", "10", "Step value in miliseconds of the sweep", 1440, 1800, 615, 285, 5},
        {"Label7", "Frame4", "Sweep Length", "", 120, 1800, 1215, 255, 0},
        {"Command25", "Frame4", "Play Sweep", "", 480, 2400, 1455, 375, 0},
        {"Command2", "Frame4", "Frequency Slider", "", 240, 3120, 1935, 375, 0},
    };
    for (const Row& r : rows) {
        // The rows share the same checks, so a failure needs the control's name to be traceable.
        SCOPED_TRACE(r.name);
        QWidget* w = control(r.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(r.container));
        // Command22's 120, 3720, 1455, 375 becomes 8, 248, 97, 25 pixels. geometry() is relative
        // to the parent, as the rows are.
        EXPECT_EQ(w->geometry(), QRect(r.left / 15, r.top / 15, r.width / 15, r.height / 15));
        EXPECT_EQ(w->toolTip(), QString::fromLatin1(r.tooltip));
        // Stays empty for a control that shows no text: Picture1 is a label with only a pixmap, so
        // its row has an empty caption.
        QString caption;
        if (auto* b = qobject_cast<QPushButton*>(w)) caption = b->text();
        if (auto* l = qobject_cast<QLabel*>(w)) caption = l->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) caption = g->title();
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            caption = e->text();
            // 32767 is QLineEdit's own default, so a row with 0 also proves that no limit was set.
            EXPECT_EQ(e->maxLength(), r.max_length == 0 ? 32767 : r.max_length);
        }
        EXPECT_EQ(caption, QString::fromLatin1(r.caption));
    }
    EXPECT_EQ(window_->windowTitle(), "Humtone 1.0");
    EXPECT_EQ(window_->size(), QSize(594, 278));
    EXPECT_FALSE(window_->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window_->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(control("Command20")->isVisible());
    // QIcon does not scale a small image up, and a null icon gives an empty pixmap, so this size
    // needs a real image of at least 32 pixels.
    EXPECT_EQ(window_->windowIcon().pixmap(32, 32).size(), QSize(32, 32));
    // The picture is 4 pixels smaller each way than its label, which is 185 by 105.
    EXPECT_EQ(qobject_cast<QLabel*>(control("Picture1"))->pixmap().size(), QSize(181, 101));
}

TEST_F(MainWindow, EveryCaptionFitsItsControl) {
    // The search is recursive, so controls inside the frames are measured too.
    for (QWidget* w : window_->findChildren<QWidget*>()) {
        QString text;
        int room = 0;
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            // The mnemonic's ampersand takes no width on screen: "&STOP SOUND" is measured as
            // "STOP SOUND".
            text = b->text().remove(QLatin1Char('&'));
            room = b->width() - 6;  // the button's frame
        } else if (auto* l = qobject_cast<QLabel*>(w); l != nullptr && !l->text().isEmpty()) {
            text = l->text();
            room = l->width();
        } else if (auto* g = qobject_cast<QGroupBox*>(w); g != nullptr && !g->title().isEmpty()) {
            text = g->title();
            room = g->width() - 16;
        } else {
            // Edits scroll their text, and untitled frames or picture labels have none to measure.
            continue;
        }
        EXPECT_LE(QFontMetrics(w->font()).horizontalAdvance(text), room)
            << text.toStdString() << " in " << w->objectName().toStdString();
    }
}

TEST_F(MainWindow, FocusStartsOnFiftyAndTabsInDesignOrder) {
    EXPECT_EQ(QApplication::focusWidget(), control("Command5"));
    // Command5 stands at both ends to prove that the chain closes on itself. The hidden Command20
    // is absent, and Picture1 takes focus although it is a label.
    const char* expected[] = {"Command5",  "Command6",  "Command7",  "Command8",  "Command9",  "Command10",
                              "Command11", "Command12", "Command13", "Command14", "Command15", "Command16",
                              "Command17", "Command18", "Command19", "Command1",  "txtFreq",   "txtLength",
                              "Text1",     "Command22", "Command23", "Picture1",  "Command25", "Text2",
                              "Text3",     "Text4",     "Command21", "Command26", "Command27", "Command28",
                              "Text5",     "Command2",  "Command5"};
    for (const char* name : expected) {
        EXPECT_EQ(QApplication::focusWidget()->objectName(), name);
        // The key goes to whichever widget has focus now, so one wrong stop shifts the names that
        // follow.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
}

TEST_F(MainWindow, AltSStopsTheSoundFromAnywhere) {
    // Length 0 sounds until stopped, so silence later cannot come from the tone running out.
    ASSERT_EQ(Module1::PlayTone(1000, 0), Module1::ToneResult::Played);
    // Cleared first, so that finding it true below shows that the button's handler ran.
    Module1::SweepAbort = false;
    // An edit has the focus, the case where a typed letter could be taken as text instead of a
    // shortcut.
    window_->Text3()->setFocus();
    // Through the window, as the platform delivers keys, so that shortcuts apply.
    QTest::keyClick(window_->windowHandle(), Qt::Key_S, Qt::AltModifier);
    // A mnemonic presses the button the way a click looks: down, then up a moment later.
    EXPECT_TRUE(testing::WaitUntil([&] { return Module1::SweepAbort; }));
    EXPECT_FALSE(speakerOn());
    EXPECT_TRUE(Module1::SweepAbort);
}

TEST_F(MainWindow, ClosingSilencesAndUnloads) {
    ASSERT_EQ(Module1::PlayTone(1000, 0), Module1::ToneResult::Played);
    // Drops the writes PlayTone made, so that those counted at the end belong to the close.
    clear();
    window_->close();
    EXPECT_FALSE(speakerOn());
    EXPECT_FALSE(window_->isVisible());
    // Unloading must also take the form out of the lookup by name; hiding it is not enough.
    EXPECT_EQ(platform::Form::Find(QString::fromLatin1(Form1::kName)), nullptr);
    // Query-unload and unload each switch the speaker off.
    const auto w = writes();
    EXPECT_GE(std::count(w.begin(), w.end(), std::pair{0x61, 0x00}), 2);
}

TEST_F(MainWindow, LoadingALoadedWindowReturnsItUntouched) {
    // Starts as true, so the false expected below must have been written by Load.
    bool loaded_now = true;
    EXPECT_EQ(platform::Form::Load<Form1>(&loaded_now), window_.data());
    EXPECT_FALSE(loaded_now);
}

// A control asked for by a name the table lacks, or as a class it is not, ends the program at once
// with the name, in every build: a null pointer would fail later, far from the mistake.
TEST_F(MainWindow, AControlLookupThatCannotBeMetFailsAtOnceWithTheName) {
    // This style runs the test binary anew for each death check instead of continuing from a fork
    // of the running GUI process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(window_->controls().get("Command24"), "No control named \"Command24\"");
    EXPECT_DEATH(window_->controls().as<QLineEdit>("Command5"), "Control \"Command5\" is not a QLineEdit");
    EXPECT_DEATH(window_->button("Text1"), "Control \"Text1\" is not a QPushButton");
    // The matching case: a right name and class give the same object as the window's own accessor.
    EXPECT_EQ(window_->controls().as<QLineEdit>("Text1"), window_->Text1());
}

// Exit ends the whole process at once, so it runs in a child of its own.
TEST(MainWindowExit, SilencesAndEndsWithStatusZero) {
    // Forked, not re-executed: the child must write to the parent's trace file.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The name exists only once the file is open, and the file is removed when this object goes,
    // so it must outlive the reading below.
    QTemporaryFile trace;
    ASSERT_TRUE(trace.open());
    const std::string path = trace.fileName().toStdString();
    EXPECT_EXIT(
        {
            auto opened = ports::OpenSpeaker({ports::SpeakerKind::Trace, path});
            ports::InstallPortDevice(std::move(opened.device));
            Module1::Timers timers;
            auto* w = platform::Form::Load<Form1>();
            w->show();
            w->Command9_Click();  // "1000" with Text1 at 0: a continuous tone
            QTest::mouseClick(w->button("Command22"), Qt::LeftButton);
            std::abort();  // not reached when Exit works
        },
        ::testing::ExitedWithCode(0), "");
    // EXPECT_EXIT has waited for the child to end, so its trace can be read whole. Memory the
    // child changed is not visible here, which is why the result travels in a file.
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    // The low two bits of port 0x61 gate the timer and the speaker. Without proof that they were
    // set, the final silence would mean nothing.
    EXPECT_NE(text.find("out 0x61 0x03"), std::string::npos) << text;
    // Compares from the last write to the end of the text, so switching off must be the last thing
    // recorded.
    EXPECT_EQ(text.substr(text.rfind("out ")), "out 0x61 0x00\n") << text;
}

}  // namespace
}  // namespace humtone::ui
