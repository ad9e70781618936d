#include "app/application.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/program_parts.h"
#include "app/tone_report.h"
#include "app/tune_forms.h"
#include "calibration/calibration.h"
#include "engine/command_checks.h"
#include "engine/engine_timers.h"
#include "engine/midi_file.h"
#include "engine/module1.h"
#include "engine/tune.h"
#include "engine/tune_player.h"
#include "platform/audio/pit8254.h"
#include "platform/ports/port_io.h"
#include "platform/sound_files/output_file.h"
#include "platform/sound_files/sound_file.h"
#include "platform/sound_files/wav_output_device.h"
#include "platform/speaker_choice/speaker_choice.h"
#include "platform/system/bounded_input.h"
#include "platform/system/monotonic_clock.h"
#include "platform/system/poll_event_loop.h"
#include "platform/system/privileges.h"
#include "platform/system/program_end.h"
#include "platform/system/program_folder.h"
#include "platform/system/program_start.h"
#include "platform/system/shown_argument.h"
#include "platform/system/signals.h"
#include "platform/system/virtual_clock.h"

namespace humtone::app {

constexpr int kExitNoSpeaker = 1;  // --speaker=list: no device that makes a sound can be used
constexpr int kExitSoundLost = 1;  // the sound output was lost during the sound and stayed away
constexpr int kExitNoWindow = 1;   // the window's program is there but could not be started
constexpr int kDefaultToneLengthMs = 100;
constexpr std::string_view kUtf8ByteOrderMark = "\xef\xbb\xbf";

void PrintLine(const std::string& text) {
    std::fprintf(stderr, "humtone: %s\n", text.c_str());
}

ports::OpenedSpeaker OpenDevice(const CommandLine& cl, bool wait_for_sound_server) {
    const ports::SpeakerChoice& choice = cl.speaker;
    // An output that turns out not to play once the command has begun ends it as one that did not
    // open does: the sentence, then status 2, and nothing else. It comes from the device's own
    // thread, where nothing sounds.
    ports::OpenedSpeaker opened =
        ports::OpenSpeaker(choice, wait_for_sound_server, [](const std::string& problem) {
            PrintLine(problem);
            platform::EndProgram(kExitUsage);
        });
    if (choice.kind == ports::SpeakerKind::Ports) {
        // The port rights are held (or refused): the capabilities that took them go now, before any
        // toolkit, plugin or other program can use them.
        if (const std::string problem = platform::DropAllCapabilities(); !problem.empty()) {
            return {nullptr, {}, "Cannot give up the rights that took the I/O ports: " + problem + ".", true};
        }
    }
    if (cl.trace_given) opened = ports::TraceInFrontOf(std::move(opened), cl.trace_file);
    return opened;
}

SpeakerTeardown::~SpeakerTeardown() {
    platform::SetSignalSilencer(nullptr);
    ports::ShutDownPortDevice();
}

void EndBySignal(int signal_number) {
    Module1::SpeakerOff();
    platform::EndProgram(128 + signal_number);
}

std::optional<CommandLine> BeginProgram(int argc, char** argv, int& status) {
    // Before anything opens a descriptor of its own (see OpenClosedStandardDescriptors).
    if (!platform::OpenClosedStandardDescriptors()) {
        std::fprintf(stderr, "humtone: a standard descriptor is closed and /dev/null cannot be opened: %s\n",
                     std::strerror(errno));
        status = kExitUsage;
        return std::nullopt;
    }
    platform::ProcessStart();
    if (platform::StartedWithElevatedRights()) {
        std::fprintf(stderr,
                     "humtone: refusing to run setuid, setgid or with file capabilities; it never needs "
                     "them. To reach the speaker without root, see the README (udev rule for the PC "
                     "speaker).\n");
        status = kExitUsage;
        return std::nullopt;
    }
    platform::SetSignalSilencer(&ports::SilenceFromSignal);
    platform::InstallCrashAndStopSilencers();

    std::vector<std::string> arguments(argv + 1, argv + argc);
    const char* speaker_from_environment = std::getenv("HUMTONE_SPEAKER");
    ParseResult parsed =
        ParseCommandLine(arguments, speaker_from_environment != nullptr ? speaker_from_environment : "");
    if (!parsed.command_line) {
        PrintLine(parsed.error);
        status = kExitUsage;
        return std::nullopt;
    }
    return std::move(parsed.command_line);
}

namespace {

// The clock the chip really counts: the calibrated one where calibrate.ini gives it, else the PC's.
double ChipInputHz() {
    return Module1::CalibrationClock != 0 ? Module1::CalibrationClock
                                          : static_cast<double>(audio::kPitInputClockHz);
}

void PrintTone(double frequency_hz, std::int16_t divisor) {
    std::fprintf(stderr, "%s\n", ToneReport(frequency_hz, divisor, ChipInputHz(), false).c_str());
}

// The emulated chip (played, or rendered to a file) counts the PC's clock, whatever calibrate.ini
// says of the real one.
void PrintEmulatedTone(double frequency_hz, std::int16_t divisor) {
    std::fprintf(
        stderr, "%s\n",
        ToneReport(frequency_hz, divisor, static_cast<double>(audio::kPitInputClockHz), false).c_str());
}

void PrintToneAndKernelCount(double frequency_hz, std::int16_t divisor) {
    std::fprintf(stderr, "%s\n", ToneReport(frequency_hz, divisor, ChipInputHz(), true).c_str());
}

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

// The repetitions of one beep: tone, delay, tone, ..., the delay after the last only with -D.
void PlayRepetitions(const BeepTone& tone) {
    for (long i = 0; i < tone.repetitions; ++i) {
        if (tone.length_ms != 0) (void)Module1::PlayToneToEnd(tone.frequency_hz, tone.length_ms);
        if (i + 1 < tone.repetitions || tone.delay_after_last) Module1::Hold(tone.delay_ms);
    }
}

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
constexpr std::size_t kMaxRenderedInputBytes = 64 * 1024;

// Runs the event loop until standard input can be read, so that a termination signal is taken at
// once while the input keeps the program waiting, rather than after the next line.
void WaitForInput() {
    platform::EventLoop* loop = platform::EventLoop::Current();
    if (loop == nullptr) return;
    bool ready = false;
    const auto readable = loop->watch(STDIN_FILENO, [&ready] { ready = true; });
    loop->pumpUntil([&ready] { return ready; });
}

// The next bytes of standard input as they come, for beep -s and -c as they play, into `chunk`,
// whose memory is used again each time. False at its end (or when it cannot be read, which ends the
// input as its end does).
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

// The problem with an input, in one line; empty when it was read whole. `what` names it
// ("standard input", a file), `limit` says what it was read for when it is too long.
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

// The next bytes for -s or -c into `chunk`: as they come, or in a render what this run has not
// played yet of the input kept. False at the end.
bool NextInput(RenderInput* render, std::string& chunk) {
    if (render == nullptr) return ReadInput(chunk);
    const platform::InputBytes& kept = KeptInput(*render, kMaxRenderedInputBytes);
    if (kept.problem != platform::InputProblem::None || render->offset >= kept.bytes.size()) return false;
    chunk.assign(kept.bytes, render->offset);
    render->offset = kept.bytes.size();
    return true;
}

void Echo(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// -s: a line longer than this is echoed and beeped for in pieces of this size, so that an input
// without line breaks (/dev/zero) costs no more memory than a line.
constexpr std::size_t kMaxLineBytes = 4096;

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

int RunBeep(const CommandLine& cl, RenderInput* render) {
    // The whole chain is checked before the first tone, so a bad value never leaves it half played.
    for (const BeepTone& tone : cl.beeps) {
        if (!Module1::FrequencyInRange(tone.frequency_hz)) {
            PrintLine(Module1::kMsgFrequencyRange);
            return kExitUsage;
        }
        if (!Module1::ToneLengthValid(tone.length_ms)) {
            PrintLine(Module1::kMsgUserLength);
            return kExitUsage;
        }
        if (!Module1::ChipDivisor(tone.frequency_hz)) {
            PrintLine(Module1::DivisorMisfitMessage(tone.frequency_hz));
            return kExitUsage;
        }
        if (tone.input != BeepTone::Input::None && cl.output_given && cl.output_file == "-") {
            PrintLine("-s and -c echo to standard output, where --output=- writes the sound; name a file");
            return kExitUsage;
        }
    }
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

void PrintNote(const Module1::TuneEvent& note, std::int16_t divisor, double chip_input_hz,
               bool kernel_speaker) {
    // The asked frequency to the thousandth: the count, not the twelfth root of two, is what plays.
    const double frequency_hz = std::round(Module1::NoteFrequencyHz(note.note) * 1000.0) / 1000.0;
    std::fprintf(stderr, "%s (N%d) %s\n", Module1::NoteName(note.note).c_str(), note.note,
                 ToneReport(frequency_hz, divisor, chip_input_hz, kernel_speaker).c_str());
}

// What the tune's input is called in messages: its file's name, or standard input.
std::string InputName(const CommandLine& cl) {
    return cl.tune_file == "-" ? std::string("standard input") : platform::ShownArgument(cl.tune_file);
}

std::string TuneLimit() {
    return std::to_string(Module1::kMaxTuneBytes / 1024) + " KiB (" + std::to_string(Module1::kMaxTuneBytes) +
           " bytes), the most a tune may be";
}

// Plays a tune that has been checked whole; with --verbose, each note says more than its tone: its
// name and number, on the clock of the chip that plays it, which the caller chose with the tone
// printer.
void PlayWithNotes(const Module1::Tune& tune) {
    Module1::NoteObserver on_note;
    if (Module1::ToneWritten != nullptr) {
        const bool kernel_speaker = Module1::ToneWritten == &PrintToneAndKernelCount;
        const double chip_input_hz = Module1::ToneWritten == &PrintEmulatedTone
                                         ? static_cast<double>(audio::kPitInputClockHz)
                                         : ChipInputHz();
        Module1::ToneWritten = nullptr;
        on_note = [chip_input_hz, kernel_speaker](const Module1::TuneEvent& note, std::int16_t divisor) {
            PrintNote(note, divisor, chip_input_hz, kernel_speaker);
        };
    }
    Module1::PlayTune(tune, on_note);
}

// A MIDI file or a ringtone (see ReadOtherTune): played, or refused with the exit status; -1 when the
// text is in the PLAY language. `arguments` are the MUSIC arguments the text was joined from.
int PlayOtherForm(const CommandLine& cl, const std::string& text, const Module1::TuneParts* arguments) {
    const std::string name = cl.tune_file_given ? InputName(cl) : std::string("the tune");
    const OtherTune other = ReadOtherTune(cl, text, name, arguments, [](int note) {
        return Module1::ChipDivisor(Module1::NoteFrequencyHz(note)).has_value();
    });
    if (!other.other) return -1;
    if (!other.tune) {
        PrintLine("play: " + other.error);
        return kExitUsage;
    }
    // Printed by the run that writes a render, as its notes are (ToneWritten is set only for that one).
    if (Module1::ToneWritten != nullptr) {
        for (const std::string& line : other.details) std::fprintf(stderr, "%s\n", line.c_str());
    }
    PlayWithNotes(*other.tune);
    return 0;
}

// The text of the tune from its file or standard input (the whole of it, or a problem in one line).
// A MIDI file may be larger than a tune in text: the input is read up to the larger of the two
// limits, and a text is held to its own (RunPlay).
platform::InputBytes ReadTune(const CommandLine& cl, RenderInput* render, std::string& problem) {
    const std::size_t most = std::max(Module1::kMaxTuneBytes, Module1::kMaxMidiFileBytes);
    platform::InputBytes input =
        cl.tune_file != "-" ? platform::ReadFileAtMost(cl.tune_file, most)
        // A render reads it once for all its runs; a play waits for it with the event loop running.
        : render != nullptr ? KeptInput(*render, most)
                            : platform::ReadAtMost(STDIN_FILENO, most, WaitForInput);
    // A file refused for its size is not read: its first bytes tell what it is.
    std::string head = input.bytes.substr(0, 4);
    if (input.problem == platform::InputProblem::TooLong && head.empty()) {
        std::ifstream file(cl.tune_file, std::ios::binary);
        head.resize(4);
        head.resize(static_cast<std::size_t>(file.read(head.data(), 4).gcount()));
    }
    const std::string limit = TuneKindOf(cl, head) == TuneKind::Midi
                                  ? std::to_string(most / 1024 / 1024) + " MiB (" + std::to_string(most) +
                                        " bytes), the most a MIDI file may be"
                                  : TuneLimit();
    problem = InputProblem(input, InputName(cl), limit);
    return input;
}

// The whole tune is read and checked before its first note: a mistake anywhere plays nothing.
// A render runs it more than once: standard input is then read whole by the first run and kept.
int RunPlay(const CommandLine& cl, RenderInput* render) {
    std::optional<Module1::TuneParts> arguments;
    std::string text;
    if (cl.tune_file_given) {
        std::string problem;
        platform::InputBytes input = ReadTune(cl, render, problem);
        if (!problem.empty()) {
            PrintLine("play: " + problem);
            return kExitUsage;
        }
        text = std::move(input.bytes);
        // An editor's mark of UTF-8 at the start of a file is no part of the tune.
        if (text.starts_with(kUtf8ByteOrderMark)) text.erase(0, kUtf8ByteOrderMark.size());
        if (text.size() > Module1::kMaxTuneBytes && TuneKindOf(cl, text) != TuneKind::Midi) {
            PrintLine("play: " + InputName(cl) + " is longer than " + TuneLimit());
            return kExitUsage;
        }
    } else {
        // Several MUSIC arguments are one tune; each is a line of it, so an error names the argument.
        arguments = Module1::JoinTuneParts(cl.values);
        if (arguments->text.size() > Module1::kMaxTuneBytes) {
            PrintLine("play: the tune is longer than " + TuneLimit());
            return kExitUsage;
        }
        text = std::move(arguments->text);
    }
    if (const int status = PlayOtherForm(cl, text, arguments ? &*arguments : nullptr); status >= 0)
        return status;
    const Module1::TuneParse parsed = Module1::ParseTune(text);
    std::optional<Module1::TuneError> error;
    if (!parsed.tune) {
        error = parsed.error;
    } else {
        error = Module1::FirstUnplayableNote(*parsed.tune);
    }
    if (error) {
        PrintLine("play: " + (arguments ? Module1::DescribeTuneError(*error, *arguments)
                                        : Module1::DescribeTuneError(*error)));
        return kExitUsage;
    }
    PlayWithNotes(*parsed.tune);
    return 0;
}

int RunCommand(const CommandLine& cl, RenderInput* render = nullptr) {
    switch (cl.mode) {
        case Mode::Tone:
            return RunTone(cl);
        case Mode::Sweep:
            return RunSweep(cl);
        case Mode::Play:
            return RunPlay(cl, render);
        default:
            return RunBeep(cl, render);
    }
}

// The refusal of a sound no WAV stream can hold, with what would make it fit: its length when it is
// known, else the most a file holds. Whole numbers only, so that it reads the same in every locale.
std::string TooLongForWav(std::optional<std::int64_t> samples, int rate_hz, ports::WavSampleFormat format) {
    const auto seconds = [rate_hz](std::int64_t n) {
        const std::int64_t tenths = n * 10 / rate_hz;
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
    };
    const bool is_float = format == ports::WavSampleFormat::Float32;
    const bool is_s24 = format == ports::WavSampleFormat::Int24;
    const std::int64_t most =
        (ports::kMaxWavFileBytes - ports::WavHeaderBytes(format)) / ports::WavBytesPerSample(format);
    const std::string how = std::to_string(rate_hz) + " Hz as " + (is_float ? "f32" : is_s24 ? "s24" : "s16");
    std::string text = samples ? "The sound is " + seconds(*samples) + " long; a WAV file of " + how +
                                     " holds " + seconds(most) + " at most (4 GiB)"
                               : "The sound is longer than the " + seconds(most) + " a WAV file of " + how +
                                     " holds (4 GiB)";
    return text + "; nothing was written. Try a lower --rate" + (is_float || is_s24 ? ", --format=s16" : "") +
           " or a file name, which holds it as RF64.";
}

// One run of the command on a fresh virtual clock, into a WAV device for `run`. The device is
// finished and gone when this returns, before its clock.
struct RenderRun {
    int status = 0;
    std::string problem;  // the device's: a write error
    audio::Tick end_tick = 0;
    std::int64_t total_samples = 0;
};

RenderRun RunOnVirtualClock(const CommandLine& cl, const ports::WavRun& run, RenderInput& input,
                            ports::SampleSink* sink = nullptr) {
    const bool writes = run.purpose == ports::WavRun::Purpose::Render;
    platform::VirtualClock clock;
    const auto now_ns = [&clock] { return clock.nowNs(); };
    auto device = std::make_unique<ports::WavOutputDevice>(run, sink, now_ns);
    ports::WavOutputDevice& wav = *device;
    ports::OpenedSpeaker opened{std::move(device), "wav", {}, false};
    // The trace and --verbose show the run that writes the file, once.
    if (writes && cl.trace_given) opened = ports::TraceInFrontOf(std::move(opened), cl.trace_file);
    RenderRun result;
    if (!opened.problem.empty()) PrintLine(opened.problem);
    if (opened.fatal) {
        result.status = kExitUsage;
        return result;
    }
    ports::InstallPortDevice(std::move(opened.device));
    {
        Module1::Timers timers(&clock);
        input.offset = 0;
        input.echo = writes;
        if (writes && cl.verbose) Module1::ToneWritten = &PrintEmulatedTone;
        result.status = RunCommand(cl, &input);
        Module1::ToneWritten = nullptr;
        Module1::SpeakerOff();
    }
    result.problem = wav.finish();
    result.end_tick = wav.endTick();
    result.total_samples = writes ? wav.samplesWritten() : wav.totalSamples();
    ports::ShutDownPortDevice();
    return result;
}

// Rendering to a file runs on a virtual clock: no sound, no waiting, every write on its sample. The
// command runs three times (each a fraction of a second but for the render itself): the first checks
// every value and finds where the sound ends, the second how long its tail rings, so the header
// can say the true length before the first sample; only then is the output touched, and the third
// run streams the sound into it.
int RunRender(const CommandLine& cl) {
    // The extension chooses the container; standard output, a device or a FIFO takes a WAV stream.
    const bool in_place = ports::OutputFile::WritesInPlace(cl.output_file);
    std::optional<ports::SoundContainer> container = ports::ContainerForName(cl.output_file);
    if (!container && in_place) container = ports::SoundContainer::Wav;
    if (!container) {
        PrintLine("--output=" + platform::ShownArgument(cl.output_file) +
                  ": the name must end in .wav, .flac, .ogg, .opus or .mp3, which chooses the file's format");
        return kExitUsage;
    }
    if (in_place && *container != ports::SoundContainer::Wav) {
        PrintLine("--output=" + platform::ShownArgument(cl.output_file) + ": " +
                  std::string(ports::ContainerName(*container)) +
                  " needs a regular file; only WAV can be written to standard output, a device or a pipe");
        return kExitUsage;
    }
    const std::string refusal = ports::SoundFileRefusal(
        *container, cl.format_given ? std::optional(cl.format) : std::nullopt, cl.rate_hz);
    if (!refusal.empty()) {
        PrintLine(refusal);
        return kExitUsage;
    }
    const bool is_wav = *container == ports::SoundContainer::Wav;
    const ports::WavSampleFormat format =
        cl.format_given ? cl.format : ports::DefaultSampleFormat(*container);
    // No event loop: nothing here waits (the clock is virtual, standard input is read whole), and a
    // termination signal ends the run in its handler, which removes the temporary file. Pumping
    // events at every timer tick took a good part of a render's time.
    const SpeakerTeardown teardown;
    std::unique_ptr<ports::OutputFile> output;
    const platform::ImmediateTerminationSignals signal_guard;
    calibration::ReadCalibration();
    RenderInput input;
    ports::WavRun run;
    run.purpose = ports::WavRun::Purpose::FindEnd;
    run.rate_hz = cl.rate_hz;
    run.format = format;
    // Once the sound is longer than a WAV stream can hold, the command is not followed on to its end:
    // `beep -r 1000000` would take many seconds to reach an end that is refused anyway. A file
    // holds it as RF64.
    if (is_wav && in_place) {
        run.max_samples =
            (ports::kMaxWavFileBytes - ports::WavHeaderBytes(format)) / ports::WavBytesPerSample(format);
        run.past_max = [&cl, format] {
            PrintLine(TooLongForWav(std::nullopt, cl.rate_hz, format));
            platform::EndProgram(kExitOutputFailed);
        };
    }
    RenderRun measured = RunOnVirtualClock(cl, run, input);
    run.past_max = nullptr;
    if (measured.status != 0) return measured.status;
    run.purpose = ports::WavRun::Purpose::MeasureTail;
    run.end_tick = measured.end_tick;
    measured = RunOnVirtualClock(cl, run, input);
    if (measured.status != 0) return measured.status;
    const bool rf64 = is_wav && ports::WavFileBytes(measured.total_samples, format) > ports::kMaxWavFileBytes;
    if (rf64 && in_place) {
        PrintLine(TooLongForWav(measured.total_samples, cl.rate_hz, format));
        return kExitOutputFailed;
    }
    auto opened = ports::OutputFile::Open(cl.output_file);
    if (!opened.file) {
        PrintLine(opened.problem);
        return kExitUsage;
    }
    output = std::move(opened.file);
    platform::SetFileToRemoveOnSignal(output->temporaryPath());
    run.purpose = ports::WavRun::Purpose::Render;
    run.total_samples = measured.total_samples;
    // A WAV goes out as a stream, header first, whatever the target; only RF64 needs to seek.
    std::string opening;
    std::unique_ptr<ports::SampleSink> sink =
        is_wav && !rf64
            ? ports::OpenWavStream(output->stream(), format, cl.rate_hz, measured.total_samples, &opening)
            : ports::OpenSoundFile(output->stream(), *container, format, cl.rate_hz, &opening, rf64);
    if (!sink) {
        platform::SetFileToRemoveOnSignal(nullptr);
        output->discard();
        PrintLine(opening);
        return kExitOutputFailed;
    }
    const RenderRun rendered = RunOnVirtualClock(cl, run, input, sink.get());
    sink.reset();
    std::string problem = rendered.problem;
    platform::SetFileToRemoveOnSignal(nullptr);
    if (rendered.status != 0 || !problem.empty()) {
        output->discard();
    } else {
        problem = output->commit();
    }
    if (!problem.empty()) PrintLine(problem);
    if (rendered.status != 0) return rendered.status;
    return problem.empty() ? 0 : kExitOutputFailed;
}

int RunWithoutWindow(const CommandLine& cl) {
    if (cl.output_given) return RunRender(cl);
    // The speaker is taken before anything else is loaded.
    ports::OpenedSpeaker opened = OpenDevice(cl);
    if (!opened.problem.empty()) PrintLine(opened.problem);
    if (opened.fatal || !opened.device) return kExitUsage;
    const bool kernel_speaker = opened.name.starts_with("pcspkr");
    const bool emulated_chip = opened.name.starts_with("emulated") || opened.name.starts_with("wav");
    const ports::PortDevice& device = *opened.device;  // lives until the teardown
    // The commands wait in poll(2): the timers' and the signals' descriptors, and standard input for
    // beep -s and -c. No window toolkit is loaded.
    platform::PollEventLoop loop;
    ports::InstallPortDevice(std::move(opened.device));
    const SpeakerTeardown teardown;
    platform::TerminationSignals signal_guard(loop, &EndBySignal);
    Module1::Timers timers(loop);
    if (const std::string problem = timers.problem(); !problem.empty()) {
        PrintLine(problem);
        return kExitTimerFailed;
    }
    calibration::ReadCalibration();
    if (cl.verbose) {
        Module1::ToneWritten = kernel_speaker  ? &PrintToneAndKernelCount
                               : emulated_chip ? &PrintEmulatedTone
                                               : &PrintTone;
    }
    int status = RunCommand(cl);
    Module1::ToneWritten = nullptr;
    Module1::SpeakerOff();
    if (const std::string problem = device.incompleteOutput(); !problem.empty()) {
        PrintLine(problem);
        if (status == 0) status = kExitOutputFailed;
    }
    if (const ports::SoundLoss loss = ports::InstalledSoundLoss(); loss.happened && loss.unheard_ns > 0) {
        const std::string heard =
            std::to_string((loss.unheard_ns + 999'999) / 1'000'000) + " ms of sound were not heard";
        if (loss.came_back) {
            PrintLine(loss.what + " and came back: " + heard);
        } else {
            PrintLine(loss.what + " and did not come back: " + heard);
            if (status == 0) status = kExitSoundLost;
        }
    }
    return status;
}

// The window is a program of its own, so that the commands, which most scripts run, need no window
// toolkit, and a package of its own, so that installing them brings none. It is found beside this one
// (a build tree), else where the install put it as seen from here (an unpacked or moved tree), else
// where it was installed. It takes this process's place, with the same arguments, so a caller sees
// one program whatever it asked for.
int StartWindowProgram(char** argv) {
    std::vector<std::string> candidates;
    if (const std::string folder = platform::ProgramFolder(); !folder.empty()) {
        candidates.push_back(folder + "humtone-window");
        candidates.push_back(folder + HUMTONE_WINDOW_FROM_BIN);
    }
    candidates.emplace_back(HUMTONE_WINDOW_PROGRAM);
    for (const std::string& path : candidates) {
        if (access(path.c_str(), X_OK) != 0) continue;
        execv(path.c_str(), argv);
        PrintLine("cannot start the window (" + platform::ShownArgument(path) + "): " + std::strerror(errno));
        return kExitNoWindow;
    }
    // The command-line package alone is installed: say where the window is, as bad usage does.
    PrintLine(std::string("the window is not installed here: it comes in the package ") +
              HUMTONE_WINDOW_PACKAGE + " (" + HUMTONE_WINDOW_PROGRAM +
              "); tone, sweep, beep and play need none (see --help)");
    return kExitUsage;
}

}  // namespace

int Run(int argc, char** argv) {
    int status = 0;
    const std::optional<CommandLine> parsed = BeginProgram(argc, argv, status);
    if (!parsed) return status;
    const CommandLine& cl = *parsed;
    switch (cl.mode) {
        case Mode::Help:
            std::fputs(HelpText().c_str(), stdout);
            return 0;
        case Mode::Version:
            std::printf("humtone %s\n", HUMTONE_VERSION);
            return 0;
        case Mode::ListSpeakers: {
            const ports::SpeakerList list = ports::ListSpeakers();
            std::fputs(list.text.c_str(), stdout);
            return list.audible ? 0 : kExitNoSpeaker;
        }
        case Mode::Tone:
        case Mode::Sweep:
        case Mode::Beep:
        case Mode::Play:
            return RunWithoutWindow(cl);
        case Mode::Window:
            break;
    }
    return StartWindowProgram(argv);
}

}  // namespace humtone::app
