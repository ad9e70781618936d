#!/bin/bash
# Builds the Debian packages from debian/ with dpkg-buildpackage and prints the path of the window's
# .deb (humtone_*.deb); the command line's (humtone-cli_*.deb) lies beside it.
#   build_package.sh <source-dir> <build-dir>
# The sources (the files git knows, as they are in the work tree, or the whole tree outside git)
# are copied with their times into <build-dir>/package/humtone, and the package is built there
# without the pre-build clean, so that a later run recompiles only what changed: the first run
# compiles the program (a few minutes on 2 cores), the next ones take seconds.
# Fails when the build dependencies are missing (dpkg-checkbuilddeps names them).
set -euo pipefail

src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
dest=$build/package
tree=$dest/humtone
mkdir -p "$tree"

# A fresh copy of the sources, keeping dh's build folder (obj-*) and so the compiled objects.
find "$tree" -mindepth 1 -maxdepth 1 ! -name 'obj-*' -exec rm -rf {} +
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        tar --null -T - -cf -) | tar -C "$tree" -xf -
else
    tar -C "$src" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -C "$tree" -xf -
fi

rm -f "$dest"/*.deb "$dest"/*.ddeb "$dest"/*.buildinfo "$dest"/*.changes
log=$dest/build.log
if ! (cd "$tree" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b -nc) >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "dpkg-buildpackage failed (whole log: $log)" >&2
    exit 1
fi
debs=("$dest"/humtone_*.deb)
cli_debs=("$dest"/humtone-cli_*.deb)
[ -f "${debs[0]}" ] && [ -f "${cli_debs[0]}" ] || {
    echo "dpkg-buildpackage did not make both packages, humtone and humtone-cli" >&2
    exit 1
}
echo "${debs[0]}"
