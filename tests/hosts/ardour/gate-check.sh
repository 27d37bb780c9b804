#!/usr/bin/env bash
# Checks Quillfern's step gate in headless Ardour 7.3, VST3 and LV2 builds side by side. Run by
# hand; see README.md beside it.
#
#   tests/hosts/ardour/gate-check.sh [--midi-pin] [--automation] [--choices] [--only] [--keep]
#
# Environment: QF_BUILD (build folder, default build-ardour at the top of the repository),
# QF_BUNDLES (folder holding VST3/Quillfern.vst3 and LV2/Quillfern.lv2, default the build's
# Quillfern_artefacts/Release), QF_TIMEOUT (seconds allowed to each Ardour run, default 300),
# QF_AUTOMATION_AT (the samples --automation puts its step at, multiples of 25).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../../.." && pwd)
# shellcheck source=common.sh
source "$here/common.sh"
build=${QF_BUILD:-$repo/build-ardour}
bundles=${QF_BUNDLES:-$build/Quillfern_artefacts/Release}
tool=$build/tests/tools/quillfern_host_state
limit=${QF_TIMEOUT:-300}

automation=0 choices=0 gates=1 keep=0 formats="vst3 lv2"
for option in "$@"; do
    case $option in
        --midi-pin) formats="vst3 lv2 lv2pin" ;; # also the LV2 build with its MIDI input connected
        --automation) automation=1 ;;
        --choices) choices=1 ;;
        --only) gates=0 ;;   # with --automation or --choices: skip the gate cases
        --keep) keep=1 ;;
        *) echo "usage: $0 [--midi-pin] [--automation] [--choices] [--only] [--keep]" >&2; exit 2 ;;
    esac
done

require_files "$bundles/VST3/Quillfern.vst3" "$bundles/LV2/Quillfern.lv2" "$tool" /usr/lib/vst3/ZamComp.vst3
require_commands ardour7-lua ardour7-export python3 timeout

make_work_folder

step_log=0
# Runs one Ardour program with a time limit; its output goes to a log file of its own, which
# is shown when it fails.
ardour() {
    step_log=$((step_log + 1))
    local out=$log/$step_log-$1.txt
    if ! timeout --kill-after=10 "$limit" "$@" > "$out" 2>&1; then
        echo "failed: $* (log $out)" >&2
        tail -20 "$out" >&2
        return 1
    fi
    grep -E '^(error|inserted|automated|shown|source|range|block)' "$out" || true
}

# Ardour's exporter sometimes crashes by itself: each export is tried three times.
export_session() {
    local dir=$1 out=$2
    for attempt in 1 2 3; do
        rm -f "$out"
        if ardour ardour7-export -b float -s 48000 -o "$out" "$dir" qf > /dev/null && [[ -s $out ]]; then
            return 0
        fi
        echo "export of $dir failed (attempt $attempt)" >&2
    done
    return 1
}

state() { # NAME ARGS...: a Quillfern state with ZamComp in lane 0 at +12 dB makeup
    local name=$1
    shift
    timeout 120 "$tool" --plugin /usr/lib/vst3/ZamComp.vst3 --plugin-param Makeup=0.4 "$@" \
        --out "$work/$name.state" --text "$work/$name.txt" 2> /dev/null | grep -v '^DPF' || true
    [[ -s $work/$name.state ]] || { echo "the state $name was not written" >&2; exit 1; }
}

# A session of the Quillfern build FORMAT, from the base session, with a state put in. FORMAT
# lv2pin is the LV2 build with its MIDI input pin connected (see add-quillfern.lua).
session() { # DIR FORMAT STATE [automation: LABEL BEFORE AFTER AT]
    local dir=$1 format=$2 name=$3 pin=0
    shift 3
    if [[ $format == lv2pin ]]; then format=lv2 pin=1; fi
    cp -a "$work/base" "$dir"
    QF_MIDI_PIN=$pin ardour ardour7-lua "$here/add-quillfern.lua" "$dir" qf "$format" "$@"
    python3 "$here/hostcheck.py" inject "$format" "$dir" qf "$work/$name.state" "$work/$name.txt"
}

echo "Quillfern bundles: $bundles"
echo "work folder: $work"

# Ardour headless reads VST3 plugins from its cache only: the scanner writes the entry.
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -f -q "$VST3_PATH/Quillfern.vst3" \
    > "$log/vst3-scan.txt" 2>&1 || { echo "the VST3 scan failed: $log/vst3-scan.txt" >&2; exit 1; }

