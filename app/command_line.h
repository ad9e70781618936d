#pragma once
// The command line: the window by default, or one tone, sweep or beep chain without a window.
//   humtone [--speaker=DEVICE] [--trace=FILE]
//   humtone tone FREQ [LENGTH_MS] [options]
//   humtone sweep START STOP STEP STEP_MS [options]
//   humtone play MUSIC... | --file=FILE | -   [--tune=KIND] [--chords=MODE] [--arpeggio=MS]
//                                             [--channel=LIST] [--track=LIST] [options]
//   humtone beep [-f FREQ] [-l MS] [-r REPS] [-d MS | -D MS] [-s | -c] [-n ...] [options]
//   humtone --help | -h | --version | -V
// Any other option, with one dash or two, is refused; the window takes a few of the toolkit's own
// (-platform, -display, -style, -session ...).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/one_voice.h"
#include "platform/sound_files/wav_output_device.h"
#include "platform/speaker_choice/speaker_choice.h"

namespace humtone::app {

enum class Mode { Window, Tone, Sweep, Beep, Play, Help, Version, ListSpeakers };

// What play's input is: told by its form (a MIDI file's header, a ringtone's two colons, else the
// PLAY language), or as --tune= says.
enum class TuneKind { Detect, Midi, Rtttl, Mml };

// One tone of a beep chain, with the beep command's defaults.
struct BeepTone {
    enum class Input {
        None,        // play at once
        Lines,       // -s: play after each line read on standard input, echoing the line
        Characters,  // -c: the same for each character
    };
    double frequency_hz = 440;
    double length_ms = 200;
    long repetitions = 1;
    double delay_ms = 100;
    bool delay_after_last = false;  // -D: the delay follows the last repetition too
    Input input = Input::None;
};

struct CommandLine {
    Mode mode = Mode::Window;
    ports::SpeakerChoice speaker;
    bool speaker_given = false;  // --speaker was on the command line (it beats HUMTONE_SPEAKER)
    std::string trace_file;      // --trace=FILE: every port operation also goes there
    bool trace_given = false;
    std::vector<std::string> values;  // the numbers of tone or sweep, as typed; play's MUSIC
    std::vector<double> numbers;      // tone, sweep: the values read (ParseNumberArgument)
    std::vector<BeepTone> beeps;      // beep: the chain, one entry per -n
    // play: the tune from --file=FILE, or from standard input for - (the MUSIC arguments are values).
    std::string tune_file;
    bool tune_file_given = false;
    TuneKind tune_kind = TuneKind::Detect;
    // play --chords, --arpeggio, --channel, --track: how a MIDI file's notes become one voice.
    Module1::VoiceChoice voice;
    bool voice_given = false;                    // one of them is on the command line
    std::vector<std::string> toolkit_arguments;  // the toolkit's options (and their values) for the window
    // --output=FILE (or - for standard output): render to a WAV file instead of playing.
    std::string output_file;
    bool output_given = false;
    int rate_hz = ports::kDefaultWavRateHz;
    bool rate_given = false;
    ports::WavSampleFormat format = ports::WavSampleFormat::Float32;
    bool format_given = false;  // else the container's own (FLAC: s24)
    bool verbose = false;       // --verbose: the count and the real frequency of every tone
};

struct ParseResult {
    std::optional<CommandLine> command_line;
    std::string error;  // one line, when command_line is empty
};

// speaker_from_environment: HUMTONE_SPEAKER, the device when no --speaker is given; "list" lists.
ParseResult ParseCommandLine(const std::vector<std::string>& arguments,
                             std::string_view speaker_from_environment = {});

// A list of whole numbers from lo to hi, as --channel and --track take it: "1,3,5-8". Nothing for an
// empty item, a range that runs backwards or a number outside lo..hi.
std::optional<std::vector<int>> ParseNumberList(std::string_view text, int lo, int hi);

// A number as the commands take it (tone, sweep, beep's -f -l -d -D): the whole argument is a
// decimal number, "1000", "440.5", ".5", "2e3", with an optional sign, and a period for the decimal
// point in every locale. Nothing for anything else: an empty argument, blanks, hexadecimal,
// "inf", "nan", a comma, a unit or any byte after the number, or a value beyond a double's range.
// "-0" reads as a negative zero, so that a check can refuse it as the negative value it was typed as.
std::optional<double> ParseNumberArgument(std::string_view text);

// The text of --help.
std::string HelpText();

}  // namespace humtone::app
