#!/usr/bin/env bash
# Incremental runs: a study of a 3M-triangle model, a 1M-triangle model and a normal-mode series of
# 8 x 200 x 256 KiB, packed in full (--rebuild), again with nothing changed, again after the 1M
# model changed (a line appended), and again after it was only touched (its content is hashed to
# find it unchanged). Medians of alternating runs.
#
#   bench/incremental.sh [runs] [KESP_PROC]
#
# The inputs are those of bench/run_model.sh and bench/copy_series.sh (run them once first).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
kesp=$(realpath "${2:-build-bench/kesp_proc}")
out=$PWD/bench/out
for input in "$out/vtn_3000000.obj" "$out/vtn_1000000.obj" "$out/copy_8x200x256/series/slice.lua"; do
  [ -f "$input" ] || { echo "missing $input: run bench/run_model.sh and bench/copy_series.sh" >&2; exit 2; }
done
work=$out/incremental
mkdir -p "$work"
cp "$out/vtn_1000000.obj" "$work/mid.obj"
cat >"$work/study.lua" <<'LUA'
kesp_workspace('ws', 'incremental')
kesp_push({{id = 'big', path = '../vtn_3000000.obj'}, {id = 'mid', path = 'mid.obj'}}, 'GEO')
kesp_push({{id = 'run', path = '../copy_8x200x256/series'}}, 'SLI')
LUA
echo "kesp_workspace('ws_mid', 'mid') kesp_push({{id = 'mid', path = 'mid.obj'}}, 'GEO')" >"$work/mid.lua"

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
timed() {  # timed ARGS...: the wall time of one run in $work
  local start
  start=$(now)
  (cd "$work" && "$kesp" -q "$@" >/dev/null)
  awk -v a="$(now)" -v b="$start" 'BEGIN {printf "%.4f", a - b}'
}

full=() same=() changed=() touched=() alone=()
(cd "$work" && "$kesp" -q study.lua >/dev/null)
for ((r = 0; r < runs; ++r)); do
  full+=("$(timed --rebuild study.lua)")
  sleep 0.1
  same+=("$(timed study.lua)")
  echo "# edit $r" >>"$work/mid.obj"
  sleep 0.1
  changed+=("$(timed study.lua)")
  sleep 0.1
  touch "$work/mid.obj"
  touched+=("$(timed study.lua)")
  alone+=("$(timed --rebuild mid.lua)")
done
f=$(printf '%s\n' "${full[@]}" | median)
s=$(printf '%s\n' "${same[@]}" | median)
c=$(printf '%s\n' "${changed[@]}" | median)
t=$(printf '%s\n' "${touched[@]}" | median)
m=$(printf '%s\n' "${alone[@]}" | median)
awk -v f="$f" -v s="$s" -v c="$c" -v t="$t" -v m="$m" 'BEGIN {
  printf "| incremental study (3M + 1M models, 8 x 200 x 256 KiB series) | seconds | against |\n"
  printf "|---|---|---|\n"
  printf "| full run (--rebuild) | %.3f | |\n", f
  printf "| nothing changed | %.3f | %.3f of the full run |\n", s, s / f
  printf "| the 1M model changed | %.3f | its own packing %.3f + %.3f of the rest |\n", c, m, (c - m) / (f - m)
  printf "| the 1M model touched (hashed, reused) | %.3f | checking it: %.3f of packing it |\n", t, (t - s) / m
}'
