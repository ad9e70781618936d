#include "app/command_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

#include "app/program_parts.h"
#include "app/tune_forms.h"
#include "engine/midi_file.h"
#include "platform/system/event_loop.h"
#include "platform/system/file_reader.h"
#include "platform/system/shown_argument.h"

namespace humtone::app {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xef\xbb\xbf";

// Runs the event loop until standard input can be read, so that a termination signal is taken at
// once while the input keeps the program waiting, rather than after the next line.
void WaitForInput() {
    platform::EventLoop* loop = platform::EventLoop::Current();
    if (loop == nullptr) return;
    bool ready = false;
    const auto readable = loop->watch(STDIN_FILENO, [&ready] { ready = true; });
    loop->pumpUntil([&ready] { return ready; });
}

// The next bytes of standard input as they come, for beep -s and -c as they play, into `chunk`.
// False at its end (or when it cannot be read).
bool ReadInput(std::string& chunk) {
    WaitForInput();
    chunk.resize(4096);
    ssize_t n = 0;
    do {
        n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
    } while (n < 0 && errno == EINTR);
    chunk.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    return n > 0;
}

// Standard input whole, read once for every run of a render.
const platform::InputBytes& KeptInput(RenderInput& render, std::size_t max_bytes) {
    if (!render.read) {
        render.kept = platform::ReadAtMost(STDIN_FILENO, max_bytes);
        render.read = true;
    }
    return render.kept;
}

std::string TuneLimit() {
    return std::to_string(Module1::kMaxTuneBytes / 1024) + " KiB (" + std::to_string(Module1::kMaxTuneBytes) +
           " bytes), the most a tune may be";
}

// The first four bytes of the input: a file refused for its size is not read, and they tell what
// it is.
std::string InputHead(const CommandLine& cl, const platform::InputBytes& input) {
    std::string head = input.bytes.substr(0, 4);
    if (input.problem == platform::InputProblem::TooLong && head.empty()) {
        std::ifstream file(cl.tune_file, std::ios::binary);
        head.resize(4);
        head.resize(static_cast<std::size_t>(file.read(head.data(), 4).gcount()));
    }
    return head;
}

// The text of the tune from its file or standard input (the whole of it, or a problem in one line).
// A MIDI file may be larger than a tune in text: the input is read up to the larger of the two
// limits, and a text is held to its own (TuneText).
platform::InputBytes ReadTune(const CommandLine& cl, RenderInput* render, std::string& problem) {
    const std::size_t most = std::max(Module1::kMaxTuneBytes, Module1::kMaxMidiFileBytes);
    platform::InputBytes input =
        cl.tune_file != "-" ? platform::ReadFileAtMost(cl.tune_file, most)
        // A render reads it once for all its runs; a play waits for it with the event loop running.
        : render != nullptr ? KeptInput(*render, most)
                            : platform::ReadAtMost(STDIN_FILENO, most, WaitForInput);
    const std::string limit = TuneKindOf(cl, InputHead(cl, input)) == TuneKind::Midi
                                  ? std::to_string(most / 1024 / 1024) + " MiB (" + std::to_string(most) +
                                        " bytes), the most a MIDI file may be"
                                  : TuneLimit();
    problem = InputProblem(input, InputName(cl), limit);
    return input;
}

std::optional<std::string> TuneFromInput(const CommandLine& cl, RenderInput* render) {
    std::string problem;
    platform::InputBytes input = ReadTune(cl, render, problem);
    if (!problem.empty()) {
        PrintLine("play: " + problem);
        return std::nullopt;
    }
    std::string text = std::move(input.bytes);
    // An editor's mark of UTF-8 at the start of a file is no part of the tune.
    if (text.starts_with(kUtf8ByteOrderMark)) text.erase(0, kUtf8ByteOrderMark.size());
    if (text.size() > Module1::kMaxTuneBytes && TuneKindOf(cl, text) != TuneKind::Midi) {
        PrintLine("play: " + InputName(cl) + " is longer than " + TuneLimit());
        return std::nullopt;
    }
    return text;
}

}  // namespace

bool NextInput(RenderInput* render, std::string& chunk) {
    if (render == nullptr) return ReadInput(chunk);
    const platform::InputBytes& kept = KeptInput(*render, kMaxRenderedInputBytes);
    if (kept.problem != platform::InputProblem::None || render->offset >= kept.bytes.size()) return false;
    chunk.assign(kept.bytes, render->offset);
    render->offset = kept.bytes.size();
    return true;
}

std::string InputProblem(const platform::InputBytes& input, const std::string& what,
                         const std::string& limit) {
    switch (input.problem) {
        case platform::InputProblem::None:
            return {};
        case platform::InputProblem::TooLong:
            return what + " is longer than " + limit;
        case platform::InputProblem::Unreadable:
            return "cannot read " + what + ": " + std::strerror(input.error);
        case platform::InputProblem::NotARegularFile:
            return what + " is not a regular file";
    }
    return {};
}

std::string InputName(const CommandLine& cl) {
    return cl.tune_file == "-" ? std::string("standard input") : platform::ShownArgument(cl.tune_file);
}

std::optional<std::string> TuneText(const CommandLine& cl, RenderInput* render,
                                    std::optional<Module1::TuneParts>& arguments) {
    if (cl.tune_file_given) return TuneFromInput(cl, render);
    // Several MUSIC arguments are one tune; each is a line of it, so an error names the argument.
    arguments = Module1::JoinTuneParts(cl.values);
    if (arguments->text.size() > Module1::kMaxTuneBytes) {
        PrintLine("play: the tune is longer than " + TuneLimit());
        return std::nullopt;
    }
    return std::move(arguments->text);
}

}  // namespace humtone::app
