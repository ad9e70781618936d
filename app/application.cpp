#include "app/application.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "app/command_line.h"
#include "app/tone_report.h"
#include "calibration/calibration.h"
#include "engine/engine_timers.h"
#include "engine/module1.h"
#include "engine/tune.h"
#include "engine/tune_player.h"
#include "platform/audio/pit8254.h"
#include "platform/ports/port_io.h"
#include "platform/ports/speaker_choice.h"
#include "platform/ports/wav_output_device.h"
#include "platform/system/monotonic_clock.h"
#include "platform/system/privileges.h"
#include "platform/system/program_end.h"
#include "platform/system/signals.h"
#include "platform/toolkit/dialog_font.h"
#include "platform/toolkit/event_pump.h"
#include "platform/toolkit/message_box.h"
#include "platform/toolkit/numbers.h"
#include "platform/toolkit/virtual_clock.h"
#include "ui/main/form1.h"
#include "ui/main/tone_commands.h"

namespace humtone::app {
namespace {

constexpr int kExitUsage = 2;
constexpr int kExitOutputFailed = 1;
constexpr int kExitNoSpeaker = 1;  // --speaker=list: no device that makes a sound can be used
constexpr int kDefaultToneLengthMs = 100;

void PrintLine(const std::string& text) {
    std::fprintf(stderr, "humtone: %s\n", text.c_str());
}

// The device behind the ports: --speaker, else HUMTONE_SPEAKER, else auto; --trace tees it.
// Opened before the toolkit is loaded, so that the real ports are taken while nothing but this
// program runs in the process.
ports::OpenedSpeaker OpenDevice(const CommandLine& cl) {
    ports::SpeakerChoice choice = cl.speaker;
    if (!cl.speaker_given) {
        if (const char* env = std::getenv("HUMTONE_SPEAKER"); env != nullptr && *env != '\0') {
            if (const auto from_env = ports::ParseSpeakerChoice(env)) {
                choice = *from_env;
            } else {
                return {nullptr, {}, std::string("HUMTONE_SPEAKER names no speaker device: ") + env, true};
            }
        }
    }
    ports::OpenedSpeaker opened = ports::OpenSpeaker(choice);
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

// The installed device ends here, explicitly, before the toolkit goes: the signal handlers let go
// of it first, so none can reach a device that is being destroyed.
struct SpeakerTeardown {
    SpeakerTeardown() = default;
    SpeakerTeardown(const SpeakerTeardown&) = delete;
    SpeakerTeardown& operator=(const SpeakerTeardown&) = delete;
    ~SpeakerTeardown() {
        platform::SetSignalSilencer(nullptr);
        ports::ShutDownPortDevice();
    }
};

// Silence, then end at once with the status a shell expects for the signal.
void EndBySignal(int signal_number) {
    Module1::SpeakerOff();
    platform::EndProgram(128 + signal_number);
}

// The clock the chip really counts: the calibrated one where calibrate.ini gives it, else the PC's.
double ChipInputHz() {
    return Module1::CalibrationClock != 0 ? Module1::CalibrationClock
                                          : static_cast<double>(audio::kPitInputClockHz);
}

void PrintTone(double frequency_hz, std::int16_t divisor) {
    std::fprintf(stderr, "%s\n", ToneReport(frequency_hz, divisor, ChipInputHz(), false).c_str());
}

void PrintToneAndKernelCount(double frequency_hz, std::int16_t divisor) {
    std::fprintf(stderr, "%s\n", ToneReport(frequency_hz, divisor, ChipInputHz(), true).c_str());
}

int RunTone(const CommandLine& cl) {
    const double frequency_hz = platform::ParseLeadingNumber(cl.values[0]);
    const double length_ms =
        cl.values.size() > 1 ? platform::ParseLeadingNumber(cl.values[1]) : kDefaultToneLengthMs;
    if (!ui::FrequencyInRange(frequency_hz)) {
        PrintLine(ui::kMsgFrequencyRange);
        return kExitUsage;
    }
    if (!ui::ToneLengthValid(length_ms)) {
        PrintLine(ui::kMsgUserLength);
        return kExitUsage;
    }
    if (length_ms == 0 && cl.output_given) {
        PrintLine("an endless tone cannot be written to a file; give a length of 1 ms or more");
        return kExitUsage;
    }
    if (length_ms == 0) {
        Module1::ToneTimed = false;
        if (Module1::PlayTone(frequency_hz, 0) == Module1::ToneResult::DivisorOutOfRange) {
            PrintLine(ui::DivisorMisfitMessage(frequency_hz).toStdString());
            return kExitUsage;
        }
        return QCoreApplication::exec();  // until a signal ends it
    }
    // The engine's tick handler silences the tone; the program ends right after it.
    if (Module1::PlayToneToEnd(frequency_hz, length_ms) == Module1::ToneResult::DivisorOutOfRange) {
        PrintLine(ui::DivisorMisfitMessage(frequency_hz).toStdString());
        return kExitUsage;
    }
    return 0;
}

int RunSweep(const CommandLine& cl) {
    using namespace Module1;
    SweepAbort = false;
    SweepStartHz = platform::ParseLeadingNumber(cl.values[0]);
    SweepStopHz = platform::ParseLeadingNumber(cl.values[1]);
    SweepStepHz = platform::ParseLeadingNumber(cl.values[2]);
    SweepStepMs = platform::ParseLeadingNumber(cl.values[3]);
    if (const auto failed = ui::FirstFailingSweepCheck(SweepStepMs, SweepStartHz, SweepStopHz, SweepStepHz)) {
        PrintLine(ui::SweepCheckMessage(*failed));
        return kExitUsage;
    }
    const SweepOutcome outcome = PlaySweep(SweepStartHz, SweepStopHz, SweepStepHz, SweepStepMs);
    if (outcome.result == SweepResult::DivisorOutOfRange) {
        PrintLine(ui::DivisorMisfitMessage(outcome.failed_frequency_hz).toStdString());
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

// The next bytes of standard input; empty at its end. While it waits, the event loop runs, so a
// termination signal is taken at once rather than after the next line.
std::string ReadInput(bool pump) {
    if (pump) {
        QSocketNotifier readable(STDIN_FILENO, QSocketNotifier::Read);
        bool ready = false;
        QObject::connect(&readable, &QSocketNotifier::activated, [&] {
            ready = true;
            readable.setEnabled(false);
        });
        platform::PumpUntil([&] { return ready; });
    }
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
    }
}

void Echo(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// -s and -c: each line (or character) read is echoed, then beeped.
void PlayForInput(const BeepTone& tone, bool pump) {
    std::string pending;
    for (std::string chunk = ReadInput(pump); !chunk.empty(); chunk = ReadInput(pump)) {
        for (const char c : chunk) {
            pending += c;
            if (tone.input == BeepTone::Input::Lines && c != '\n') continue;
            Echo(pending);
            pending.clear();
            PlayRepetitions(tone);
        }
    }
    if (!pending.empty()) {  // a last line without its newline
        Echo(pending);
        PlayRepetitions(tone);
    }
}

int RunBeep(const CommandLine& cl) {
    // The whole chain is checked before the first tone, so a bad value never leaves it half played.
    for (const BeepTone& tone : cl.beeps) {
        if (!ui::FrequencyInRange(tone.frequency_hz)) {
            PrintLine(ui::kMsgFrequencyRange);
            return kExitUsage;
        }
        if (!ui::ToneLengthValid(tone.length_ms)) {
            PrintLine(ui::kMsgUserLength);
            return kExitUsage;
        }
        if (!Module1::ChipDivisor(tone.frequency_hz)) {
            PrintLine(ui::DivisorMisfitMessage(tone.frequency_hz).toStdString());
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
        } else {
            PlayForInput(tone, !cl.output_given);
        }
    }
    return 0;
}

// The text of a tune file, whole; an empty `problem` when it was read.
struct TuneFile {
    std::string text;
    std::string problem;
};

TuneFile ReadTuneFile(const std::string& path) {
    // Opened without blocking and checked before reading: a FIFO or a device is refused, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {{}, "cannot read " + path + ": " + std::strerror(errno)};
    TuneFile file;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        file.problem = path + " is not a regular file";
    } else {
        std::array<char, 4096> buffer{};
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) file.problem = "cannot read " + path + ": " + std::strerror(errno);
            if (n <= 0) break;
            file.text.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return file;
}

void PrintNote(const Module1::TuneEvent& note, std::int16_t divisor, bool kernel_speaker) {
    // The asked frequency to the thousandth: the count, not the twelfth root of two, is what plays.
    const double frequency_hz = std::round(Module1::NoteFrequencyHz(note.note) * 1000.0) / 1000.0;
    std::fprintf(stderr, "%s (N%d) %s\n", Module1::NoteName(note.note).c_str(), note.note,
                 ToneReport(frequency_hz, divisor, ChipInputHz(), kernel_speaker).c_str());
}

// The whole tune is read and checked before its first note: a mistake anywhere plays nothing.
int RunPlay(const CommandLine& cl, bool kernel_speaker) {
    std::string text;
    if (cl.tune_file_given && cl.tune_file == "-") {
        for (std::string chunk = ReadInput(!cl.output_given); !chunk.empty();
             chunk = ReadInput(!cl.output_given)) {
            text += chunk;
        }
    } else if (cl.tune_file_given) {
        TuneFile file = ReadTuneFile(cl.tune_file);
        if (!file.problem.empty()) {
            PrintLine("play: " + file.problem);
            return kExitUsage;
        }
        text = std::move(file.text);
    } else {
        // Several MUSIC arguments are one tune; each is a line of it, so an error names the argument.
        for (const std::string& part : cl.values) text += (text.empty() ? "" : "\n") + part;
    }
    const bool multi_line = text.find('\n') != std::string::npos;
    const Module1::TuneParse parsed = Module1::ParseTune(text);
    std::optional<Module1::TuneError> error;
    if (!parsed.tune) {
        error = parsed.error;
    } else {
        error = Module1::FirstUnplayableNote(*parsed.tune);
    }
    if (error) {
        PrintLine("play: " + Module1::DescribeTuneError(*error, multi_line));
        return kExitUsage;
    }
    Module1::NoteObserver on_note;
    if (Module1::ToneWritten != nullptr) {
        Module1::ToneWritten = nullptr;  // each note says more than its tone: its name and number
        on_note = [kernel_speaker](const Module1::TuneEvent& note, std::int16_t divisor) {
            PrintNote(note, divisor, kernel_speaker);
        };
    }
    Module1::PlayTune(*parsed.tune, on_note);
    return 0;
}

int RunCommand(const CommandLine& cl, bool kernel_speaker) {
    switch (cl.mode) {
        case Mode::Tone:
            return RunTone(cl);
        case Mode::Sweep:
            return RunSweep(cl);
        case Mode::Play:
            return RunPlay(cl, kernel_speaker);
        default:
            return RunBeep(cl);
    }
}

int RunWithoutWindow(int argc, char** argv, const CommandLine& cl) {
    // Rendering to a file runs on a virtual clock: no sound, no waiting, every write on its sample.
    std::optional<platform::VirtualClock> virtual_clock;
    ports::WavOutputDevice* wav = nullptr;
    ports::OpenedSpeaker opened;
    if (cl.output_given) {
        virtual_clock.emplace();
        auto output = ports::WavOutputDevice::Open(cl.output_file, cl.rate_hz, cl.format,
                                                   [&clock = *virtual_clock] { return clock.nowNs(); });
        if (!output.device) {
            PrintLine(output.problem);
            return kExitUsage;
        }
        wav = output.device.get();
        opened = {std::move(output.device), "wav", {}, false};
        if (cl.trace_given) opened = ports::TraceInFrontOf(std::move(opened), cl.trace_file);
    } else {
        // The speaker is taken before the toolkit loads anything.
        opened = OpenDevice(cl);
    }
    if (!opened.problem.empty()) PrintLine(opened.problem);
    if (opened.fatal || !opened.device) return kExitUsage;
    const bool kernel_speaker = opened.name.starts_with("pcspkr");
    QCoreApplication app(argc, argv);
    platform::SetMsgBoxSink([](const QString& text, platform::MsgIcon) { PrintLine(text.toStdString()); });
    ports::InstallPortDevice(std::move(opened.device));
    const SpeakerTeardown teardown;
    platform::TerminationSignals signal_guard(&EndBySignal);
    Module1::Timers timers(virtual_clock ? &*virtual_clock : nullptr);
    calibration::ReadCalibration();
    if (cl.verbose) Module1::ToneWritten = kernel_speaker ? &PrintToneAndKernelCount : &PrintTone;
    int status = RunCommand(cl, kernel_speaker);
    Module1::ToneWritten = nullptr;
    Module1::SpeakerOff();
    if (wav != nullptr) {
        if (const std::string problem = wav->finish(); !problem.empty()) {
            PrintLine(problem);
            if (status == 0) status = kExitOutputFailed;
        }
        // Refused values played nothing: no file is better than a silent one.
        if (status == kExitUsage && cl.output_file != "-") std::remove(cl.output_file.c_str());
    }
    return status;
}

int RunWindow(int argc, char** argv, const CommandLine& cl) {
    ports::OpenedSpeaker opened = OpenDevice(cl);
    if (!opened.device) {
        PrintLine(opened.problem);
        return kExitUsage;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("humtone"));
    QApplication::setApplicationVersion(QStringLiteral(HUMTONE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("humtone"));
    QApplication::setFont(platform::DialogFont());
    // A device that cannot be used leaves the silent one in its place: the window says why and runs.
    ports::InstallPortDevice(std::move(opened.device));
    const SpeakerTeardown teardown;
    platform::TerminationSignals signal_guard(&EndBySignal);
    Module1::Timers timers;

    auto* main_window = platform::Form::Load<ui::Form1>();
    std::unique_ptr<ui::Form1> owner(main_window);
    main_window->show();
    if (!opened.problem.empty()) {
        platform::MsgBox(main_window, QString::fromStdString(opened.problem), platform::MsgIcon::Exclamation);
    }
    const int status = QApplication::exec();
    Module1::SpeakerOff();
    return status;
}

}  // namespace

int Run(int argc, char** argv) {
    platform::ProcessStart();
    if (platform::StartedWithElevatedRights()) {
        std::fprintf(stderr,
                     "humtone: refusing to run setuid, setgid or with file capabilities; it never needs "
                     "them. To reach the speaker without root, see the README (udev rule for the PC "
                     "speaker).\n");
        return kExitUsage;
    }
    platform::SetSignalSilencer(&ports::SilenceFromSignal);
    platform::InstallCrashAndStopSilencers();

    std::vector<std::string> arguments(argv + 1, argv + argc);
    const ParseResult parsed = ParseCommandLine(arguments);
    if (!parsed.command_line) {
        PrintLine(parsed.error);
        return kExitUsage;
    }
    const CommandLine& cl = *parsed.command_line;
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
            return RunWithoutWindow(argc, argv, cl);
        case Mode::Window:
            break;
    }
    return RunWindow(argc, argv, cl);
}

}  // namespace humtone::app
