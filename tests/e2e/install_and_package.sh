#!/bin/bash
# Desktop integration and the Debian package:
#   - the desktop entry, the AppStream metainfo and the man page pass their checkers;
#   - `cmake --install` puts exactly the expected files under the prefix;
#   - CPack builds a .deb whose Depends come from the shared libraries the program uses;
#   - the program unpacked from the .deb starts (--version, a traced tone, the window by the
#     desktop entry's Exec line) with nothing but system libraries.
# Run as: bash install_and_package.sh <humtone-binary> <source-dir> <build-dir>
# Exit 77 (skipped) when a checker is not installed (scripts/deps.sh test installs them all).
set -euo pipefail

build=$(cd "$3" && pwd)
src=$(cd "$2" && pwd)

for tool in desktop-file-validate appstreamcli man cpack dpkg-deb dpkg-shlibdeps file; do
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

# ---- cmake --install ----
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
# GNUInstallDirs puts the configuration of a /usr prefix in /etc, of any other prefix in PREFIX/etc.
if [ "$prefix" = /usr ]; then sysconf=/etc; else sysconf=$prefix/etc; fi
expected_files() { # <prefix> <sysconfdir>
    printf '%s\n' \
        "$1/bin/humtone" \
        "$1/share/applications/humtone.desktop" \
        "$1/share/metainfo/io.github.humtone.Humtone.metainfo.xml" \
        "$1/share/icons/hicolor/32x32/apps/humtone.png" \
        "$1/share/icons/hicolor/128x128/apps/humtone.png" \
        "$1/share/man/man1/humtone.1" \
        "$2/xdg/humtone/registry.reg" | sort
}
DESTDIR=$scratch/destdir cmake --install "$build" >/dev/null
installed=$(cd "$scratch/destdir" && find . -type f -o -type l | sed 's/^\.//' | sort)
if [ "$installed" != "$(expected_files "$prefix" "$sysconf")" ]; then
    fail "cmake --install put these files:"$'\n'"$installed"$'\n'"expected:"$'\n'"$(expected_files "$prefix" "$sysconf")"
fi
for size in 32 128; do
    icon=$scratch/destdir$prefix/share/icons/hicolor/${size}x${size}/apps/humtone.png
    [ -f "$icon" ] && ! file "$icon" | grep -q "PNG image data, $size x $size" &&
        fail "the ${size}x${size} icon is $(file -b "$icon")"
done
cmp -s "$scratch/destdir$prefix/bin/humtone" "$1" || fail "the installed program is not the one built"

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
# The program built for that prefix looks there (test_registry checks that the reader does).
grep -qaF "/usr/local/etc" "$deftree/humtone" ||
    fail "the program built for the default prefix does not look in /usr/local/etc/xdg"

# ---- The Debian package ----
# The package must put the registry file in /etc/xdg, so the tree it packs needs the /usr prefix.
# A build tree configured that way is packed as it is; any other gets a small tree of its own next
# to it, without tests or benchmarks, kept for the next run.
if [ "$prefix" = /usr ]; then
    pkgbuild=$build
else
    pkgbuild=$build/package-tree
    echo "configuring $pkgbuild with the /usr prefix for the package"
    cmake -S "$src" -B "$pkgbuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
        -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$pkgbuild" -j2 --target humtone >/dev/null
fi
if ! out=$(cpack --config "$pkgbuild/CPackConfig.cmake" -G DEB -B "$scratch/cpack" 2>&1); then
    echo "$out" >&2
    fail "cpack failed"
fi
debs=("$scratch"/cpack/*.deb)
if [ ! -f "${debs[0]}" ]; then
    fail "cpack made no .deb"
    exit 1
fi
deb=${debs[0]}
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
[ "$(dpkg-deb -f "$deb" Package)" = humtone ] || fail "package name $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = 1.0.0.0 ] || fail "package version $(dpkg-deb -f "$deb" Version)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
    fail "package architecture $(dpkg-deb -f "$deb" Architecture)"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
depends_names=" $(sed -E 's/ *\([^)]*\)//g; s/ *\|[^,]*//g; s/,/ /g' <<<"$depends") "
# Every library the program links comes from a package that Depends names (dpkg-shlibdeps at work,
# not a hand-written list): the Qt libraries, PipeWire's and ALSA's for the emulated speaker, libc.
for lib in $(readelf -d "$pkgbuild/humtone" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(ldd "$pkgbuild/humtone" | awk -v lib="$lib" '$1 == lib { print $3 }')
    # With merged /usr, dpkg knows a library under one of its names only.
    real=$(readlink -f "$path")
    owner=
    for name in "$path" "$real" "${real#/usr}" "/usr$path"; do
        owner=$(dpkg -S "$name" 2>/dev/null | head -n1 | cut -d: -f1) && [ -n "$owner" ] && break
    done
    [ -n "$owner" ] && [[ "$depends_names" == *" $owner "* ]] || fail "Depends lacks the package of $lib ($owner)"
done
for pkg in libqt6core6 libqt6gui6 libqt6widgets6 libc6 libpipewire-0.3-0 libasound2; do
    [[ "$depends_names" == *" $pkg "* ]] || fail "Depends lacks $pkg"
done
conffiles=$(dpkg-deb --info "$deb" conffiles 2>/dev/null || true)
[ "$conffiles" = /etc/xdg/humtone/registry.reg ] || fail "the package's conffiles are '$conffiles'"
packed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's/^\.//' | sort)
if [ "$packed" != "$(expected_files /usr /etc)" ]; then
    fail "the package holds these files:"$'\n'"$packed"
fi

# ---- The unpacked program ----
root=$scratch/root
dpkg -x "$deb" "$root"
missing=$(ldd "$root/usr/bin/humtone" | grep 'not found' || true)
[ -z "$missing" ] || fail "the packaged program needs libraries that are not installed: $missing"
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
