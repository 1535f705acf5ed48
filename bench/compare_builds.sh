#!/usr/bin/env bash
# Two builds of kesp_proc side by side on the model cases of bench/run_model.sh, in paired rounds:
# medians, the ratio new / old, the median of the rounds' own differences and how many rounds the
# new build won, and whether both wrote the same bytes. For checking that a change keeps (or
# betters) the model path's speed, and its output.
#
#   bench/compare_builds.sh OLD_KESP_PROC NEW_KESP_PROC [runs]
#   PAUSE=4 CASES="vtn_1000000 quads_1000000" bench/compare_builds.sh OLD NEW 10
#
# Without PAUSE each round runs the two builds one after the other. With PAUSE=seconds each build
# runs after that long a pause ("first": memory the system may have handed back to its host, as in
# a user's first run) and again at once ("again"), and `lz4 -1` of the model's vertex array runs
# once a round as the steady reference. The builds take turns at going first. On a shared virtual
# machine single runs swing by a third; the paired difference and the count of rounds won show a
# change of a few percent that the medians alone hide.
#
# The inputs are those of bench/run_model.sh (run it once first to generate them).
set -euo pipefail
cd "$(dirname "$0")/.."
old=$(realpath "$1")
new=$(realpath "$2")
runs=${3:-5}
pause=${PAUSE:-0}
cases=${CASES:-vtn_100000 vtn_1000000 vtn_3000000 quads_1000000}
measure=$PWD/build-bench/bench/measure
[ -x "$measure" ] || { echo "build the bench programs first (bench/run_model.sh)" >&2; exit 2; }
out=bench/out
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# One run of `build` on case `name` into a fresh workspace (a build that reused what an earlier
# run wrote would do no work): prints its seconds and peak KiB.
one_run() {
  rm -rf "$out/ws_$2"
  (cd "$out" && "$measure" "$1" "$2.lua")
}

# Prints a row: the case and run kind, then the medians and the paired figures of two lists of
# seconds and two of peak KiB (one value per round, in round order).
row() {
  local label=$1 same=$2
  shift 2
  awk -v label="$label" -v same="$same" -v lists="$*" 'BEGIN {
    split(lists, part, "|")
    n = split(part[1], ot, " "); split(part[2], nt, " ")
    split(part[3], om, " "); split(part[4], nm, " ")
    wins = 0
    for (i = 1; i <= n; ++i) { d[i] = nt[i] - ot[i]; if (d[i] < 0) ++wins }
    printf "| %s | %.3f | %.3f | %.2f | %+.0f | %d of %d | %.0f | %.0f | %s |\n", label,
      med(ot, n), med(nt, n), med(nt, n) / med(ot, n), 1000 * med(d, n), wins, n,
      med(om, n) / 1024, med(nm, n) / 1024, same
  }
  function med(a, n,   s, i, j, t) {
    for (i = 1; i <= n; ++i) s[i] = a[i]
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && s[j - 1] > s[j]; --j) { t = s[j]; s[j] = s[j - 1]; s[j - 1] = t }
    return s[int((n + 1) / 2)]
  }'
}

printf '| case | old s | new s | new / old | paired new - old ms | new faster in | old peak MiB | new peak MiB | same bytes |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for name in $cases; do
  [ -f "$out/$name.lua" ] || continue
  old_t=() new_t=() old_m=() new_m=() old_a=() new_a=() lz4_t=()
  case_runs=$runs
  [ "$name" = vtn_100000 ] && case_runs=$((3 * runs))
  same=yes
  for ((r = 0; r < case_runs; ++r)); do
    order="old new"
    ((r % 2)) && order="new old"
    for which in $order; do
      build=$old
      [ "$which" = new ] && build=$new
      sleep "$pause"
      read -r t m < <(one_run "$build" "$name")
      if [ "$which" = old ]; then
        old_t+=("$t") old_m+=("$m")
        cp "$out/ws_$name/geo/m.kgeo" "$out/old_$name.kgeo"
      else
        new_t+=("$t") new_m+=("$m")
        cp "$out/ws_$name/geo/m.kgeo" "$out/new_$name.kgeo"
      fi
      if [ "$pause" != 0 ]; then
        read -r t m < <(one_run "$build" "$name")
        if [ "$which" = old ]; then old_a+=("$t"); else new_a+=("$t"); fi
      fi
    done
    cmp -s "$out/old_$name.kgeo" "$out/new_$name.kgeo" || same=NO
    if [ "$pause" != 0 ] && [ -f "$out/$name.vertices" ]; then
      read -r t m < <(cd "$out" && "$measure" lz4 -1 -q -c "$name.vertices")
      lz4_t+=("$t")
    fi
  done
  rm -f "$out/old_$name.kgeo" "$out/new_$name.kgeo"
  label=$name
  [ "$pause" != 0 ] && label="$name, first"
  row "$label" "$same" "${old_t[*]}|${new_t[*]}|${old_m[*]}|${new_m[*]}"
  if [ "$pause" != 0 ]; then
    row "$name, again" "$same" "${old_a[*]}|${new_a[*]}|${old_m[*]}|${new_m[*]}"
    [ ${#lz4_t[@]} -gt 0 ] &&
      printf '| %s, lz4 -1 of its vertex array | %.3f | | | | | | | |\n' "$name" \
        "$(printf '%s\n' "${lz4_t[@]}" | median)"
  fi
done
