#!/usr/bin/env bash
# Runs the engine bench's timed blocks under callgrind with a cache of the size a target
# machine has, and prints, for Quillfern, the direct chain and the graph, the instructions and
# the simulated cache misses. Unlike timings these are the same on every run and whatever else
# the machine is doing, and they model caches this machine may not have.
#
#   bench/cache-model.sh [-b build/bench/quillfern_bench] [-c L1d,L2] [bench options...]
#
# -c gives the data cache and the level below it in KiB; 48,1024 (the default) models a core
# with 48 KiB of L1d and 1 MiB of L2. Bench options default to one mode, 16 lanes, ZamComp at
# 512 samples; give one mode only, as every mode runs through the same function.
set -euo pipefail

bench="$(dirname "$0")/../build/bench/quillfern_bench"
caches="48,1024"

while [ $# -ge 2 ]; do
    case "$1" in
        -b) bench="$2" ;;
        -c) caches="$2" ;;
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
misses1 = lambda r: r["I1mr"] + r["D1mr"] + r["D1mw"]
misses2 = lambda r: r["ILmr"] + r["DLmr"] + r["DLmw"]
print("%-10s %14s %12s %12s" % ("", "instructions", "L1 misses", "L2 misses"))
for name in ("Quillfern", "direct", "graph"):
    r = rows[name]
    print("%-10s %14d %12d %12d" % (name, r["Ir"], misses1(r), misses2(r)))
q, d, g = rows["Quillfern"], rows["direct"], rows["graph"]
for other, r in (("direct", d), ("graph", g)):
    print("Quillfern / %-6s %8.3f %12.3f %12.3f" % (other, q["Ir"] / r["Ir"], misses1(q) / max(1, misses1(r)), misses2(q) / max(1, misses2(r))))
'
