#include "ui/windows/launchers.h"

// The secondary windows are not built yet: their doors open nothing.
namespace humtone::ui {

void ShowAboutWindow() {}
void LoadSliderWindow() {}

}  // namespace humtone::ui
