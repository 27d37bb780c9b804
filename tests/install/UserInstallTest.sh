#!/usr/bin/env bash
# scripts/install.sh puts Quillfern where a user's hosts and desktop look, inside HOME alone,
# and --uninstall leaves HOME exactly as it was, the user's own plugins and programs included,
# even after installing twice.
#   UserInstallTest.sh <source folder> <build folder> <version> <install probe>
set -euo pipefail
source_dir=$1 build=$2 version=$3 probe=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A build the script brings up to date may run ccache, whose cache lives in HOME: it stays in
# the real one, so the HOME under test holds only what the script itself puts there.
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export HOME=$work/home
export QUILLFERN_BUILD_DIR=$build

fail() { echo "FAIL: $*" >&2; exit 1; }

# A HOME that already holds plugins and programs of the user's own, in the same folders.
mkdir -p "$HOME/.vst3/Other.vst3/Contents" "$HOME/.local/bin" "$HOME/.local/share/applications" "$HOME/.config"
echo other >"$HOME/.vst3/Other.vst3/Contents/other.so"
echo '#!/bin/sh' >"$HOME/.local/bin/tool" && chmod 755 "$HOME/.local/bin/tool"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=tool\n' >"$HOME/.local/share/applications/other.desktop"

snapshot() { (cd "$HOME" && find . -printf '%p %y %m %s\n' | sort && find . -type f -exec md5sum {} + | sort); }
snapshot >"$work/before"

"$source_dir/scripts/install.sh" >"$work/install-output"
lines=$(wc -l <"$work/install-output")
[ "$lines" -le 8 ] || fail "the install said $lines lines: $(cat "$work/install-output")"
grep -q "Installed Quillfern $version" "$work/install-output" || fail "the install does not say what it installed: $(cat "$work/install-output")"

for path in .vst3/Quillfern.vst3/Contents/x86_64-linux/Quillfern.so .vst3/Quillfern.vst3/Contents/x86_64-linux/quillfern-scan \
    .lv2/Quillfern.lv2/libQuillfern.so .lv2/Quillfern.lv2/manifest.ttl .lv2/Quillfern.lv2/quillfern-scan \
    .local/bin/quillfern .local/bin/quillfern-render .local/bin/quillfern-scan \
    .local/share/applications/quillfern.desktop .local/share/icons/hicolor/256x256/apps/quillfern.png; do
    [ -f "$HOME/$path" ] || fail "the install did not put ~/$path"
done
# The plugin, once loaded, makes its data folder in the HOME it runs with: not in this one.
mkdir "$work/host-home"
bundle=$HOME/.vst3/Quillfern.vst3
found=$(HOME=$work/host-home "$probe" vst3 "$bundle") || fail "the VST3 format finds no plugin in ~/.vst3"
[ "$found" = "Quillfern $version" ] || fail "the VST3 in ~/.vst3 reports '$found'"
grep -qx "Exec=$HOME/.local/bin/quillfern" "$HOME/.local/share/applications/quillfern.desktop" ||
    fail "the desktop entry does not start ~/.local/bin/quillfern"
[ "$("$HOME/.local/bin/quillfern-render" --version)" = "quillfern-render $version" ] ||
    fail "quillfern-render in ~/.local/bin has another version"

# A second install replaces the first; one uninstall then removes it all.
"$source_dir/scripts/install.sh" >/dev/null
"$source_dir/scripts/install.sh" --uninstall >"$work/uninstall-output"
lines=$(wc -l <"$work/uninstall-output")
[ "$lines" -le 4 ] || fail "the uninstall said $lines lines"
grep -q "Removed Quillfern" "$work/uninstall-output" || fail "the uninstall does not say what it did: $(cat "$work/uninstall-output")"

snapshot >"$work/after"
diff "$work/before" "$work/after" >&2 || fail "HOME differs after install and uninstall"

# Uninstalling again finds nothing to remove and changes nothing.
said=$("$source_dir/scripts/install.sh" --uninstall) || true
grep -q "nothing removed" <<< "$said" || fail "a second uninstall does not say that nothing was there"
snapshot >"$work/again"
diff "$work/before" "$work/again" >&2 || fail "a second uninstall changed HOME"

echo "per-user install and uninstall: HOME as before"
