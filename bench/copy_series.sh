#!/usr/bin/env bash
# Packing a normal-mode slice series against `cp -r` of the same tree, side by side.
#
#   bench/copy_series.sh [components] [slices] [KiB per file] [runs]
#
# Builds kesp_proc if needed, generates the series under bench/out/, then alternates the two
# commands and prints the median wall time of each and their ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
components=${1:-8}
slices=${2:-200}
kib=${3:-256}
runs=${4:-5}

[ -x build/kesp_proc ] || ./dev.sh build >/dev/null
out=bench/out/copy
series=$out/series
if [ ! -f "$series/slice.lua" ] || [ "$(cat "$out/shape" 2>/dev/null)" != "$components $slices $kib" ]; then
  rm -rf "$out"
  mkdir -p "$series/boundary"
  {
    echo "mode = 'normal'"
    echo "geometry = 'g.txt'"
    echo "component_list = {}"
    echo "slice_list = {}"
    for ((c = 0; c < components; ++c)); do echo "component_list['c$c'] = $c"; done
    echo "for s = 0, $((slices - 1)) do slice_list[string.format('s%04d.bin', s)] = tostring(s / 10) end"
  } >"$series/slice.lua"
  printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' >"$series/g.txt"
  head -c $((kib * 1024)) /dev/urandom >"$out/block"
  for ((c = 0; c < components; ++c)); do
    mkdir -p "$series/c$c"
    for ((s = 0; s < slices; ++s)); do cp "$out/block" "$series/c$c/$(printf 's%04d.bin' "$s")"; done
  done
  for ((s = 0; s < slices; ++s)); do cp "$out/block" "$series/boundary/$(printf 's%04d.bin' "$s")"; done
  echo "$components $slices $kib" >"$out/shape"
fi
cat >"$out/pack.lua" <<'LUA'
kesp_workspace('ws', 'copy bench')
kesp_push({{id = 'run', path = 'series'}}, 'SLI')
LUA

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
kesp_times=() cp_times=()
for ((r = 0; r < runs; ++r)); do
  rm -rf "$out/ws" "$out/cp"
  sync
  start=$(now)
  (cd "$out" && ../../../build/kesp_proc pack.lua >/dev/null)
  kesp_times+=("$(awk -v a="$(now)" -v b="$start" 'BEGIN {print a - b}')")
  sync
  start=$(now)
  cp -r "$series" "$out/cp"
  cp_times+=("$(awk -v a="$(now)" -v b="$start" 'BEGIN {print a - b}')")
done
diff -r "$series/c0" "$out/ws/sli/run/c0" >/dev/null || { echo "copy differs" >&2; exit 1; }
kesp=$(printf '%s\n' "${kesp_times[@]}" | median)
cp=$(printf '%s\n' "${cp_times[@]}" | median)
printf '| series copy (%d x %d x %d KiB) | kesp_proc %.3f s | cp -r %.3f s | ratio %.2f |\n' \
  "$components" "$slices" "$kib" "$kesp" "$cp" "$(awk -v a="$kesp" -v b="$cp" 'BEGIN {print a / b}')"
