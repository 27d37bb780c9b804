#!/usr/bin/env bash
# The Debian package and the .tar.gz beside it: named with the one version, holding the same
# tree under /usr, with dependencies worked out from the binaries, and a package unpacked
# without installing it gives plugins the VST3 and LV2 formats find where hosts look.
#   PackageTest.sh <build folder> <version> <install probe> <LV2 URI>
set -euo pipefail
build=$1 version=$2 probe=$3 uri=$4

if ! command -v dpkg-deb >/dev/null || ! command -v dpkg-shlibdeps >/dev/null; then
    echo "skipped: dpkg-deb and dpkg-shlibdeps (dpkg-dev) are needed to build the package"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME"

fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack-output" 2>&1 ||
    fail "cpack failed: $(cat "$work/cpack-output")"

arch=$(dpkg --print-architecture)
deb=$work/out/quillfern_${version}_${arch}.deb
tarball=$work/out/quillfern-${version}-linux-$(uname -m).tar.gz
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack wrote: $(cd "$work/out" && ls)"
[ -f "$tarball" ] || fail "no $(basename "$tarball"); cpack wrote: $(cd "$work/out" && ls)"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quillfern ] || fail "the package is called $(field Package)"
[ "$(field Version)" = "$version" ] || fail "the package's version is $(field Version)"
[ "$(field Section)" = sound ] || fail "the package's section is $(field Section)"
depends=$(field Depends)
for library in libc6 libstdc++6 libfreetype6 libasound2 libx11-6; do
    grep -q "\b$library\b" <<<"$depends" || fail "the package does not depend on $library: $depends"
done

# The .tar.gz holds the same files as the package.
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./||; s|/$||' | grep -v '^$' | sort >"$work/deb-files"
tar -tzf "$tarball" | sed "s|^quillfern-${version}-linux-$(uname -m)/||; s|/$||" | grep -v '^$' | sort >"$work/tar-files"
diff "$work/deb-files" "$work/tar-files" >&2 || fail "the .tar.gz and the package hold different files"

# Unpacked (not installed), the package has the plugins in the folders hosts search.
dpkg-deb -x "$deb" "$work/root"
for path in usr/lib/vst3/Quillfern.vst3/Contents/x86_64-linux/quillfern-scan usr/lib/lv2/Quillfern.lv2/quillfern-scan \
    usr/bin/quillfern usr/bin/quillfern-render usr/share/doc/quillfern/copyright usr/share/doc/quillfern/changelog.gz; do
    [ -f "$work/root/$path" ] || fail "the package lacks /$path"
done
found=$("$probe" vst3 "$work/root/usr/lib/vst3/Quillfern.vst3") || fail "the VST3 format finds no plugin in the package's /usr/lib/vst3"
[ "$found" = "Quillfern $version" ] || fail "the packaged VST3 reports '$found'"
found=$("$probe" lv2 "$work/root/usr/lib/lv2" "$uri") || fail "the LV2 format finds no $uri in the package's /usr/lib/lv2"
if command -v lv2ls >/dev/null; then
    listed=$(LV2_PATH=$work/root/usr/lib/lv2 lv2ls) || true
    grep -qx "$uri" <<< "$listed" || fail "lv2ls does not list $uri in the package's /usr/lib/lv2"
fi
# Its binaries are stripped.
for binary in usr/lib/vst3/Quillfern.vst3/Contents/x86_64-linux/Quillfern.so usr/lib/lv2/Quillfern.lv2/libQuillfern.so usr/bin/quillfern; do
    sections=$(readelf -S "$work/root/$binary") || true
    if grep -q '\.symtab' <<< "$sections"; then
        fail "/$binary is not stripped"
    fi
done

echo "$(basename "$deb") and $(basename "$tarball"): version $version, plugins found"
