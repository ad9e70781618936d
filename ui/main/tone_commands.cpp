/*
 * Converts the engine's std::string message, read as UTF-8, to QString.
 */
#include "ui/main/tone_commands.h"

namespace humtone::ui {

QString DivisorMisfitMessage(double frequency_hz) {
    return QString::fromStdString(Module1::DivisorMisfitMessage(frequency_hz));
}

}  // namespace humtone::ui
