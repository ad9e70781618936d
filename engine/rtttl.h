#pragma once
// Ringtones in RTTTL, the ringtone text of mobile phones and buzzers: the parser, a pure function of
// the text, giving a tune of exact times like one in the PLAY language.
//
//   name : defaults : notes
//   defaults   d=DURATION, o=OCTAVE, b=BEATS, in any order, each optional: d=4, o=6, b=63 when missing
//   a note     [DURATION] LETTER [#] [.] [OCTAVE] [.]   e.g. 8c#.6  8c#6.  4p  a
//     DURATION 1, 2, 4, 8, 16 or 32 (a whole note to a thirty-second); LETTER c d e f g a b (h is b,
//     as in German), or p for a rest; OCTAVE 4 to 7; a dot makes it 3/2 as long, before or after
//     the octave; notes are separated by commas.
// b counts quarter notes a minute, so a note of duration d lasts 240 / (b * d) seconds. The A of
// octave 4 is 440 Hz. Letters in either case; blanks and line breaks between the parts are ignored.
// Each note sounds its whole length, except before the same note again (SoundingBeforeRestrike).

#include <string_view>

#include "engine/tune.h"

namespace humtone::Module1 {

// True when the text has the form of a ringtone: two colons (the PLAY language has none).
bool LooksLikeRtttl(std::string_view text);

// Parses the whole ringtone; never throws. An error names the line and column, as ParseTune's do.
TuneParse ParseRtttl(std::string_view text);

}  // namespace humtone::Module1
