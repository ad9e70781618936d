/*
 * Opens the kernel's PC speaker device and, for the speaker list, works out the first thing that
 * stands in its way. The diagnosis finds the speaker by name in sysfs, turns the event name found
 * there into a node under /dev/input, then tests that node for existence, write permission and a
 * real open. Where a step fails, container marks, modprobe configuration or udev rules decide
 * which remedy the verdict names. Paths are built with Under, so the checks can run against
 * another root, while messages show them without it.
 */
#include "platform/ports/pcspkr_speaker.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "platform/ports/pcspkr_port_device.h"

namespace humtone::ports {
namespace {

namespace fs = std::filesystem;

// Compared with the whole first line of a sysfs name file, and the same text stands in
// kPcspkrUdevRule: the two must stay equal.
constexpr std::string_view kSpeakerName = "PC Speaker";

// The path as the user will find it on the system, whatever root the checks ran under.
std::string Shown(const SystemRoot& system, const fs::path& path) {
    // With root /tmp/r, /tmp/r/dev/input/event5 becomes dev/input/event5, and the added slash
    // makes it absolute again.
    return "/" + path.lexically_relative(system.root).generic_string();
}

// A file that cannot be opened yields an empty string, so callers can search the result without a
// separate check. NUL bytes are kept, which /proc/1/environ needs as its entries are separated by
// them.
std::string WholeFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool InContainer(const SystemRoot& system) {
    std::error_code error;
    // The error_code overloads return false instead of throwing, so a path that cannot be examined
    // counts as absent.
    if (fs::exists(Under(system, "/.dockerenv"), error) ||
        fs::exists(Under(system, "/run/.containerenv"), error)) {
        return true;
    }
    // An ordinary user usually may not read the environment of process 1; the text is then empty
    // and the cgroup names below decide.
    if (WholeFile(Under(system, "/proc/1/environ")).find("container=") != std::string::npos) return true;
    const std::string cgroup = WholeFile(Under(system, "/proc/1/cgroup"));
    for (const std::string_view sign : {"docker", "lxc", "kubepods", "containerd", "libpod"}) {
        if (cgroup.find(sign) != std::string::npos) return true;
    }
    return false;
}

// The file and line of /etc/modprobe.d that keeps pcspkr from loading ("blacklist pcspkr", or an
// "install pcspkr /bin/false" that replaces loading it), as "FILE line N"; empty when none does.
std::string Blacklisting(const SystemRoot& system) {
    std::error_code error;
    // If the folder cannot be opened, the iterator starts at its end and the result is empty.
    for (const auto& entry : fs::directory_iterator(Under(system, "/etc/modprobe.d"), error)) {
        if (entry.path().extension() != ".conf") continue;
        std::ifstream file(entry.path());
        std::string line;
        for (int number = 1; std::getline(file, line); ++number) {
            std::istringstream words(line);
            std::string command, module, program;
            // Extraction skips indentation and leaves missing words empty, so "blacklist pcspkr"
            // matches with no third word. A commented-out line fails because its first word starts
            // with #.
            words >> command >> module >> program;
            const bool blocked = (command == "blacklist" && module == "pcspkr") ||
                                 (command == "install" && module == "pcspkr" &&
                                  (program == "/bin/false" || program == "/bin/true"));
            if (blocked) return Shown(system, entry.path()) + " line " + std::to_string(number);
        }
    }
    return {};
}

// event is never set without input_device, which leaves three states: no driver, driver without
// evdev, and both present.
struct SysfsSpeaker {
    bool input_device = false;  // the driver registered its input device
    std::string event;          // eventN, when evdev gave it an event device
};

SysfsSpeaker FindInSysfs(const SystemRoot& system) {
    SysfsSpeaker found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Under(system, "/sys/class/input"), error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("input") && FirstLine(entry.path() / "name") == kSpeakerName)
            found.input_device = true;
        // Directory order is unspecified, so an event entry sets both fields itself and does not
        // rely on its input entry having been seen.
        if (name.starts_with("event") && FirstLine(entry.path() / "device" / "name") == kSpeakerName) {
            found.input_device = true;
            found.event = name;
        }
    }
    return found;
}

OpenedSpeaker OpenPcspkr(const OpenRequest& request) {
    auto opened = PcspkrPortDevice::Open(request.argument.empty() ? kDefaultPcspkrNode : request.argument);
    if (!opened.device) return Refused(std::move(opened.problem));
    // The name has to be built before the next line moves the device away.
    std::string name = "pcspkr:" + opened.device->node();
    return {std::move(opened.device), std::move(name), {}, false, DeviceKind::Pcspkr, std::nullopt};
}

Verdict DiagnoseHere(const SystemRoot& system) {
    // Only the problem text leaves the lambda; the temporary result of Open ends there, along with
    // the device it holds.
    return DiagnosePcspkr(system,
                          [](const std::string& node) { return PcspkrPortDevice::Open(node).problem; });
}

}  // namespace

