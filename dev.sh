#!/usr/bin/env bash
# The project's one entry point for set-up, demo and tests.
#
#   ./dev.sh demo    install what is missing, build, run the demo script in examples/
#   ./dev.sh test    install what is missing, build, run the whole test suite
#   ./dev.sh build   install what is missing, build
#
# With CI=true, `test` also fails on unformatted files, builds with warnings as errors, runs the
# suite a second time under AddressSanitizer and UndefinedBehaviorSanitizer, and runs every fuzz
# target for 30 seconds (fuzz/run.sh; give it more seconds for a longer run).
set -euo pipefail
cd "$(dirname "$0")"

packages=(g++ cmake make pkg-config liblua5.4-dev liblz4-dev libxxhash-dev libgtest-dev nlohmann-json3-dev
          libtinygltf-dev libmeshoptimizer-dev libjs-three clang-format
          # what the tests check the previews with: a PNG decoder, the browser, Node.js for the
          # Khronos glTF-Validator
          libstb-dev chromium)
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
# CI also fuzzes, which needs clang and its libFuzzer runtime.
[ "${CI:-}" = "true" ] && packages+=(clang libclang-rt-14-dev libomp-dev)

install_missing() {
  local missing=()
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

# The Khronos glTF-Validator (npm), which the tests run on exported scenes, kept in .tools/.
validator_version=2.0.0-dev.3.10
install_tools() {
  [ -f .tools/node_modules/gltf-validator/index.js ] && return
  echo "installing: gltf-validator $validator_version (npm, into .tools/)"
  npm install --prefix .tools --no-audit --no-fund --loglevel=error \
    "gltf-validator@$validator_version" >/dev/null
}

jobs=$(nproc 2>/dev/null || echo 2)

build() {  # build DIR [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

check_format() {
  local files
  files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests bench -name '*.cpp' -o -name '*.h')
  # shellcheck disable=SC2086
  clang-format --dry-run --Werror $files
}

run_tests() {  # run_tests DIR
  (cd "$1" && ctest --output-on-failure -j "$jobs")
}

case "${1:-}" in
  demo)
    install_missing
    build build
    (cd examples && ../build/kesp_proc demo.lua)
    build/kesp_inspect --html build/demo.html build/demo_workspace
    echo "workspace written to build/demo_workspace; open build/demo.html to see it"
    ;;
  build)
    install_missing
    build build
    ;;
  test)
    install_missing
    install_tools
    if [ "${CI:-}" = "true" ]; then
      # In CI a missing checking tool fails its tests instead of skipping them.
      export KESP_REQUIRE_TOOLS=1
      check_format
      build build -DKESP_WERROR=ON
      run_tests build
      build build-sanitize -DKESP_WERROR=ON -DKESP_SANITIZE=ON
      run_tests build-sanitize
      fuzz/run.sh 30
    else
      build build
      run_tests build
    fi
    ;;
  *)
    echo "usage: ./dev.sh demo|test|build" >&2
    exit 2
    ;;
esac
