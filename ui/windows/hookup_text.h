#pragma once
// The speaker hook-up text: how to bring the PC speaker's signal out of the PC, with a wiring
// diagram drawn in line-drawing characters.

#include <QString>

namespace humtone::ui {

inline constexpr int kHookupLineCount = 16;

// The text as stored: 16 lines, each ending in CR LF, with the diagram in code page 1252
// characters (an OEM font draws them as box-drawing glyphs).
QString HookupText();

// Replaces the ten code page 1252 characters of the diagram by the Unicode box-drawing glyphs that
// code page 437 shows for the same bytes, for fonts that are not OEM fonts.
QString ToOemGlyphs(QString text);

}  // namespace humtone::ui
