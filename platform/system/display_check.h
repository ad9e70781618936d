#pragma once
// Whether the window can open here: a display to open it on, asked before the toolkit starts, so
// that a missing or silent display ends the program with one line and status 2 instead of the
// toolkit's abort (platform/toolkit/toolkit_start_guard.h catches what is only seen then). The
// command line (tone, sweep, beep) never needs a display and never asks.

#include <string>
#include <vector>

namespace humtone::platform {

// Empty when the window can be tried; else, in a user's words, why there is no display. The
// toolkit's own options (-platform, -display) and QT_QPA_PLATFORM are honoured: a platform that
// needs no display server (offscreen, eglfs, vnc ...) is always tried. A display counts when its
// socket takes a connection (X11: DISPLAY, local displays only; Wayland: WAYLAND_DISPLAY).
std::string DisplayProblem(const std::vector<std::string>& toolkit_arguments);

}  // namespace humtone::platform
