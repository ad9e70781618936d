// The command-line parser: the input is split at NUL and newline bytes into arguments (an argument
// of a real command line holds neither). Every argument must be accounted for, and what is parsed
// must agree with the arguments given.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace humtone;

std::vector<std::string> SplitArguments(std::string_view input) {
    std::vector<std::string> arguments;
    std::string current;
    for (const char c : input) {
        if (c == '\0' || c == '\n') {
            arguments.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty() || !input.empty()) arguments.push_back(current);
    return arguments;
}

// `part` appears in `whole` in order, each element matching one argument.
bool InOrder(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    auto it = whole.begin();
    for (const std::string& p : part) {
        it = std::find(it, whole.end(), p);
        if (it == whole.end()) return false;
        ++it;
    }
    return true;
}

// Each value of tone or sweep was read whole: a number made of digits, one sign, a period and an
// exponent only, finite, and the same number read again.
bool WholeNumbers(const app::CommandLine& cl) {
    if (cl.numbers.size() != cl.values.size()) return false;
    for (std::size_t i = 0; i < cl.values.size(); ++i) {
        const std::string& text = cl.values[i];
        if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
        const auto again = app::ParseNumberArgument(text);
        if (!again || !(*again == cl.numbers[i]) || !std::isfinite(cl.numbers[i])) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto arguments = SplitArguments(std::string_view(reinterpret_cast<const char*>(data), size));
    const app::ParseResult result = app::ParseCommandLine(arguments);

    if (!result.command_line) {
        FUZZ_CHECK(!result.error.empty() && result.error.find('\n') == std::string::npos);
        return 0;
    }
    FUZZ_CHECK(result.error.empty());
    const app::CommandLine& cl = *result.command_line;

    const auto given = [&](std::string_view a) {
        return std::find(arguments.begin(), arguments.end(), a) != arguments.end();
    };
    const auto given_prefix = [&](std::string_view prefix) {
        return std::any_of(arguments.begin(), arguments.end(),
                           [&](const std::string& a) { return a.starts_with(prefix); });
    };
    switch (cl.mode) {
        case app::Mode::Help:
            FUZZ_CHECK(given("--help") || given("-h"));
            return 0;
        case app::Mode::Version:
            FUZZ_CHECK(given("--version") || given("-V") || (given("beep") && given("-v")));
            return 0;
        case app::Mode::Beep: {
            // Every -n after the command word starts one more tone; a value cannot be -n, as it is no number.
            const auto beep = std::find(arguments.begin(), arguments.end(), "beep");
            FUZZ_CHECK(beep != arguments.end());
            const auto news = std::count_if(beep, arguments.end(),
                                            [](const std::string& a) { return a == "-n" || a == "--new"; });
            FUZZ_CHECK(cl.beeps.size() == static_cast<std::size_t>(news) + 1);
            for (const app::BeepTone& tone : cl.beeps) {
                FUZZ_CHECK(tone.repetitions >= 0 && tone.delay_ms >= 0 && tone.delay_ms <= 65535);
            }
            return 0;
        }
        case app::Mode::Tone:
            FUZZ_CHECK(given("tone") && (cl.values.size() == 1 || cl.values.size() == 2));
            FUZZ_CHECK(WholeNumbers(cl));
            break;
        case app::Mode::Sweep:
            FUZZ_CHECK(given("sweep") && cl.values.size() == 4);
            FUZZ_CHECK(WholeNumbers(cl));
            break;
        case app::Mode::Window:
            FUZZ_CHECK(cl.values.empty());
            break;
        case app::Mode::Play:
            // MUSIC, or one file (- for standard input): never both, never neither.
            FUZZ_CHECK(given("play") && cl.values.empty() == cl.tune_file_given);
            if (cl.tune_file_given)
                FUZZ_CHECK(given("--file=" + cl.tune_file) || (cl.tune_file == "-" && given("-")));
            // A MIDI file's voice: its options are what was given, within their ranges.
            FUZZ_CHECK(cl.voice_given == (given_prefix("--chords=") || given_prefix("--arpeggio=") ||
                                          given_prefix("--channel=") || given_prefix("--track=")));
            FUZZ_CHECK(cl.voice.arpeggio_ms >= 5 && cl.voice.arpeggio_ms <= 1000);
            if (given_prefix("--arpeggio=")) FUZZ_CHECK(cl.voice.chords == Module1::ChordMode::Arpeggio);
            for (const int channel : cl.voice.channels) FUZZ_CHECK(channel >= 1 && channel <= 16);
            for (const int track : cl.voice.tracks) FUZZ_CHECK(track >= 1 && track <= 65535);
            break;
        case app::Mode::ListSpeakers:
            FUZZ_CHECK(cl.speaker.kind == ports::SpeakerKind::List);
            if (!cl.beeps.empty()) return 0;  // a beep chain's options are not values: nothing to count
            break;
    }
    FUZZ_CHECK(!given("--help") && !given("-h") && !given("--version") && !given("-V"));
    FUZZ_CHECK(cl.speaker_given == given_prefix("--speaker="));
    FUZZ_CHECK(cl.trace_given == given_prefix("--trace="));
    if (cl.trace_given) FUZZ_CHECK(!cl.trace_file.empty() && given("--trace=" + cl.trace_file));
    if (!cl.speaker_given)
        FUZZ_CHECK(cl.speaker.kind == ports::SpeakerKind::Auto && cl.speaker.argument.empty());
    if (cl.speaker.kind == ports::SpeakerKind::List) FUZZ_CHECK(cl.mode == app::Mode::ListSpeakers);

    // Every argument went somewhere: a value, the toolkit, the command word, or one of our options.
    FUZZ_CHECK(InOrder(cl.values, arguments) && InOrder(cl.toolkit_arguments, arguments));
    const auto options = std::count_if(arguments.begin(), arguments.end(), [](const std::string& a) {
        return a.starts_with("--speaker=") || a.starts_with("--trace=") || a.starts_with("--output=") ||
               a.starts_with("--rate=") || a.starts_with("--format=") || a == "--verbose" ||
               a.starts_with("--tune=") || a.starts_with("--chords=") || a.starts_with("--arpeggio=") ||
               a.starts_with("--channel=") || a.starts_with("--track=");
    });
    const auto is_command = [](const std::string& a) { return a == "tone" || a == "sweep" || a == "play"; };
    const auto command_word =
        std::count_if(arguments.begin(), arguments.end(), is_command) -
        std::count_if(cl.values.begin(), cl.values.end(), is_command) -
        std::count_if(cl.toolkit_arguments.begin(), cl.toolkit_arguments.end(), is_command);
    FUZZ_CHECK(command_word == 0 || command_word == 1);
    if (cl.mode == app::Mode::Tone || cl.mode == app::Mode::Sweep || cl.mode == app::Mode::Play)
        FUZZ_CHECK(command_word == 1);
    if (cl.mode == app::Mode::Window) FUZZ_CHECK(command_word == 0);
    const std::size_t tune_file = cl.tune_file_given ? 1 : 0;  // play's --file=FILE or -
    FUZZ_CHECK(cl.values.size() + cl.toolkit_arguments.size() + tune_file +
                   static_cast<std::size_t>(command_word + options) ==
               arguments.size());
    // Our own options never reach the toolkit, and it gets none but the few the window takes.
    for (const std::string& a : cl.toolkit_arguments) {
        FUZZ_CHECK(!a.starts_with("--speaker=") && !a.starts_with("--trace=") && a != "--help" &&
                   a != "--version");
    }
    if (!cl.toolkit_arguments.empty()) {
        const std::string& first = cl.toolkit_arguments.front();
        FUZZ_CHECK(first == "-platform" || first == "-display" || first == "-geometry" ||
                   first == "-qwindowgeometry" || first == "-qwindowtitle" || first == "-style" ||
                   first == "-stylesheet" || first == "-session" || first == "-reverse");
    }

    // The speaker choice reads back from its own text.
    for (const std::string& a : arguments) {
        if (!a.starts_with("--speaker=")) continue;
        const auto choice = ports::ParseSpeakerChoice(std::string_view(a).substr(10));
        FUZZ_CHECK(choice.has_value());
        const std::size_t colon = a.find(':');
        FUZZ_CHECK(choice->argument == (colon == std::string::npos ? std::string() : a.substr(colon + 1)));
    }
    return 0;
}
