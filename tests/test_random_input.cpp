// Random text through every text box of the main window, each followed by the command that reads
// it: the program must never crash, must say nothing but its own messages, and every tone it
// starts must have the divisor of the number the box held.
//
// The strings come from a seeded generator (HUMTONE_RANDOM_SEED overrides the seed; a failure
// prints the seed and the text). Short strings are typed key by key, long ones set at once; either
// way the box keeps at most its maximum length, and the test reads back what the box holds.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/module1.h"
#include "platform/toolkit/numbers.h"
#include "support/fixtures.h"
#include "ui/main/form1.h"
#include "ui/main/tone_commands.h"

namespace humtone::ui {
namespace {

constexpr int kStringsPerBox = 2000;
constexpr int kMaxReportedFailures = 10;
constexpr int kLongestTypedString = 40;

// ---- The generator ----

class RandomText {
  public:
    explicit RandomText(std::uint32_t seed) : rng_(seed) {}

    QString next() {
        switch (pick(0, 9)) {
            case 0:
            case 1:
            case 2:
                return numberLike();
            case 3:
                return plausible();
            case 4:
                return fromAlphabet(pick(1, 12));
            case 5:
                return veryLong();
            case 6:
            case 7:
                return nonAscii();
            case 8:
                return blanks();
            default:
                return numberLike() + fromAlphabet(pick(1, 6));
        }
    }

  private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    QChar charOf(const char* set) {
        return QChar::fromLatin1(set[pick(0, static_cast<int>(std::strlen(set)) - 1)]);
    }

    QString digits(int count) {
        QString s;
        for (int i = 0; i < count; ++i) s += QChar(u'0' + pick(0, 9));
        return s;
    }

    // [blanks][sign][digits][.digits][E[sign]digits], each part there or not, in any case.
    QString numberLike() {
        QString s;
        if (chance(20)) s += blanks();
        if (chance(30)) s += charOf("+-");
        s += digits(pick(0, 7));
        if (chance(40)) s += QLatin1Char('.') + digits(pick(0, 5));
        if (chance(25)) {
            s += charOf("eE");
            if (chance(50)) s += charOf("+-");
            s += digits(pick(0, 4));
        }
        return s;
    }

    // Numbers near the boxes' ranges, so that many commands do play.
    QString plausible() {
        static constexpr std::array kTypical = {"0",      "1",       "10",   "37",    "100",   "440",
                                                "1000",   "1200",    "2400", "20000", "32000", "65000",
                                                "36.999", "32000.5", "1e3",  "5E2"};
        QString s = QString::fromLatin1(kTypical[static_cast<std::size_t>(pick(0, kTypical.size() - 1))]);
        if (chance(30))
            s = QString::number(pick(0, 33000)) + (chance(50) ? QStringLiteral(".") + digits(2) : QString());
        return s;
    }

    QString fromAlphabet(int length) {
        QString s;
        for (int i = 0; i < length; ++i) s += charOf("0123456789+-.eE \tabcxyzXYZ,;%$#()");
        return s;
    }

    QString veryLong() {
        const int length = pick(100, 3000);
        if (chance(50)) return digits(length);  // far beyond any double's exactness, or infinity
        QString s = QStringLiteral("1");
        s += QString(length, QLatin1Char('0'));
        if (chance(50)) s = QStringLiteral("0.") + s;
        if (chance(30)) s += QStringLiteral("e-") + digits(3);
        return s;
    }

