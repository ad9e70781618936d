#include "platform/system/display_check.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/runtime_dir.h"
#include "platform/system/shown_argument.h"
#include "platform/system/unix_socket.h"

namespace humtone::platform {
namespace {

// An X display name is [HOST]:NUMBER[.SCREEN]. A local one (no host, or "unix") answers when its
// socket does; one on another host is left to the toolkit, which may take long to give up on it.
bool XDisplayAnswers(const std::string& display) {
    const auto colon = display.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix") return true;
    std::string number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
    const std::string socket = "/tmp/.X11-unix/X" + number;
    return UnixSocketAnswers(socket, false) || UnixSocketAnswers(socket, true);
}

bool WaylandAnswers(const std::string& display) {
    const auto path = WaylandSocketPath(display, ProcessEnvironment);
    return path && UnixSocketAnswers(*path, false);
}

// The value that follows `option` among the toolkit's arguments, or empty.
std::string OptionValue(const std::vector<std::string>& arguments, std::string_view option) {
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == option) return arguments[i + 1];
    }
    return {};
}

}  // namespace

std::string DisplayProblem(const std::vector<std::string>& toolkit_arguments) {
    std::string platforms = OptionValue(toolkit_arguments, "-platform");
    if (platforms.empty()) platforms = ProcessEnvironment("QT_QPA_PLATFORM");
    // QT_QPA_PLATFORM may list platforms to try in turn ("wayland;xcb"), each with options after
    // a colon.
    bool x11 = platforms.empty();
    bool wayland = platforms.empty();
    for (std::size_t start = 0; start < platforms.size();) {
        const std::size_t end = std::min(platforms.find(';', start), platforms.size());
        const std::string name =
            platforms.substr(start, end - start).substr(0, platforms.find(':', start) - start);
        if (name == "xcb") {
            x11 = true;
        } else if (name.starts_with("wayland")) {
            wayland = true;
        } else if (!name.empty()) {
            return {};  // a platform without a display server: the toolkit knows best
        }
        start = end + 1;
    }
    std::string x_display = OptionValue(toolkit_arguments, "-display");
    if (x_display.empty()) x_display = ProcessEnvironment("DISPLAY");
    const std::string wayland_display = ProcessEnvironment("WAYLAND_DISPLAY");
    if (wayland && WaylandAnswers(wayland_display)) return {};
    if (x11 && !x_display.empty() && XDisplayAnswers(x_display)) return {};

    const std::string hint = "; tone, sweep and beep need none (see --help)";
    if (x11 && !x_display.empty())
        return "the window cannot open: the display " + ShownArgument(x_display) + " does not answer" + hint;
    if (wayland && !wayland_display.empty()) {
        return "the window cannot open: the Wayland display " + ShownArgument(wayland_display) +
               " does not answer" + hint;
    }
    if (x11 && wayland)
        return "the window cannot open: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)" +
               hint;
    return std::string("the window cannot open: there is no display (") +
           (x11 ? "DISPLAY" : "WAYLAND_DISPLAY") + " is not set)" + hint;
}

}  // namespace humtone::platform
