#!/bin/bash
# The packages on a pristine Debian 12: installs them with apt into a throw-away copy of a freshly
# bootstrapped root (nothing of the build machine in it). First humtone-cli alone:
#   - apt adds at most 14 packages for it (they are counted and named);
#   - `humtone --version` prints the version, a tone plays on the silent device;
#   - a tone renders to WAV and to FLAC (the library that writes them is loaded only then);
#   - the README's ringtone plays and renders, and its MIDI file (an installed example) renders;
#   - `humtone` without a command says in one line that the package humtone has the window, and
#     exits with 2;
# then humtone, the window, and under Xvfb there
#   - the installed program's window opens (a screenshot of the screen is kept);
#   - caption_check builds every window with the fonts apt installed and fails when a caption
#     does not fit its control (screenshots of each window are kept).
# Usage: tests/pristine_install.sh [--without PACKAGE]... <source-dir> <build-dir>
#   <build-dir> holds tests/caption_check (cmake --build <build-dir> --target caption_check); the
#   package is built from debian/ into <build-dir>/package (tests/support/build_package.sh).
#   --without PACKAGE  removes PACKAGE after the install, dependencies or not: shows what the
#                      window looks like without it (`--without fonts-dejavu-extra` must fail).
# Screenshots and the log go to <build-dir>/pristine (or $HUMTONE_PRISTINE_OUT).
# Needs root, and the fresh-debian tools (fresh-run.sh, and mk-base.sh run once: debootstrap,
# about 5 minutes) from shared/tools/fresh-debian beside the repository or $HUMTONE_FRESH_DEBIAN;
# the root is cached in ~/.cache/fresh-debian. The install downloads the Qt runtime from the
# Debian mirror, a few minutes. Exit 77 when the tools or the cached root are missing.
set -euo pipefail

without=()
while [ "${1:-}" = --without ]; do
    without+=("$2")
    shift 2
done
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
out=${HUMTONE_PRISTINE_OUT:-$build/pristine}

tools=${HUMTONE_FRESH_DEBIAN:-$src/../shared/tools/fresh-debian}
cache=${FRESH_DEBIAN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/fresh-debian}
if [ ! -x "$tools/fresh-run.sh" ] && [ ! -f "$tools/fresh-run.sh" ]; then
    echo "SKIP: no fresh-debian tools in $tools (set HUMTONE_FRESH_DEBIAN)"
    exit 77
fi
if [ ! -d "$cache/base/usr" ] && [ ! -f "$cache/bookworm.tar" ]; then
    echo "SKIP: no pristine root cached in $cache: run $tools/mk-base.sh once (as root, about 5 minutes)"
    exit 77
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the pristine root needs root (chroot, mounts)"
    exit 77
fi
checker=$build/tests/caption_check
[ -x "$checker" ] || {
    echo "no $checker: cmake --build $build --target caption_check" >&2
    exit 2
}

deb=$(bash "$src/tests/support/build_package.sh" "$src" "$build")
echo "package: $deb"

# fresh-run.sh clones a git repository into the root: one holding the package, the checker and
# the script that runs there.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$deb" "$(dirname "$deb")"/humtone-cli_*.deb "$stage/"
cp "$checker" "$stage/caption_check"
printf '%s\n' "${without[@]}" >"$stage/without"
cat >"$stage/inside.sh" <<'EOF'
#!/bin/bash
# Runs as root in the pristine root, in the clone.
set -uo pipefail
export DEBIAN_FRONTEND=noninteractive
mkdir -p out
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
apt-get update -qq || exit 3
installed() { dpkg-query -W -f '${db:Status-Status} ${Package}\n' | awk '$1 == "installed" { print $2 }' | sort; }

# The command line alone, with what it depends on (apt resolves them). No recommended packages: the
# dependencies alone must be enough.
installed >out/before-cli.txt
if ! apt-get install -y -qq --no-install-recommends ./humtone-cli_*.deb >out/apt-cli.log 2>&1; then
    tail -n 30 out/apt-cli.log
    exit 3
fi
pulled=$(installed | comm -13 out/before-cli.txt - | grep -vx humtone-cli)
echo "humtone-cli pulled $(wc -w <<<"$pulled") packages: $(echo $pulled)"
[ "$(wc -w <<<"$pulled")" -le 14 ] || fail "humtone-cli pulled more than 14 packages"
version=$(humtone --version 2>&1)
[ "$version" = "humtone 1.0.0.0" ] || fail "humtone --version printed '$version'"
humtone tone 1000 100 --speaker=silent 2>out/tone.log || fail "a silent tone failed: $(cat out/tone.log)"
for container in wav flac; do
    humtone tone 440 100 --output="out/tone.$container" 2>"out/render-$container.log" ||
        fail "rendering to $container failed: $(cat "out/render-$container.log")"
