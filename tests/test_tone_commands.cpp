/*
 * Operates the tone buttons of the main window and checks what each click leaves behind: the
 * fields of the window, the writes to the ports, the message boxes and the focus. A click stores
 * the frequency it was given, and only if the values are accepted does the chip get a count and
 * the speaker gate open; a refusal shows one warning and writes nothing. The tests share the
 * global state of Module1 and a log of port writes, so they set the flags and empty the log just
 * before the step they judge.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "engine/module1.h"
#include "support/fixtures.h"
#include "ui/main/form1.h"
#include "ui/main/tone_commands.h"

namespace humtone::ui {
namespace {

using testing::MessageBoxWatcher;

class ToneCommands : public testing::MainWindowFixture {
  protected:
    MessageBoxWatcher boxes_;
};

struct PlayCase {
    const char* freq;
    const char* length;
    const char* message;      // nullptr: the tone plays
    const char* focus;        // where the focus ends after a message
    double stored_frequency;  // CurrentFrequency afterwards, stored even when refused
    bool timed;
};

TEST_F(ToneCommands, PlayChecksFrequencyThenLength) {
    // The rows sit on the edges: frequencies from 37 to 32000 pass, and lengths pass when they are
    // 0 or lie between 1 and 65000. Nothing is rounded into range, so 36.9 and 0.5 are refused.
    // Text that is no number counts as 0, which is a valid length but not a valid frequency.
    const PlayCase cases[] = {
        {"37", "100", nullptr, nullptr, 37, true},
        {"32000", "1", nullptr, nullptr, 32000, true},
        {"1000", "65000", nullptr, nullptr, 1000, true},
        {"1000", "0", nullptr, nullptr, 1000, false},
        {"1000", "", nullptr, nullptr, 1000, false},  // no number is 0: a continuous tone
        {"440.5", "abc", nullptr, nullptr, 440.5, false},
        {"36.9", "100", kMsgFrequencyRange, "txtFreq", 36.9, false},
        {"32001", "100", kMsgFrequencyRange, "txtFreq", 32001, false},
        {"", "100", kMsgFrequencyRange, "txtFreq", 0, false},
        {"3e4", "100", nullptr, nullptr, 30000, true},
        {"1000", "0.5", kMsgUserLength, "txtLength", 1000, false},
        {"1000", "-1", kMsgUserLength, "txtLength", 1000, false},
        {"1000", "65001", kMsgUserLength, "txtLength", 1000, false},
        {"5", "-1", kMsgFrequencyRange, "txtFreq", 5, false},  // both bad: only the first is said
    };
    for (const PlayCase& c : cases) {
        SCOPED_TRACE(std::string(c.freq) + " / " + c.length);
        // A tone left sounding by the row before would make speakerOn() true even if this click
        // did nothing.
        Module1::SpeakerOff();
        Module1::ToneTimed = false;
        boxes_.seen.clear();
        // Must come after SpeakerOff(), whose own port write would otherwise count against a
        // refused row, where the log has to be empty.
        clear();
        window_->txtFreq()->setText(QString::fromLatin1(c.freq));
        window_->txtLength()->setText(QString::fromLatin1(c.length));
        // Starts the focus away from both text fields, so finding it there afterwards means the
        // refusal moved it.
        window_->Command5()->setFocus();
        QTest::mouseClick(window_->button("Command1"), Qt::LeftButton);
        EXPECT_EQ(window_->CurrentFrequency, c.stored_frequency);
        if (c.message == nullptr) {
            EXPECT_TRUE(boxes_.seen.empty());
            EXPECT_TRUE(speakerOn());
            EXPECT_EQ(Module1::ToneTimed, c.timed);
            // The count is dereferenced unchecked, so a row that plays needs a frequency for which
            // ChipDivisor gives a value.
            EXPECT_EQ(divisors().back(), *Module1::ChipDivisor(c.stored_frequency));
        } else {
            // Asserted, not just expected, because the lines below read the first entry.
            ASSERT_EQ(boxes_.seen.size(), 1u);
            EXPECT_EQ(boxes_.seen[0].text, QString::fromLatin1(c.message));
            EXPECT_EQ(boxes_.seen[0].title, "Humtone 1.0");
            EXPECT_EQ(boxes_.seen[0].icon, QMessageBox::Warning);
            EXPECT_EQ(window_->focusWidget()->objectName(), c.focus);
            EXPECT_TRUE(writes().empty());  // nothing started, nothing stopped
        }
    }
}

TEST_F(ToneCommands, PresetsPlayTheirFrequencyWithTheLengthOfText1) {
    // Clicked with the mouse, so each button's wiring to its own handler is checked too.
    struct Preset {
        const char* button;
        int frequency_hz;
    };
    const Preset presets[] = {
        {"Command5", 50},     {"Command6", 100},    {"Command7", 250},    {"Command8", 500},
        {"Command9", 1000},   {"Command10", 1200},  {"Command11", 1500},  {"Command12", 1750},
        {"Command13", 1900},  {"Command14", 2300},  {"Command15", 2600},  {"Command16", 5000},
        {"Command17", 6000},  {"Command18", 7500},  {"Command19", 10000}, {"Command26", 12000},
        {"Command27", 15000}, {"Command28", 20000},
    };
    // The tones are not stopped in between: each click takes over from the sounding one, and
    // back() picks the newest count.
    for (const Preset& p : presets) {
        SCOPED_TRACE(p.button);
        QTest::mouseClick(window_->button(p.button), Qt::LeftButton);
        EXPECT_EQ(window_->CurrentFrequency, p.frequency_hz);
        EXPECT_EQ(divisors().back(), *Module1::ChipDivisor(p.frequency_hz));
        EXPECT_FALSE(Module1::ToneTimed);  // Text1 starts at "0": continuous
    }
    EXPECT_TRUE(boxes_.seen.empty());
}

TEST_F(ToneCommands, ABadPresetLengthKeepsTheSoundingToneAndStoresTheLength) {
    window_->Command9_Click();
    ASSERT_TRUE(speakerOn());
    window_->txtFreq()->setText(QStringLiteral("1"));
    window_->Command1_Click();  // refused: CurrentFrequency now holds 1
    EXPECT_EQ(window_->CurrentFrequency, 1);
    // Drops the writes of the 1000 Hz tone, so an empty log below means that the preset itself
    // wrote nothing.
    clear();
    window_->Text1()->setText(QStringLiteral("70000"));
    window_->Command6_Click();
    EXPECT_EQ(window_->CurrentFrequency, 100);  // the preset overwrote it before the test
    EXPECT_EQ(window_->PresetLength, 70000);
    ASSERT_EQ(boxes_.seen.size(), 2u);
    EXPECT_EQ(boxes_.seen[1].text, QString::fromLatin1(kMsgPresetLength));
    EXPECT_EQ(window_->focusWidget(), window_->Text1());
    EXPECT_TRUE(writes().empty());
    // The 1000 Hz tone goes on although CurrentFrequency now says 100, so that field tells the
    // last request, not what is being heard.
    EXPECT_TRUE(speakerOn());
}

TEST_F(ToneCommands, TimedPresetEndsAtItsLength) {
    window_->Text1()->setText(QStringLiteral("100"));
    QElapsedTimer clock;
    // Started before the click, so the measured span covers the whole tone; the check below allows
    // 5 ms less than the 100 asked for.
    clock.start();
    window_->Command9_Click();
    EXPECT_TRUE(Module1::ToneTimed);
    ASSERT_TRUE(speakerOn());
    ASSERT_TRUE(testing::WaitUntil([&] { return !speakerOn(); }));
    EXPECT_GE(clock.elapsed(), 95);
}

TEST_F(ToneCommands, StopSetsBothFlagsAndClearsTheGateEvenWhenSilent) {
    // Set to true beforehand, since a flag that was already false could not show whether the stop
    // had cleared it.
    Module1::ToneTimed = true;
    window_->Command21_Click();
    EXPECT_TRUE(Module1::StepDone);
    EXPECT_TRUE(Module1::SweepAbort);
    EXPECT_TRUE(Module1::ToneTimed);  // untouched
    EXPECT_EQ(writes(), (std::vector<std::pair<int, int>>{{0x61, 0x00}}));
}

TEST_F(ToneCommands, ACalibrationClockWithoutACountIsReportedAndChangesNothing) {
    // 1212398 / 37 lies just above 32767, the largest signed 16-bit value, so 37 Hz passes the
    // range check and still gets no count.
    Module1::CalibrationClock = 1212398;  // 37 Hz would need a count of 32767.51
    Module1::ToneTimed = true;
    window_->txtFreq()->setText(QStringLiteral("37"));
    window_->txtLength()->setText(QStringLiteral("0"));
    window_->Command1_Click();
    ASSERT_EQ(boxes_.seen.size(), 1u);
    EXPECT_TRUE(boxes_.seen[0].text.contains(QStringLiteral("37 Hz")));
    EXPECT_TRUE(boxes_.seen[0].text.contains(QStringLiteral("1212398 Hz")));
    EXPECT_EQ(boxes_.seen[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(log_->empty());
    // A length of 0 would have made this false had the tone started, so true shows that the
    // failure came before any change.
    EXPECT_TRUE(Module1::ToneTimed);  // the tone state is as it was
}

}  // namespace
}  // namespace humtone::ui
