#pragma once

#include <QFont>

namespace humtone::platform {

// The font of every window's texts, chosen so that each caption fits the control it was designed
// for (the design's dialog font was a narrow 8-point sans serif).
QFont DialogFont();

}  // namespace humtone::platform