# The signal: a 1 kHz sine at -20 dBFS on both sides, 5 s long, as the region of track "Signal".
ardour ardour7-lua "$here/make-signal.lua" "$work/base" qf 5 1000 20 | tee "$log/signal.txt" | grep -v '^source' || true
mapfile -t sources < <(sed -n 's/^source //p' "$log/signal.txt")
[[ ${#sources[@]} == 2 ]] || { echo "the signal session has no stereo source" >&2; exit 1; }

status=0

results() { # CASE: the arguments naming each build's two exports
    for format in $formats; do
        echo "--result $format $work/$1-$format/first.wav $work/$1-$format/reloaded.wav"
    done
}

if [[ $gates == 1 ]]; then
    state gate --steps 55555555 --set rate=1
    state send --steps ffffffff --set rate=1 --set l0_send=1

    for case in gate send; do
        for format in $formats; do
            dir=$work/$case-$format
            session "$dir" $format $case
            export_session "$dir" "$dir/first.wav"
            ardour ardour7-lua "$here/resave.lua" "$dir" qf
            export_session "$dir" "$dir/reloaded.wav"
        done
    done

    echo
    echo "CASE gate: lane 0 hosts ZamComp (VST3) with +12 dB makeup; steps 0x55555555 at 1/16; 120 bpm, 48 kHz"
    python3 "$here/hostcheck.py" steps --input "${sources[@]}" --mask 55555555 --expect-db 12 \
        $(results gate) || status=1

    echo
    echo "CASE send: as gate, with every step on and the steps gating the lane's input (l0_send = 1)"
    python3 "$here/hostcheck.py" steps --input "${sources[@]}" --mask ffffffff --send \
        $(results send) || status=1
fi

if [[ $automation == 1 ]]; then
    # Lane 0 off in the state, every step on, the steps gating its input; its "L1 On" automated
    # from off to on at samples that fall at several places in Ardour's 1024-sample blocks (57600
    # is a block's first sample; each a whole number of the automation's ticks). The
    # lane then changes the output whether or not the build sees the transport: +12 dB while it
    # rolls, silence while it stands.
    state auto --steps ffffffff --set rate=1 --set l0_on=0 --set l0_send=1
    echo
    echo "AUTOMATION: \"L1 On\" automated from 0 to 1; where the output leaves the dry input"
    shown=0
    for at in ${QF_AUTOMATION_AT:-50000 57600 60000 65000 70000}; do
        for format in $formats; do
            dir=$work/auto-$at-$format
            # What the list holds is shown for the first change only.
            session "$dir" $format auto "L1 On" 0 1 $at | grep -v '^inserted' | sed 's/^/    /' \
                | if [[ $shown == 0 ]]; then cat; else cat > /dev/null; fi
            export_session "$dir" "$dir/first.wav"
        done
        shown=1
        python3 "$here/hostcheck.py" onset --input "${sources[0]}" --at $at --block 1024 --grid vst3 \
            $(for format in $formats; do echo "--result $format $work/auto-$at-$format/first.wav"; done)
    done
fi

if [[ $choices == 1 ]]; then
    # Choices away from their first entries: step rate 1/8 (index 3), mix mode "Add effect" (2),
    # lane 0's mix mode "Effect only" (3) and mod rate "16 steps" (4).
    state choices --steps 55555555 --set rate=3 --set mixMode=2 --set l0_mixMode=3 --set l0_modRate=4
    labels=("Step Rate" "Mix Mode" "L1 Mix Mode" "L1 Mod Rate" "L1 On" "Dry/Wet")
    echo
    echo "CHOICES: the state has Step Rate 1/8 (3), Mix Mode Add effect (2), L1 Mix Mode Effect only (3), L1 Mod Rate 16 steps (4)"
    for format in vst3 lv2; do
        dir=$work/choices-$format
        session "$dir" $format choices > /dev/null
        echo "  $format, loaded with the state put in:"
        ardour ardour7-lua "$here/resave.lua" "$dir" qf "${labels[@]}" | sed 's/^/    /'
        echo "  $format, loaded again after Ardour saved it:"
        ardour ardour7-lua "$here/resave.lua" "$dir" qf "${labels[@]}" | sed 's/^/    /'
    done
fi

exit $status
