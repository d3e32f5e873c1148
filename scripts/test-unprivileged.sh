#!/usr/bin/env bash
# Runs the tests that open serial lines, sockets and files once more as an ordinary user. CI runs
# as root, and root gets through where an engineer's account does not (a line that another opener
# holds exclusively, a device node without group rights), so a fault of that kind passes as root.
#
#   scripts/test-unprivileged.sh [BUILD_DIR]     (default build/dev; TRELVO_TEST_USER, default nobody)
#
# The programs run side by side, each whole, under a time limit, with a HOME and TMPDIR of its own
# that only that user may write.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/help.sh

[ $# -le 1 ] || refuse_usage "one argument at most, the build folder"
[[ ${1:-} != -* ]] || refuse_usage "unknown option $1"
build=${1:-build/dev}
user=${TRELVO_TEST_USER:-nobody}

# The build lists the programs that open lines, sockets or files (tests/CMakeLists.txt).
list="$build/as_user_tests.txt"
if [ ! -s "$list" ]; then
    echo "unprivileged run: $list is missing; configure and build the tests first" >&2
    exit 1
fi
mapfile -t programs <"$list"
# A program that hangs (a modal dialog nobody answers, a peer that never replies) is stopped after
# this long and reported with the end of its output, so the run fails instead of hanging.
limit=${TRELVO_UNPRIVILEGED_TIMEOUT:-600}
# Most of these programs wait on peers, lines and time-outs rather than compute: two of them a core
# keep the machine busy, as the whole test run does.
parallel=$(($(nproc) * 2))

if [ "$(id -u)" -ne 0 ]; then
    echo "== unprivileged run skipped: the tests above already ran as $(id -un)"
    exit 0
fi
if ! id "$user" >/dev/null 2>&1; then
    echo "unprivileged run: there is no user '$user' (set TRELVO_TEST_USER to an ordinary account)" >&2
    exit 1
fi
group=$(id -gn "$user")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chown "$user:$group" "$scratch"
chmod 700 "$scratch"
mkdir "$scratch/logs"

# as_user HOME COMMAND...: runs COMMAND as the user with HOME and TMPDIR set to HOME.
as_user() {
    local home=$1
    shift
    setpriv --reuid="$user" --regid="$group" --clear-groups \
        env -u XDG_CONFIG_HOME -u XDG_RUNTIME_DIR -u TRELVO_HOME -u TRELVO_REGISTRY \
        HOME="$home" TMPDIR="$home" QT_QPA_PLATFORM=offscreen TRELVO_SOURCE_DIR="$PWD" "$@"
}

# Runs one program as the user under the time limit; its log shows each test as it starts, so a hang
# names the test that hung.
run_program() {
    local path=$1 log=$2 home
    home="$scratch/$(basename "$path")"
    mkdir "$home"
    chown "$user:$group" "$home"
    chmod 700 "$home"
    timeout --kill-after=10 "$limit" bash -c 'as_user "$@"' as_user "$home" "$path" >"$log" 2>&1
}
export -f as_user
export user group

report() {
    local path=$1 log=$2 status=$3 name
    name=${path#"$PWD/$build/"}
    if [ "$status" -eq 0 ]; then
        echo "   ok  $name (as $user)"
        return 0
    fi
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        echo "FAILED $name (as $user): still running after ${limit}s; the end of its output:"
        tail -n 30 "$log"
    else
        echo "FAILED $name (as $user), exit status $status:"
        { grep -E "^\[  FAILED  \]|Failure|error:|ERROR|Sanitizer" "$log" || tail -n 40 "$log"; } | head -n 60
    fi
    return 1
}

for program in "${programs[@]}"; do
    if ! as_user "$scratch" test -x "$program"; then
        echo "unprivileged run: user '$user' cannot run $program; the source and build trees and every" \
            "folder above them must be readable and searchable by all users" >&2
        exit 1
    fi
done

failed=()
pids=()
paths=()
for program in "${programs[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
        wait -n || true
    done
    log="$scratch/logs/$(basename "$program").log"
    run_program "$program" "$log" &
    pids+=($!)
    paths+=("$program")
done
for i in "${!pids[@]}"; do
    status=0
    wait "${pids[$i]}" || status=$?
    report "${paths[$i]}" "$scratch/logs/$(basename "${paths[$i]}").log" "$status" || failed+=("${paths[$i]}")
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "unprivileged run: ${#failed[@]} test program(s) failed as '$user'" >&2
    exit 1
fi
