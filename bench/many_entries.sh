#!/usr/bin/env bash
# Many small things, side by side with a reference in the same run: medians and the worst run.
#   - one push of N points against building the same Lua table without pushing it,
#   - N one-triangle models in one push against `cp -r` of the folder of their files,
#     on an idle machine and beside a CPU-bound process (`yes > /dev/null`),
#   - normal-mode series of many files against `cp -r` of the same tree (bench/copy_series.sh).
#
#   bench/many_entries.sh [runs] [KESP_PROC]
#
# KESP_PROC defaults to the benchmark build (build-bench/kesp_proc).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
kesp=$(realpath "${2:-build-bench/kesp_proc}")
[ -x "$kesp" ] || { echo "build the benchmark build first (bench/run_model.sh)" >&2; exit 2; }
out=$PWD/bench/out/many
mkdir -p "$out"

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN {printf "%.4f", a - b}'; }
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
worst() { sort -g | tail -1; }
row() {  # row NAME KESP_TIMES REF_TIMES REF_NAME
  local km kw rm rw
  km=$(tr ' ' '\n' <<<"$2" | median) kw=$(tr ' ' '\n' <<<"$2" | worst)
  rm=$(tr ' ' '\n' <<<"$3" | median) rw=$(tr ' ' '\n' <<<"$3" | worst)
  awk -v n="$1" -v km="$km" -v kw="$kw" -v rm="$rm" -v rw="$rw" -v r="$4" 'BEGIN {
    printf "| %s | %.3f s (worst %.3f, %.2fx median) | %s %.3f s (worst %.3f) | %.2f |\n",
      n, km, kw, kw / km, r, rm, rw, km / rm }'
}

echo "| case | kesp_proc median | reference median | ratio |"
echo "|---|---|---|---|"

# Points: the push's own cost is the run with the push less the run that only builds the table.
for n in 100000 1000000; do
  cat >"$out/points_table_$n.lua" <<LUA
local t = {}
for i = 1, $n do t[i] = {id = 'p' .. i, visible = i % 2 == 0, x = i, y = 2 * i, z = 0.5, r = 0.1} end
return t
LUA
  cat >"$out/points_push_$n.lua" <<LUA
local t = dofile('points_table_$n.lua')
kesp_workspace('ws_points', 'points')
kesp_push(t, 'POI')
LUA
  push=() table=()
  for ((r = 0; r < runs; ++r)); do
    start=$(now); (cd "$out" && "$kesp" -q "points_push_$n.lua"); push+=("$(elapsed "$start")")
    start=$(now); (cd "$out" && "$kesp" -q "points_table_$n.lua"); table+=("$(elapsed "$start")")
  done
  row "$n points in one push" "${push[*]}" "${table[*]}" "table alone"
  pm=$(printf '%s\n' "${push[@]}" | median) tm=$(printf '%s\n' "${table[@]}" | median)
  # Also the median of each round's own difference: steadier than the difference of the medians
  # where the table alone moves by a third from run to run.
  dm=$(for ((r = 0; r < runs; ++r)); do
         awk -v p="${push[r]}" -v t="${table[r]}" 'BEGIN {print p - t}'
       done | median)
  awk -v n="$n" -v p="$pm" -v t="$tm" -v d="$dm" 'BEGIN {
    printf "| %s points: the push itself | %.3f s, %.2f us per point (rounds paired: %.3f s) | | |\n",
      n, p - t, (p - t) / n * 1e6, d }'
done

# One-triangle models, each its own file, in one push.
for n in 2000 10000; do
  models=$out/models_$n
  if [ ! -f "$models/m$((n - 1)).obj" ]; then
    rm -rf "$models"
    mkdir -p "$models"
    for ((k = 0; k < n; ++k)); do printf 'v 0 0 %d\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' "$k" >"$models/m$k.obj"; done
  fi
  cat >"$out/models_$n.lua" <<LUA
kesp_workspace('ws_models', 'models')
local t = {}
for k = 0, $((n - 1)) do t[#t + 1] = {id = 'm' .. k, path = 'models_$n/m' .. k .. '.obj'} end
kesp_push(t, 'GEO')
LUA
  for load in idle busy; do
    hog=""
    if [ $load = busy ]; then
      yes >/dev/null &
      hog=$!
    fi
    k_times=() c_times=()
    # Round -1 warms up and is not counted: its kesp_proc would read the models from the disk and
    # leave them cached for the cp beside it. Each command also finds the models just read (by
    # `cat`, untimed): a machine that takes cold pages back from the page cache between rounds
    # (here the kernel's DAMON reclaim) would otherwise have kesp_proc read them from the disk and
    # the cp right after it find them cached.
    for ((r = -1; r < runs; ++r)); do
      rm -rf "$out/ws_models" "$out/cp_models"
      cat "$models"/*.obj >/dev/null
      start=$(now); (cd "$out" && "$kesp" -q "models_$n.lua"); k=$(elapsed "$start")
      cat "$models"/*.obj >/dev/null
      start=$(now); cp -r "$models" "$out/cp_models"; c=$(elapsed "$start")
      [ "$r" -ge 0 ] && k_times+=("$k") c_times+=("$c")
    done
    [ -n "$hog" ] && kill "$hog"
    row "$n one-triangle models, $load" "${k_times[*]}" "${c_times[*]}" "cp -r"
  done
done
