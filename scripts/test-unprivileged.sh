#!/usr/bin/env bash
# Runs the tests that open serial lines, sockets and files once more as an ordinary user. CI runs
# as root, and root gets through where an engineer's account does not (a line that another opener
# holds exclusively, a device node without group rights), so a fault of that kind passes as root.
#
#   scripts/test-unprivileged.sh [BUILD_DIR]     (default build/dev; TRELVO_TEST_USER, default nobody)
#
# Each test program runs whole, with a fresh HOME and TMPDIR of its own that only that user may write.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/dev}
user=${TRELVO_TEST_USER:-nobody}

programs=(
    tests/tools/tools_src/tools_serial_tests
    tests/device_access/device_access_tests
    tests/device_access/device_access_peer_tests
    tests/device_access/device_access_fieldsim_tests
    tests/device_access/device_access_server_gateway_tests
    tests/device_access/device_access_service_tests
    tests/fieldsim/fieldsim_tests
    tests/fieldsim/fieldsim_peer_tests
    tests/Trelvo/trelvo_unit_tests
    tests/Trelvo/trelvo_gui_tests
    tests/Trelvo/trelvo_startup_tests
    tests/runtime/program/controller_tool_tests
)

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

as_user() {
    setpriv --reuid="$user" --regid="$group" --clear-groups \
        env -u XDG_CONFIG_HOME -u XDG_RUNTIME_DIR -u TRELVO_HOME -u TRELVO_REGISTRY \
        HOME="$scratch" TMPDIR="$scratch" QT_QPA_PLATFORM=offscreen TRELVO_SOURCE_DIR="$PWD" "$@"
}

failed=()
for program in "${programs[@]}"; do
    path="$PWD/$build/$program"
    if [ ! -x "$path" ]; then
        echo "unprivileged run: $path is missing; build the tests first" >&2
        exit 1
    fi
    if ! as_user test -x "$path"; then
        echo "unprivileged run: user '$user' cannot run $path; the source and build trees and every" \
            "folder above them must be readable and searchable by all users" >&2
        exit 1
    fi
    log="$scratch/$(basename "$program").log"
    if as_user "$path" --gtest_brief=1 >"$log" 2>&1; then
        echo "   ok  $program (as $user)"
    else
        echo "FAILED $program (as $user):"
        grep -E "^\[  FAILED  \]|Failure|error:" "$log" | head -40 || tail -40 "$log"
        failed+=("$program")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "unprivileged run: ${#failed[@]} test program(s) failed as '$user': ${failed[*]}" >&2
    exit 1
fi
