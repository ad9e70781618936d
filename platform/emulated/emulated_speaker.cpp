#include "platform/emulated/emulated_speaker.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/emulated/emulated_port_device.h"
#include "platform/emulated/sound_output_loader.h"
#include "platform/system/command_advice.h"

namespace humtone::ports {
namespace {

// For the tests only, which cannot wait the ten seconds a real rest takes: HUMTONE_TEST_REST_AFTER_MS
// shortens the time the emulated speaker's output waits with nothing to hear before it rests. No
// user-facing option or text names it.
std::int64_t RestAfterNs() {
    const char* text = std::getenv("HUMTONE_TEST_REST_AFTER_MS");
    std::int64_t ms = 0;
    if (text == nullptr) return EmulatedPortDevice::kRestAfterNs;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, ms);
    if (error != std::errc{} || stop != end || ms <= 0 || ms > 60'000)
        return EmulatedPortDevice::kRestAfterNs;
    return ms * 1'000'000;
}

// The sentence for an emulated speaker without an output.
std::string Unavailable(const std::string& problem) {
    return "Sound output is unavailable: " + problem + "; humtone --speaker=list says more.";
}

// How long --speaker=list lets the emulated speaker's output show that it plays.
constexpr std::int64_t kListWaitNs = 3'000'000'000;

// No device that sounds: the command line ends with status 2 (a tone nobody hears is no success).
// The window runs on the emulated device waiting for a server (or on the silent one) and says why
// once.
OpenedSpeaker OpenEmulated(const OpenRequest& request) {
    EmulatedPortDevice::Options options;
    options.wait_for_output = request.wait_for_sound_server;
    options.open_in_background = true;
    options.rest_after_ns = RestAfterNs();
    if (request.unavailable && !request.wait_for_sound_server) {
        options.unavailable = [handler = request.unavailable](const std::string& problem) {
            handler(Unavailable(problem));
        };
    }
    auto emulated = EmulatedPortDevice::Open(std::move(options));
    const std::string problem = emulated.problem.empty() ? std::string() : Unavailable(emulated.problem);
    if (emulated.device) {
        return {std::move(emulated.device), "emulated",          problem, false,
                DeviceKind::Emulated,       kEmulatedChipClockHz};
    }
    return Refused(problem);
}

// Playing is the only honest test of a sound output: one that opens and then fails, or never runs,
// is not usable. What the device would say meanwhile is its verdict here, once.
Verdict DiagnoseHere(const SystemRoot&) {
    EmulatedPortDevice::Options options;
    options.notice = [](const std::string&) {};
    auto emulated = EmulatedPortDevice::Open(std::move(options));
    std::string problem = emulated.problem;
    const bool usable = emulated.device && emulated.device->proven(kListWaitNs, &problem);
    emulated.device.reset();
    const std::string where = usable ? EmulatedPortDevice::Describe() : std::string();
    // Without its module no sound server helps: the installation is incomplete.
    const std::string advice = LoadedSoundOutputs().module == nullptr
                                   ? "; installing Humtone again brings it back"
                                   : "; start a sound server (PipeWire or PulseAudio), or check the sound "
                                     "card with: " +
                                         platform::CommandAdvice("aplay -l", "alsa-utils");
    return usable ? Verdict{true, "an emulated PC speaker through the sound card" +
                                      (where.empty() ? std::string() : " (" + where + ")")}
                  : Verdict{false, problem + advice};
}

}  // namespace

constexpr SpeakerDevice kEmulatedSpeaker{"emulated", false, true, true, OpenEmulated, DiagnoseHere};

}  // namespace humtone::ports
