#include "ui/windows/form2.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>
#include <array>

#include "ui/windows/hookup_text.h"

namespace humtone::ui {
namespace {

using platform::ControlKind;
using platform::ControlSpec;

constexpr int kClientWidthTwips = 8025;
constexpr int kClientHeightTwips = 4755;
constexpr int kFontPoints = 9;

// 30 twips wider and 60 twips shorter than the client area, as designed.
constexpr std::array kForm2Controls = std::to_array<ControlSpec>({
    {.name = "Text1",
     .kind = ControlKind::MultiLineText,
     .left = 0,
     .top = 0,
     .width = 8055,
     .height = 4695,
     .tab = 0},
});

// The diagram drawn in box-drawing characters means nothing read out character by character: a
// screen reader gets it in words.
constexpr std::array kForm2Accessible = std::to_array<platform::AccessibleSpec>({
    {.control = "Text1",
     .name = "Hook-up instructions and diagram",
     .description =
         "The diagram in words: the PC's speaker signal comes in on two wires at the left. The 2-way switch "
         "S1 "
         "connects the upper wire either to the PC-speaker or to one end of the primary winding of an audio "
         "transformer with the ratio 1 : 2 (AF-Transfo); the lower wire goes to the other end of both. The "
         "transformer's secondary winding, with a 4.7 nF capacitor across it, goes to the two terminals of "
         "the "
         "output OUT at the right."},
});

// Every glyph the converted diagram uses.
constexpr std::array<char32_t, 10> kDiagramGlyphs = {0x2500, 0x2510, 0x2502, 0x250C, 0x252C,
                                                     0x2514, 0x2534, 0x2518, 0x2551, 0x2588};

QFont Candidate(const QString& family) {
    QFont font(family);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSize(kFontPoints);
    font.setWeight(QFont::Bold);
    font.setItalic(false);
    font.setUnderline(false);
    return font;
}

bool Usable(const QFont& font) {
    const QFontInfo info(font);
    if (!info.fixedPitch() || info.family().compare(font.family(), Qt::CaseInsensitive) != 0) return false;
    const QFontMetrics metrics(font);
    for (const char32_t glyph : kDiagramGlyphs) {
        if (!metrics.inFontUcs4(glyph)) return false;
    }
    return true;
}

}  // namespace

QFont HookupFont() {
    for (const char* family : {"Terminal", "DejaVu Sans Mono"}) {
        if (!QFontDatabase::hasFamily(QString::fromLatin1(family))) continue;
        const QFont font = Candidate(QString::fromLatin1(family));
        if (Usable(font)) return font;
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(kFontPoints);
    font.setWeight(QFont::Bold);
    return font;
}

Form2::Form2() : Form(QString::fromLatin1(kName)) {
    setWindowTitle(QStringLiteral("PC-speaker to Outside"));
    // A resizable dialog with a close button only; no icon of its own. Resizing moves nothing.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setClientSizeTwips(kClientWidthTwips, kClientHeightTwips);

    controls_ = platform::BuildControls(this, kForm2Controls, kForm2Accessible);
    QPlainTextEdit* box = Text1();
    box->setFont(HookupFont());
    // A multi-line box without scroll bars wraps long lines at the box's width.
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setTabChangesFocus(true);
}

void Form2::Form_Load() {
    // No OEM-charset font here: the diagram's characters become the glyphs such a font would draw.
    Text1()->setPlainText(ToOemGlyphs(HookupText()));
    Text1()->setFocus();
}

}  // namespace humtone::ui
