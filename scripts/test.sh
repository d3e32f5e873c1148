#!/usr/bin/env bash
# The whole test run: dependencies, the format check, sanitizer build and every test, the tests
# that touch serial lines and sockets once more as an ordinary user (when run as root), the
# threading tests under ThreadSanitizer, the release build of the program, and the libFuzzer
# targets with a short replay.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
scripts/install-deps.sh

echo "== format check"
scripts/check-format.sh

echo "== dev build (ASan + UBSan) and all tests"
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

echo "== serial-line, transport, simulator and program tests again as an ordinary user"
scripts/test-unprivileged.sh build/dev

echo "== threading tests under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target threading_tests -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --preset tsan -j "$jobs"

echo "== release build of the programs and the simulator (what scripts/run.sh and scripts/try-fieldsim.sh start)"
cmake --preset release >/dev/null
cmake --build --preset release --target trelvo trelvo_write_settings trelvo_controller fieldsim -j "$jobs"

echo "== fuzz targets (build and a short replay of their corpora)"
scripts/fuzz.sh 10
