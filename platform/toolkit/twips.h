#pragma once
// Window and control geometry is designed in twips (1/1440 inch); at 96 DPI that is 15 per pixel.

namespace humtone::platform {

inline constexpr int kTwipsPerPixel = 15;

// Rounds to the nearest pixel, as the design tools did when they laid out a window.
constexpr int TwipsToPixels(int twips) {
    return twips >= 0 ? (twips + kTwipsPerPixel / 2) / kTwipsPerPixel
                      : -((-twips + kTwipsPerPixel / 2) / kTwipsPerPixel);
}

}  // namespace humtone::platform
