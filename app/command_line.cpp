/*
 * Turns the words of the command line into a CommandLine, or into one sentence saying what was
 * refused. ParseCommandLine walks the words from left to right and offers each to SharedOption; at
 * beep or play it hands the rest, with the options gathered so far, to ParseBeep or ParsePlay. The
 * words of tone, sweep and the window stay in its own loop and end in FinishToneSweepOrWindow.
 * Finish comes last on these paths, since the environment's speaker counts only where no option
 * named one, while help and version return at once without it. Ranges of frequencies, and of
 * tone's and sweep's lengths, are left to the code that plays them.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>

#include "engine/command_checks.h"
#include "platform/system/shown_argument.h"

namespace humtone::app {
namespace {

// substr cuts the count to what is there, so a word shorter than the prefix compares unequal
// instead of reading past its end.
bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// An argument quoted in a message: short, and with no control byte to upset the terminal.
std::string Quoted(std::string_view argument) {
    return "'" + platform::ShownArgument(argument) + "'";
}

std::string UnknownOption(std::string_view option) {
    return "unknown option " + Quoted(option) + " (see --help)";
}

// The toolkit's own options that the window takes (QApplication reads them from the command line):
// the display and platform to open the window on, its look, and the session a session manager
// restarts it in. Every other single-dash word is refused, so that a mistyped option never opens a
// window instead of saying so.
struct ToolkitOption {
    // Compared with the whole word, dash included, so "-platform=x" does not match and is refused.
    std::string_view name;
    // True when the next argument belongs to the option and must be passed on with it.
    bool takes_value;
};
constexpr ToolkitOption kToolkitOptions[] = {
    {"-platform", true},        {"-display", true},      {"-geometry", true},
    {"-qwindowgeometry", true}, {"-qwindowtitle", true}, {"-style", true},
    {"-stylesheet", true},      {"-session", true},      {"-reverse", false},
};

// The pointer leads into the constant table and stays valid for the whole run; null means the word
// is no toolkit option.
const ToolkitOption* FindToolkitOption(std::string_view a) {
    for (const ToolkitOption& option : kToolkitOptions) {
        if (option.name == a) return &option;
    }
    return nullptr;
}

// After tone or sweep a word with a dash is a value when a number follows it ("-5" is refused by
// the range check, with the window's message), else an option.
bool LooksLikeOption(std::string_view a) {
    // A lone "-" counts as a value here and is refused later, when it is read as a number. The
    // size test also guards the look at a[1].
    if (a.size() < 2 || a[0] != '-') return false;
    // "-5" and "-.5" are values, "-x" and "-inf" are options. The cast is needed because isdigit
    // is undefined for a negative char, which a byte above 127 can be.
    return !(std::isdigit(static_cast<unsigned char>(a[1])) != 0 || a[1] == '.');
}

// A count (beep's -r, --rate): decimal digits only, no sign.
std::optional<long> WholeInteger(std::string_view text) {
    // from_chars would take a leading minus, so the first character has to be a digit before it is
    // called.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "12x" stops the conversion at the x, short of the end, and a number too large for a long
    // sets the error; both give nothing rather than a part of the value.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The longest delay the engine's timers can count.
constexpr double kMaxBeepDelayMs = 65535;

// What became of one word: Handled means go on to the next, NotOurs means the caller may try its
// own options, Failed means `error` holds the sentence and the parse ends.
enum class Options { Handled, NotOurs, Failed };

// A value option takes one value: given twice, the first would be lost without a word.
bool GivenTwice(bool given, std::string_view option, std::string& error) {
    // `error` is written only on a repeat, so the caller can return Failed straight away when this
    // is true.
    if (given) error = std::string(option) + " is given twice; it takes one value (see --help)";
    return given;
}

// --format's value.
std::optional<ports::WavSampleFormat> SampleFormatNamed(std::string_view name) {
    if (name == "f32" || name == "float") return ports::WavSampleFormat::Float32;
    if (name == "s16") return ports::WavSampleFormat::Int16;
    if (name == "s24") return ports::WavSampleFormat::Int24;
    return std::nullopt;
}

// A file named by an option (--trace=FILE, --output=FILE): given once, and not empty.
Options FileOption(std::string_view value, std::string_view option, std::string& file, bool& given,
                   std::string_view when_empty, std::string& error) {
    if (GivenTwice(given, option, error)) return Options::Failed;
    file = std::string(value);
    given = true;
    // "--trace=" with nothing after it still matches its prefix and arrives here as an empty name.
    if (file.empty()) {
        error = std::string(when_empty);
        return Options::Failed;
    }
    return Options::Handled;
}

// The options every command shares. Sets `error` and returns Failed on a bad one.
Options SharedOption(std::string_view a, CommandLine& cl, std::string& error) {
    // The equals sign is part of each prefix, so a bare "--speaker" is not taken here and ends as
    // an unknown option. The number given to substr is the length of the prefix, 10 for
    // "--speaker=", and must change with it.
    if (StartsWith(a, "--speaker=")) {
        if (GivenTwice(cl.speaker_given, "--speaker", error)) return Options::Failed;
        const auto choice = ports::ParseSpeakerChoice(a.substr(10));
        if (!choice) {
            error = "unknown speaker device " + Quoted(a.substr(10)) + " (see --help)";
            return Options::Failed;
        }
        cl.speaker = *choice;
        // Makes Finish leave HUMTONE_SPEAKER unread, even when that names no device.
        cl.speaker_given = true;
        return Options::Handled;
    }
    if (StartsWith(a, "--trace=")) {
        return FileOption(a.substr(8), "--trace", cl.trace_file, cl.trace_given, "--trace needs a file name",
                          error);
    }
    if (StartsWith(a, "--output=")) {
        return FileOption(a.substr(9), "--output", cl.output_file, cl.output_given,
                          "--output needs a file name, or - for standard output", error);
    }
    if (StartsWith(a, "--rate=")) {
        if (GivenTwice(cl.rate_given, "--rate", error)) return Options::Failed;
        const auto rate = WholeInteger(a.substr(7));
        // The range is tested on the long, before the cast to int below, so a huge number cannot
        // wrap into a rate that looks valid.
        if (!rate || *rate < ports::kMinWavRateHz || *rate > ports::kMaxWavRateHz) {
            error = "--rate takes " + std::to_string(ports::kMinWavRateHz) + " to " +
                    std::to_string(ports::kMaxWavRateHz) + " Hz";
            return Options::Failed;
        }
        cl.rate_hz = static_cast<int>(*rate);
        cl.rate_given = true;
        return Options::Handled;
    }
    if (StartsWith(a, "--format=")) {
        if (GivenTwice(cl.format_given, "--format", error)) return Options::Failed;
        const auto format = SampleFormatNamed(a.substr(9));
        if (!format) {
            error = "--format takes f32, s24 or s16";
            return Options::Failed;
        }
        cl.format = *format;
        cl.format_given = true;
        return Options::Handled;
    }
    // It takes no value, so giving it twice loses nothing and is not refused.
    if (a == "--verbose") {
        cl.verbose = true;
        return Options::Handled;
    }
    // Here neither `cl` nor `error` has been touched, which lets the caller try the same word
    // against its own options.
    return Options::NotOurs;
}

// The value of -f, -l, -r, -d or -D (`letter`) into the tone; the refusal in one line, or empty.
std::string SetBeepValue(BeepTone& tone, char letter, std::string_view text) {
    // The common start of every refusal below: "-r x" gives "beep: -r does not take 'x' (a whole
    // number of repetitions)".
    const std::string bad = "beep: -" + std::string(1, letter) + " does not take " + Quoted(text);
    if (letter == 'r') {
        const auto reps = WholeInteger(text);
        // 0 passes, and PlayRepetitions then runs its loop no times: no tone and no delay.
        if (!reps) return bad + " (a whole number of repetitions)";
        tone.repetitions = *reps;
        return {};
    }
    const auto value = ParseNumberArgument(text);
    if (!value) return bad + " (a number)";
    if (letter == 'f') {
        tone.frequency_hz = *value;  // the range check is the window's, when it plays
    } else if (letter == 'l') {
        // beep's own words: what -l takes, rather than the window's message about its buttons.
        if (std::signbit(*value) || (*value != 0 && (*value < 1 || *value > Module1::kMaxToneLengthMs)))
            return bad + " (1 to 65000 ms, or 0 for no tone)";
        // A 0 is kept as it is: PlayRepetitions then skips the tone but still holds the delays.
        // Values between 0 and 1, such as 0.5, were refused above.
        tone.length_ms = *value;
    } else {
        // signbit rather than a comparison with 0, because "-0" is read as negative zero, which
        // compares equal to 0.
        if (std::signbit(*value) || *value > kMaxBeepDelayMs) return bad + " (0 to 65535 ms)";
        tone.delay_ms = *value;
        // -d and -D share one delay, and the later one decides both its length and whether it
        // follows the last tone: "-D 50 -d 20" leaves 20 ms and no delay at the end.
        tone.delay_after_last = letter == 'D';
    }
    return {};
}

// beep's own options, after the word beep. Options repeat and the last one wins; -n starts the next
// tone with the defaults again. A value may follow its letter directly (-f1000) or as the next argument.
ParseResult ParseBeep(const std::vector<std::string>& arguments, std::size_t first, CommandLine cl) {
    cl.mode = Mode::Beep;
    // The first tone is there before any option is read, so beeps.back() below is valid and a bare
    // "beep" plays one tone with the defaults.
    cl.beeps.emplace_back();
    for (std::size_t i = first; i < arguments.size(); ++i) {
        const std::string_view a = arguments[i];
        std::string error;
        // `continue` in this switch goes on to the next argument, while `break` leaves just the
        // switch and lets beep's own options try the word.
        switch (SharedOption(a, cl, error)) {
            case Options::Handled:
                continue;
            case Options::Failed:
                return {std::nullopt, error};
            case Options::NotOurs:
                break;
        }
        // The words after it are not looked at, but a bad option before it has already ended the
        // parse.
        if (a == "-h" || a == "--help") {
            cl.mode = Mode::Help;
            return {cl, {}};
        }
        // -v means the version only after the word beep; before a command it is refused as an
        // unknown option.
        if (a == "-v" || a == "-V" || a == "--version") {
            cl.mode = Mode::Version;
            return {cl, {}};
        }
        // Fetched again for each word, because emplace_back may move the tones and leave an older
        // reference dangling. For the same reason nothing may use `tone` after the -n branch has
        // added one.
        BeepTone& tone = cl.beeps.back();
        if (a == "-n" || a == "--new") {
            cl.beeps.emplace_back();
            continue;
        }
        if (a == "-s" || a == "-c") {
            // Applies to the current tone alone; of -s and -c given for the same tone, the later
            // one wins.
            tone.input = a == "-s" ? BeepTone::Input::Lines : BeepTone::Input::Characters;
            continue;
        }
        // Only the letter after the dash is tested, as the rest may be the value: "-f1000" gives
        // the letter f and the text "1000". A word with two dashes fails here, since '-' is not
        // among the letters.
        if (a.size() < 2 || a[0] != '-' || std::string_view("flrdD").find(a[1]) == std::string_view::npos) {
            return {std::nullopt, "beep: " + UnknownOption(a)};
        }
        const char letter = a[1];
        std::string_view text = a.substr(2);
        if (text.empty()) {
            if (i + 1 >= arguments.size()) {
                return {std::nullopt, "beep: -" + std::string(1, letter) + " needs a value"};
            }
            // The next word is taken whatever it begins with, so "-f -5" reads -5 and leaves the
            // refusal to the range check. Moving `i` on keeps the loop from reading the value
            // again as an option.
            text = arguments[++i];
        }
        if (std::string problem = SetBeepValue(tone, letter, text); !problem.empty()) {
            return {std::nullopt, std::move(problem)};
        }
    }
    return {cl, {}};
}

// What HUMTONE_SPEAKER says, where --speaker did not say otherwise; list lists, as --speaker=list does.
ParseResult Finish(CommandLine cl, std::string_view speaker_from_environment) {
    // An empty variable counts as unset: BeginProgram passes an empty string when there is none.
    if (!cl.speaker_given && !speaker_from_environment.empty()) {
        const auto choice = ports::ParseSpeakerChoice(speaker_from_environment);
        if (!choice) {
            return {std::nullopt, "HUMTONE_SPEAKER names no speaker device: " +
                                      Quoted(speaker_from_environment) + " (see --help)"};
        }
        cl.speaker = *choice;
    }
    // Tested after the environment has been applied, so both sources can ask for the list. It
    // replaces the command: "tone 440 --speaker=list" lists the devices and plays nothing.
    if (cl.speaker.kind == ports::SpeakerKind::List) cl.mode = Mode::ListSpeakers;
    return {std::move(cl), {}};
}

// The most tracks a MIDI file can have: its header counts them in 16 bits.
constexpr int kMaxMidiTracks = 65535;

// --tune's and --chords' values.
std::optional<TuneKind> TuneKindNamed(std::string_view name) {
    // Names are matched exactly, in lower case; "MIDI" gives nothing and the caller refuses it.
    if (name == "midi") return TuneKind::Midi;
    if (name == "rtttl") return TuneKind::Rtttl;
    if (name == "mml") return TuneKind::Mml;
    return std::nullopt;
}

std::optional<Module1::ChordMode> ChordModeNamed(std::string_view name) {
    if (name == "top") return Module1::ChordMode::Top;
    if (name == "bottom") return Module1::ChordMode::Bottom;
    if (name == "arpeggio") return Module1::ChordMode::Arpeggio;
    return std::nullopt;
}

// play's own value options, each given once at most. Sets `error` and returns Failed on a bad one.
Options PlayOption(std::string_view a, CommandLine& cl, std::vector<std::string_view>& seen,
                   std::string& error) {
    // Without an equals sign the word is not taken, so a bare "--tune" falls through to
    // ParsePlay's unknown option.
    const std::size_t equals = a.find('=');
    if (!StartsWith(a, "--") || equals == std::string_view::npos) return Options::NotOurs;
    const std::string_view name = a.substr(0, equals);
    const std::string_view value = a.substr(equals + 1);
    if (name != "--tune" && name != "--chords" && name != "--arpeggio" && name != "--channel" &&
        name != "--track") {
        return Options::NotOurs;
    }
    // The repeat is looked for before the value is read, so a second --tune is reported as a
    // repeat even if its value is bad too. `seen` holds views into the argument vector, which
    // outlives the parse.
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
        error = std::string(name) + " is given twice; it takes one value (see --help)";
        return Options::Failed;
    }
    seen.push_back(name);
    if (name == "--tune") {
        const auto kind = TuneKindNamed(value);
        if (!kind) {
            error = "--tune takes midi, rtttl or mml";
            return Options::Failed;
        }
        cl.tune_kind = *kind;
        return Options::Handled;
    }
    // Reached by every option in the list above but --tune, which returned already. It is set
    // before the value is checked, which does no harm because a bad value ends the parse.
    cl.voice_given = true;
    if (name == "--chords") {
        const auto chords = ChordModeNamed(value);
        if (!chords) {
            error = "--chords takes top, bottom or arpeggio";
            return Options::Failed;
        }
        cl.voice.chords = *chords;
        return Options::Handled;
    }
    if (name == "--arpeggio") {
        const auto ms = WholeInteger(value);
        // Checked as a long, then narrowed below, as for --rate.
        if (!ms || *ms < Module1::kMinArpeggioMs || *ms > Module1::kMaxArpeggioMs) {
            error = "--arpeggio takes " + std::to_string(Module1::kMinArpeggioMs) + " to " +
                    std::to_string(Module1::kMaxArpeggioMs) +
                    " ms, the length of each note of a chord in turn";
            return Options::Failed;
        }
        cl.voice.arpeggio_ms = static_cast<int>(*ms);
        return Options::Handled;
    }
    // Just --channel and --track are left at this point. They share the list form and differ in
    // the upper bound, the message and the vector they fill.
    const bool channels = name == "--channel";
    const auto list = channels ? ParseNumberList(value, 1, Module1::kMidiChannels)
                               : ParseNumberList(value, 1, kMaxMidiTracks);
    if (!list) {
        error = channels
                    ? "--channel takes channels from 1 to 16, as 1,3,5-8"
                    : "--track takes tracks from 1 to " + std::to_string(kMaxMidiTracks) + ", as 1,3,5-8";
        return Options::Failed;
    }
    (channels ? cl.voice.channels : cl.voice.tracks) = *list;
    return Options::Handled;
}

// play's arguments, after the word play: MUSIC texts, or --file=FILE, or - for standard input.
ParseResult ParsePlay(const std::vector<std::string>& arguments, std::size_t first, CommandLine cl,
                      std::string_view speaker_from_environment) {
    // `cl` arrives with the options that stood before the word play, so "--speaker=silent play
    // ..." keeps its speaker.
    cl.mode = Mode::Play;
    std::vector<std::string_view> seen;
    // Whether --chords and --arpeggio were typed is noted apart from cl.voice, which cannot tell a
    // default from the same value asked for.
    bool chords_given = false;
    bool arpeggio_given = false;
    for (std::size_t i = first; i < arguments.size(); ++i) {
        const std::string_view a = arguments[i];
        std::string error;
        Options option = SharedOption(a, cl, error);
        // PlayOption sees a word only when SharedOption has declined it; what neither takes is
        // help, an input, an unknown option or MUSIC, tried in that order below.
        if (option == Options::NotOurs) option = PlayOption(a, cl, seen, error);
        chords_given = chords_given || StartsWith(a, "--chords=");
        arpeggio_given = arpeggio_given || StartsWith(a, "--arpeggio=");
        switch (option) {
            case Options::Handled:
                continue;
            case Options::Failed:
                return {std::nullopt, error};
            case Options::NotOurs:
                break;
        }
        if (a == "--help" || a == "-h") {
            cl.mode = Mode::Help;
            return {cl, {}};
        }
        // Must come before the test for a leading dash, which would refuse both forms. "--file=-"
        // ends up the same as "-", since ReadTune goes by the name "-" alone.
        if (a == "-" || StartsWith(a, "--file=")) {
            // Holds for any mix of the two forms: "- --file=x" is refused just as two files are.
            if (cl.tune_file_given) return {std::nullopt, "play reads one file, or - for standard input"};
            cl.tune_file = a == "-" ? std::string("-") : std::string(a.substr(7));
            cl.tune_file_given = true;
            if (cl.tune_file.empty())
                return {std::nullopt, "--file needs a file name, or - for standard input"};
            continue;
        }
        if (StartsWith(a, "-")) return {std::nullopt, "unknown option " + Quoted(a) + " (see --help)"};
        // Each argument is kept apart rather than joined here, so that TuneText can make it a line
        // of its own.
        cl.values.emplace_back(a);
    }
    // Runs before the checks on what to play, so "play --speaker=list" lists the devices without
    // needing any MUSIC. `cl` is moved from and must not be used after this.
    ParseResult finished = Finish(std::move(cl), speaker_from_environment);
    // A refusal or a request for the list goes back as it is; the checks below concern a tune that
    // is to be played.
    if (!finished.command_line || finished.command_line->mode != Mode::Play) return finished;
    const CommandLine& play = *finished.command_line;
    if (play.values.empty() && !play.tune_file_given) {
        return {std::nullopt, "play needs MUSIC, --file=FILE or - for standard input (see --help)"};
    }
    if (!play.values.empty() && play.tune_file_given) {
        return {std::nullopt, "play takes MUSIC or a file, not both"};
    }
    // An argument ends at its first zero byte and a MIDI header contains some, so such a file
    // cannot come as MUSIC.
    if (play.tune_kind == TuneKind::Midi && !play.values.empty()) {
        return {std::nullopt, "a MIDI file is read with --file=FILE, or - for standard input"};
    }
    // A rate of arpeggio asks for arpeggios, unless --chords says otherwise.
    if (arpeggio_given && !chords_given) {
        finished.command_line->voice.chords = Module1::ChordMode::Arpeggio;
    } else if (arpeggio_given && play.voice.chords != Module1::ChordMode::Arpeggio) {
        // Both were given and disagree, as in "--arpeggio=30 --chords=top". The test stands after
        // the loop, so the order of the two does not matter.
        return {std::nullopt, "--arpeggio goes with --chords=arpeggio"};
    }
    return finished;
}

// What follows the arguments of tone, sweep or the window: their values counted and read as numbers.
ParseResult FinishToneSweepOrWindow(CommandLine cl, std::string_view speaker_from_environment) {
    // These counts are what keeps the indexing of the name tables below in bounds: at most 2
    // values for tone, exactly 4 for sweep. RunSweep also relies on them when it reads numbers[0]
    // to numbers[3].
    if (cl.mode == Mode::Tone && (cl.values.empty() || cl.values.size() > 2)) {
        return {std::nullopt, "tone needs FREQ and an optional LENGTH_MS (see --help)"};
    }
    if (cl.mode == Mode::Sweep && cl.values.size() != 4) {
        return {std::nullopt, "sweep needs START STOP STEP STEP_MS (see --help)"};
    }
    if (cl.mode == Mode::Tone || cl.mode == Mode::Sweep) {
        // Every value is a number, whole: a typo never reads as 0, which for a length is an endless tone.
        // Whether it is in range is the window's check, when the command runs.
        static constexpr const char* kToneNames[] = {"FREQ", "LENGTH_MS"};
        // In the order the values are typed, so that the index of a bad value finds its name:
        // "sweep 100 200 x 50" is refused as "sweep: STEP does not take 'x'".
        static constexpr const char* kSweepNames[] = {"START", "STOP", "STEP", "STEP_MS"};
        const bool tone = cl.mode == Mode::Tone;
        for (std::size_t i = 0; i < cl.values.size(); ++i) {
            const auto number = ParseNumberArgument(cl.values[i]);
            if (!number) {
                return {std::nullopt, std::string(tone ? "tone: " : "sweep: ") +
                                          (tone ? kToneNames[i] : kSweepNames[i]) + " does not take " +
                                          Quoted(cl.values[i]) + " (a number)"};
            }
            // Keeps `numbers` in step with `values`; RunTone tells by its size whether a length
            // was given.
            cl.numbers.push_back(*number);
        }
    }
    // Window is the mode left when no command word was met. Beep and play do not pass through
    // here, as ParseCommandLine returns from its loop for them.
    if (cl.mode == Mode::Window && (cl.output_given || cl.verbose)) {
        return {std::nullopt, "--output and --verbose go with tone, sweep or beep (see --help)"};
    }
    // Comes after the counts and numbers, unlike in ParsePlay: "tone --speaker=list" without a
    // frequency is refused and does not list.
    return Finish(std::move(cl), speaker_from_environment);
}

}  // namespace

// Takes an optional sign, digits with at most one period, and an optional exponent, and nothing
// around them. "440.5", ".5" and "2e3" are numbers; an empty text, "inf", "0x10" and " 5" give
// nothing.
std::optional<double> ParseNumberArgument(std::string_view text) {
    // The form is checked first; the conversion, locale-free, reads the same digits.
    std::size_t i = 0;
    // Moves `i` past a run of digits and returns how many there were, so the caller can tell an
    // empty run from a real one.
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - from;
    };
    const bool plus = i < text.size() && text[i] == '+';
    // A minus is accepted: "-5" becomes -5 and "-0" negative zero, and it is for the caller to
    // refuse them, which RunTone does with signbit for a length.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        // Digits on both sides of the period are counted together, so "5." and ".5" pass while "."
        // alone fails the test below.
        mantissa += digits();
    }
    if (mantissa == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        // An exponent needs a digit of its own: "1e" and "1e+" are refused instead of being read
        // as 1.
        if (digits() == 0) return std::nullopt;
    }
    // Something is left over, as in "440Hz", where `i` stops at the H.
    if (i != text.size()) return std::nullopt;
    // Done after the form check because it shifts the text, and `i` no longer fits it from here
    // on.
    if (plus) text.remove_prefix(1);  // from_chars takes no plus sign
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "1e999" has the right form but fits no double; the conversion reports that, and the value is
    // refused.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// `arguments` comes without the program's name. A refusal returns no command line and its sentence
// in `error`; a success returns a command line and an empty `error`.
ParseResult ParseCommandLine(const std::vector<std::string>& arguments,
                             std::string_view speaker_from_environment) {
    CommandLine cl;
    // Becomes true for tone and sweep alone, since beep and play leave this loop. From then on a
    // word that is no option is a value.
    bool mode_given = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        const std::string_view a = arg;
        // Tested first, so mistakes further along do not hide the help: "--help --bogus" shows it,
        // while "--bogus --help" stops at the first word.
        if (a == "--help" || a == "-h") {
            cl.mode = Mode::Help;
            return {cl, {}};
        }
        if (a == "--version" || a == "-V") {
            cl.mode = Mode::Version;
            return {cl, {}};
        }
        std::string error;
        const Options shared = SharedOption(a, cl, error);
        if (shared == Options::Failed) return {std::nullopt, error};
        // Shared options may stand on either side of the command word: "--speaker=silent tone 440"
        // and "tone 440 --speaker=silent" give the same result.
        if (shared == Options::Handled) continue;
        if (StartsWith(a, "--")) return {std::nullopt, UnknownOption(a)};
        // Toolkit options are looked for only before a command; after tone, "-platform" is
        // unknown. The size test lets a lone "-" go on, to be refused as an unknown command.
        if (!mode_given && StartsWith(a, "-") && a.size() > 1) {
            // -platform offscreen and the like belong to the toolkit.
            const ToolkitOption* option = FindToolkitOption(a);
            if (option == nullptr) return {std::nullopt, UnknownOption(a)};
            cl.toolkit_arguments.push_back(arg);
            if (option->takes_value) {
                // An option in its place is an option, not the value: "-display --trace=x" lacks one.
                if (i + 1 >= arguments.size() || StartsWith(arguments[i + 1], "-"))
                    return {std::nullopt, arg + " needs a value (see --help)"};
                // The value goes in right after its option, and the step of `i` keeps it from
                // being taken for a command word.
                cl.toolkit_arguments.push_back(arguments[++i]);
            }
            continue;
        }
        // Passes "-5" on as a value and stops "-x". Words with two dashes were already refused
        // above.
        if (mode_given && LooksLikeOption(a)) return {std::nullopt, UnknownOption(a)};
        if (!mode_given) {
            if (a == "tone") {
                cl.mode = Mode::Tone;
                mode_given = true;
                continue;
            }
            if (a == "sweep") {
                cl.mode = Mode::Sweep;
                mode_given = true;
                continue;
            }
            // Everything after the word belongs to ParsePlay, which applies the environment's
            // speaker itself by calling Finish.
            if (a == "play") return ParsePlay(arguments, i + 1, cl, speaker_from_environment);
            if (a == "beep") {
                ParseResult beep = ParseBeep(arguments, i + 1, cl);
                // Help and version asked for among beep's options skip Finish, so a bad
                // HUMTONE_SPEAKER cannot keep them from being shown.
                if (!beep.command_line || beep.command_line->mode != Mode::Beep) return beep;
                return Finish(std::move(*beep.command_line), speaker_from_environment);
            }
            return {std::nullopt, "unknown command " + Quoted(a) + " (see --help)"};
        }
        // Stored as typed; how many there are and whether they are numbers is settled once all the
        // words have been read.
        cl.values.push_back(arg);
    }
    return FinishToneSweepOrWindow(std::move(cl), speaker_from_environment);
}

// Reads numbers and ranges from `lo` to `hi` into a sorted list without repeats: "5,1-3,2" gives
// 1, 2, 3, 5. One bad item refuses the whole list, and so does an empty one, as in "1,,2" or an
// empty text.
std::optional<std::vector<int>> ParseNumberList(std::string_view text, int lo, int hi) {
    std::vector<int> numbers;
    const auto number = [lo, hi](std::string_view digits) -> std::optional<int> {
        if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
        const auto value = WholeInteger(digits);
        if (!value || *value < lo || *value > hi) return std::nullopt;
        return static_cast<int>(*value);
    };
    // Ends at the break after the last item. After a trailing comma, as in "1,", `start` equals
    // the length of the text, which substr allows; the empty item it yields is then refused.
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view item =
            text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        const std::size_t dash = item.find('-');
        const auto first = number(item.substr(0, dash));
        // A single number is a range from itself to itself. In "5-8-9" the part after the first
        // dash is "8-9", which is no whole number, so the item is refused.
        const auto last = dash == std::string_view::npos ? first : number(item.substr(dash + 1));
        // A range written backwards, such as "8-5", is refused rather than turned round or taken
        // as empty.
        if (!first || !last || *last < *first) return std::nullopt;
        for (int n = *first; n <= *last; ++n) numbers.push_back(n);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // unique drops only equal neighbours, so the sort has to come first.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

std::string HelpText() {
    // A raw literal: line breaks and spaces are printed as they stand, so the columns are aligned
    // by hand. Limits and defaults are written out as digits, so a changed constant, such as the
    // arpeggio's range or kMaxRenderedInputBytes, has to be changed here as well.
    return R"(Usage: humtone [OPTION]...                    open the window
       humtone tone FREQ [LENGTH_MS] [OPTION]...  play one tone and exit
       humtone sweep START STOP STEP STEP_MS [OPTION]...
                                              sweep from START to STOP Hz and exit
       humtone beep [-f FREQ] [-l MS] [-r REPS] [-d MS | -D MS] [-s | -c]
                    [-n|--new ...] [OPTION]...  beep, with the options of the beep command
       humtone play MUSIC... | --file=FILE | - [OPTION]...
                                              play a tune in the music language of BASIC's PLAY,
                                              a ringtone (RTTTL) or a MIDI file
       humtone --speaker=list                 say which devices work here, or why not

A tone takes 37 to 32000 Hz and lasts LENGTH_MS milliseconds (1 to 65000; default 100; 0 plays
until interrupted). A sweep steps from START to STOP Hz (37 to 32000) by STEP Hz (1 to 1000),
holding each step STEP_MS milliseconds (1 to 20000). Each number is the whole argument, with a
period for the decimal point (440.5, 2e3); anything else is refused.

beep options (each tone of a chain has its own; the last of a repeated option wins):
  -f FREQ    frequency in Hz, decimals allowed (default 440; 37 to 32000)
  -l MS      length of the tone (default 200; 1 to 65000, 0 = no tone)
  -r REPS    repetitions (default 1)
  -d MS      delay between repetitions (default 100)
  -D MS      delay after every repetition, the last one included
  -n, --new  start the next tone of the chain, with the defaults again
  -s         beep after each line read on standard input, echoing the line
  -c         beep after each character read on standard input, echoing it
             (for --output, standard input is kept whole: at most 64 KiB)
  -h         show this help; -v, -V show the version

play's music (either case; blanks and line breaks ignored; several MUSIC arguments are one tune;
--file=FILE reads it from a file, - from standard input; at most 64 KiB):
  A..G [#+-] [n] [.]  a note of the current octave, sharp or flat; n = its own length (1 to 64)
  N n                 note n, 1 to 84 (N37 middle C, N46 the A of 440 Hz); N0 is a rest
  O n   < >           octave 0 to 6 (default 4; octave 3 begins with middle C); down, up one
  L n                 length of the notes that follow: 1 whole, 4 quarter (default) ... 64
  P n   R n           a rest of length n
  T n                 quarter notes per minute, 32 to 255 (default 120)
  MN ML MS            notes sound 7/8 of their length (default), all of it, 3/4
  .                   after a note or rest: 3/2 as long, again for each dot

play also takes a ringtone (RTTTL: name:d=4,o=6,b=63:8c#6,p,4e.; told by its two colons) and a
standard MIDI file (format 0 or 1, from --file=FILE or -, at most 2 MiB; told by its header). A
MIDI file's notes are made one voice; a note too low for the timer chip plays octaves higher:
  --tune=midi|rtttl|mml  read the input as a MIDI file, a ringtone or the PLAY language, whatever it
                         looks like
  --chords=top|bottom|arpeggio  where notes sound together, play the highest (default), the lowest,
                         or each in turn
  --arpeggio=MS          each note of a chord in turn for MS ms (5 to 1000, default 20); implies
                         --chords=arpeggio
  --channel=LIST         the MIDI channels to play, as 1,3,5-8 (default: all but 10, the percussion)
  --track=LIST           the MIDI file's tracks to play, counted from 1 (default: all)

Options:
  --speaker=DEVICE   what sounds the tone (default: auto, or $HUMTONE_SPEAKER, where list lists):
                       auto           the best device that sounds here
                       pcspkr[:NODE]  the kernel's PC speaker device
                                      (default /dev/input/by-path/platform-pcspkr-event-spkr)
                       emulated       an emulated PC speaker through the sound card
                       ports          the real I/O ports (needs root)
                       trace[:FILE]   no sound; write each port operation to FILE (default: stderr)
                       silent         no sound
                       list           say for each device whether it can be used here, and if
                                      not, why and how to fix it; then exit
  --trace=FILE       also write each port operation to FILE, whatever the device
  --output=FILE      tone, sweep, beep, play: render the emulated speaker to a file (- for a WAV
                     stream on standard output) instead of playing; faster than real time, exact to
                     the sample. The extension chooses the format: .wav, .flac, .ogg, .opus, .mp3
  --rate=HZ          the file's sample rate (default 48000)
  --format=f32|s24|s16  WAV: 32-bit float (default), 24- or 16-bit samples; FLAC: s24 (default), s16
  --verbose          tone, sweep, beep, play: for each tone, on standard error, the count written and
                     the frequency it plays, e.g. "1000 Hz: count 1193, plays 1000.152 Hz"; for a
                     MIDI file also what it holds and each note moved by octaves
  --help, -h         show this help and exit
  --version, -V      show the version and exit

The window also takes the toolkit's -platform, -display, -geometry, -qwindowgeometry,
-qwindowtitle, -style, -stylesheet, -session and -reverse; any other option is refused. The
window needs a display (DISPLAY or WAYLAND_DISPLAY); tone, sweep and beep need none.

The timer input clock is read from line 7 of calibrate.ini in the current directory, if present;
without it, counts are computed from 1193280 Hz, and --verbose says what they play on the PC's
1193182 Hz. An option that takes a value may be given once.

Exit status: 0 done (--speaker=list: a device that sounds can be used); 1 the WAV file or the
trace could not be written whole (--speaker=list: no device that sounds can be used); 2 bad
arguments or values, an unknown option, a tune longer than 64 KiB (a MIDI file: 2 MiB), the
chosen device or output file cannot be used, no device that makes a sound can be used (auto
included; only silent and trace make none), or no display for the window; 129, 130, 143 ended by
SIGHUP, SIGINT, SIGTERM (the speaker is silenced first).
)";
}

}  // namespace humtone::app