    QString nonAscii() {
        static const std::array<char32_t, 18> kChars = {
            0x00E9,   // é
            0x00BD,   // ½
            0x0663,   // Arabic-Indic digit three
            0xFF11,   // fullwidth digit one
            0x00A0,   // no-break space
            0x2009,   // thin space
            0x2212,   // minus sign
            0x2013,   // en dash
            0x00B2,   // superscript two
            0x0301,   // combining acute accent
            0x202E,   // right-to-left override
            0xFEFF,   // byte order mark
            0x1F50A,  // loudspeaker (a surrogate pair)
            0x4E00,   // CJK one
            0x0966,   // Devanagari zero
            0x00B7,   // middle dot
            0xFF0E,   // fullwidth full stop
            0x2028,   // line separator
        };
        QString s;
        const int count = pick(1, 8);
        for (int i = 0; i < count; ++i) {
            if (chance(50)) {
                s += digits(pick(1, 4));
            } else {
                const char32_t c = kChars[static_cast<std::size_t>(pick(0, kChars.size() - 1))];
                s += QString::fromUcs4(&c, 1);
            }
        }
        return s;
    }

    QString blanks() {
        QString s;
        const int count = pick(0, 4);
        for (int i = 0; i < count; ++i) s += charOf(" \t");
        return s;
    }

    std::mt19937 rng_;
};

std::uint32_t Seed() {
    const QByteArray env = qgetenv("HUMTONE_RANDOM_SEED");
    bool ok = false;
    const std::uint32_t seed = env.toUInt(&ok);
    return ok ? seed : 20240613u;
}

// A readable form of a string for failure messages: control and non-ASCII characters escaped.
std::string Shown(const QString& text) {
    std::string out = "\"";
    const QString shown = text.size() > 80 ? text.left(80) : text;
    for (const QChar c : shown) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f) {
            out += static_cast<char>(c.unicode());
        } else {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toStdString();
        }
    }
    out += "\"";
    if (text.size() > 80) out += "... (" + std::to_string(text.size()) + " characters)";
    return out;
}

// ---- Answering every message box at once ----

// Presses OK on every message box as soon as it shows, from inside its own event loop. Faster than
// polling, which matters over thousands of commands.
class BoxAnswerer : public QObject {
  public:
    BoxAnswerer() { qApp->installEventFilter(this); }
    ~BoxAnswerer() override { qApp->removeEventFilter(this); }

    std::vector<testing::MessageBoxWatcher::Seen> seen;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                seen.push_back({box->text(), box->windowTitle(), box->icon()});
                QPointer<QMessageBox> guard(box);
                QTimer::singleShot(0, box, [guard] {
                    if (!guard) return;
                    if (QAbstractButton* ok = guard->button(QMessageBox::Ok)) {
                        ok->click();
                    } else {
                        guard->reject();  // not one of ours: the check on `seen` reports it
                    }
                });
            }
        }
        return false;
    }
};

// ---- The test ----

class RandomInput : public testing::EngineFixture {
  protected:
    void SetUp() override {
        window_ = platform::Form::Load<Form1>();
        window_->show();
        QApplication::setActiveWindow(window_);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
        // The boxes not under test hold values that play quickly and end by themselves.
        window_->Text1()->setText(QStringLiteral("0"));
        window_->txtFreq()->setText(QStringLiteral("1000"));
        window_->txtLength()->setText(QStringLiteral("0"));
        window_->Text2()->setText(QStringLiteral("1200"));
        window_->Text3()->setText(QStringLiteral("2400"));
        window_->Text4()->setText(QStringLiteral("100"));
        window_->Text5()->setText(QStringLiteral("1"));
    }
    void TearDown() override {
        Module1::SpeakerOff();
        delete window_.data();
    }

    // Puts `text` into the box as a user would: typed when short, pasted when long. Returns what
    // the box holds afterwards.
    static QString enter(QLineEdit* box, const QString& text) {
        box->setFocus();
        box->clear();
        if (text.size() <= kLongestTypedString && !text.contains(QLatin1Char('\t'))) {
            type(box, text);
        } else {
            box->setText(text);  // truncated to the maximum length, as typing would be
        }
        if (box->maxLength() > 0) {
            EXPECT_LE(box->text().size(), box->maxLength());
        }
        return box->text();
    }

