#!/usr/bin/env bash
# Model entries against the tinyobjloader peer pipeline, side by side in one run.
#
#   bench/run_model.sh [runs]
#
# Builds kesp_proc and the bench programs in build-bench/ (Release), generates the inputs under
# bench/out/, runs each case `runs` times (the short 100k case three times as often, as its times
# suffer most from a busy machine) alternating kesp_proc and the peer, and prints a table of
# median wall times, their ratio, kesp_proc's time per triangle written, and peak resident memory
# against the geometry written; then how flat the time per triangle is over the vtn cases. A
# steadier reference runs in the same rounds: `lz4 -1` compressing the model's vertex array (as
# raw bytes, from the geometry file) to /dev/null, one core's pass over the largest array the run
# must write. kesp_proc also runs a second time at once ("kesp again"): the first run of a round
# takes memory the machine may have handed back to its host (bench/fresh_memory shows what that
# costs here), the second the memory the first has just freed.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

for package in libtinyobjloader-dev lz4; do
  dpkg-query -W -f='${Status}' $package 2>/dev/null | grep -q 'install ok installed' || {
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get install -y -qq $package >/dev/null
  }
done
./dev.sh build >/dev/null
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKESP_BENCH=ON -DKESP_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
bin=$PWD/build-bench
out=bench/out
mkdir -p "$out"

median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

printf '| case | file MB | kesp_proc s | peer s | ratio | lz4 -1 s | kesp / lz4 | kesp again s | again / lz4 | kesp us/triangle | kesp peak MiB | geometry MiB | peak/geometry | peer peak MiB |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n'
per_triangle=()
declare -A vtn_time
for case in 100000:vtn 1000000:vtn 3000000:vtn 1000000:quads; do
  triangles=${case%%:*}
  kind=${case##*:}
  name="${kind}_${triangles}"
  [ -f "$out/$name.obj" ] || "$bin/bench/gen_obj" "$triangles" "$kind" "$out/$name.obj"
  printf "kesp_workspace('ws_%s', 'bench')\nkesp_push({{id = 'm', path = '%s.obj'}}, 'GEO')\n" \
    "$name" "$name" >"$out/$name.lua"
  if [ ! -f "$out/$name.vertices" ]; then
    (cd "$out" && "$bin/kesp_proc" -q "$name.lua")
    "$bin/bench/vertex_array" "$out/ws_$name/geo/m.kgeo" "$out/$name.vertices"
  fi
  kesp_t=() kesp_m=() again_t=() peer_t=() peer_m=() lz4_t=()
  case_runs=$runs
  [ "$triangles" -le 100000 ] && case_runs=$((3 * runs))
  for ((r = 0; r < case_runs; ++r)); do
    # A fresh workspace each time: a run into the last one would reuse its geometry file.
    rm -rf "$out/ws_$name"
    read -r t m < <(cd "$out" && "$bin/bench/measure" "$bin/kesp_proc" "$name.lua")
    kesp_t+=("$t") kesp_m+=("$m")
    # Again at once: the memory the first run just freed is still the guest's own (see
    # bench/fresh_memory), so this is the run on memory that costs no more than it has to.
    rm -rf "$out/ws_$name"
    read -r t m < <(cd "$out" && "$bin/bench/measure" "$bin/kesp_proc" "$name.lua")
    again_t+=("$t")
    read -r t m < <(cd "$out" && "$bin/bench/measure" "$bin/bench/peer_tinyobj" "$name.obj" "peer_$name.kgeo")
    peer_t+=("$t") peer_m+=("$m")
    read -r t m < <("$bin/bench/measure" lz4 -1 -q -c "$out/$name.vertices")
    lz4_t+=("$t")
  done
  # Uncompressed geometry written: vertex count x 32 + index count x 4, from the file header.
  read -r vertices indices < <(od -A n -t u4 -N 8 "$out/ws_$name/geo/m.kgeo")
  geometry=$(awk -v v="$vertices" -v i="$indices" 'BEGIN {print (v * 32 + i * 4) / 1048576}')
  kt=$(printf '%s\n' "${kesp_t[@]}" | median)
  pt=$(printf '%s\n' "${peer_t[@]}" | median)
  lt=$(printf '%s\n' "${lz4_t[@]}" | median)
  at=$(printf '%s\n' "${again_t[@]}" | median)
  km=$(printf '%s\n' "${kesp_m[@]}" | median)
  pm=$(printf '%s\n' "${peer_m[@]}" | median)
  us=$(awk -v kt="$kt" -v i="$indices" 'BEGIN {printf "%.3f", kt / (i / 3) * 1e6}')
  [ "$kind" = vtn ] && per_triangle+=("$us") vtn_time[$triangles]=$kt
  awk -v n="$name" -v f="$(stat -c %s "$out/$name.obj")" -v kt="$kt" -v pt="$pt" -v km="$km" \
    -v pm="$pm" -v g="$geometry" -v us="$us" -v lt="$lt" -v at="$at" 'BEGIN {
      printf "| %s | %.1f | %.3f | %.3f | %.2f | %.3f | %.2f | %.3f | %.2f | %.3f | %.0f | %.1f | %.2f | %.0f |\n",
        n, f / 1048576, kt, pt, kt / pt, lt, kt / lt, at, at / lt, us, km / 1024, g, km / 1024 / g,
        pm / 1024 }'
