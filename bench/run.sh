#!/usr/bin/env bash
# Every benchmark, side by side with its peer, in one run:
#   - model entries against a tinyobjloader pipeline (bench/run_model.sh), and a model of 30,000
#     triangles and the 1M model, idle and beside busy processes, against the same runs with the
#     OpenMP runtime's own spin at its barriers,
#   - what fresh memory costs here, after a pause and right after another process freed it,
#   - slice geometry texts of 1M vertices and 2M faces, and of 2.5M and 5M, against fgets + sscanf
#     and against reading their bytes (the larger also in fresh processes after a pause),
#   - normal-mode series copies against cp -r (bench/copy_series.sh): few large files, many small,
#   - many small entries (bench/many_entries.sh): points against building their table, tiny models
#     against cp -r of their files, on an idle machine and beside a CPU-bound process,
#   - large polygons against the plain ear-clipping scan (10,000 corners alone),
#   - the large arrays on huge pages against the page choice the machine makes
#     (bench/page_choice.sh), after a pause and at once.
#
#   bench/run.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
bench/run_model.sh "$runs"
echo
build-bench/bench/fresh_memory 160 4 "$runs"
args=()
[ -f bench/out/slice_geometry.txt ] || args=(1000000 2000000)
build-bench/bench/slice_geometry_bench bench/out/slice_geometry.txt "${args[@]}"
args=()
[ -f bench/out/slice5m.txt ] || args=(2500000 5000000)
build-bench/bench/slice_geometry_bench bench/out/slice5m.txt "${args[@]}" --after-pause
bench/copy_series.sh 8 200 256 $((2 * runs))
bench/copy_series.sh 2 50000 1 "$runs"
bench/many_entries.sh "$runs"
build-bench/bench/triangulation_bench
bench/page_choice.sh "$runs"
