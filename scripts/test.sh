#!/usr/bin/env bash
# Builds the suite twice, plain and with AddressSanitizer + UndefinedBehaviorSanitizer, and runs it;
# after the plain pass, builds the Debian package and tests it installed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
# Units may not include each other round in a circle; the script lists every cycle and exits 1.
python3 scripts/include_cycles.py
# Every product and test source is written as .clang-format says; bench/ is not checked.
git ls-files -z -- '*.h' '*.cpp' ':!bench/' | xargs -0 clang-format --dry-run --Werror
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs")
}
run_suite build -DVELLUMIR_BUILD_TESTS=ON
# Once, from the plain build: it installs the package system-wide and removes it again.
python3 tests/package/package_test.py build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DVELLUMIR_BUILD_TESTS=ON -DVELLUMIR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
