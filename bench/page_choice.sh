#!/usr/bin/env bash
# The large arrays' pages, huge (KESP_HUGE_PAGES=on) against the choice the machine makes (auto),
# in paired rounds: each run after a pause of four seconds (memory the machine left unused, as a
# run mostly meets it) and again at once (memory the run before just freed), on two cores
# (taskset -c 0,1) and on all of them. The models and the 1M-point push of bench/run_model.sh and
# bench/many_entries.sh (run them first: they make the inputs under bench/out/), and the 5M-face
# slice text read in a fresh process after a pause (bench/slice_geometry_bench).
#
#   bench/page_choice.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
bin=$PWD/build-bench
out=bench/out
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

printf '| case | cores | huge, after a pause s | auto, after a pause s | huge, at once s | auto, at once s |\n'
printf '|---|---|---|---|---|---|\n'
for cores in two all; do
  pin=()
  [ "$cores" = two ] && pin=(taskset -c 0,1)
  for case in vtn_1000000 vtn_3000000 quads_1000000 points_push_1000000; do
    [ -f "$out/$case.lua" ] || continue
    workspace=ws_$case
    [ "$case" = points_push_1000000 ] && workspace=ws_points
    declare -A times=()
    for ((r = 0; r < rounds; ++r)); do
      for setting in on auto; do
        sleep 4
        for phase in pause once; do
          rm -rf "${out:?}/$workspace"
          read -r t m < <(cd "$out" && KESP_HUGE_PAGES=$setting "${pin[@]}" "$bin/bench/measure" \
            "$bin/kesp_proc" "$case.lua")
          times[$setting.$phase]+="$t "
        done
      done
    done
    row="| $case | $cores"
    for key in on.pause auto.pause on.once auto.once; do
      row+=" | $(tr ' ' '\n' <<<"${times[$key]}" | grep . | median)"
    done
    echo "$row |"
    unset times
  done
done
if [ -f "$out/slice5m.txt" ]; then
  for setting in on auto; do
    echo "KESP_HUGE_PAGES=$setting, two cores:"
    KESP_HUGE_PAGES=$setting taskset -c 0,1 "$bin/bench/slice_geometry_bench" "$out/slice5m.txt" \
      --after-pause | tail -1
  done
fi
