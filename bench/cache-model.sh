#!/usr/bin/env bash
# Runs the engine bench's timed blocks under callgrind with a cache of the size a target
# machine has, and prints, for Quillfern, the direct chain and the graph, the instructions and
# the simulated cache misses. Unlike timings these are the same on every run and whatever else
# the machine is doing, and they model caches this machine may not have.
#
#   bench/cache-model.sh [-b build/bench/quillfern_bench] [-c L1d,L2] [-f COUNT] [-l COUNT] [bench options...]
#
# -c gives the data cache and the level below it in KiB; 48,1024 (the default) models a core
# with 48 KiB of L1d and 1 MiB of L2. -f also lists the COUNT functions whose own instructions
# differ most between Quillfern and the graph (three more runs, one per side): where Quillfern's
# extra instructions go. -l also counts, for each side, the 64-byte lines of code it runs at
# least once per block on average, by binary, and lists the COUNT functions spanning most of
# them: how much of the code cache a block needs, whatever the layout happens to be.
# Bench options default to one mode, 16 lanes, ZamComp at 512 samples; give one mode only, as
# every mode runs through the same function.
set -euo pipefail

bench="$(dirname "$0")/../build/bench/quillfern_bench"
caches="48,1024"
functions=0
codeLines=0

while [ $# -ge 2 ]; do
    case "$1" in
        -b) bench="$2" ;;
        -c) caches="$2" ;;
        -f) functions="$2" ;;
        -l) codeLines="$2" ;;
        *) break ;;
    esac
    shift 2
done

