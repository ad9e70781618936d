#!/bin/bash
# Desktop integration and the Debian package:
#   - the desktop entry, the AppStream metainfo and the man page pass their checkers; the icons are transparent PNGs of every hicolor size and a vector SVG;
#   - `cmake --install` puts exactly the expected files under the prefix;
#   - dpkg-buildpackage builds a .deb from debian/ whose Depends come from the shared libraries the
#     program uses, plus the dialogs' font; lintian finds no error and no warning in it;
#   - the program unpacked from the .deb starts (--version, a traced tone, the window by the
#     desktop entry's Exec line) with nothing but system libraries.
# Run as: bash install_and_package.sh <humtone-binary> <source-dir> <build-dir>
# Exit 77 (skipped) when a checker is not installed (scripts/deps.sh test installs them all).
# The package is built in <build-dir>/package and kept there, so that later runs recompile only
# what changed (tests/support/build_package.sh); the first run compiles the program once more.
set -euo pipefail

build=$(cd "$3" && pwd)
src=$(cd "$2" && pwd)

for tool in desktop-file-validate appstreamcli man dpkg-buildpackage dh lintian dpkg-deb dpkg-shlibdeps file convert; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (scripts/deps.sh test)"
        exit 77
    fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
export QT_QPA_PLATFORM=offscreen
unset HUMTONE_SPEAKER

desktop=$src/app/data/humtone.desktop
metainfo=$src/app/data/io.github.humtone.Humtone.metainfo.xml
manpage=$src/app/data/humtone.1

# ---- Desktop entry ----
if ! out=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$out" ]; then
    fail "desktop-file-validate: $out"
fi
for line in 'Type=Application' 'Name=Humtone' 'Exec=humtone' 'Icon=humtone' 'Categories=AudioVideo;Audio;'; do
    grep -qxF "$line" "$desktop" || fail "the desktop entry has no line $line"
done
grep -q '^Comment=.' "$desktop" || fail "the desktop entry has no comment"

# ---- AppStream metainfo ----
if ! out=$(appstreamcli validate --no-net "$metainfo" 2>&1); then
    fail "appstreamcli validate: $out"
fi
grep -qF '<launchable type="desktop-id">humtone.desktop</launchable>' "$metainfo" ||
    fail "the metainfo does not launch humtone.desktop"

# ---- Man page ----
# groff's warnings (bad requests, unknown escapes, lines it cannot break) come on standard error.
if ! warnings=$(man --warnings -l "$manpage" 2>&1 >/dev/null) || [ -n "$warnings" ]; then
    fail "man --warnings reports: $warnings"
fi
rendered=$(MANWIDTH=80 man -P cat -l "$manpage" 2>/dev/null)
for topic in NAME SYNOPSIS DESCRIPTION '--speaker' HUMTONE_SPEAKER HUMTONE_REGISTRY calibrate.ini udev 'EXIT STATUS' \
    trace pcspkr emulated 'humtone beep' '--output' '--rate' '--format' '--verbose' 'modprobe.d' 'CAP_SYS_RAWIO'; do
    grep -qF -- "$topic" <<<"$rendered" || fail "the man page does not cover $topic"
done

# ---- Shell completion ----
# Both shells' completion is tried line by line in tests/e2e/shell_completion.sh.

# ---- Icons ----
icon_sizes=(16 22 24 32 48 64 128 256)
for size in "${icon_sizes[@]}"; do
    icon=$src/ui/resources/icons/humtone-$size.png
    [ -f "$icon" ] || {
        fail "no ${size}x${size} icon"
        continue
    }
    file "$icon" | grep -q "PNG image data, $size x $size, 8-bit/color RGBA" ||
        fail "the ${size}x${size} icon is $(file -b "$icon")"
    # A transparent background: the corners show the desktop behind the icon.
    corner=$(convert "$icon" -format '%[fx:p{0,0}.a]' info: 2>&1)
    [ "$corner" = 0 ] || fail "the ${size}x${size} icon's corner is not transparent (alpha $corner)"
done
svg=$src/ui/resources/icons/humtone.svg
grep -q '<svg' "$svg" && ! grep -qE '<image|data:image' "$svg" || fail "the scalable icon is not drawn as vectors"

