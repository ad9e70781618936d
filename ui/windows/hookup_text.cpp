#include "ui/windows/hookup_text.h"

#include <array>
#include <string_view>
#include <utility>

namespace humtone::ui {
namespace {

// The lines as the window's text has always stored them: the diagram is drawn with Western code
// page characters that an OEM (code page 437) font shows as box-drawing glyphs. Each line is
// followed by CR LF, the last one too.
// clang-format off
constexpr std::array<std::string_view, kHookupLineCount> kHookupLines = {{
    "CONNECTION TO THE OUSIDE",
    "------------------------",
    "You need to make a connection to your PC-speaker. This is the way",
    "you should bring the AF-signal of your PC outside:",
    "",
    "        S1            1 : 2",
    " oÄÄÄÄÄo---oÄÄÄÄÄÄÄÄÄÄÄÄ¿",
    "           oÄÄÄÄ¿       ³ ÚÄÄÄÂÄÄÄÄÄÄo",
    "                ³       ³º)   ³",
    "                Û/³     (º(  ÄÁÄ       OUT",
    "     PC-Speaker Û\\³     )º)  ÄÂÄ 4.7nF",
    "                ³       ³º(   ³",
    "                ³       ³ ÀÄÄÄÁÄÄÄÄÄÄo",
    " oÄÄÄÄÄÄÄÄÄÄÄÄÄÄÁÄÄÄÄÄÄÄÙ",
    "                       AF-Transfo (found in those old portable MG-radios...)",
    "S1 is a 2-way switch.",
}};
// clang-format on

// Code page 1252 character -> the glyph code page 437 draws for the same byte.
constexpr std::array<std::pair<char16_t, char16_t>, 10> kOemGlyphs = {{
    {0x00C4, 0x2500},  // Ä -> ─
    {0x00BF, 0x2510},  // ¿ -> ┐
    {0x00B3, 0x2502},  // ³ -> │
    {0x00DA, 0x250C},  // Ú -> ┌
    {0x00C2, 0x252C},  // Â -> ┬
    {0x00C0, 0x2514},  // À -> └
    {0x00C1, 0x2534},  // Á -> ┴
    {0x00D9, 0x2518},  // Ù -> ┘
    {0x00BA, 0x2551},  // º -> ║
    {0x00DB, 0x2588},  // Û -> █
}};

}  // namespace

QString HookupText() {
    QString text;
    for (const std::string_view line : kHookupLines) {
        text += QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
        text += QStringLiteral("\r\n");
    }
    return text;
}

QString ToOemGlyphs(QString text) {
    for (QChar& c : text) {
        for (const auto& [western, glyph] : kOemGlyphs) {
            if (c.unicode() == western) {
                c = QChar(glyph);
                break;
            }
        }
    }
    return text;
}

}  // namespace humtone::ui
