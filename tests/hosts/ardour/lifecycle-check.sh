#!/usr/bin/env bash
# Two things that must never take headless Ardour 7.3 down, each with the VST3 and the LV2 build.
# Run by hand; see README.md.
#
#   tests/hosts/ardour/lifecycle-check.sh [--formats "vst3 lv2"] [--runs N] [--valgrind] [--keep]
#
# - reactivate: a session whose Quillfern restores eight lanes, each hosting ZamComp, is loaded
#   and Quillfern is deactivated and activated again while those plugins load, with the engine's
#   buffer size changed twice, then the transport rolls. A hang runs into the time limit.
# - missing: a project whose lanes name a plugin that is no longer installed is exported with no
#   display at all. It must export, and the plugin's absence must not stop the export.
#
# --valgrind runs the reactivate case under valgrind, whose slowness widens the window in which
# a load completes while Ardour re-activates the plugin. Environment: QF_BUILD, QF_BUNDLES and
# QF_TIMEOUT as for gate-check.sh.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../../.." && pwd)
# shellcheck source=common.sh
source "$here/common.sh"
build=$(realpath -m "${QF_BUILD:-$repo/build-ardour}")
bundles=$(realpath -m "${QF_BUNDLES:-$build/Quillfern_artefacts/Release}")
tool=$build/tests/tools/quillfern_host_state
fixture=$(ls -d "$build"/tests/fixtures/QfFixtureGain_artefacts/*/VST3/"Fixture Gain.vst3" 2> /dev/null | head -1)
limit=${QF_TIMEOUT:-300}

formats="vst3 lv2" runs=3 valgrind=0 keep=0
while [[ $# -gt 0 ]]; do
    case $1 in
        --formats) formats=$2; shift ;;
        --runs) runs=$2; shift ;;
        --valgrind) valgrind=1 ;;
        --keep) keep=1 ;;
        *) echo "usage: $0 [--formats \"vst3 lv2\"] [--runs N] [--valgrind] [--keep]" >&2; exit 2 ;;
    esac
    shift
done

require_files "$bundles/VST3/Quillfern.vst3" "$bundles/LV2/Quillfern.lv2" "$tool" "$fixture" /usr/lib/vst3/ZamComp.vst3
require_commands ardour7-lua ardour7-export python3 timeout
[[ $valgrind == 0 ]] || command -v valgrind > /dev/null || { echo "missing valgrind" >&2; exit 2; }

make_work_folder

echo "Quillfern bundles: $bundles"

if [[ " $formats " == *" vst3 "* ]]; then
    LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -f -q "$VST3_PATH/Quillfern.vst3" > "$log/vst3-scan.txt" 2>&1 \
        || { echo "the VST3 scan failed: $log/vst3-scan.txt" >&2; exit 1; }
fi

# The missing plugin: the gain fixture is copied away, described into the state from there and
# removed again, so that nothing on this machine answers to it.
mkdir -p "$work/gone"
cp -a "$fixture" "$work/gone/"
timeout 120 "$tool" --plugin /usr/lib/vst3/ZamComp.vst3 --lanes 8 --steps 55555555 --set rate=1 \
    --out "$work/present.state" --text "$work/present.txt" 2> /dev/null | grep -v '^DPF' || true
timeout 120 "$tool" --plugin "$work/gone/$(basename "$fixture")" --lanes 2 --steps 55555555 --set rate=1 \
    --out "$work/missing.state" --text "$work/missing.txt" 2> /dev/null || true
rm -rf "$work/gone"
[[ -s $work/present.state && -s $work/missing.state ]] || { echo "the states were not written" >&2; exit 1; }

timeout "$limit" ardour7-lua "$here/make-signal.lua" "$work/base" qf 10 1000 20 > "$log/signal.txt" 2>&1 \
    || { echo "the signal session failed: $log/signal.txt" >&2; exit 1; }

status=0
report() { # NAME RC DETAIL
    if [[ $2 == 0 ]]; then echo "$1: ok $3"; else echo "$1: FAILED (exit $2) $3"; status=1; fi
}

for format in $formats; do
    for case in present missing; do
        dir=$work/$format-$case
        cp -a "$work/base" "$dir"
        timeout "$limit" ardour7-lua "$here/add-quillfern.lua" "$dir" qf "$format" > "$log/add-$format-$case.txt" 2>&1 \
            || { echo "inserting Quillfern ($format) failed: $log/add-$format-$case.txt" >&2; exit 1; }
        python3 "$here/hostcheck.py" inject "$format" "$dir" qf "$work/$case.state" "$work/$case.txt"
    done

    for run in $(seq 1 "$runs"); do
        out=$log/reactivate-$format-$run.txt
        command=(ardour7-lua "$here/reactivate.lua" "$work/$format-present" qf 40)
        [[ $valgrind == 0 ]] || command=(env LD_LIBRARY_PATH=/usr/lib/ardour7 ARDOUR_DATA_PATH=/usr/share/ardour7
            ARDOUR_CONFIG_PATH=/etc/ardour7 ARDOUR_DLL_PATH=/usr/lib/ardour7
            valgrind -q --error-exitcode=0 /usr/lib/ardour7/luasession "$here/reactivate.lua" "$work/$format-present" qf 40)
        rc=0
        timeout --kill-after=10 "$limit" "${command[@]}" > "$out" 2>&1 || rc=$?
        grep -q '^rolled' "$out" || [[ $rc != 0 ]] || rc=1
        report "reactivate $format run $run" "$rc" "(log $out)"
    done

    out=$log/missing-$format.wav
    rc=0
    timeout --kill-after=10 "$limit" env -u DISPLAY -u WAYLAND_DISPLAY \
        ardour7-export -b float -s 48000 -o "$out" "$work/$format-missing" qf > "$log/missing-$format.txt" 2>&1 || rc=$?
    [[ $rc != 0 || -s $out ]] || rc=1
    report "missing plugin, no display, $format export" "$rc" "(log $log/missing-$format.txt)"
done

exit $status
