#!/usr/bin/env bash
# `cmake --install` into a temporary prefix lays out the tree hosts and desktops look in, and
# what it installs works from there: the plugins load, the programs know their version and
# find their scanner, the desktop entry and manual pages are valid.
#   InstallTreeTest.sh <build folder> <version> <install probe> <LV2 URI>
set -euo pipefail
build=$1 version=$2 probe=$3 uri=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
export HOME=$work/home
mkdir -p "$HOME"

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "skipped: $*"; }

cmake --install "$build" --prefix "$prefix" >/dev/null

expected=(
    bin/quillfern bin/quillfern-render bin/quillfern-scan
    lib/vst3/Quillfern.vst3/Contents/x86_64-linux/Quillfern.so
    lib/vst3/Quillfern.vst3/Contents/x86_64-linux/quillfern-scan
    lib/lv2/Quillfern.lv2/libQuillfern.so lib/lv2/Quillfern.lv2/manifest.ttl
    lib/lv2/Quillfern.lv2/dsp.ttl lib/lv2/Quillfern.lv2/quillfern-scan
    share/applications/quillfern.desktop
    share/icons/hicolor/48x48/apps/quillfern.png share/icons/hicolor/256x256/apps/quillfern.png
    share/man/man1/quillfern-render.1.gz
    share/doc/quillfern/README.md share/doc/quillfern/LICENSE share/doc/quillfern/CHANGELOG.md
)
for path in "${expected[@]}"; do
    [ -f "$prefix/$path" ] || fail "missing $path"
done

# The programs and the scanners are executables; every scanner is the same program.
for path in bin/quillfern bin/quillfern-render bin/quillfern-scan \
    lib/vst3/Quillfern.vst3/Contents/x86_64-linux/quillfern-scan lib/lv2/Quillfern.lv2/quillfern-scan; do
    [ -x "$prefix/$path" ] || fail "$path is not executable"
done
cmp -s "$prefix/bin/quillfern-scan" "$prefix/lib/vst3/Quillfern.vst3/Contents/x86_64-linux/quillfern-scan" ||
    fail "the VST3 bundle's scanner differs from bin/quillfern-scan"
cmp -s "$prefix/bin/quillfern-scan" "$prefix/lib/lv2/Quillfern.lv2/quillfern-scan" ||
    fail "the LV2 bundle's scanner differs from bin/quillfern-scan"

# Every icon is a square PNG of the size its folder names.
for icon in "$prefix"/share/icons/hicolor/*/apps/quillfern.png; do
    size=${icon#"$prefix"/share/icons/hicolor/}
    size=${size%%/*}
    read -r width height < <(od -An -tu1 -j16 -N8 "$icon" | awk '{print $3*256+$4, $7*256+$8}')
    [ "${width}x${height}" = "$size" ] || fail "$size icon is ${width}x${height}"
done

# The VST3 as a host finds it in lib/vst3, with the one version.
found=$("$probe" vst3 "$prefix/lib/vst3/Quillfern.vst3") || fail "the VST3 format finds no plugin in lib/vst3"
[ "$found" = "Quillfern $version" ] || fail "the installed VST3 reports '$found', expected 'Quillfern $version'"

# The LV2 as hosts find it in lib/lv2: the framework's LV2 format and lilv.
found=$("$probe" lv2 "$prefix/lib/lv2" "$uri") || fail "the LV2 format finds no $uri in lib/lv2"
[ "${found%% *}" = "Quillfern" ] || fail "the installed LV2 is named '$found'"
IFS=. read -r _ minor micro <<<"$version"
grep -q "lv2:minorVersion $minor ;" "$prefix/lib/lv2/Quillfern.lv2/dsp.ttl" || fail "dsp.ttl lacks lv2:minorVersion $minor"
grep -q "lv2:microVersion $micro ;" "$prefix/lib/lv2/Quillfern.lv2/dsp.ttl" || fail "dsp.ttl lacks lv2:microVersion $micro"
if command -v lv2ls >/dev/null && command -v lv2info >/dev/null; then
    # Outputs are read whole before they are searched: grep -q leaving early would end the
    # writer with SIGPIPE, which pipefail counts as a failure.
    listed=$(LV2_PATH=$prefix/lib/lv2 lv2ls) || true
    grep -qx "$uri" <<< "$listed" || fail "lv2ls does not list $uri in lib/lv2"
    info=$(LV2_PATH=$prefix/lib/lv2 lv2info "$uri") || true
    grep -q "Binary: *file://$prefix/lib/lv2/Quillfern.lv2/libQuillfern.so" <<< "$info" ||
        fail "lv2info does not find the binary in the installed bundle"
else
    skip "lv2ls (lilv-utils) is not installed"
fi

# The render command reports the one version.
found=$("$prefix/bin/quillfern-render" --version)
[ "$found" = "quillfern-render $version" ] || fail "quillfern-render --version says '$found'"

# A program started by its name through PATH, from another folder, finds the scanner beside it.
cp "$probe" "$prefix/bin/quillfern_install_probe"
found=$(cd "$work" && PATH=$prefix/bin:$PATH quillfern_install_probe scanner)
[ "$found" = "$prefix/bin/quillfern-scan" ] || fail "a program in bin/ started through PATH looks for its scanner at $found"
rm "$prefix/bin/quillfern_install_probe"

# The desktop entry starts the installed standalone app and names the installed icon.
desktop=$prefix/share/applications/quillfern.desktop
grep -qx "Exec=quillfern" "$desktop" || fail "the desktop entry does not start quillfern"
grep -qx "Icon=quillfern" "$desktop" || fail "the desktop entry does not name the quillfern icon"
if command -v desktop-file-validate >/dev/null; then
    problems=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $problems"
    [ -z "$problems" ] || fail "desktop-file-validate: $problems"
else
    skip "desktop-file-validate (desktop-file-utils) is not installed"
fi

# The manual pages render without warnings (through man, or groff when man is not installed).
render_page() {
    if command -v man >/dev/null; then
        MANWIDTH=80 man --warnings -l "$1"
    else
        zcat "$1" | groff -man -Tutf8 -ww
    fi
}
if command -v man >/dev/null || command -v groff >/dev/null; then
    for page in "$prefix"/share/man/man1/*.1.gz; do
        text=$(render_page "$page" 2>"$work/man-warnings") || fail "cannot render $page"
        [ ! -s "$work/man-warnings" ] || fail "$(basename "$page"): $(cat "$work/man-warnings")"
        grep -q "$version" <<<"$text" || fail "$(basename "$page") does not name version $version"
    done
    page=$(render_page "$prefix/share/man/man1/quillfern-render.1.gz" 2>/dev/null) || true
    grep -q -- "--state" <<< "$page" ||
        fail "the quillfern-render manual page does not describe --state"
else
    skip "neither man nor groff is installed"
fi

echo "installed tree in a temporary prefix: complete, plugins found, version $version"