[ $# -gt 0 ] || set -- --plugins=zamcomp --blocks=512 --lanes=16 --modes=cut
l1=$((${caches%,*} * 1024))
l2=$((${caches#*,} * 1024))
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

valgrind --tool=callgrind --cache-sim=yes --I1=32768,8,64 --D1="$l1,12,64" --LL="$l2,16,64" \
    --toggle-collect='*QuillfernRig::processBlock(*Source const&)' --toggle-collect='*DirectChain::processBlock(*Source const&)' \
    --toggle-collect='*GraphRack::processBlock(*Source const&)' --callgrind-out-file="$out/callgrind.out" \
    "$bench" --runs=2 --seconds=0.1 "$@" > "$out/bench.txt" 2> "$out/valgrind.txt"

callgrind_annotate --inclusive=yes --threshold=100 "$out/callgrind.out" 2> /dev/null | python3 -c '
import re, sys
names = {"QuillfernRig": "Quillfern", "DirectChain": "direct", "GraphRack": "graph"}
rows = {}
for line in sys.stdin:
    match = re.search(r"::(\w+)::processBlock\(\(anonymous namespace\)::Source const&\) \[", line)
    if match and match.group(1) in names:
        counts = [int(v.replace(",", "")) for v in re.findall(r"([\d,]+) \(", line)]
        rows[names[match.group(1)]] = dict(zip("Ir Dr Dw I1mr D1mr D1mw ILmr DLmr DLmw".split(), counts))
if len(rows) < 3:
    sys.exit("cache-model: the bench ran no timed blocks; see its output")
data1 = lambda r: r["D1mr"] + r["D1mw"]
code1 = lambda r: r["I1mr"]
misses2 = lambda r: r["ILmr"] + r["DLmr"] + r["DLmw"]
columns = (("instructions", lambda r: r["Ir"]), ("L1d misses", data1), ("L1i misses", code1), ("L2 misses", misses2))
print("%-18s" % "" + "".join("%14s" % name for name, _ in columns))
for name in ("Quillfern", "direct", "graph"):
    print("%-18s" % name + "".join("%14d" % count(rows[name]) for _, count in columns))
for other in ("direct", "graph"):
    q, r = rows["Quillfern"], rows[other]
    print("%-18s" % ("Quillfern / " + other) + "".join("%14.3f" % (count(q) / max(1, count(r))) for _, count in columns))
'

if [ "$codeLines" -gt 0 ]; then
    for rig in QuillfernRig DirectChain GraphRack; do
        valgrind --tool=callgrind --dump-instr=yes --compress-strings=no --compress-pos=no \
            --toggle-collect="*$rig::processBlock(*Source const&)" --callgrind-out-file="$out/$rig.lines" \
            "$bench" --runs=2 --seconds=0.1 "$@" > /dev/null 2>&1 &
    done
    wait

    python3 - "$out" "$codeLines" <<'SCRIPT'
import collections, re, sys
out, count = sys.argv[1], int(sys.argv[2])
print("\nLines of code (64 bytes) run at least once per block on average")
for rig, name in (("QuillfernRig", "Quillfern"), ("DirectChain", "direct"), ("GraphRack", "graph")):
    runs = collections.defaultdict(collections.Counter)  # (binary, function) -> line -> times its most run instruction ran
    ob = fn = None
    costOfCall = False
    for line in open("%s/%s.lines" % (out, rig), errors="replace"):
        if line.startswith("ob="):
            ob = line[3:].strip().split("/")[-1]
        elif line.startswith("fn="):
            fn = line[3:].strip()
        elif line.startswith("calls="):
            costOfCall = True  # the next cost line is the call's inclusive cost, not code run here
        else:
            match = re.match(r"^(0x[0-9a-f]+) \d+ (\d+)", line)
            if match:
                if not costOfCall:
                    codeLine, times = int(match.group(1), 16) >> 6, int(match.group(2))
                    runs[(ob, fn)][codeLine] = max(runs[(ob, fn)][codeLine], times)
                costOfCall = False
    # The rig's processBlock runs once per block: its first line counts the blocks.
    blocks = max((c[min(c)] for (o, f), c in runs.items() if rig + "::processBlock" in f and c), default=1)
    hot = {key: sum(1 for v in c.values() if v >= blocks) for key, c in runs.items()}
    byBinary = collections.Counter()
    for (o, f), n in hot.items():
        byBinary[o] += n
    total = sum(byBinary.values())
    print("%-10s %5d lines, %5.1f KiB: %s" % (name, total, total / 16.0,
          ", ".join("%s %d" % (o, n) for o, n in byBinary.most_common() if n > 0)))
    for (o, f), n in sorted(hot.items(), key=lambda kv: -kv[1])[:count]:
        if n > 0:
            print("%16d  %s" % (n, f[:110]))
SCRIPT
fi

[ "$functions" -gt 0 ] || exit 0

# Each side's own instructions per function, from a run that counts that side alone.
for rig in QuillfernRig DirectChain GraphRack; do
    valgrind --tool=callgrind --toggle-collect="*$rig::processBlock(*Source const&)" --callgrind-out-file="$out/$rig.out" \
        "$bench" --runs=2 --seconds=0.1 "$@" > /dev/null 2>&1 &
done
wait

for rig in QuillfernRig DirectChain GraphRack; do
    callgrind_annotate --threshold=100 "$out/$rig.out" 2> /dev/null > "$out/$rig.txt"
done

python3 - "$out" "$functions" <<'SCRIPT'
import re, sys
out, count = sys.argv[1], int(sys.argv[2])
def own(rig):
    counts = {}
    for line in open("%s/%s.txt" % (out, rig)):
        match = re.match(r"\s*([\d,]+) \([ \d.]+%\)\s+(.*)", line)
        if match and "PROGRAM TOTALS" not in match.group(2):
            name = re.sub(r"^(\?\?\?|[./][^:]*):", "", match.group(2).split(" [")[0])
            counts[name] = counts.get(name, 0) + int(match.group(1).replace(",", ""))
    return counts
q, d, g = own("QuillfernRig"), own("DirectChain"), own("GraphRack")
total = sum(g.values())
print("\nOwn instructions per function, the largest differences between Quillfern and the graph")
print("(percent of the graph's total):")
print("%12s %12s %12s %8s  %s" % ("Quillfern", "direct", "graph", "Q-graph", "function"))
names = sorted(set(q) | set(g), key=lambda n: -abs(q.get(n, 0) - g.get(n, 0)))
for name in names[:count]:
    diff = q.get(name, 0) - g.get(name, 0)
    print("%12d %12d %12d %+7.2f%%  %s" % (q.get(name, 0), d.get(name, 0), g.get(name, 0), 100.0 * diff / max(1, total), name[:120]))
print("%12d %12d %12d %+7.2f%%  %s" % (sum(q.values()), sum(d.values()), total, 100.0 * (sum(q.values()) - total) / max(1, total), "all"))
SCRIPT
