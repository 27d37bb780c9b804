#!/usr/bin/env bash
# Long exports in headless Ardour 7.3, each followed at once by a session save while the engine
# keeps running Quillfern, as a user saving after an export does. Run by hand; see README.md.
#
#   tests/hosts/ardour/export-save-check.sh [--runs N] [--seconds S] [--lanes N] [--formats "lv2 vst3 none"] [--keep]
#
# Quillfern has N lanes (8 unless told), each hosting ZamComp (VST3), on an S-second sine (300
# unless told); format "none" is the same session without Quillfern, to tell Ardour's own crashes
# from Quillfern's. Each run is an Ardour process of its own that loads the session, exports it,
# prints "export OK", saves and closes. One line per run gives its exit status; the exit status
# is 1 when any run failed.
#
# Environment: QF_BUILD, QF_BUNDLES and QF_TIMEOUT as for gate-check.sh. QF_EXPORT_PRESET: the id
# of Ardour's export preset, "WAV @ session-rate" unless told (its CD preset, resampling to 44.1 kHz,
# crashes Ardour now and then without any plugin in the session). QF_PRELOAD: a sanitizer
# runtime (libasan.so or libtsan.so) for the runs, with bundles of the matching sanitizer build in
# QF_BUNDLES; QF_SANITIZER_OPTIONS then goes to ASAN_OPTIONS or TSAN_OPTIONS.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../../.." && pwd)
# shellcheck source=common.sh
source "$here/common.sh"
build=$(realpath -m "${QF_BUILD:-$repo/build-ardour}")
bundles=$(realpath -m "${QF_BUNDLES:-$(dirname "$(ls -d "$build"/Quillfern_artefacts/*/LV2 2> /dev/null | head -1)")}")
tool=$build/tests/tools/quillfern_host_state
limit=${QF_TIMEOUT:-300}
preload=${QF_PRELOAD:-}
preset=${QF_EXPORT_PRESET:-75969a1c-3133-4694-864b-a1fa50e43348}

runs=5 seconds=300 lanes=8 formats="lv2 vst3 none" keep=0
while [[ $# -gt 0 ]]; do
    case $1 in
        --runs) runs=$2; shift ;;
        --seconds) seconds=$2; shift ;;
        --lanes) lanes=$2; shift ;;
        --formats) formats=$2; shift ;;
        --keep) keep=1 ;;
        *) echo "usage: $0 [--runs N] [--seconds S] [--lanes N] [--formats \"lv2 vst3 none\"] [--keep]" >&2; exit 2 ;;
    esac
    shift
done

require_files "$bundles/VST3/Quillfern.vst3" "$bundles/LV2/Quillfern.lv2" "$tool" /usr/lib/vst3/ZamComp.vst3 /usr/lib/ardour7/luasession

make_work_folder

# What ardour7-lua sets up before it starts luasession, which is started here directly so that a
# sanitizer runtime preloaded reaches Ardour alone. Ardour's translation set-up deadlocks in glibc's
# locale lock under the sanitizer runtimes, so a stub of bindtextdomain is preloaded with them, and
# ThreadSanitizer leaves alone the accesses Ardour's own libraries make through its interceptors.
export LD_LIBRARY_PATH=/usr/lib/ardour7${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7 ARDOUR_DLL_PATH=/usr/lib/ardour7 VAMP_PATH=/usr/lib/ardour7/vamp
sanitizer_env=()
if [[ -n $preload ]]; then
    printf '%s\n' 'char *bindtextdomain (const char *d, const char *dir) { (void) d; return (char *) dir; }' \
        'char *bind_textdomain_codeset (const char *d, const char *c) { (void) d; return (char *) c; }' > "$work/nointl.c"
    cc -shared -fPIC -o "$work/nointl.so" "$work/nointl.c"
    if [[ $preload == *tsan* ]]; then
        { cat "$repo/tests/sanitizers/tsan.supp"
          for lib in libardour.so.3 libpbd.so.4 libaudiographer.so.0 libevoral.so.0 libtemporal.so.0 libmidipp.so.4 \
                     libdummy_audiobackend.so libglib-2.0.so.0 libglibmm-2.4.so.1 libgio-2.0.so.0 libgobject-2.0.so.0 \
                     libxml2.so.2 libsndfile.so.1 libsamplerate.so.0 liblilv-0.so.0 libsord-0.so.0 libserd-0.so.0 \
                     libsratom-0.so.0 libsigc-2.0.so.0 libfftw3f.so.3 librubberband.so.2 ZamComp.so luasession; do
              echo "called_from_lib:$lib"
          done; } > "$work/tsan.supp"
        sanitizer_env=(TSAN_OPTIONS="suppressions=$work/tsan.supp report_signal_unsafe=0 report_thread_leaks=0 exitcode=0 ${QF_SANITIZER_OPTIONS:-}")
    else
        sanitizer_env=(ASAN_OPTIONS="${QF_SANITIZER_OPTIONS:-detect_leaks=0:alloc_dealloc_mismatch=0}")
    fi
    sanitizer_env+=(LD_PRELOAD="$preload $work/nointl.so")
fi

lua() { # OUT SCRIPT ARGS...: luasession with a time limit, its output into OUT
    local out=$1
    shift
    timeout --kill-after=10 "$limit" env "${sanitizer_env[@]}" /usr/lib/ardour7/luasession "$@" > "$out" 2>&1
}

echo "Quillfern bundles: $bundles"
echo "work folder: $work"

# Ardour headless reads VST3 plugins from its cache only: the scanner writes the entry.
if [[ " $formats " == *" vst3 "* ]]; then
    timeout 120 env "${sanitizer_env[@]}" /usr/lib/ardour7/ardour-vst3-scanner -f -q "$VST3_PATH/Quillfern.vst3" \
        > "$log/vst3-scan.txt" 2>&1 || { echo "the VST3 scan failed: $log/vst3-scan.txt" >&2; exit 1; }
fi

timeout 120 "$tool" --plugin /usr/lib/vst3/ZamComp.vst3 --plugin-param Makeup=0.4 --lanes "$lanes" --steps 55555555 \
    --set rate=1 --out "$work/lanes.state" --text "$work/lanes.txt" 2> /dev/null | grep -v '^DPF' || true
[[ -s $work/lanes.state ]] || { echo "the state was not written" >&2; exit 1; }

# The signal session is made without a sanitizer: no Quillfern in it.
timeout "$limit" ardour7-lua "$here/make-signal.lua" "$work/base" qf "$seconds" 1000 20 > "$log/signal.txt" 2>&1 \
    || { echo "the signal session failed: $log/signal.txt" >&2; exit 1; }

status=0

for format in $formats; do
    dir=$work/$format
    cp -a "$work/base" "$dir"

    if [[ $format != none ]]; then
        lua "$log/add-$format.txt" "$here/add-quillfern.lua" "$dir" qf "$format" \
            || { echo "inserting Quillfern ($format) failed: $log/add-$format.txt" >&2; exit 1; }
        python3 "$here/hostcheck.py" inject "$format" "$dir" qf "$work/lanes.state" "$work/lanes.txt"
    fi

    for run in $(seq 1 "$runs"); do
        out=$log/$format-$run.txt
        rc=0
        lua "$out" "$here/export-save.lua" "$dir" qf "$work/exports-$format-$run" 1 "$preset" || rc=$?
        exported=$(grep -c '^export OK' "$out" || true)
        saved=$(grep -c '^saved' "$out" || true)
        reports=$(grep -c 'ERROR: AddressSanitizer\|WARNING: ThreadSanitizer' "$out" || true)
        echo "$format run $run: exit $rc, exported $exported, saved $saved, sanitizer reports $reports (log $out)"
        rm -rf "$work/exports-$format-$run"

        if [[ $rc != 0 || $saved == 0 ]]; then
            status=1
            grep -E 'SUMMARY|Segmentation|double free|corrupted|invalid pointer|invalid next size|malloc' "$out" | head -3 || true
        fi
    done
done

exit $status
