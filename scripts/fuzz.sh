#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`, the clang scripts/install-deps.sh installs) and runs
# each for the given number of seconds (default 60) on its seed corpus under fuzz/corpus/<target>/.
# Any sanitizer report, undefined behaviour included, ends the run. The test run only builds the
# targets and replays the corpora (`ctest -L fuzz`, built with the normal compiler); this script is
# for fuzzing proper.
#
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/help.sh
seconds=${1:-60}
[ $# -le 1 ] || refuse_usage "one argument at most, the number of seconds"
[[ $seconds =~ ^[1-9][0-9]*$ ]] || refuse_usage "the number of seconds must be a whole number from 1, not '$seconds'"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers -j "$(nproc)"
for fuzzer in build/fuzz/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  work=$(mktemp -d)
  seeds=fuzz/corpus/$name
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
  echo "fuzz: $name for ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -print_final_stats=0 "$work" 2>"$work.log" || { tail -50 "$work.log"; exit 1; }
  rm -rf "$work" "$work.log"
done
