#!/usr/bin/env bash
# Tries trelvo without hardware: three simulated devices (addresses 1, 3 and 4) answer on a virtual
# serial line, or with --tcp behind a Modbus TCP gateway on 127.0.0.1 (which answers at once for an
# address no device serves), or with --server-gateway behind a server gateway on 127.0.0.1 (user
# "fieldsim" and a fresh random password, which the settings keep protected). trelvo opens in a temporary folder whose settings already name that line
# (or gateway) and the addresses 1-5, and which holds Sample.bin, where "Browse ..." opens. Press
# "Scan". "Upload Program..." with Sample.bin programs device 1 with "Heater" and device 3 with "Fan";
# what a device received is written to build/try/received/ (program-001.bin, program-003.bin), which
# stays until the next run. Closing trelvo (or Ctrl-C here) stops trelvo, then the simulator, and
# removes the temporary folder.
#
#   scripts/try-fieldsim.sh [--tcp | --server-gateway]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/lib/help.sh
line_kind=--pty
case "${1:-}" in
  "") ;;
  --tcp|--server-gateway) line_kind=$1 ;;
  *) refuse_usage "unknown argument $1" ;;
esac
[ $# -le 1 ] || refuse_usage "one argument at most"
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target trelvo trelvo_write_settings fieldsim
bin=$root/build/release/bin

# What the devices received outlives the run, to compare with what trelvo_image builds.
received=$root/build/try/received
rm -rf "$received"
mkdir -p "$received"
home=$(mktemp -d -t trelvo-try-XXXXXX)
if [ "$line_kind" = "--tcp" ]; then
  # The gateway answers at once for an address no device serves (Modbus exception 11, "gateway target
  # device failed to respond"), as many gateways do, rather than letting trelvo wait its 5 s for it.
  serve=(--tcp 0 --absent-unit 11)
elif [ "$line_kind" = "--server-gateway" ]; then
  serve=(--server-gateway 0 --gateway-user fieldsim)
  FIELDSIM_GATEWAY_PASSWORD=$(python3 -c 'import secrets; print(secrets.token_hex(8))')
  export FIELDSIM_GATEWAY_PASSWORD
else
  serve=(--pty)
fi
sim=""
trap '[ -z "$sim" ] || { kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; } || true; rm -rf "$home"' EXIT
source scripts/lib/fieldsim.sh
start_fieldsim "$bin/fieldsim" "$home" "${serve[@]}" --dump-programs "$received" \
  --device addr=1,hw=0x01,serial=100001,version=2.5,name=BOILER,type=20,fw=28 \
  --device addr=3,hw=0x3C,serial=100003,version=1.8,name=VALVES,type=21,fw=14 \
  --device addr=4,hw=0x46,serial=100004,version=3.1,name=ROOM

cp tests/Trelvo/data/Sample.bin "$home/"
echo "try-fieldsim: the sample program file is $home/Sample.bin"
echo "try-fieldsim: the devices' received programs go to $received"
export TRELVO_HOME="$home"
if [ "$line_kind" = "--tcp" ]; then
  echo "try-fieldsim: devices 1, 3 and 4 answer behind the Modbus TCP gateway $line"
  "$bin/trelvo_write_settings" --gateway "$line" "1-5" >/dev/null
elif [ "$line_kind" = "--server-gateway" ]; then
  echo "try-fieldsim: devices 1, 3 and 4 answer behind the server gateway $line (user fieldsim)"
  TRELVO_GATEWAY_PASSWORD=$FIELDSIM_GATEWAY_PASSWORD \
    "$bin/trelvo_write_settings" --server-gateway "$line" fieldsim "1-5" >/dev/null
  unset FIELDSIM_GATEWAY_PASSWORD
else
  echo "try-fieldsim: devices 1, 3 and 4 answer on $line"
  "$bin/trelvo_write_settings" "$line" "1-5" >/dev/null
fi
# Started in the folder that holds Sample.bin: the file dialog opens there.
(cd "$home" && "$bin/trelvo")
