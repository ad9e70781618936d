#include "app/application.h"

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/command_line.h"
#include "calibration/calibration.h"
#include "engine/engine_timers.h"
#include "engine/module1.h"
#include "platform/ports/port_io.h"
#include "platform/ports/speaker_choice.h"
#include "platform/system/monotonic_clock.h"
#include "platform/system/privileges.h"
#include "platform/system/program_end.h"
#include "platform/system/signals.h"
#include "platform/toolkit/dialog_font.h"
#include "platform/toolkit/message_box.h"
#include "platform/toolkit/numbers.h"
#include "ui/main/form1.h"
#include "ui/main/tone_commands.h"

namespace humtone::app {
namespace {

constexpr int kExitUsage = 2;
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
    Module1::ToneTimed = length_ms != 0;
    if (Module1::PlayTone(frequency_hz, length_ms) == Module1::ToneResult::DivisorOutOfRange) {
        PrintLine(ui::DivisorMisfitMessage(frequency_hz).toStdString());
        return kExitUsage;
    }
    if (length_ms == 0) return QCoreApplication::exec();  // until a signal ends it
    // The engine's tick handler silences the tone; the program ends right after it.
    QObject::connect(
        Module1::Timersound(), &platform::IntervalTimer::Timer, QCoreApplication::instance(),
        [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    return QCoreApplication::exec();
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

int RunWithoutWindow(int argc, char** argv, const CommandLine& cl) {
    ports::OpenedSpeaker opened = OpenDevice(cl);
    if (!opened.problem.empty()) PrintLine(opened.problem);
    if (opened.fatal || !opened.device) return kExitUsage;
    QCoreApplication app(argc, argv);
    platform::SetMsgBoxSink([](const QString& text, platform::MsgIcon) { PrintLine(text.toStdString()); });
    ports::InstallPortDevice(std::move(opened.device));
    const SpeakerTeardown teardown;
    platform::TerminationSignals signal_guard(&EndBySignal);
    Module1::Timers timers;
    calibration::ReadCalibration();
    const int status = cl.mode == Mode::Tone ? RunTone(cl) : RunSweep(cl);
    Module1::SpeakerOff();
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
        case Mode::ListSpeakers:
            std::fputs(ports::ListSpeakers().c_str(), stdout);
            return 0;
        case Mode::Tone:
        case Mode::Sweep:
            return RunWithoutWindow(argc, argv, cl);
        case Mode::Window:
            break;
    }
    return RunWindow(argc, argv, cl);
}

}  // namespace humtone::app
