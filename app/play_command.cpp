// play: a tune in the PLAY language, a ringtone or a MIDI file, checked whole before its first note.

#include <optional>
#include <string>

#include "app/commands.h"
#include "app/program_parts.h"
#include "app/tune_forms.h"
#include "engine/module1.h"
#include "engine/tune.h"
#include "engine/tune_player.h"

namespace humtone::app {
namespace {

// Plays a tune that has been checked whole; with --verbose, each note says more than its tone: its
// name and number.
void PlayWithNotes(const Module1::PlannedTune& planned, const VerbosePrinter* verbose) {
    Module1::NoteObserver on_note;
    if (verbose != nullptr) {
        on_note = [verbose](const Module1::TuneEvent& note, std::int16_t divisor) {
            verbose->noteStarted(note, divisor);
        };
    }
    Module1::PlayTune(planned, on_note);
}

// A MIDI file or a ringtone (see ReadOtherTune): played, or refused with the exit status; -1 when the
// text is in the PLAY language. `arguments` are the MUSIC arguments the text was joined from.
int PlayOtherForm(const CommandLine& cl, const std::string& text, const Module1::TuneParts* arguments,
                  const VerbosePrinter* verbose) {
    const std::string name = cl.tune_file_given ? InputName(cl) : std::string("the tune");
    const OtherTune other = ReadOtherTune(cl, text, name, arguments, [](int note) {
        return Module1::ChipDivisor(Module1::NoteFrequencyHz(note)).has_value();
    });
    if (!other.other) return -1;
    if (!other.tune) {
        PrintLine("play: " + other.error);
        return kExitUsage;
    }
    // Printed by the run that writes a render, as its notes are (only that one is handed the printer).
    if (verbose != nullptr) {
        for (const std::string& line : other.details) verbose->detail(line);
    }
    PlayWithNotes(*other.tune, verbose);
    return 0;
}

}  // namespace

// The whole tune is read and checked before its first note: a mistake anywhere plays nothing.
// A render runs it more than once: standard input is then read whole by the first run and kept.
int RunPlay(const CommandLine& cl, const CommandRun& run) {
    std::optional<Module1::TuneParts> arguments;
    const std::optional<std::string> text = TuneText(cl, run.render, arguments);
    if (!text) return kExitUsage;
    if (const int status = PlayOtherForm(cl, *text, arguments ? &*arguments : nullptr, run.verbose);
        status >= 0)
        return status;
    Module1::TuneParse parsed = Module1::ParseTune(*text);
    std::optional<Module1::PlannedTune> planned;
    std::optional<Module1::TuneError> error;
    if (!parsed.tune) {
        error = parsed.error;
    } else {
        planned = Module1::PlanTune(std::move(*parsed.tune));
        error = planned->unplayable;
    }
    if (error) {
        PrintLine("play: " + (arguments ? Module1::DescribeTuneError(*error, *arguments)
                                        : Module1::DescribeTuneError(*error)));
        return kExitUsage;
    }
    PlayWithNotes(*planned, run.verbose);
    return 0;
}

}  // namespace humtone::app
