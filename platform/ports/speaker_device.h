#pragma once
// A kind of device that can stand behind the ports, as --speaker names it, with what the choice asks
// of every kind: open it, and say (for --speaker=list) whether it can be used here, and if not, why
// and what fixes it. Each kind defines its own beside its device; platform/speaker_choice walks one
// table of them.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio/pit8254.h"
#include "platform/ports/port_device.h"

namespace humtone::ports {

#if defined(__x86_64__) || defined(__i386__)
inline constexpr bool kX86Pc = true;
#else
inline constexpr bool kX86Pc = false;
#endif

// The checks read the system's files under an injectable root, so a test can lay out a fake /sys,
// /etc/modprobe.d, /dev/input and /proc; the final open or ioperm is the caller's to supply.
struct SystemRoot {
    std::filesystem::path root = "/";  // /sys, /etc/modprobe.d, /dev/input and /proc lie under it
};

// `absolute` (/sys/...) under the root the checks run under.
std::filesystem::path Under(const SystemRoot& system, std::string_view absolute);
// The first line of a file; empty when it cannot be read.
std::string FirstLine(const std::filesystem::path& path);

struct Verdict {
    bool usable = false;
    std::string text;  // usable: what would be used; else the cause, then the fix (one or two lines)
};

// What stands behind the ports once opened (a trace in front of it changes nothing here), for those
// who report what a count plays.
enum class DeviceKind {
    Silent,    // no chip: the port values are remembered
    Emulated,  // an emulated 8254 and speaker, played through the sound card
    WavFile,   // the same emulation, rendered to a file
    Pcspkr,    // the kernel's driver, which loads a count of its own for the frequency it is given
    Ports,     // the PC's own 8254 through the real I/O ports
};

// The clock an emulated 8254 counts: the PC's, exactly, whatever calibrate.ini says of the real one.
inline constexpr double kEmulatedChipClockHz = static_cast<double>(audio::kPitInputClockHz);

struct OpenedSpeaker {
    std::unique_ptr<PortDevice> device;  // never null: falls back to a silent device
    std::string name;                    // what is in use, for --speaker=list and messages
    std::string problem;                 // empty, or one sentence saying why the choice fell back
    bool fatal = false;                  // the command line exits with status 2 on this problem
    DeviceKind kind = DeviceKind::Silent;
    // The clock its chip counts where the device fixes it (an emulated chip's); none for the PC's own
    // chip and the devices that stand in for it, whose clock is the PC's or the one calibrate.ini
    // measured.
    std::optional<double> chip_clock_hz;
};

// The emulated speaker's output, opened while the program went on, turned out not to play before
// anything was heard: called once, on another thread, with the sentence that says why.
using UnavailableHandler = std::function<void(const std::string& problem)>;

struct OpenRequest {
    std::string argument;  // after "NAME:": trace's file ("" = standard error), pcspkr's node
    // The emulated speaker opens even while no sound server runs, and plays once one starts.
    bool wait_for_sound_server = false;
    UnavailableHandler unavailable;  // see OpenSpeaker (platform/speaker_choice)
};

struct SpeakerDevice {
    std::string_view name;        // --speaker=NAME, and its line of --speaker=list
    bool takes_argument = false;  // also --speaker=NAME:ARGUMENT
    bool audible = false;         // when usable, a tone is heard
    bool tried_by_auto = false;   // --speaker=auto tries it, in the table's order
    OpenedSpeaker (*open)(const OpenRequest& request) = nullptr;
    Verdict (*diagnose)(const SystemRoot& system) = nullptr;  // its line of --speaker=list
};

// An explicitly chosen device that cannot be used: the command line ends with its problem, the
// window runs on the silent device and shows it.
OpenedSpeaker Refused(std::string problem);

}  // namespace humtone::ports
