#include "platform/ports/pcspkr_port_device.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/ports/speaker_lock.h"
#include "platform/system/shown_argument.h"

namespace humtone::ports {
namespace {

// The driver reads only type, code and value; the time stamp of a written event is ignored.
constexpr input_event ToneEvent(std::int32_t freq_hz) {
    input_event event{};
    event.type = EV_SND;
    event.code = SND_TONE;
    event.value = freq_hz;
    return event;
}

// Built before any signal can need it, so the handler only calls write(2).
constexpr input_event kSilenceEvent = ToneEvent(0);

bool TestBit(const unsigned char* bits, unsigned bit) {
    return (bits[bit / CHAR_BIT] >> (bit % CHAR_BIT)) & 1u;
}

// Empty when the open node is an input device that can play tones; otherwise why not.
std::string CheckPlaysTones(int fd, const std::string& node) {
    std::array<unsigned char, EV_MAX / CHAR_BIT + 1> types{};
    if (::ioctl(fd, EVIOCGBIT(0, types.size()), types.data()) < 0) {
        return platform::ShownArgument(node) + " is not an input event device (" + std::strerror(errno) +
               ").";
    }
    std::array<unsigned char, SND_MAX / CHAR_BIT + 1> sounds{};
    if (!TestBit(types.data(), EV_SND) || ::ioctl(fd, EVIOCGBIT(EV_SND, sounds.size()), sounds.data()) < 0 ||
        !TestBit(sounds.data(), SND_TONE)) {
        return platform::ShownArgument(node) +
               " is an input device that cannot play tones (no EV_SND/SND_TONE); the PC speaker's is "
               "named \"PC Speaker\".";
    }
    return {};
}

std::string OpenProblem(const std::string& node, int error) {
    const std::string why = std::strerror(error);
    switch (error) {
        case ENOENT: {
            const std::string found = FindPcspkrEventNode();
            if (!found.empty() && found != node) {
                return "The PC speaker device " + platform::ShownArgument(node) + " does not exist, but " +
                       found + " is the PC speaker: use --speaker=pcspkr:" + found + ".";
            }
            return "The PC speaker device " + platform::ShownArgument(node) + " does not exist (" + why +
                   "); load the kernel's driver with \"modprobe pcspkr\".";
        }
        case EACCES:
        case EPERM:
            return "The PC speaker device " + platform::ShownArgument(node) +
                   " may not be written by this user (" + why +
                   "); a udev rule can allow it, see the README.";
        default:
            return "The PC speaker device " + platform::ShownArgument(node) + " cannot be opened (" + why +
                   ").";
    }
}

std::int64_t Distance(std::uint32_t a, std::uint32_t b) {
    return a > b ? static_cast<std::int64_t>(a - b) : static_cast<std::int64_t>(b - a);
}

}  // namespace

KernelTone KernelToneForCount(std::uint32_t count) {
    if (count == 0) return {};
    // The highest frequency whose truncated count is still >= count, and the next one up, whose count
    // is below it; one of them is exact when any frequency is. Both inside the driver's range.
    const auto at_or_above =
        static_cast<std::int32_t>(std::min<std::uint32_t>(kKernelPitTickRateHz / count, INT32_MAX - 1));
    const std::int32_t candidates[] = {std::clamp(at_or_above, kKernelToneMinHz, kKernelToneMaxHz),
                                       std::clamp(at_or_above + 1, kKernelToneMinHz, kKernelToneMaxHz)};
    KernelTone best{candidates[0], KernelCountForHz(candidates[0])};
    const std::uint32_t other = KernelCountForHz(candidates[1]);
    if (Distance(other, count) < Distance(best.count, count)) best = {candidates[1], other};
    return best;
}

std::string FindPcspkrEventNode() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/input", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("event", 0) != 0) continue;
        std::ifstream file(entry.path() / "device" / "name");
        std::string device_name;
        if (std::getline(file, device_name) && device_name == "PC Speaker") return "/dev/input/" + name;
    }
    return {};
}

PcspkrPortDevice::OpenResult PcspkrPortDevice::Open(const std::string& node, Check check) {
    // The node is the user's to name: a FIFO there must not hold the start until some reader comes
    // (without one the open fails at once). An event device never blocks a write anyway.
    const int fd = ::open(node.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {nullptr, OpenProblem(node, errno)};
    if (check == Check::Capabilities) {
        if (std::string problem = CheckPlaysTones(fd, node); !problem.empty()) {
            ::close(fd);
            return {nullptr, std::move(problem)};
        }
    }
    // One program at a time on the speaker: the lock sits on the node itself, whatever name led to it.
    if (const SpeakerLock::Outcome lock = SpeakerLock::LockNode(fd); lock.busy) {
        ::close(fd);
        return {nullptr, "The PC speaker device " + platform::ShownArgument(node) + " is " + InUseText(lock) +
                             "; one program at a time can sound it."};
    }
    return {std::unique_ptr<PcspkrPortDevice>(new PcspkrPortDevice(fd, node)), {}};
}

PcspkrPortDevice::~PcspkrPortDevice() {
    // The driver keeps sounding after the node is closed; a device going away leaves silence.
    if (sounding_) send(0);
    ::close(fd_);
}

void PcspkrPortDevice::out(std::uint16_t port, std::uint8_t value) {
    memory_.out(port, value);
    switch (port) {
        case kPitControl:
            counter2_.control(value);
            break;
        case kPitCounter2:
            // A new count while the gate is open re-tunes the sounding tone. The chip's output pauses
            // between the control word and the count's last byte, a few microseconds that a
            // frequency-driven speaker cannot and need not show.
            if (const auto count = counter2_.data(value); count && gate_open_) sendTone(*count);
            break;
        case kSystemControl: {
            const bool open = audio::SystemControlPort(value).speakerOn();
            if (open == gate_open_) break;
            gate_open_ = open;
            if (!open) {
                send(0);
            } else if (const auto count = counter2_.count()) {
                sendTone(*count);
            }
            break;
        }
        default:
            break;
    }
}

void PcspkrPortDevice::silenceFromSignal() noexcept {
    const int saved_errno = errno;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &kSilenceEvent, sizeof kSilenceEvent);
    errno = saved_errno;
}

void PcspkrPortDevice::sendTone(std::uint32_t count) {
    const KernelTone tone = KernelToneForCount(count);
    if (tone.count != count && note_) {
        note_("pcspkr: the driver cannot load count " + std::to_string(count) + "; sending " +
              std::to_string(tone.freq_hz) + " Hz, count " + std::to_string(tone.count));
    }
    send(tone.freq_hz);
}

void PcspkrPortDevice::send(std::int32_t freq_hz) {
    const input_event event = ToneEvent(freq_hz);
    ssize_t n;
    do {
        n = ::write(fd_, &event, sizeof event);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof event)) {
        sounding_ = freq_hz != 0;
        failing_ = false;
        return;
    }
    // The driver was not told: what sounded before still does (or nothing does). Said once for each
    // run of failures, as a device that cannot be used is.
    const std::string why = n < 0 ? std::strerror(errno) : "a short write";
    if (failing_) return;
    failing_ = true;
    const std::string problem =
        "The PC speaker device " + platform::ShownArgument(node_) + " cannot be written (" + why + ").";
    std::fprintf(stderr, "humtone: %s\n", problem.c_str());
    if (note_) note_("pcspkr: " + problem);
}

}  // namespace humtone::ports
