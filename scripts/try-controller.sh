#!/usr/bin/env bash
# Tries trelvo_controller without hardware: fieldsim serves the devices Boiler (address 1), Valves (3)
# and Room (4) on a virtual serial line, build/try/Plant.prj is written with the controller
# "Controller1" whose comm channel "Line1" scans them on that line, and trelvo_controller runs on it
# with the ARGS given (none: until Ctrl-C). The controller's own program counts blinks and writes into
# the devices (a write goes out at most every 10 s), so the values it prints move. The project stays
# for trelvo_image; the devices stop when trelvo_controller ends (Ctrl-C ends trelvo_controller first,
# while the devices still answer), and the script exits as trelvo_controller did.
#
#   scripts/try-controller.sh [ARGS]      runs: build/release/bin/trelvo_controller build/try/Plant.prj ARGS
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/lib/help.sh
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target trelvo_controller trelvo_image fieldsim try_project
bin=$root/build/release/bin
make_project=$root/build/release/programs/try_project/try_project

try=$root/build/try
mkdir -p "$try"
devices=()
while read -r device; do devices+=(--device "$device"); done < <("$make_project" --devices)
sim=""
trap '[ -z "$sim" ] || { kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; } || true' EXIT
source scripts/lib/fieldsim.sh
start_fieldsim "$bin/fieldsim" "$try" --pty "${devices[@]}"
"$make_project" "$try/Plant.prj" "$line"
echo "try-controller: devices 1, 3 and 4 answer on $line; the project is $try/Plant.prj" >&2
# Its logs and the simulated devices' data files go to build/try, not beside the program.
status=0
TRELVO_HOME=$try "$bin/trelvo_controller" "$try/Plant.prj" "$@" || status=$?
exit "$status"