UdevRuleState FindPcspkrUdevRule(const SystemRoot& system) {
    std::error_code error;
    for (const std::string_view folder :
         {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d",
          "/lib/udev/rules.d"}) {
        const fs::path file = Under(system, folder) / kPcspkrUdevRuleName;
        // symlink_status does not follow the link, so a link whose target is missing under this
        // root still counts as found.
        if (!fs::exists(fs::symlink_status(file, error))) continue;
        const std::string shown = Shown(system, file);
        // On a regular file read_symlink fails and returns an empty path, so the comparison is
        // false and the size test decides.
        if (fs::read_symlink(file, error) == "/dev/null" ||
            (fs::is_regular_file(file, error) && fs::file_size(file, error) == 0))
            return {false, "the udev rule " + std::string(kPcspkrUdevRuleName) + " is masked by " + shown};
        return {true, "the udev rule " + shown + " gives the speaker to the user at the seat"};
    }
    return {false, "the udev rule " + std::string(kPcspkrUdevRuleName) +
                       " is not installed (the humtone-cli package has it)"};
}

// The order of the checks matters: each remedy assumes that the earlier obstacles are gone, and
// the first failure is the one reported.
Verdict DiagnosePcspkr(const SystemRoot& system, const NodeCheck& try_node) {
    if (!kX86Pc)
        return {false, "this machine is not an x86 PC: it has no PC speaker (try --speaker=emulated)"};
    std::error_code error;
    const fs::path dev_input = Under(system, "/dev/input");
    const SysfsSpeaker sysfs = FindInSysfs(system);
    // Tested before the driver, so a container without /dev/input is told to pass the device in
    // rather than to load a module.
    if (!fs::is_directory(dev_input, error) && InContainer(system)) {
        return {false,
                "this is a container without /dev/input; pass the speaker in (docker run --device "
                "/dev/input/eventN) or run humtone on the host"};
    }
    if (!sysfs.input_device) {
        // Looked up only when the driver is absent: a blacklist entry does not matter once the
        // module has been loaded by hand.
        if (const std::string where = Blacklisting(system); !where.empty()) {
            return {false, "the pcspkr driver is blacklisted in " + where +
                               "; delete that line, then load it: sudo modprobe pcspkr"};
        }
        return {false,
                "the pcspkr driver is not loaded; load it: sudo modprobe pcspkr (and at every boot: echo "
                "pcspkr | sudo tee /etc/modules-load.d/pcspkr.conf)"};
    }
    if (sysfs.event.empty()) {
        return {false,
                "the PC speaker has no event device, as the evdev driver is not loaded; load it: sudo "
                "modprobe evdev"};
    }
    const fs::path node = dev_input / sysfs.event;
    const std::string shown = Shown(system, node);
    if (!fs::exists(node, error)) {
        if (InContainer(system)) {
            return {false, "this is a container without " + shown + "; pass it in (docker run --device " +
                               shown + ")"};
        }
        return {false,
                "there is no event device " + shown + "; have udev make it: " + std::string(kUdevReload)};
    }
    // access only asks about permission and opens nothing; try_node below does the real open.
    if (::access(node.c_str(), W_OK) != 0) {
        // The uaccess tag grants access to the user of the active local session, so a remote login
        // can be refused with the rule in place.
        if (const UdevRuleState rule = FindPcspkrUdevRule(system); rule.in_place) {
            return {false, "this user may not write " + shown + ", although " + rule.text +
                               ": log in at the machine itself (not over ssh),\n          or apply the rule "
                               "again: " +
                               kUdevReload};
        }
        return {false, "this user may not write " + shown + "; add the udev rule " + kPcspkrUdevRule +
                           " to /etc/udev/rules.d/70-pcspkr.rules,\n          then reload the rules: " +
                           kUdevReload};
    }
    // The check gets the real path including the root, not the shown one.
    if (std::string problem = try_node(node.string()); !problem.empty()) return {false, std::move(problem)};
    // auto opens the stable name that udev makes; without it the node has to be named.
    const fs::path by_path = Under(system, kDefaultPcspkrNode);
    // exists follows links, so a stable name that points nowhere counts as missing.
    if (fs::exists(by_path, error)) {
        // Root writes it whatever the rule says: whether the person at the seat may is worth knowing.
        return {true, "the kernel's PC speaker device " + std::string(kDefaultPcspkrNode) + "; " +
                          FindPcspkrUdevRule(system).text};
    }
    return {false, "the PC speaker device " + std::string(kDefaultPcspkrNode) + " does not exist, but " +
                       shown + " is the PC speaker: use --speaker=pcspkr:" + shown};
}

// The extern declaration in the header gives this constant external linkage; constexpr alone would
// keep it local to this file.
constexpr SpeakerDevice kPcspkrSpeaker{"pcspkr", true, true, true, OpenPcspkr, DiagnoseHere};

}  // namespace humtone::ports
