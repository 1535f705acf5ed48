#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer) and
# runs each for a fixed time, starting from the seed corpus in fuzz/corpus/<target>/.
#
#   fuzz/run.sh [seconds per target] [target...]
#
# New inputs go to build-fuzz/corpus/<target>/, crashes to build-fuzz/artifacts/. The exit status
# is non-zero when any target found a crash; minimise it (-minimize_crash=1) and add it to the
# seed corpus as a regression input.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(obj_loader mtl_loader triangulation slice_geometry entries block_compressor inspect)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESP_FUZZ=ON \
  -DKESP_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" >/dev/null
mkdir -p build-fuzz/artifacts
# The targets' files on disk go here (see fuzz_support.h), removed however the script ends.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kesp_fuzz_run_XXXXXX")
trap 'rm -rf "$scratch"' EXIT
status=0
for target in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$target"
  echo "fuzzing $target for ${seconds}s"
  if ! TMPDIR="$scratch" "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=4096 -artifact_prefix="build-fuzz/artifacts/$target-" -print_final_stats=1 \
      "build-fuzz/corpus/$target" "fuzz/corpus/$target" 2>"build-fuzz/$target.log"; then
    echo "fuzz_$target found a problem:"
    tail -n 40 "build-fuzz/$target.log"
    status=1
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)|cov: ' \
    "build-fuzz/$target.log" | tail -n 4 || true
done
exit $status
