#!/usr/bin/env bash
# The whole test run: dependencies, the format and include checks, the sanitizer build, the link check
# of its libraries against the drawing, and every test
# (the fuzz corpora replayed among them), the tests that touch serial lines, sockets and files once
# more as an ordinary user (when run as root), the threading tests under ThreadSanitizer, the build of
# the fuzz targets with clang, and the release build of the programs. Build logs go to files; a failing
# step prints its own errors. The time of each stage is printed at the end.
#
#   scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/help.sh
takes_no_arguments "$@"
source scripts/lib/quiet-steps.sh

jobs=$(nproc)
# Most tests wait on peers, pipes and clocks rather than compute, also under ThreadSanitizer: two of
# them a core keep the machine busy without starving the ones that measure time.
test_jobs=$((jobs * 2))
logs=build/logs
mkdir -p "$logs"

stage "dependencies"
# Its line on what it installs stays in sight (sudo may ask for a password after it); apt's output goes
# to the log.
scripts/install-deps.sh >"$logs/install-deps.log" || show_failure "$logs/install-deps.log"
tail -n 1 "$logs/install-deps.log"

stage "format check"
scripts/check-format.sh

stage "include check"
scripts/check-includes.py

# The builds keep only line tables as debug information (-g1): sanitizer reports still name
# function, file and line, and the builds take a good part less time (a debugger wants a plain
# `cmake --preset dev` build).
line_tables_only=(-DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
                  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

stage "dev build (ASan + UBSan)"
cmake --preset dev "${line_tables_only[@]}" >"$logs/dev-configure.log" 2>&1 || show_failure "$logs/dev-configure.log"
quiet_build "$logs/dev-build.log" cmake --build --preset dev -j "$jobs"

stage "link check"
scripts/check-links.py --build build/dev

stage "all tests (dev build)"
quiet_ctest "$logs/dev-tests.log" --preset dev -j "$test_jobs"

stage "tests again as an ordinary user"
scripts/test-unprivileged.sh build/dev

stage "threading tests under ThreadSanitizer"
cmake --preset tsan "${line_tables_only[@]}" >"$logs/tsan-configure.log" 2>&1 || show_failure "$logs/tsan-configure.log"
quiet_build "$logs/tsan-build.log" cmake --build --preset tsan --target threading_tests -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    quiet_ctest "$logs/tsan-tests.log" --preset tsan -j "$test_jobs"

# The fuzz targets with the clang the install step provides, built only (scripts/fuzz.sh fuzzes): a
# change that breaks the clang build is caught here rather than when someone wants to fuzz. The
# sanitizers and debug information are left out (the dev build above has the sanitizers), which
# makes this build a good part cheaper; its own folder keeps build/fuzz as scripts/fuzz.sh makes it.
stage "fuzz targets build (clang)"
cmake --preset fuzz -B build/fuzz-check -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
    -DCMAKE_CXX_FLAGS_DEBUG=-g0 -DCMAKE_C_FLAGS_DEBUG=-g0 >"$logs/fuzz-configure.log" 2>&1 || show_failure "$logs/fuzz-configure.log"
quiet_build "$logs/fuzz-build.log" cmake --build build/fuzz-check --target fuzzers -j "$jobs"

stage "release build of the programs"
cmake --preset release "${line_tables_only[@]}" >"$logs/release-configure.log" 2>&1 || show_failure "$logs/release-configure.log"
quiet_build "$logs/release-build.log" \
    cmake --build --preset release --target trelvo trelvo_write_settings trelvo_controller trelvo_image fieldsim -j "$jobs"

finish_stages