done
[ "$(head -c 4 out/tone.wav)" = RIFF ] || fail "the rendered WAV does not begin with RIFF"
[ "$(head -c 4 out/tone.flac)" = fLaC ] || fail "the rendered FLAC does not begin with fLaC"
# The README's ringtone and MIDI file: the ringtone played (on the trace device: there is no sound
# here) and rendered, the installed example rendered with its --verbose lines.
elise="Elise:d=8,o=5,b=125:e6,d#6,e6,d#6,e6,b,d6,c6,4a."
humtone play "$elise" --speaker=trace:out/elise.trace 2>out/elise.log ||
    fail "the ringtone did not play: $(cat out/elise.log)"
[ "$(grep -c ' out 0x43 0xb6' out/elise.trace)" = 9 ] || fail "the ringtone did not play its 9 notes"
humtone play "$elise" --output=out/elise.wav 2>out/elise-render.log ||
    fail "the ringtone did not render: $(cat out/elise-render.log)"
[ "$(head -c 4 out/elise.wav)" = RIFF ] || fail "the rendered ringtone does not begin with RIFF"
example=/usr/share/doc/humtone-cli/examples/ode-to-joy.mid
humtone play --file="$example" --chords=arpeggio --verbose --output=out/ode-to-joy.flac 2>out/ode.log ||
    fail "the example MIDI file did not render: $(cat out/ode.log)"
grep -q "^$example: MIDI format 1, 3 tracks" out/ode.log || fail "--verbose did not describe the MIDI file"
[ "$(head -c 4 out/ode-to-joy.flac)" = fLaC ] || fail "the rendered MIDI file does not begin with fLaC"

status=0
humtone >out/no-window.log 2>&1 </dev/null || status=$?
echo "humtone without the window: $(cat out/no-window.log) (status $status)"
[ "$status" -eq 2 ] && [ "$(wc -l <out/no-window.log)" -eq 1 ] && grep -qF 'the package humtone' out/no-window.log ||
    fail "humtone without the window's package did not say where the window is"

# The window, and an X server to show it.
echo "humtone adds $(apt-get install -s --no-install-recommends ./humtone_*.deb 2>/dev/null | grep -c '^Inst ') packages to humtone-cli"
if ! apt-get install -y -qq --no-install-recommends ./humtone_*.deb xvfb >out/apt.log 2>&1; then
    tail -n 30 out/apt.log
    exit 3
fi
while read -r package; do
    [ -n "$package" ] || continue
    echo "removing $package, whatever depends on it"
    dpkg --remove --force-depends "$package" >/dev/null || exit 3
done <without
echo "fonts installed: $(dpkg-query -W -f '${db:Status-Status} ${Package}\n' 'fonts-*' 2>/dev/null |
    awk '$1 == "installed" { printf "%s ", $2 }')"

Xvfb :7 -screen 0 1024x768x24 -nolisten tcp >out/xvfb.log 2>&1 &
xvfb=$!
for _ in $(seq 100); do
    [ -S /tmp/.X11-unix/X7 ] && break
    sleep 0.1
done
[ -S /tmp/.X11-unix/X7 ] || { cat out/xvfb.log; exit 3; }
export DISPLAY=:7 QT_QPA_PLATFORM=xcb

# The installed program, as the desktop menu starts it.
humtone --speaker=silent >out/humtone.log 2>&1 &
program=$!
./caption_check --grab-screen out/humtone-window.png || fail "the window of the installed program did not show"
kill -TERM "$program"
status=0
wait "$program" || status=$?
[ "$status" -eq 143 ] || fail "the program ended with $status on SIGTERM: $(cat out/humtone.log)"

./caption_check --screenshots out || fail "captions do not fit their controls with the fonts installed here"
kill "$xvfb"
echo "$failures check(s) failed"
[ "$failures" -eq 0 ]
EOF
(cd "$stage" && git init -q && git add -A && git -c user.name=test -c user.email=test@localhost commit -qm stage)

mkdir -p "$out"
rm -f "$out"/*.png
status=0
bash "$tools/fresh-run.sh" -k -t 1500 "$stage" bash inside.sh 2>"$out/fresh-run.log" | tee "$out/inside.log" ||
    status=$?
# The run folder is kept so the screenshots can be copied out; then it goes.
run=$(sed -n 's/^\[fresh-run\] kept \(.*\) (changes are in upper\/)$/\1/p' "$out/fresh-run.log")
if [ -n "$run" ] && [ -d "$run/upper/root/project/out" ]; then
    cp "$run"/upper/root/project/out/* "$out/" 2>/dev/null || true
fi
[ -n "$run" ] && rm -rf --one-file-system "$run"
echo "screenshots and logs: $out"
if [ "$status" -ne 0 ]; then
    tail -n 5 "$out/fresh-run.log" >&2
    echo "FAIL: on the pristine root (status $status)" >&2
    exit 1
fi
echo "pristine install: all checks passed"
