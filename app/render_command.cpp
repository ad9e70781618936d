// --output: the command rendered to a sound file on a virtual clock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/commands.h"
#include "app/program_parts.h"
#include "calibration/calibration.h"
#include "engine/engine_timers.h"
#include "engine/module1.h"
#include "platform/ports/port_io.h"
#include "platform/sound_files/output_file.h"
#include "platform/sound_files/sound_file.h"
#include "platform/sound_files/wav_output_device.h"
#include "platform/speaker_choice/speaker_choice.h"
#include "platform/system/program_end.h"
#include "platform/system/shown_argument.h"
#include "platform/system/signals.h"
#include "platform/system/virtual_clock.h"

namespace humtone::app {
namespace {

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

// What the render writes, as the output's name chooses it.
struct RenderTarget {
    ports::SoundContainer container = ports::SoundContainer::Wav;
    ports::WavSampleFormat format = ports::WavSampleFormat::Int16;
    bool in_place = false;  // standard output, a device or a FIFO: written as it comes
    bool isWav() const { return container == ports::SoundContainer::Wav; }
};

// The extension chooses the container; standard output, a device or a FIFO takes a WAV stream.
// Nothing, the refusal said, for a name or format the render cannot write.
std::optional<RenderTarget> ChooseTarget(const CommandLine& cl) {
    RenderTarget target;
    target.in_place = ports::OutputFile::WritesInPlace(cl.output_file);
    std::optional<ports::SoundContainer> container = ports::ContainerForName(cl.output_file);
    if (!container && target.in_place) container = ports::SoundContainer::Wav;
    if (!container) {
        PrintLine("--output=" + platform::ShownArgument(cl.output_file) +
                  ": the name must end in .wav, .flac, .ogg, .opus or .mp3, which chooses the file's format");
        return std::nullopt;
    }
    if (target.in_place && *container != ports::SoundContainer::Wav) {
        PrintLine("--output=" + platform::ShownArgument(cl.output_file) + ": " +
                  std::string(ports::ContainerName(*container)) +
                  " needs a regular file; only WAV can be written to standard output, a device or a pipe");
        return std::nullopt;
    }
    const std::string refusal = ports::SoundFileRefusal(
        *container, cl.format_given ? std::optional(cl.format) : std::nullopt, cl.rate_hz);
    if (!refusal.empty()) {
        PrintLine(refusal);
        return std::nullopt;
    }
    target.container = *container;
    target.format = cl.format_given ? cl.format : ports::DefaultSampleFormat(*container);
    return target;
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
    ports::OpenedSpeaker opened{std::move(device),          "wav", {}, false, ports::DeviceKind::WavFile,
                                ports::kEmulatedChipClockHz};
    // The trace and --verbose show the run that writes the file, once.
    if (writes && cl.trace_given) opened = ports::TraceInFrontOf(std::move(opened), cl.trace_file);
    RenderRun result;
    if (!opened.problem.empty()) PrintLine(opened.problem);
    if (opened.fatal) {
        result.status = kExitUsage;
        return result;
    }
    std::optional<VerbosePrinter> verbose;
    if (writes && cl.verbose) verbose.emplace(opened);
    ports::InstallPortDevice(std::move(opened.device));
    {
        Module1::Timers timers(&clock);
        const Module1::ListeningToTones listening(verbose ? &*verbose : nullptr);
        input.offset = 0;
        input.echo = writes;
        result.status = RunCommand(cl, {&input, verbose ? &*verbose : nullptr});
        Module1::SpeakerOff();
    }
    result.problem = wav.finish();
    result.end_tick = wav.endTick();
    result.total_samples = writes ? wav.samplesWritten() : wav.totalSamples();
    ports::ShutDownPortDevice();
    return result;
}

// The first two runs: the first checks every value and finds where the sound ends, the second how
// long its tail rings, so that the header can say the true length before the first sample.
RenderRun MeasureSound(const CommandLine& cl, const RenderTarget& target, ports::WavRun& run,
                       RenderInput& input) {
    run.purpose = ports::WavRun::Purpose::FindEnd;
    run.rate_hz = cl.rate_hz;
    run.format = target.format;
    // Once the sound is longer than a WAV stream can hold, the command is not followed on to its end:
    // `beep -r 1000000` would take many seconds to reach an end that is refused anyway. A file
    // holds it as RF64.
    if (target.isWav() && target.in_place) {
        run.max_samples = (ports::kMaxWavFileBytes - ports::WavHeaderBytes(target.format)) /
                          ports::WavBytesPerSample(target.format);
        run.past_max = [&cl, format = target.format] {
            PrintLine(TooLongForWav(std::nullopt, cl.rate_hz, format));
            platform::EndProgram(kExitOutputFailed);
        };
    }
    const RenderRun measured = RunOnVirtualClock(cl, run, input);
    run.past_max = nullptr;
    if (measured.status != 0) return measured;
    run.purpose = ports::WavRun::Purpose::MeasureTail;
    run.end_tick = measured.end_tick;
    return RunOnVirtualClock(cl, run, input);
}

// The third run streams the sound into the output, which is kept only when it was written whole.
int WriteSound(const CommandLine& cl, const RenderTarget& target, ports::WavRun& run, RenderInput& input,
               std::unique_ptr<ports::OutputFile>& output, std::int64_t total_samples) {
    const bool rf64 =
        target.isWav() && ports::WavFileBytes(total_samples, target.format) > ports::kMaxWavFileBytes;
    if (rf64 && target.in_place) {
        PrintLine(TooLongForWav(total_samples, cl.rate_hz, target.format));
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
    run.total_samples = total_samples;
    // A WAV goes out as a stream, header first, whatever the target; only RF64 needs to seek.
    std::string opening;
    std::unique_ptr<ports::SampleSink> sink =
        target.isWav() && !rf64
            ? ports::OpenWavStream(output->stream(), target.format, cl.rate_hz, total_samples, &opening)
            : ports::OpenSoundFile(output->stream(), target.container, target.format, cl.rate_hz, &opening,
                                   rf64);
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

}  // namespace

// Rendering to a file runs on a virtual clock: no sound, no waiting, every write on its sample. The
// command runs three times (each a fraction of a second but for the render itself): two measure the
// sound (MeasureSound); only then is the output touched, and the third run streams the sound into it.
int RunRender(const CommandLine& cl) {
    const std::optional<RenderTarget> target = ChooseTarget(cl);
    if (!target) return kExitUsage;
    // No event loop: nothing here waits (the clock is virtual, standard input is read whole), and a
    // termination signal ends the run in its handler, which removes the temporary file. Pumping
    // events at every timer tick took a good part of a render's time.
    const SpeakerTeardown teardown;
    std::unique_ptr<ports::OutputFile> output;
    const platform::ImmediateTerminationSignals signal_guard;
    calibration::ReadCalibration();
    RenderInput input;
    ports::WavRun run;
    const RenderRun measured = MeasureSound(cl, *target, run, input);
    if (measured.status != 0) return measured.status;
    return WriteSound(cl, *target, run, input, output, measured.total_samples);
}

}  // namespace humtone::app
