#!/usr/bin/env bash
# Two builds of kesp_proc side by side on the model cases of bench/run_model.sh: alternating runs,
# medians, the ratio new / old, and whether both wrote the same bytes. For checking that a change
# keeps the model path's speed (and its output).
#
#   bench/compare_builds.sh OLD_KESP_PROC NEW_KESP_PROC [runs]
#
# The inputs are those of bench/run_model.sh (run it once first to generate them).
set -euo pipefail
cd "$(dirname "$0")/.."
old=$(realpath "$1")
new=$(realpath "$2")
runs=${3:-5}
measure=$PWD/build-bench/bench/measure
[ -x "$measure" ] || { echo "build the bench programs first (bench/run_model.sh)" >&2; exit 2; }
out=bench/out
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

printf '| case | old s | new s | new / old | old peak MiB | new peak MiB | same bytes |\n'
printf '|---|---|---|---|---|---|---|\n'
for name in vtn_100000 vtn_1000000 vtn_3000000 quads_1000000; do
  [ -f "$out/$name.lua" ] || continue
  old_t=() new_t=() old_m=() new_m=()
  case_runs=$runs
  [ "$name" = vtn_100000 ] && case_runs=$((3 * runs))
  for ((r = 0; r < case_runs; ++r)); do
    # Fresh workspaces: a build that reuses what an earlier run wrote would do no work.
    rm -rf "$out/ws_$name"
    read -r t m < <(cd "$out" && "$measure" "$old" "$name.lua")
    old_t+=("$t") old_m+=("$m")
    cp "$out/ws_$name/geo/m.kgeo" "$out/old_$name.kgeo"
    rm -rf "$out/ws_$name"
    read -r t m < <(cd "$out" && "$measure" "$new" "$name.lua")
    new_t+=("$t") new_m+=("$m")
  done
  same=yes
  cmp -s "$out/old_$name.kgeo" "$out/ws_$name/geo/m.kgeo" || same=NO
  rm -f "$out/old_$name.kgeo"
  ot=$(printf '%s\n' "${old_t[@]}" | median)
  nt=$(printf '%s\n' "${new_t[@]}" | median)
  om=$(printf '%s\n' "${old_m[@]}" | median)
  nm=$(printf '%s\n' "${new_m[@]}" | median)
  awk -v n="$name" -v ot="$ot" -v nt="$nt" -v om="$om" -v nm="$nm" -v s="$same" 'BEGIN {
    printf "| %s | %.3f | %.3f | %.2f | %.0f | %.0f | %s |\n", n, ot, nt, nt / ot, om / 1024, nm / 1024, s }'
done
