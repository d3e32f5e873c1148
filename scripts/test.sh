#!/usr/bin/env bash
# The whole test run: dependencies, the format and include checks, the sanitizer build, the link check
# of its libraries against the drawing, and every test
# (the fuzz corpora replayed among them), the tests that touch serial lines, sockets and files once
# more as an ordinary user (when run as root), the threading tests under ThreadSanitizer, the build of
# the fuzz targets with clang, and the release build of the programs. The ThreadSanitizer, fuzz and
# release builds run at the lowest priority while the sanitizer build's tests run. Build logs go to
# files; a failing step prints its own errors. The time of each stage is printed at the end.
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

# The ThreadSanitizer build of the threading tests, the fuzz targets' build and the release build of
# the programs, one after the other.
later_builds() {
    local started=$SECONDS
    cmake --preset tsan "${line_tables_only[@]}" >"$logs/tsan-configure.log" 2>&1 || show_failure "$logs/tsan-configure.log"
    quiet_build "$logs/tsan-build.log" cmake --build --preset tsan --target threading_tests -j "$jobs"

    # The fuzz targets with the clang the install step provides, built only (scripts/fuzz.sh fuzzes): a
    # change that breaks the clang build is caught here rather than when someone wants to fuzz. The
    # sanitizers and debug information are left out (the dev build has the sanitizers), which makes
    # this build a good part cheaper; its own folder keeps build/fuzz as scripts/fuzz.sh makes it.
    cmake --preset fuzz -B build/fuzz-check -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
        -DCMAKE_CXX_FLAGS_DEBUG=-g0 -DCMAKE_C_FLAGS_DEBUG=-g0 >"$logs/fuzz-configure.log" 2>&1 || show_failure "$logs/fuzz-configure.log"
    quiet_build "$logs/fuzz-build.log" cmake --build build/fuzz-check --target fuzzers -j "$jobs"

    cmake --preset release "${line_tables_only[@]}" >"$logs/release-configure.log" 2>&1 || show_failure "$logs/release-configure.log"
    quiet_build "$logs/release-build.log" \
        cmake --build --preset release --target trelvo trelvo_write_settings trelvo_controller trelvo_image fieldsim -j "$jobs"
    echo "   the three builds took $((SECONDS - started))s beside the tests"
}

stage "dev build (ASan + UBSan)"
cmake --preset dev "${line_tables_only[@]}" >"$logs/dev-configure.log" 2>&1 || show_failure "$logs/dev-configure.log"
quiet_build "$logs/dev-build.log" cmake --build --preset dev -j "$jobs"

stage "link check"
scripts/check-links.py --build build/dev

# Many tests wait on peers, lines and clocks rather than compute: the builds the later stages need take
# the time the tests leave, at the lowest priority, so that a test that wants a core gets it first. The
# builds run in a process group of their own, so that a failing stage ends them.
later_log=$logs/later-builds.out
set -m
(
    renice -n 19 -p "$BASHPID" >/dev/null
    later_builds
) >"$later_log" 2>&1 &
later_pid=$!
set +m
trap 'kill -- -"$later_pid" 2>/dev/null || true; _print_stage_times' EXIT

stage "all tests (dev build)"
quiet_ctest "$logs/dev-tests.log" --preset dev -j "$test_jobs"

stage "tests again as an ordinary user"
scripts/test-unprivileged.sh build/dev

stage "ThreadSanitizer, fuzz target and release builds (alongside the tests)"
later_status=0
wait "$later_pid" || later_status=$?
cat "$later_log"
[ "$later_status" -eq 0 ] || exit 1

stage "threading tests under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    quiet_ctest "$logs/tsan-tests.log" --preset tsan -j "$test_jobs"

finish_stages
