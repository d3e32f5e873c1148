# Helpers for scripts that run long steps and keep their own output short: each step's output goes to
# a log file, and only a failure prints (the step's errors, or the failing tests with their output).
# Stages are timed and listed at the end, also when a step fails.
# Source it from bash after `set -euo pipefail`.

stage_names=()
stage_seconds=()
stage_started=$SECONDS

# stage NAME: ends the running stage and starts the next.
stage() {
    _end_stage
    stage_names+=("$1")
    stage_started=$SECONDS
    echo "== $1"
}

_end_stage() {
    if [ ${#stage_names[@]} -gt ${#stage_seconds[@]} ]; then
        stage_seconds+=($((SECONDS - stage_started)))
    fi
}

_print_stage_times() {
    _end_stage
    [ ${#stage_names[@]} -gt 0 ] || return 0
    echo "== time of each stage"
    local i total=0
    for i in "${!stage_names[@]}"; do
        printf '%6ds  %s\n' "${stage_seconds[$i]}" "${stage_names[$i]}"
        total=$((total + stage_seconds[i]))
    done
    printf '%6ds  in all\n' "$total"
}
trap '_print_stage_times' EXIT

# finish_stages: the closing list of stage times (printed once, also when the script fails).
finish_stages() {
    _print_stage_times
    trap - EXIT
}

# show_failure LOG: prints the end of a failed step's log and fails.
show_failure() {
    echo "FAILED; the last lines of $1:"
    tail -n 60 "$1"
    return 1
}

# quiet_build LOG COMMAND...: a build whose output goes to LOG; on failure prints each failed command
# with its first errors (the build goes on past a failure so that every broken file is listed).
quiet_build() {
    local log=$1
    shift
    if "$@" -- -k 0 >"$log" 2>&1; then
        echo "   ok  $(grep -c '^\[' "$log" || true) build steps (log: $log)"
        return 0
    fi
    echo "BUILD FAILED (full log: $log):"
    if grep -q '^FAILED: ' "$log"; then
        awk '/^FAILED: /{shown = 0; print; next} /error|Error|undefined reference/ && shown < 15 {print; shown++}' "$log" |
            head -n 200
    else
        tail -n 60 "$log"
    fi
    return 1
}

# quiet_ctest LOG CTEST-ARGUMENTS...: runs ctest into LOG; prints its closing lines, and for every
# test that did not pass its status line and output (the first 150 lines of each).
quiet_ctest() {
    local log=$1
    shift
    local status=0
    ctest --output-on-failure "$@" >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        echo "TESTS FAILED (full log: $log):"
        awk '
            /^ *Start +[0-9]+: / { next }
            /^ *[0-9]+\/[0-9]+ Test +#[0-9]+:/ {
                showing = ($0 !~ / Passed +[0-9.]+ sec *$/); lines = 0
                if (showing) { sub(/ \.\.\.\.+ */, " ... "); print }
                next
            }
            /^[0-9]+% tests passed/ || /^Label Time Summary/ || /^Total Test time/ { showing = 0 }
            showing && lines < 150 { print; lines++ }
        ' "$log"
    fi
    # The summary: the pass/fail count, the failed list and the total time.
    sed -n '/^[0-9]*% tests passed/,$p' "$log" | grep -v '^Label Time Summary\|sec\*proc' || true
    if ! grep -q '% tests passed' "$log"; then
        tail -n 40 "$log"
    fi
    return "$status"
}
