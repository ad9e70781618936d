#pragma once
// The window's start when the display is there but its platform plugin still fails: one line and
// status 2, as platform/system/display_check.h gives when no display answers at all.

namespace humtone::platform {

// For the life of the toolkit's start: should the platform plugin still fail (a display that
// takes the connection but refuses this user, say), the toolkit's abort becomes one line with the
// toolkit's reason, and exit status 2; its platform plugin's warnings on the way are left unsaid.
// Nothing has sounded by then.
class ToolkitStartGuard {
  public:
    ToolkitStartGuard();
    ~ToolkitStartGuard();
    ToolkitStartGuard(const ToolkitStartGuard&) = delete;
    ToolkitStartGuard& operator=(const ToolkitStartGuard&) = delete;
};

}  // namespace humtone::platform
