#!/usr/bin/env bash
# Packing a normal-mode slice series against `cp -r` of the same tree, side by side.
#
#   bench/copy_series.sh [components] [slices] [KiB per file] [runs] [KESP_PROC]
#
# Generates the series under bench/out/ (with a Lua script run by kesp_proc itself, so that a
# hundred thousand files take seconds), then alternates the two commands and prints the median
# and the worst wall time of each and the ratio of the medians. A third command is timed beside
# them: one `cp -r` for each of the series' directories, all at once: a copy by directory with
# nothing else to do. Where the cores are no more than the directories, that is as fast as a
# copy can go, and kesp_proc (which also runs the descriptor, looks at every source first and
# records every copy in the manifest) comes above it; with more cores, kesp_proc can go below it
# by putting several threads in a directory. KESP_PROC defaults to the benchmark build, then to
# build/kesp_proc.
set -euo pipefail
cd "$(dirname "$0")/.."
components=${1:-8}
slices=${2:-200}
kib=${3:-256}
runs=${4:-5}
kesp=${5:-build-bench/kesp_proc}
[ -x "$kesp" ] || kesp=build/kesp_proc
[ -x "$kesp" ] || ./dev.sh build >/dev/null
kesp=$(realpath "$kesp")

out=bench/out/copy_${components}x${slices}x${kib}
series=$out/series
if [ ! -f "$out/done" ]; then
  rm -rf "$out"
  mkdir -p "$series/boundary"
  {
    echo "mode = 'normal'"
    echo "geometry = 'g.txt'"
    echo "component_list = {}"
    echo "slice_list = {}"
    for ((c = 0; c < components; ++c)); do echo "component_list['c$c'] = $c"; done
    echo "for s = 0, $((slices - 1)) do slice_list[string.format('s%05d.bin', s)] = tostring(s / 10) end"
  } >"$series/slice.lua"
  printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' >"$series/g.txt"
  for ((c = 0; c < components; ++c)); do mkdir -p "$series/c$c"; done
  cat >"$out/generate.lua" <<LUA
math.randomseed(12)
local chars = {}
for k = 1, $kib * 1024 do chars[k] = string.char(math.random(0, 255)) end
local block = table.concat(chars)
local folders = {'boundary'}
for c = 0, $((components - 1)) do folders[#folders + 1] = 'c' .. c end
for _, folder in ipairs(folders) do
  for s = 0, $((slices - 1)) do
    local file = assert(io.open(string.format('series/%s/s%05d.bin', folder, s), 'wb'))
    file:write(block)
    file:close()
  end
end
LUA
  (cd "$out" && "$kesp" -q generate.lua)
  touch "$out/done"
fi
cat >"$out/pack.lua" <<'LUA'
kesp_workspace('ws', 'copy bench')
kesp_push({{id = 'run', path = 'series'}}, 'SLI')
LUA

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
worst() { sort -g | tail -1; }
kesp_times=() cp_times=() side_times=()
# Round -1 warms up and is not counted: its kesp_proc would read the series from the disk and
# leave it cached for the cp beside it.
for ((r = -1; r < runs; ++r)); do
  # Each command starts after its own last output is removed and the removal is on the disk: a
  # removal of 100,000 files leaves the file system work for seconds after, which the command run
  # next would pay for.
  rm -rf "$out/ws"
  sync
  start=$(now)
  (cd "$out" && "$kesp" -q pack.lua)
  k=$(awk -v a="$(now)" -v b="$start" 'BEGIN {print a - b}')
  rm -rf "$out/cp"
  sync
  start=$(now)
  cp -r "$series" "$out/cp"
  c=$(awk -v a="$(now)" -v b="$start" 'BEGIN {print a - b}')
  rm -rf "$out/side"
  sync
  mkdir "$out/side"
  start=$(now)
  for folder in "$series"/*/; do cp -r "$folder" "$out/side/" & done
  cp "$series/slice.lua" "$series/g.txt" "$out/side/"
  wait
  d=$(awk -v a="$(now)" -v b="$start" 'BEGIN {print a - b}')
  [ "$r" -ge 0 ] && kesp_times+=("$k") cp_times+=("$c") side_times+=("$d")
done
diff -r "$series" "$out/side" >/dev/null || { echo "side-by-side copy differs" >&2; exit 1; }
diff -r "$series/c0" "$out/ws/sli/run/c0" >/dev/null || { echo "copy differs" >&2; exit 1; }
diff -r "$series/boundary" "$out/ws/sli/run/boundary" >/dev/null || { echo "copy differs" >&2; exit 1; }
rm -rf "$out/cp" "$out/side"
km=$(printf '%s\n' "${kesp_times[@]}" | median) kw=$(printf '%s\n' "${kesp_times[@]}" | worst)
cm=$(printf '%s\n' "${cp_times[@]}" | median) cw=$(printf '%s\n' "${cp_times[@]}" | worst)
dm=$(printf '%s\n' "${side_times[@]}" | median) dw=$(printf '%s\n' "${side_times[@]}" | worst)
awk -v c="$components" -v s="$slices" -v k="$kib" -v km="$km" -v kw="$kw" -v cm="$cm" -v cw="$cw" \
  -v dm="$dm" -v dw="$dw" 'BEGIN {
  printf "| series copy (%d x %d x %d KiB) | %.3f s (worst %.3f) | cp -r %.3f s (worst %.3f) | %.2f |\n",
    c, s, k, km, kw, cm, cw, km / cm
  printf "| one cp -r per directory, side by side | %.3f s (worst %.3f) | cp -r %.3f s | %.2f |\n",
    dm, dw, cm, dm / cm }'
