#pragma once
// What the commands read besides their arguments: standard input for beep -s and -c, and play's tune
// from its arguments, a file or standard input, each held to its bound.

#include <cstddef>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "engine/tune.h"
#include "platform/system/bounded_input.h"

namespace humtone::app {

// A render runs the command more than once (see RunRender). Standard input can be read only once:
// the first run reads it to its end and keeps it, every run plays from that copy, and only the
// run that writes the file echoes it. What is kept is bounded: beep -s and -c keep at most
// kMaxRenderedInputBytes, a tune kMaxTuneBytes.
struct RenderInput {
    platform::InputBytes kept;
    bool read = false;
    std::size_t offset = 0;  // what this run has played of it
    bool echo = false;
};

// The most of standard input that beep -s or -c render to a file: many hours of beeps.
inline constexpr std::size_t kMaxRenderedInputBytes = 64 * 1024;

// The next bytes for -s or -c into `chunk`, whose memory is used again each time: as they come
// (render null), or in a render what this run has not played yet of the input kept. False at the
// end (or when it cannot be read, which ends the input as its end does).
bool NextInput(RenderInput* render, std::string& chunk);

// The problem with an input, in one line; empty when it was read whole. `what` names it
// ("standard input", a file), `limit` says what it was read for when it is too long.
std::string InputProblem(const platform::InputBytes& input, const std::string& what,
                         const std::string& limit);

// What the tune's input is called in messages: its file's name, or standard input.
std::string InputName(const CommandLine& cl);

// The text of play's tune: its file or standard input (an editor's UTF-8 mark at its start taken
// off), else the MUSIC arguments joined into `arguments`. Nothing, the problem said, when it cannot
// be read or is too long.
std::optional<std::string> TuneText(const CommandLine& cl, RenderInput* render,
                                    std::optional<Module1::TuneParts>& arguments);

}  // namespace humtone::app
