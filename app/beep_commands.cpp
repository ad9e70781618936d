// tone, sweep and beep: tones of a given frequency, one, stepped or in a chain.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "app/commands.h"
#include "app/program_parts.h"
#include "engine/command_checks.h"
#include "engine/module1.h"

namespace humtone::app {
namespace {

constexpr int kDefaultToneLengthMs = 100;

// -s: a line longer than this is echoed and beeped for in pieces of this size, so that an input
// without line breaks (/dev/zero) costs no more memory than a line.
constexpr std::size_t kMaxLineBytes = 4096;

// The repetitions of one beep: tone, delay, tone, ..., the delay after the last only with -D.
void PlayRepetitions(const BeepTone& tone) {
    for (long i = 0; i < tone.repetitions; ++i) {
        if (tone.length_ms != 0) (void)Module1::PlayToneToEnd(tone.frequency_hz, tone.length_ms);
        if (i + 1 < tone.repetitions || tone.delay_after_last) Module1::Hold(tone.delay_ms);
    }
}

void Echo(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// -s and -c: each line (or character) read is echoed, then beeped.
void PlayForInput(const BeepTone& tone, RenderInput* render) {
    const bool echo = render == nullptr || render->echo;
    std::string pending;
    std::string chunk;
    while (NextInput(render, chunk)) {
        for (const char c : chunk) {
            pending += c;
            if (tone.input == BeepTone::Input::Lines && c != '\n' && pending.size() < kMaxLineBytes) continue;
            if (echo) Echo(pending);
            pending.clear();
            PlayRepetitions(tone);
        }
    }
    if (!pending.empty()) {  // a last line without its newline
        if (echo) Echo(pending);
        PlayRepetitions(tone);
    }
}

// The whole chain is checked before the first tone, so a bad value never leaves it half played.
bool ChainIsValid(const CommandLine& cl) {
    for (const BeepTone& tone : cl.beeps) {
        if (!Module1::FrequencyInRange(tone.frequency_hz)) {
            PrintLine(Module1::kMsgFrequencyRange);
            return false;
        }
        if (!Module1::ToneLengthValid(tone.length_ms)) {
            PrintLine(Module1::kMsgUserLength);
            return false;
        }
        if (!Module1::ChipDivisor(tone.frequency_hz)) {
            PrintLine(Module1::DivisorMisfitMessage(tone.frequency_hz));
            return false;
        }
        if (tone.input != BeepTone::Input::None && cl.output_given && cl.output_file == "-") {
            PrintLine("-s and -c echo to standard output, where --output=- writes the sound; name a file");
            return false;
        }
    }
    return true;
}

}  // namespace

int RunTone(const CommandLine& cl) {
    const double frequency_hz = cl.numbers[0];
    const double length_ms = cl.numbers.size() > 1 ? cl.numbers[1] : kDefaultToneLengthMs;
    if (!Module1::FrequencyInRange(frequency_hz)) {
        PrintLine(Module1::kMsgFrequencyRange);
        return kExitUsage;
    }
    // "-0" was typed as a negative length: no endless tone from a stray sign.
    if (std::signbit(length_ms) || !Module1::ToneLengthValid(length_ms)) {
        PrintLine(Module1::kMsgUserLength);
        return kExitUsage;
    }
    if (length_ms == 0 && cl.output_given) {
        PrintLine("an endless tone cannot be written to a file; give a length of 1 ms or more");
        return kExitUsage;
    }
    if (length_ms == 0) {
        Module1::ToneTimed = false;
        if (Module1::PlayTone(frequency_hz, 0) == Module1::ToneResult::DivisorOutOfRange) {
            PrintLine(Module1::DivisorMisfitMessage(frequency_hz));
            return kExitUsage;
        }
        Module1::WaitUntil([] { return false; });  // until a signal ends it
        return 0;
    }
    // The engine's tick handler silences the tone; the program ends right after it.
    if (Module1::PlayToneToEnd(frequency_hz, length_ms) == Module1::ToneResult::DivisorOutOfRange) {
        PrintLine(Module1::DivisorMisfitMessage(frequency_hz));
        return kExitUsage;
    }
    return 0;
}

int RunSweep(const CommandLine& cl) {
    using namespace Module1;
    SweepAbort = false;
    SweepStartHz = cl.numbers[0];
    SweepStopHz = cl.numbers[1];
    SweepStepHz = cl.numbers[2];
    SweepStepMs = cl.numbers[3];
    if (const auto failed =
            Module1::FirstFailingSweepCheck(SweepStepMs, SweepStartHz, SweepStopHz, SweepStepHz)) {
        PrintLine(Module1::SweepCheckMessage(*failed));
        return kExitUsage;
    }
    const SweepOutcome outcome = PlaySweep(SweepStartHz, SweepStopHz, SweepStepHz, SweepStepMs);
    if (outcome.result == SweepResult::DivisorOutOfRange) {
        PrintLine(Module1::DivisorMisfitMessage(outcome.failed_frequency_hz));
        return kExitUsage;
    }
    return 0;
}

int RunBeep(const CommandLine& cl, const CommandRun& run) {
    if (!ChainIsValid(cl)) return kExitUsage;
    RenderInput* render = run.render;
    for (const BeepTone& tone : cl.beeps) {
        if (tone.input == BeepTone::Input::None) {
            PlayRepetitions(tone);
            continue;
        }
        PlayForInput(tone, render);
        // A render keeps standard input whole; one it cannot keep is refused before the file is touched.
        if (render != nullptr && render->kept.problem != platform::InputProblem::None) {
            PrintLine("beep: " + InputProblem(render->kept, "standard input",
                                              "the " + std::to_string(kMaxRenderedInputBytes / 1024) +
                                                  " KiB that -s and -c can render to a file"));
            return kExitUsage;
        }
    }
    return 0;
}

}  // namespace humtone::app
