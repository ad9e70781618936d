#pragma once
// play's tunes in other forms than the PLAY language: MIDI files and ringtones. Which form the input
// has (or --tune says), and the engine's tune made from it, checked whole before anything plays;
// the PLAY language stays RunPlay's own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "engine/tune.h"
#include "engine/tune_player.h"

namespace humtone::app {

struct OtherTune {
    bool other = false;  // false: the input is in the PLAY language, for RunPlay to parse
    std::optional<Module1::PlannedTune> tune;  // each note with its count
    std::string error;                         // one line, when the input is of another form and has no tune
    std::vector<std::string> details;          // for --verbose: what a MIDI file holds, each note moved
};

// The form of the input: what --tune says, else a MIDI file's header, a ringtone's two colons, or
// the PLAY language.
TuneKind TuneKindOf(const CommandLine& cl, std::string_view input);

// `name` calls the input in messages (a file's name, "standard input"); `arguments`, the MUSIC
// arguments the input was joined from (null for a file), place an error as the PLAY language's are;
// countable(note) says whether the chip can count a note.
OtherTune ReadOtherTune(const CommandLine& cl, std::string_view input, const std::string& name,
                        const Module1::TuneParts* arguments, const std::function<bool(int note)>& countable);

// "2:05.375": minutes, seconds and milliseconds (cut), whatever the locale.
std::string MinutesAndSeconds(Module1::Seconds at);

}  // namespace humtone::app
