/*
 * Builds a sans serif font by family, fallback style and DPI-independent pixel size.
 */
#include "platform/toolkit/dialog_font.h"

namespace humtone::platform {

QFont DialogFont() {
    QFont font(QStringLiteral("DejaVu Sans Condensed"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(10);
    return font;
}

}  // namespace humtone::platform
