// The commands that sound, on the speaker: the device opened, the event loop and the timers set up,
// the command run, and what the device lost said.

#include "app/commands.h"

#include <optional>
#include <string>

#include "app/program_parts.h"
#include "calibration/calibration.h"
#include "engine/engine_timers.h"
#include "engine/module1.h"
#include "platform/ports/port_io.h"
#include "platform/speaker_choice/speaker_choice.h"
#include "platform/system/poll_event_loop.h"
#include "platform/system/signals.h"

namespace humtone::app {
namespace {

constexpr int kExitSoundLost = 1;  // the sound output was lost during the sound and stayed away

// What the device could not play: a failed status for a command that had none.
int ReportOutputLoss(const ports::PortDevice& device, int status) {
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

}  // namespace

int RunCommand(const CommandLine& cl, const CommandRun& run) {
    switch (cl.mode) {
        case Mode::Tone:
            return RunTone(cl);
        case Mode::Sweep:
            return RunSweep(cl);
        case Mode::Play:
            return RunPlay(cl, run);
        default:
            return RunBeep(cl, run);
    }
}

int RunWithoutWindow(const CommandLine& cl) {
    if (cl.output_given) return RunRender(cl);
    // The speaker is taken before anything else is loaded.
    ports::OpenedSpeaker opened = OpenDevice(cl);
    if (!opened.problem.empty()) PrintLine(opened.problem);
    if (opened.fatal || !opened.device) return kExitUsage;
    const ports::PortDevice& device = *opened.device;  // lives until the teardown
    // The commands wait in poll(2): the timers' and the signals' descriptors, and standard input for
    // beep -s and -c. No window toolkit is loaded.
    platform::PollEventLoop loop;
    const SpeakerInUse speaker(loop, std::move(opened.device));
    if (const std::string problem = speaker.timersProblem(); !problem.empty()) {
        PrintLine(problem);
        return kExitTimerFailed;
    }
    calibration::ReadCalibration();
    // After the calibration: a real chip's clock is the one it gives.
    std::optional<VerbosePrinter> verbose;
    if (cl.verbose) verbose.emplace(opened);
    int status = 0;
    {
        const Module1::ListeningToTones listening(verbose ? &*verbose : nullptr);
        status = RunCommand(cl, {nullptr, verbose ? &*verbose : nullptr});
    }
    Module1::SpeakerOff();
    return ReportOutputLoss(device, status);
}

}  // namespace humtone::app
