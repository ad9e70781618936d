/*
 * Checks the wiring diagram text and the window that shows it. The text is tested first as stored,
 * then after its conversion to box-drawing characters, with one glyph table supplying the expected
 * counts and, later, the characters the window's font must have. The window tests load Form2
 * through the form registry and unload it after each test, so that none inherits another's window.
 * The last test runs two nested modal windows, driven by timers because the call that opens them
 * blocks.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include "support/fixtures.h"
#include "ui/windows/form2.h"
#include "ui/windows/frm_about.h"
#include "ui/windows/hookup_text.h"
#include "ui/windows/launchers.h"

namespace humtone::ui {
namespace {

// The ten diagram characters, what an OEM font shows for each, and how often the text holds it.
struct Glyph {
    char16_t western;
    char16_t shown;
    int count;
};
// Each pair shares one byte value: 0xC4, for instance, is Ä in Latin-1 and ─ in code page 437. The
// counts add up to 91.
constexpr Glyph kGlyphs[] = {
    {u'Ä', u'─', 64}, {u'¿', u'┐', 2}, {u'³', u'│', 11}, {u'Ú', u'┌', 1}, {u'Â', u'┬', 2},
    {u'À', u'└', 1},  {u'Á', u'┴', 3}, {u'Ù', u'┘', 1},  {u'º', u'║', 4}, {u'Û', u'█', 2},
};

TEST(HookupText, SixteenLinesEachEndingInCrLf) {
    const QString text = HookupText();
    // The line lengths below add up to 555, and 16 line ends of two characters make 587.
    EXPECT_EQ(text.size(), 587);
    ASSERT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    // Without dropping the final line end, split would return a seventeenth, empty entry.
    const QStringList lines = text.chopped(2).split(QStringLiteral("\r\n"));
    const int lengths[] = {24, 24, 65, 50, 0, 27, 25, 38, 31, 42, 38, 31, 38, 25, 76, 21};
    ASSERT_EQ(lines.size(), 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(lines[i].size(), lengths[i]) << "line " << i + 1;
        EXPECT_FALSE(lines[i].contains(u'\r') || lines[i].contains(u'\n')) << "line " << i + 1;
    }
    EXPECT_EQ(lines[0], QStringLiteral("CONNECTION TO THE OUSIDE"));
    EXPECT_EQ(lines[10],
              QStringLiteral("     PC-Speaker \u00DB\\\u00B3     )\u00BA)  \u00C4\u00C2\u00C4 4.7nF"));
    EXPECT_EQ(lines[15], QStringLiteral("S1 is a 2-way switch."));
}

TEST(HookupText, TheTenCodePageCharactersBecomeBoxDrawingGlyphs) {
    const QString stored = HookupText();
    const QString shown = ToOemGlyphs(stored);
    // The conversion is one character for one, which the comparison by index further down relies
    // on.
    ASSERT_EQ(shown.size(), stored.size());
    int converted = 0;
    for (const Glyph& g : kGlyphs) {
        SCOPED_TRACE(static_cast<int>(g.shown));
        EXPECT_EQ(stored.count(QChar(g.western)), g.count);
        EXPECT_EQ(shown.count(QChar(g.western)), 0);
        EXPECT_EQ(shown.count(QChar(g.shown)), g.count);
        converted += g.count;
    }
    // Everything else is ASCII and stays as it was.
    int unchanged = 0;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i] == stored[i]) {
            EXPECT_LT(shown[i].unicode(), 128) << "at " << i;
            ++unchanged;
        }
    }
    // 496 unchanged and 91 converted characters make up the 587, so no character was changed
    // outside the table.
    EXPECT_EQ(unchanged + converted, shown.size());
    EXPECT_TRUE(shown.contains(QStringLiteral(" o\u2500\u2500\u2500\u2500\u2500o---o")));
}

class HookupWindow : public testing::EngineFixture {
  protected:
    // A test may have left no window, hence the null check. Deferred deletions otherwise wait for
    // an event loop, so they are delivered here, before the next test starts.
    void TearDown() override {
        if (auto* w = platform::Form::Find(QString::fromLatin1(Form2::kName))) w->Unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(HookupWindow, ShowsTheDiagramEditableUnscrolledAndWrapped) {
    auto* window = platform::Form::Load<Form2>();
    window->show();
    QPlainTextEdit* box = window->Text1();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("PC-speaker to Outside"));
    EXPECT_EQ(window->size(), QSize(535, 317));
    // The text box hands its lines back separated by a bare line feed, so the expected text needs
    // the same line ends.
    EXPECT_EQ(box->toPlainText(),
              ToOemGlyphs(HookupText()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    EXPECT_EQ(box->blockCount(), 17);  // the caret can go to the empty line after line 16
    EXPECT_FALSE(box->isReadOnly());
    EXPECT_EQ(box->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(window->focusWidget(), box);

    // Fixed pitch, bold, 9 points, and every glyph as wide as a letter, so the columns line up.
    const QFontInfo info(box->font());
    // QFontInfo describes the font actually in use, which can differ from the one requested.
    EXPECT_TRUE(info.fixedPitch()) << info.family().toStdString();
    EXPECT_TRUE(info.bold());
    EXPECT_EQ(info.pointSize(), 9);
    const QFontMetrics metrics(box->font());
    for (const Glyph& g : kGlyphs) {
        EXPECT_TRUE(metrics.inFont(QChar(g.shown))) << static_cast<int>(g.shown);
        EXPECT_EQ(metrics.horizontalAdvance(QChar(g.shown)), metrics.horizontalAdvance(u'o'));
    }

    // Line 15 (76 characters) is wider than the box and wraps.
    const QTextBlock line15 = box->document()->findBlockByNumber(14);
    EXPECT_GT(line15.layout()->lineCount(), 1);

    // The box is 2 pixels wider than the 535-pixel window and 4 lower than its 317-pixel height;
    // it keeps this size whatever the window does.
    const QRect designed(0, 0, 537, 313);
    EXPECT_EQ(box->geometry(), designed);
    window->resize(300, 200);
    EXPECT_EQ(box->geometry(), designed);  // clipped, not shrunk
}

TEST_F(HookupWindow, EditsAreGoneWhenItOpensAgain) {
    auto* window = platform::Form::Load<Form2>();
    window->Text1()->setPlainText(QStringLiteral("edited"));
    window->Unload();
    // Finishes off the old window, so that the next Load cannot be answered by the edited one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    window = platform::Form::Load<Form2>();
    EXPECT_TRUE(window->Text1()->toPlainText().startsWith(QStringLiteral("CONNECTION TO THE OUSIDE\n")));
}

TEST_F(HookupWindow, OpensModallyOverTheAboutWindow) {
    // One poller per window: a timer is not fired again while its own handler runs.
    bool hookup_seen = false;
    QTimer hookup_poll;
    hookup_poll.setInterval(5);
    QObject::connect(&hookup_poll, &QTimer::timeout, [&] {
        // The cast gives null when no window is modal or another one is on top, so this poller
        // waits until Form2 is the active one.
        auto* hookup = qobject_cast<Form2*>(QApplication::activeModalWidget());
        if (hookup == nullptr || hookup_seen || !hookup->isVisible()) return;
        hookup_seen = true;
        EXPECT_TRUE(hookup->isModal());
        EXPECT_EQ(hookup->windowTitle(), QStringLiteral("PC-speaker to Outside"));
        // Ends the inner modal wait, which lets the click in the other poller return.
        hookup->close();
    });
    bool about_seen = false;
    QTimer about_poll;
    about_poll.setInterval(5);
    QObject::connect(&about_poll, &QTimer::timeout, [&] {
        auto* about = qobject_cast<frmAbout*>(QApplication::activeModalWidget());
        if (about == nullptr || about_seen || !about->isVisible()) return;
        // Set before the click, because the click runs a nested event loop before it returns.
        about_seen = true;
        QTest::mouseClick(about->button("Command1"), Qt::LeftButton);  // returns once Form2 has closed
        EXPECT_TRUE(hookup_seen);
        EXPECT_FALSE(about->isUnloaded());
        EXPECT_EQ(QApplication::activeModalWidget(), about);
        // Closing the about window lets ShowAboutWindow return to the test.
        about->Unload();
    });
    // Both pollers must be running before ShowAboutWindow, which blocks until the about window is
    // gone.
    hookup_poll.start();
    about_poll.start();
    ShowAboutWindow();
    EXPECT_TRUE(about_seen);
    EXPECT_TRUE(hookup_seen);
}

}  // namespace
}  // namespace humtone::ui
