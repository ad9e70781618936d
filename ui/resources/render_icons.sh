#!/bin/bash
# Renders the program's icon, icons/humtone.svg, to the PNG sizes of the hicolor theme
# (icons/humtone-SIZE.png), with a transparent background. Needs rsvg-convert (librsvg2-bin).
# Run it after changing the SVG and commit the PNGs it writes.
set -euo pipefail
cd "$(dirname "$0")/icons"
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert --width="$size" --height="$size" --format=png --output="humtone-$size.png" humtone.svg
done