    // One key press per character. QTest::keyClicks knows ASCII only; other characters arrive as a
    // key event that carries just the text, as an input method delivers them.
    static void type(QLineEdit* box, const QString& text) {
        for (const char32_t c : text.toUcs4()) {
            if (c >= 0x20 && c < 0x7f) {
                QTest::keyClick(box, static_cast<char>(c));
            } else {
                QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString::fromUcs4(&c, 1),
                                    Qt::NoModifier);
            }
        }
    }

    static double parsed(const QLineEdit* box) {
        return platform::ParseLeadingNumber(box->text().toStdString());
    }

    // Runs one command and checks the message it gave (nullptr: none) and the divisors it wrote,
    // which must be a non-empty prefix of `expected` when it gave no message.
    void check(const QString& typed, QPushButton* command, const char* expected_message,
               const std::vector<int>& expected_divisors, int stop_after_steps = 0) {
        boxes_.seen.clear();
        clear();
        // A sweep is stopped after its first steps, as STOP SOUND would, so that long steps and
        // long sweeps keep the test quick.
        QTimer stopper;
        if (stop_after_steps > 0) {
            stopper.setInterval(0);
            QObject::connect(&stopper, &QTimer::timeout, [&] {
                if (static_cast<int>(divisors().size()) >= stop_after_steps) {
                    stopper.stop();
                    window_->Command21_Click();
                }
            });
            stopper.start();
        }
        QTest::mouseClick(command, Qt::LeftButton);
        stopper.stop();

        const std::vector<int> written = divisors();
        ++(expected_message == nullptr ? played_ : refused_);
        std::string problem;
        for (const auto& box : boxes_.seen) {
            if (!kOwnMessages.contains(box.text) || box.title != QStringLiteral("Humtone 1.0") ||
                box.icon != QMessageBox::Warning) {
                problem += " a message that is not the program's: '" + box.text.toStdString() + "';";
            }
        }
        if (expected_message != nullptr) {
            if (boxes_.seen.size() != 1 || boxes_.seen[0].text != QString::fromLatin1(expected_message)) {
                problem += std::string(" expected the one message '") + expected_message + "';";
            }
            if (!written.empty()) problem += " a refused command started a tone;";
        } else {
            if (!boxes_.seen.empty()) problem += " a message for a good value;";
            const bool prefix = !written.empty() && written.size() <= expected_divisors.size() &&
                                std::equal(written.begin(), written.end(), expected_divisors.begin());
            if (!prefix) {
                problem += " divisors written:";
                for (int d : written) problem += " " + std::to_string(d);
                problem += ", expected:";
                for (std::size_t i = 0; i < std::min<std::size_t>(expected_divisors.size(), 5); ++i)
                    problem += " " + std::to_string(expected_divisors[i]);
            }
        }
        if (!problem.empty()) {
            ADD_FAILURE() << "seed " << seed_ << ", " << command->objectName().toStdString()
                          << " after typing " << Shown(typed) << ":" << problem;
            ++failures_;
        }
    }

    // The divisors a sweep plays: the engine's own accumulated counter, from start while <= stop.
    static std::vector<int> sweepDivisors(double start_hz, double stop_hz, double step_hz,
                                          std::size_t at_most) {
        std::vector<int> out;
        for (double counter = start_hz; counter <= stop_hz && out.size() < at_most; counter += step_hz) {
            out.push_back(Module1::ChipDivisor(counter).value_or(-1));
        }
        return out;
    }

    void runSweep(const QString& typed) {
        const double step_ms = parsed(window_->Text5());
        const double start = parsed(window_->Text2());
        const double stop = parsed(window_->Text3());
        const double step = parsed(window_->Text4());
        const auto failing = FirstFailingSweepCheck(step_ms, start, stop, step);
        // Short steps may run three steps before STOP; long ones stop after the first.
        const int steps = step_ms <= 2 ? 3 : 1;
        check(typed, window_->button("Command25"), failing ? SweepCheckMessage(*failing) : nullptr,
              sweepDivisors(start, stop, step, 3), steps);
    }

    bool tooManyFailures() const { return failures_ >= kMaxReportedFailures; }

    // The generator must reach both outcomes often, or the checks above prove little.
    void expectBothOutcomes(const char* box) {
        std::printf("%s: %d commands played, %d refused\n", box, played_, refused_);
        EXPECT_GE(played_, kStringsPerBox / 20) << box;
        EXPECT_GE(refused_, kStringsPerBox / 20) << box;
        played_ = refused_ = 0;
    }

    const QStringList kOwnMessages = {
        QString::fromLatin1(kMsgFrequencyRange), QString::fromLatin1(kMsgUserLength),
        QString::fromLatin1(kMsgPresetLength),   QString::fromLatin1(kMsgSweepStep),
        QString::fromLatin1(kMsgSweepStart),     QString::fromLatin1(kMsgSweepStop),
        QString::fromLatin1(kMsgSweepOrder),     QString::fromLatin1(kMsgSweepFreqStep),
    };
    const std::uint32_t seed_ = Seed();
    RandomText random_{seed_};
    QPointer<Form1> window_;
    BoxAnswerer boxes_;
    int failures_ = 0;
    int played_ = 0;
    int refused_ = 0;
};

