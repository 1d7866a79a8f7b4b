#!/usr/bin/env bash
# Installs what is missing (as root), builds everything and runs the whole suite through CTest.
#   ./test.sh [CTEST ARGS]              the suite (build/)
#   ./test.sh --sanitize [CTEST ARGS]   the suite built with AddressSanitizer and UBSan (build-asan/)
#   ./test.sh --fuzz [SECONDS]          each fuzz target for SECONDS (default 60), see tests/fuzz/README.md
set -euo pipefail
cd "$(dirname "$0")"
if [ "${1:-}" = "--fuzz" ]; then
  shift
  exec tests/fuzz/run.sh "$@"
fi
build=build
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
  shift
  build=build-asan
  options+=(-DKDR_SANITIZE=ON -DKDR_BUILD_BENCH=OFF)
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
fi
. scripts/setup.sh
kdr_setup build test
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/kdr-xdg.XXXXXX)}"
chmod 700 "$XDG_RUNTIME_DIR"
cmake -S . -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
