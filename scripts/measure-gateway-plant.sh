#!/usr/bin/env bash
# Counts the requests trelvo_controller sends in a run of SECONDS polling eight devices behind a
# Modbus TCP gateway (fieldsim --tcp serving devices 1-7, device 8 absent), through a proxy
# (scripts/lib/count-proxy.py) that counts the frames and makes every device-protocol scan reply differ
# from the one before, as running devices' scan images do. Two runs: the gateway answering the absent
# device with exception 11 ("the target device failed to respond"), then its control with exception 10
# ("no path to the target"), which the controller takes as the device's own answer. Prints both counts
# and their ratio; a well-behaved gateway's 11 should cost about what its 10 costs.
#
#   scripts/measure-gateway-plant.sh [--seconds N] [--steady-scans] [--no-build]
#
# Defaults: 10 seconds; --steady-scans passes the scan replies unchanged. Builds the release programs
# first unless --no-build. Exits 0 when both runs completed, 2 on a wrong command line or a harness failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/help.sh"
seconds=10
change=--change-scans
build_first=1
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) [ $# -ge 2 ] || refuse_usage "--seconds needs a value"; seconds=$2; shift 2 ;;
    --steady-scans) change=""; shift ;;
    --no-build) build_first=0; shift ;;
    *) refuse_usage "unknown argument $1" ;;
  esac
done
[[ $seconds =~ ^[0-9]+$ ]] && [ "$seconds" -gt 0 ] || refuse_usage "'$seconds' is not a whole number from 1"
cd "$root"
if [ "$build_first" = 1 ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j 4 --target trelvo_controller fieldsim try_project >/dev/null
fi
bin=$root/build/release/bin
make_project=$root/build/release/programs/try_project/try_project
out=$root/build/measure-gateway-plant
mkdir -p "$out"
sim=""
proxy=""
stop_all() {
  for pid in $proxy $sim; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT
source scripts/lib/fieldsim.sh

devices=()
while read -r device; do
  [[ $device == addr=8,* ]] || devices+=(--device "$device")
done < <("$make_project" --gateway-devices)

# run_once CODE: requests in one run where the gateway answers device 8 with exception CODE.
run_once() {
  local code=$1
  start_fieldsim "$bin/fieldsim" "$out" --tcp 0 --absent-unit "$code" "${devices[@]}"
  local upstream=$line
  python3 scripts/lib/count-proxy.py "$upstream" $change >"$out/proxy.txt" 2>"$out/proxy.log" &
  proxy=$!
  for _ in $(seq 100); do [ -s "$out/proxy.txt" ] && break; sleep 0.1; done
  local listen
  listen=$(head -n 1 "$out/proxy.txt")
  [ -n "$listen" ] || { echo "the proxy did not start" >&2; cat "$out/proxy.log" >&2; exit 2; }
  "$make_project" --gateway "$out/Plant.prj" "$listen"
  TRELVO_HOME=$out timeout -s INT "$seconds" "$bin/trelvo_controller" "$out/Plant.prj" \
    --interval 1000 >"$out/controller-$code.log" 2>&1 || true
  kill "$proxy"; wait "$proxy" || true; proxy=""
  kill "$sim"; wait "$sim" 2>/dev/null || true; sim=""
  cp "$out/proxy.txt" "$out/proxy-$code.txt"
  awk '$1 == "requests" { print $2 }' "$out/proxy.txt"
}

absent=$(run_once 11)
control=$(run_once 10)
echo "device 8 answered 11: $absent requests in $seconds s (per unit: $out/proxy-11.txt)"
echo "device 8 answered 10: $control requests in $seconds s (per unit: $out/proxy-10.txt)"
awk -v a="$absent" -v c="$control" 'BEGIN { if (c > 0) printf "ratio %.3f\n", a / c }'