TEST_F(RandomInput, PresetLengthInText1) {
    static constexpr std::array kPresets = {"Command5",  "Command6",  "Command7",  "Command8",  "Command9",
                                            "Command10", "Command11", "Command12", "Command13", "Command14",
                                            "Command15", "Command16", "Command17", "Command18", "Command19",
                                            "Command26", "Command27", "Command28"};
    for (int i = 0; i < kStringsPerBox && !tooManyFailures(); ++i) {
        const QString typed = enter(window_->Text1(), random_.next());
        QPushButton* preset = window_->button(kPresets[static_cast<std::size_t>(i) % kPresets.size()]);
        const double frequency_hz = preset->text().toDouble();
        check(typed, preset, ToneLengthValid(parsed(window_->Text1())) ? nullptr : kMsgPresetLength,
              {*Module1::ChipDivisor(frequency_hz)});
    }
    expectBothOutcomes("Text1");
}

TEST_F(RandomInput, FrequencyInTxtFreq) {
    for (int i = 0; i < kStringsPerBox && !tooManyFailures(); ++i) {
        const QString typed = enter(window_->txtFreq(), random_.next());
        const double frequency_hz = parsed(window_->txtFreq());
        check(typed, window_->button("Command1"),
              FrequencyInRange(frequency_hz) ? nullptr : kMsgFrequencyRange,
              {Module1::ChipDivisor(frequency_hz).value_or(-1)});
    }
    expectBothOutcomes("txtFreq");
}

TEST_F(RandomInput, LengthInTxtLength) {
    for (int i = 0; i < kStringsPerBox && !tooManyFailures(); ++i) {
        const QString typed = enter(window_->txtLength(), random_.next());
        check(typed, window_->button("Command1"),
              ToneLengthValid(parsed(window_->txtLength())) ? nullptr : kMsgUserLength,
              {*Module1::ChipDivisor(1000)});
    }
    expectBothOutcomes("txtLength");
}

TEST_F(RandomInput, SweepFields) {
    const std::array<QLineEdit*, 4> fields = {window_->Text2(), window_->Text3(), window_->Text4(),
                                              window_->Text5()};
    const std::array<QString, 4> defaults = {QStringLiteral("1200"), QStringLiteral("2400"),
                                             QStringLiteral("100"), QStringLiteral("1")};
    for (std::size_t f = 0; f < fields.size(); ++f) {
        SCOPED_TRACE(fields[f]->objectName().toStdString());
        for (int i = 0; i < kStringsPerBox && !tooManyFailures(); ++i) {
            runSweep(enter(fields[f], random_.next()));
        }
        fields[f]->setText(defaults[f]);
        expectBothOutcomes(fields[f]->objectName().toLatin1().constData());
    }
    EXPECT_EQ(Module1::RunningSweeps(), 0);
}

}  // namespace
}  // namespace humtone::ui
