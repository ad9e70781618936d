#!/bin/bash
# Desktop integration and the Debian package:
#   - the desktop entry, the AppStream metainfo and the man page pass their checkers; the icons are
#     transparent PNGs of every hicolor size and a vector SVG;
#   - `cmake --install` puts exactly the expected files under the prefix;
#   - dpkg-buildpackage builds two packages from debian/: humtone-cli (the command, its manual page,
#     completions and udev rule) whose Depends hold nothing of Qt, X11, Wayland or fonts, and
#     humtone (the window) on top of it; their Depends come from the shared libraries the programs
#     use, plus the dialogs' font; each holds exactly its files; lintian finds no error and no
#     warning in either;
#   - the command unpacked from humtone-cli loads no Qt, ICU or glib, nor the sound libraries (ldd
#     lists the C and C++ runtime and libcap only): libpipewire and libasound are in the sound output
#     module, which the package ships in its private library folder and the unpacked command finds;
#     without the window's package the command says in one line where the window is, with status 2;
#   - the programs unpacked from both start (--version, a traced tone, the window by the desktop
#     entry's Exec line) with nothing but system libraries.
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
expected_files() { # <prefix> <sysconfdir> <libdir>
    printf '%s\n' \
        "$1/bin/humtone" \
        "$3/humtone/sound-outputs.so" \
        "$1/libexec/humtone/humtone-window" \
        "$1/share/applications/humtone.desktop" \
        "$1/share/metainfo/io.github.humtone.Humtone.metainfo.xml" \
        "$1/share/icons/hicolor/"{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/humtone.png \
        "$1/share/icons/hicolor/scalable/apps/humtone.svg" \
        "$1/share/bash-completion/completions/humtone" \
        "$1/share/zsh/vendor-completions/_humtone" \
        "$1/share/man/man1/humtone.1" \
        "$1/lib/udev/rules.d/70-humtone-pcspkr.rules" \
        "$1/share/doc/humtone-cli/examples/ode-to-joy.mid" \
        "$1/share/doc/humtone-cli/examples/ode-to-joy.abc" \
        "$2/xdg/humtone/registry.reg" | sort
}
DESTDIR=$scratch/destdir cmake --install "$build" >/dev/null
installed=$(cd "$scratch/destdir" && find . -type f -o -type l | sed 's/^\.//' | sort)
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
[[ "$libdir" == /* ]] || libdir=$prefix/$libdir
if [ "$installed" != "$(expected_files "$prefix" "$sysconf" "$libdir")" ]; then
    fail "cmake --install put these files:"$'\n'"$installed"$'\n'"expected:"$'\n'"$(expected_files "$prefix" "$sysconf" "$libdir")"
fi
for size in "${icon_sizes[@]}"; do
    icon=$scratch/destdir$prefix/share/icons/hicolor/${size}x${size}/apps/humtone.png
    [ -f "$icon" ] && ! file "$icon" | grep -q "PNG image data, $size x $size" &&
        fail "the ${size}x${size} icon is $(file -b "$icon")"
done
cmp -s "$scratch/destdir$prefix/bin/humtone" "$1" || fail "the installed program is not the one built"
cmp -s "$scratch/destdir$prefix/libexec/humtone/humtone-window" "$(dirname "$1")/humtone-window" ||
    fail "the installed window program is not the one built"
cmp -s "$scratch/destdir$libdir/humtone/sound-outputs.so" "$(dirname "$1")/sound-outputs.so" ||
    fail "the installed sound output module is not the one built"

# ---- cmake --install with the default prefix (/usr/local) ----
# Its configuration goes to /usr/local/etc, where no XDG rule looks: the reader must know the folder.
# A tree configured with no prefix at all is kept next to the build tree for the next run.
deftree=$build/default-prefix-tree
echo "configuring $deftree with the default prefix"
cmake -S "$src" -B "$deftree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DHUMTONE_BENCH=OFF -UCMAKE_INSTALL_PREFIX >/dev/null
cmake --build "$deftree" -j2 --target humtone humtone_sound_output >/dev/null
defprefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$deftree/CMakeCache.txt")
[ "$defprefix" = /usr/local ] || fail "the default prefix is $defprefix"
DESTDIR=$scratch/defdest cmake --install "$deftree" >/dev/null
definstalled=$(cd "$scratch/defdest" && find . -type f -o -type l | sed 's/^\.//' | sort)
deflibdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$deftree/CMakeCache.txt")
[ "$definstalled" = "$(expected_files /usr/local /usr/local/etc "/usr/local/$deflibdir")" ] ||
    fail "cmake --install with the default prefix put these files:"$'\n'"$definstalled"
# The window built for that prefix looks there (test_registry checks that the reader does), and the
# command-line program looks for the window there.
grep -qaF "/usr/local/etc" "$deftree/humtone-window" ||
    fail "the window built for the default prefix does not look in /usr/local/etc/xdg"
grep -qaF "/usr/local/libexec/humtone/humtone-window" "$deftree/humtone" ||
    fail "the program built for the default prefix does not look for its window in /usr/local/libexec"
grep -qaF "/usr/local/$deflibdir/humtone/sound-outputs.so" "$deftree/humtone" ||
    fail "the program built for the default prefix does not look for its sound output module in /usr/local/$deflibdir"

# ---- The Debian packages ----
# Built from debian/ by dpkg-buildpackage, as a packager builds them (their own build tree, Debian's
# flags); a failure names the missing build dependencies.
if ! deb=$(bash "$src/tests/support/build_package.sh" "$src" "$build"); then
    fail "the package did not build"
    exit 1
fi
cli_debs=("$(dirname "$deb")"/humtone-cli_*.deb)
cli_deb=${cli_debs[0]}
echo "packages: $(basename "$cli_deb") $(stat -c %s "$cli_deb") bytes, $(basename "$deb") $(stat -c %s "$deb") bytes"
pkgtree=$(dirname "$deb")/humtone/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)
names() { # <a dependency field>: its package names, space-delimited, versions and alternatives dropped
    echo " $(sed -E 's/ *\([^)]*\)//g; s/ *\|[^,]*//g; s/,/ /g' <<<"$1") "
}
# Every library a program links comes from a package that its package's Depends names (dpkg-shlibdeps
# at work, not a hand-written list).
check_needed() { # <program in the build tree> <Depends names>
    local lib path real owner name
    for lib in $(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        path=$(ldd "$1" | awk -v lib="$lib" '$1 == lib { print $3 }')
        # With merged /usr, dpkg knows a library under one of its names only.
        real=$(readlink -f "$path")
        owner=
        for name in "$path" "$real" "${real#/usr}" "/usr$path"; do
            owner=$(dpkg -S "$name" 2>/dev/null | head -n1 | cut -d: -f1) && [ -n "$owner" ] && break
        done
        [ -n "$owner" ] && [[ "$2" == *" $owner "* ]] || fail "Depends of $(basename "$1")'s package lacks the package of $lib ($owner)"
    done
}
# Each package holds exactly these files, as installed: the man page compressed, Debian's copyright
# and changelog, and the lintian overrides.
check_files() { # <deb> <package> <expected files, one a line>
    local packed expected
    packed=$(dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's/^\.//' | sort)
    expected=$({
        echo "$3"
        printf '%s\n' "/usr/share/doc/$2/copyright" "/usr/share/doc/$2/changelog.gz" "/usr/share/lintian/overrides/$2"
    } | sort)
    [ "$packed" = "$expected" ] ||
        fail "the package $2 holds these files:"$'\n'"$packed"$'\n'"expected:"$'\n'"$expected"
}
for package_deb in "$cli_deb" "$deb"; do
    package=$(dpkg-deb -f "$package_deb" Package)
    [ "$(dpkg-deb -f "$package_deb" Version)" = 1.0.0.0 ] || fail "$package: version $(dpkg-deb -f "$package_deb" Version)"
    [ "$(dpkg-deb -f "$package_deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
        fail "$package: architecture $(dpkg-deb -f "$package_deb" Architecture)"
    dbgsym=("$(dirname "$deb")/${package}-dbgsym_"*.deb)
    [ -f "${dbgsym[0]}" ] || fail "no -dbgsym package beside $package"
done
[ "$(dpkg-deb -f "$cli_deb" Package)" = humtone-cli ] || fail "the command's package is $(dpkg-deb -f "$cli_deb" Package)"
[ "$(dpkg-deb -f "$deb" Package)" = humtone ] || fail "the window's package is $(dpkg-deb -f "$deb" Package)"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
all_files=$(expected_files /usr /etc "/usr/lib/$multiarch" | sed 's|/man1/humtone.1$|/man1/humtone.1.gz|')
cli_files=$(grep -E "^/usr/(bin/|share/man/|share/bash-completion/|share/zsh/|lib/udev/|share/doc/humtone-cli/|lib/$multiarch/humtone/)" <<<"$all_files")

# humtone-cli: the command needs the C and C++ runtime and libcap, its sound output module the sound
# libraries, libsndfile is loaded when a file is written; nothing of a window.
cli_depends=$(dpkg-deb -f "$cli_deb" Depends)
echo "humtone-cli Depends: $cli_depends"
cli_names=$(names "$cli_depends")
check_needed "$pkgtree/humtone" "$cli_names"
check_needed "$pkgtree/sound-outputs.so" "$cli_names"
for pkg in libc6 libstdc++6 libpipewire-0.3-0 libasound2 libcap2 libsndfile1; do
    [[ "$cli_names" == *" $pkg "* ]] || fail "humtone-cli's Depends lacks $pkg"
done
for pkg in $cli_names; do
    [[ "$pkg" =~ ^(libqt|qt6-|libx11|libxcb|libxkb|libwayland|libgl|libegl|libopengl|libdrm|libfontconfig|libfreetype|fonts-|libglib|libicu|libdouble-conversion|libpcre2) ]] &&
        fail "humtone-cli depends on $pkg: the command needs no window toolkit, display or font"
done
[ -z "$(dpkg-deb -f "$cli_deb" Recommends)" ] || fail "humtone-cli recommends $(dpkg-deb -f "$cli_deb" Recommends)"
check_files "$cli_deb" humtone-cli "$cli_files"
[ -z "$(dpkg-deb --info "$cli_deb" conffiles 2>/dev/null || true)" ] || fail "humtone-cli has conffiles"

# humtone: the window, on top of the command line of the same build, with the dialogs' font: without
# DejaVu Sans Condensed every caption is drawn wider than its control was designed for, and clipped.
depends=$(dpkg-deb -f "$deb" Depends)
echo "humtone Depends: $depends"
depends_names=$(names "$depends")
check_needed "$pkgtree/humtone-window" "$depends_names"
grep -qE '(^|, )humtone-cli \(= 1\.0\.0\.0\)(,|$)' <<<"$depends" || fail "humtone does not depend on humtone-cli (= 1.0.0.0)"
for pkg in libqt6core6 libqt6gui6 libqt6widgets6 libc6 fonts-dejavu-extra; do
    [[ "$depends_names" == *" $pkg "* ]] || fail "humtone's Depends lacks $pkg"
done
# Pure Wayland sessions need Qt's Wayland plugin; System Info starts hardinfo (platform/data/registry.reg).
recommends=$(names "$(dpkg-deb -f "$deb" Recommends)")
for pkg in qt6-wayland hardinfo; do
    [[ "$recommends" == *" $pkg "* ]] || fail "humtone's Recommends lacks $pkg"
done
grep -qF '"PATH"="hardinfo"' "$src/platform/data/registry.reg" ||
    fail "the registry file no longer names hardinfo: change Recommends to match"
conffiles=$(dpkg-deb --info "$deb" conffiles 2>/dev/null || true)
[ "$conffiles" = /etc/xdg/humtone/registry.reg ] || fail "humtone's conffiles are '$conffiles'"
check_files "$deb" humtone "$(grep -vxF -f <(echo "$cli_files") <<<"$all_files")"

# lintian: no error and no warning in either; the remaining informational tags are printed.
lintian_out=$(lintian --display-info "$cli_deb" "$deb" 2>&1) || true
echo "lintian:"$'\n'"${lintian_out:-(nothing)}"
grep -E '^[EW]: ' <<<"$lintian_out" && fail "lintian reports errors or warnings"

# ---- The unpacked program ----
root=$scratch/root
dpkg -x "$cli_deb" "$root"
dpkg -x "$deb" "$root"
# Stripped (the symbols are in the -dbgsym package) and hardened: full RELRO, stack protector.
# (Each tool's whole output is read first: grep -q leaving early would fail the pipe.)
for program in usr/bin/humtone usr/libexec/humtone/humtone-window "usr/lib/$multiarch/humtone/sound-outputs.so"; do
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
# The command loads no Qt, nor what Qt brings (ICU and its data, glib, pcre2, double-conversion):
# everything ldd lists, what the libraries load included, is the C and C++ runtime and libcap. Nor
# the sound libraries, which only the sound output module links: it, libsndfile and libpulse are
# loaded when first needed.
listing=$(ldd "$root/usr/bin/humtone")
echo "ldd humtone:"$'\n'"$listing"
grep -Ei 'libQt|libicu|libglib|libgobject|libgthread|libpcre|libdouble-conversion' <<<"$listing" &&
    fail "the command loads Qt or what Qt needs"
while read -r lib _; do
    lib=${lib##*/} # the loader is listed by its path
    [[ "$lib" =~ ^(linux-vdso\.so|ld-linux|libc\.so|libm\.so|libstdc\+\+\.so|libgcc_s\.so|libcap\.so) ]] ||
        fail "the command loads $lib"
done <<<"$listing"

# Where only humtone-cli is installed, the command without a command says, in one line, which package
# holds the window, and ends as a usage error does. (Skipped where this machine has the window
# installed: the command finds it there.)
cli_root=$scratch/cli-root
dpkg -x "$cli_deb" "$cli_root"
if [ ! -e /usr/libexec/humtone/humtone-window ]; then
    status=0
    said=$("$cli_root/usr/bin/humtone" 2>&1 </dev/null) || status=$?
    [ "$status" -eq 2 ] || fail "humtone without its window ended with $status: $said"
    [ "$(wc -l <<<"$said")" -eq 1 ] && grep -qF 'the package humtone' <<<"$said" ||
        fail "humtone without its window said: $said"
fi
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

# The unpacked command loads its own sound output module (not one installed on this machine) when
# the emulated speaker is asked for, and only then; with or without a sound server, the speaker's
# line then tells what the module found, not that it is missing.
loaded_module() { # <command...>: the sound output module it loaded, resolved; empty when none
    local file
    file=$(LD_DEBUG=files "$@" 2>&1 >/dev/null | sed -n 's/.*file=\([^ ]*sound-outputs\.so\) .*dynamically loaded by.*/\1/p' | head -n1) || true
    [ -z "$file" ] || realpath "$file"
}
module=$(loaded_module "$root/usr/bin/humtone" --speaker=list)
[ "$module" = "$(realpath "$root/usr/lib/$multiarch/humtone/sound-outputs.so")" ] ||
    fail "--speaker=list loaded the sound output module '$module'"
[ -z "$(loaded_module "$root/usr/bin/humtone" tone 1000 50 --speaker=trace:"$trace")" ] ||
    fail "a traced tone loaded the sound output module"
emulated=$("$root/usr/bin/humtone" --speaker=list 2>&1 | grep '^emulated ' || true)
[ -n "$emulated" ] && ! grep -q 'sound output module' <<<"$emulated" ||
    fail "the unpacked command's emulated speaker: $emulated"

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