# ---- cmake --install ----
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
# GNUInstallDirs puts the configuration of a /usr prefix in /etc, of any other prefix in PREFIX/etc.
if [ "$prefix" = /usr ]; then sysconf=/etc; else sysconf=$prefix/etc; fi
expected_files() { # <prefix> <sysconfdir>
    printf '%s\n' \
        "$1/bin/humtone" \
        "$1/libexec/humtone/humtone-window" \
        "$1/share/applications/humtone.desktop" \
        "$1/share/metainfo/io.github.humtone.Humtone.metainfo.xml" \
        "$1/share/icons/hicolor/"{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/humtone.png \
        "$1/share/icons/hicolor/scalable/apps/humtone.svg" \
        "$1/share/bash-completion/completions/humtone" \
        "$1/share/zsh/vendor-completions/_humtone" \
        "$1/share/man/man1/humtone.1" \
        "$1/share/doc/humtone/examples/ode-to-joy.mid" \
        "$1/share/doc/humtone/examples/ode-to-joy.abc" \
        "$2/xdg/humtone/registry.reg" | sort
}
DESTDIR=$scratch/destdir cmake --install "$build" >/dev/null
installed=$(cd "$scratch/destdir" && find . -type f -o -type l | sed 's/^\.//' | sort)
if [ "$installed" != "$(expected_files "$prefix" "$sysconf")" ]; then
    fail "cmake --install put these files:"$'\n'"$installed"$'\n'"expected:"$'\n'"$(expected_files "$prefix" "$sysconf")"
fi
for size in "${icon_sizes[@]}"; do
    icon=$scratch/destdir$prefix/share/icons/hicolor/${size}x${size}/apps/humtone.png
    [ -f "$icon" ] && ! file "$icon" | grep -q "PNG image data, $size x $size" &&
        fail "the ${size}x${size} icon is $(file -b "$icon")"
done
cmp -s "$scratch/destdir$prefix/bin/humtone" "$1" || fail "the installed program is not the one built"
cmp -s "$scratch/destdir$prefix/libexec/humtone/humtone-window" "$(dirname "$1")/humtone-window" ||
    fail "the installed window program is not the one built"

# ---- cmake --install with the default prefix (/usr/local) ----
# Its configuration goes to /usr/local/etc, where no XDG rule looks: the reader must know the folder.
# A tree configured with no prefix at all is kept next to the build tree for the next run.
deftree=$build/default-prefix-tree
echo "configuring $deftree with the default prefix"
cmake -S "$src" -B "$deftree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DHUMTONE_BENCH=OFF -UCMAKE_INSTALL_PREFIX >/dev/null
cmake --build "$deftree" -j2 --target humtone >/dev/null
defprefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$deftree/CMakeCache.txt")
[ "$defprefix" = /usr/local ] || fail "the default prefix is $defprefix"
DESTDIR=$scratch/defdest cmake --install "$deftree" >/dev/null
definstalled=$(cd "$scratch/defdest" && find . -type f -o -type l | sed 's/^\.//' | sort)
[ "$definstalled" = "$(expected_files /usr/local /usr/local/etc)" ] ||
    fail "cmake --install with the default prefix put these files:"$'\n'"$definstalled"
# The window built for that prefix looks there (test_registry checks that the reader does), and the
# command-line program looks for the window there.
grep -qaF "/usr/local/etc" "$deftree/humtone-window" ||
    fail "the window built for the default prefix does not look in /usr/local/etc/xdg"
grep -qaF "/usr/local/libexec/humtone/humtone-window" "$deftree/humtone" ||
    fail "the program built for the default prefix does not look for its window in /usr/local/libexec"

# ---- The Debian package ----
# Built from debian/ by dpkg-buildpackage, as a packager builds it (its own build tree, Debian's
# flags); a failure names the missing build dependencies.
if ! deb=$(bash "$src/tests/support/build_package.sh" "$src" "$build"); then
    fail "the package did not build"
    exit 1
fi
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
[ "$(dpkg-deb -f "$deb" Package)" = humtone ] || fail "package name $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = 1.0.0.0 ] || fail "package version $(dpkg-deb -f "$deb" Version)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
    fail "package architecture $(dpkg-deb -f "$deb" Architecture)"
pkgtree=$(dirname "$deb")/humtone/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
depends_names=" $(sed -E 's/ *\([^)]*\)//g; s/ *\|[^,]*//g; s/,/ /g' <<<"$depends") "
# Every library the program links comes from a package that Depends names (dpkg-shlibdeps at work,
# not a hand-written list): the Qt libraries, PipeWire's and ALSA's for the emulated speaker, libc.
for lib in $(readelf -d "$pkgtree/humtone" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(ldd "$pkgtree/humtone" | awk -v lib="$lib" '$1 == lib { print $3 }')
    # With merged /usr, dpkg knows a library under one of its names only.
    real=$(readlink -f "$path")
    owner=
    for name in "$path" "$real" "${real#/usr}" "/usr$path"; do
        owner=$(dpkg -S "$name" 2>/dev/null | head -n1 | cut -d: -f1) && [ -n "$owner" ] && break
    done
    [ -n "$owner" ] && [[ "$depends_names" == *" $owner "* ]] || fail "Depends lacks the package of $lib ($owner)"
done
# The dialogs ask for DejaVu Sans Condensed: without it every caption is drawn wider than its
# control was designed for, and clipped.
for pkg in libqt6core6 libqt6gui6 libqt6widgets6 libc6 libpipewire-0.3-0 libasound2 fonts-dejavu-extra; do
    [[ "$depends_names" == *" $pkg "* ]] || fail "Depends lacks $pkg"
done
# Pure Wayland sessions need Qt's Wayland plugin; System Info starts hardinfo (platform/data/registry.reg).
recommends=" $(dpkg-deb -f "$deb" Recommends | sed -E 's/ *\([^)]*\)//g; s/,/ /g') "
for pkg in qt6-wayland hardinfo; do
    [[ "$recommends" == *" $pkg "* ]] || fail "Recommends lacks $pkg"
done
grep -qF '"PATH"="hardinfo"' "$src/platform/data/registry.reg" ||
    fail "the registry file no longer names hardinfo: change Recommends to match"
conffiles=$(dpkg-deb --info "$deb" conffiles 2>/dev/null || true)
[ "$conffiles" = /etc/xdg/humtone/registry.reg ] || fail "the package's conffiles are '$conffiles'"
packed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's/^\.//' | sort)
# As installed, with the man page compressed and Debian's copyright and changelog.
expected_packed=$({
    expected_files /usr /etc | sed 's|/man1/humtone.1$|/man1/humtone.1.gz|'
    printf '%s\n' /usr/share/doc/humtone/copyright /usr/share/doc/humtone/changelog.gz \
        /usr/share/lintian/overrides/humtone
} | sort)
if [ "$packed" != "$expected_packed" ]; then
    fail "the package holds these files:"$'\n'"$packed"$'\n'"expected:"$'\n'"$expected_packed"
fi
dbgsym=("$(dirname "$deb")"/humtone-dbgsym_*.deb)
[ -f "${dbgsym[0]}" ] || fail "no -dbgsym package beside the package"
# lintian: no error and no warning; the remaining informational tags are printed.
lintian_out=$(lintian --display-info "$deb" 2>&1) || true
echo "lintian:"$'\n'"${lintian_out:-(nothing)}"
grep -E '^[EW]: ' <<<"$lintian_out" && fail "lintian reports errors or warnings"

# ---- The unpacked program ----
root=$scratch/root
dpkg -x "$deb" "$root"
# Stripped (the symbols are in the -dbgsym package) and hardened: full RELRO, stack protector.
# (Each tool's whole output is read first: grep -q leaving early would fail the pipe.)
for program in usr/bin/humtone usr/libexec/humtone/humtone-window; do
    file "$root/$program" | grep -q ', stripped' || fail "the packaged $program is not stripped"
    dynamic=$(readelf -dW "$root/$program")
    grep -qE '\(FLAGS_1\).*NOW|\(BIND_NOW\)' <<<"$dynamic" || fail "the packaged $program is not linked with -z now"
    headers=$(readelf -lW "$root/$program")
    grep -q GNU_RELRO <<<"$headers" || fail "the packaged $program has no RELRO"
    symbols=$(readelf -W --dyn-syms "$root/$program")
    grep -q __stack_chk_fail <<<"$symbols" || fail "the packaged $program has no stack protector"
    missing=$(ldd "$root/$program" | grep 'not found' || true)
    [ -z "$missing" ] || fail "the packaged $program needs libraries that are not installed: $missing"
done
# The commands never load the widget toolkit: it is the window program's alone.
needed=$(readelf -dW "$root/usr/bin/humtone")
grep -qE 'libQt6(Widgets|Gui)' <<<"$needed" && fail "the command-line program loads the widget toolkit"
mkdir "$scratch/run" # no calibrate.ini here: the default clock, 1193280 Hz
cd "$scratch/run"

version=$("$root/usr/bin/humtone" --version)
[ "$version" = "humtone 1.0.0.0" ] || fail "--version printed '$version'"

trace=$scratch/trace.txt
if ! "$root/usr/bin/humtone" tone 1000 50 --speaker=trace:"$trace" 2>"$scratch/tone.err"; then
    fail "tone 1000 50 failed: $(cat "$scratch/tone.err")"
fi
# 1193280 / 1000 = 1193.28 -> count 1193 = 0x04a9: control word, low byte, high byte, gate on; then,
# 50 ms later, gate off.
check_tone_trace() { # <trace file>
    local at out port value n=0 on_at=
    local -a outs=()
    while read -r at out port value; do
        [ "$out" = out ] || continue
        n=$((n + 1))
        if [ $n -le 3 ]; then
            outs+=("$port $value")
        elif [ $n -eq 4 ]; then
            [ "$port" = 0x61 ] && [ $((value & 3)) -eq 3 ] || return 1
            [ "${outs[*]}" = "0x43 0xb6 0x42 0xa9 0x42 0x04" ] || return 1
            on_at=$at
        elif [ "$port" = 0x61 ] && [ $((value & 3)) -eq 0 ]; then
            # the tone lasts its 50 ms (a coarse timer may fire a few percent early)
            [ $((at - on_at)) -ge 45000 ]
            return
        fi
    done <"$1"
    return 1
}
check_tone_trace "$trace" || fail "the trace of tone 1000 50 is wrong:"$'\n'"$(cat "$trace")"

# The desktop menu starts the entry's Exec line: it must find the installed program and open the
# window, which then ends on SIGTERM with status 143 (a failed start ends sooner and otherwise).
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
status=0
PATH=$root/usr/bin:$PATH timeout --preserve-status 3 $exec_line --speaker=silent 2>"$scratch/window.err" || status=$?
[ "$status" -eq 143 ] || fail "the desktop entry's '$exec_line' ended with $status: $(cat "$scratch/window.err")"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "install and package: all checks passed"
