#pragma once
// The main window's doors to the secondary windows.

namespace humtone::ui {

// Loads the About window and shows it modally; returns when it has closed.
void ShowAboutWindow();

// Loads the frequency slider window (which shows itself); does nothing while it is loaded.
void LoadSliderWindow();

}  // namespace humtone::ui