done
printf '%s\n' "${per_triangle[@]}" | sort -g | awk '{a[NR] = $1} END {
  printf "\nTime per triangle over the vtn cases, largest / smallest: %.2f\n", a[NR] / a[1] }'
# The straight line through the 1M and 3M medians: the part of a run that does not grow with the
# model (process, threads, manifest, exit) and the time each triangle adds. The time per triangle
# at 1M is at most that at 3M only where the first is nothing.
awk -v t1="${vtn_time[1000000]}" -v t3="${vtn_time[3000000]}" 'BEGIN {
  printf "Through the 1M and 3M medians: %.1f ms that do not grow with the model, %.3f us a triangle\n",
    (3 * t1 - t3) / 2 * 1e3, (t3 - t1) / 2e6 * 1e6 }'

# A model of 30,000 triangles (a 2.6 MB file, read by all threads) and the 1M model, idle and
# beside busy processes (one `yes` for every second processor), each run as it is and with the
# OpenMP runtime's own spin at its barriers (GOMP_SPINCOUNT=300000, which kesp_proc replaces by a
# short spin unless the user sets one): the workers' spinning between the parallel passes takes
# the cores that the working threads need.
mid=vtn_30000
[ -f "$out/$mid.obj" ] || "$bin/bench/gen_obj" 30000 vtn "$out/$mid.obj"
printf "kesp_workspace('ws_%s', 'bench')\nkesp_push({{id = 'm', path = '%s.obj'}}, 'GEO')\n" \
  "$mid" "$mid" >"$out/$mid.lua"
printf '\n| case | machine | kesp_proc s | worst s | with the runtime'"'"'s spin s | worst s | ratio |\n'
printf '|---|---|---|---|---|---|---|\n'
busy_pids=()
trap '[ ${#busy_pids[@]} -eq 0 ] || kill "${busy_pids[@]}" 2>/dev/null' EXIT
for machine in idle busy; do
  busy_pids=()
  if [ "$machine" = busy ]; then
    for ((k = 0; k < $(nproc) / 2; ++k)); do
      yes >/dev/null &
      busy_pids+=($!)
    done
  fi
  for name in "$mid" vtn_1000000; do
    short_t=() long_t=()
    for ((r = 0; r < 3 * runs; ++r)); do
      rm -rf "$out/ws_$name"
      read -r t m < <(cd "$out" && "$bin/bench/measure" "$bin/kesp_proc" "$name.lua")
      short_t+=("$t")
      rm -rf "$out/ws_$name"
      read -r t m < <(cd "$out" && GOMP_SPINCOUNT=300000 "$bin/bench/measure" "$bin/kesp_proc" "$name.lua")
      long_t+=("$t")
    done
    st=$(printf '%s\n' "${short_t[@]}" | median)
    sw=$(printf '%s\n' "${short_t[@]}" | sort -g | tail -1)
    lt=$(printf '%s\n' "${long_t[@]}" | median)
    lw=$(printf '%s\n' "${long_t[@]}" | sort -g | tail -1)
    awk -v n="$name" -v m="$machine" -v st="$st" -v sw="$sw" -v lt="$lt" -v lw="$lw" 'BEGIN {
      printf "| %s | %s | %.3f | %.3f | %.3f | %.3f | %.2f |\n", n, m, st, sw, lt, lw, st / lt }'
  done
  [ ${#busy_pids[@]} -eq 0 ] || kill "${busy_pids[@]}"
  busy_pids=()
done
