#!/usr/bin/env bash
# Tries trelvo without hardware: three simulated devices (addresses 1, 3 and 4) answer on a virtual
# serial line, and trelvo opens in a temporary folder whose settings already name that line and the
# addresses 1-5. Press "Scan". "Upload Program..." with Sample.bin (in that folder) programs device 1
# with "Heater" and device 3 with "Fan". Closing trelvo stops the simulator and removes the folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target trelvo trelvo_write_settings fieldsim
bin=build/release

home=$(mktemp -d -t trelvo-try-XXXXXX)
"$bin/fieldsim/fieldsim" --pty \
  --device addr=1,hw=0x01,serial=100001,version=2.5,name=BOILER,type=20,fw=28 \
  --device addr=3,hw=0x3C,serial=100003,version=1.8,name=VALVES,type=21,fw=14 \
  --device addr=4,hw=0x46,serial=100004,version=3.1,name=ROOM \
  >"$home/line" 2>"$home/fieldsim.log" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -rf "$home"' EXIT

for _ in $(seq 100); do
  [ -s "$home/line" ] && break
  kill -0 "$sim" 2>/dev/null || { cat "$home/fieldsim.log" >&2; exit 1; }
  sleep 0.1
done
line=$(head -n 1 "$home/line")
[ -n "$line" ] || { echo "try-fieldsim: the simulator did not start" >&2; exit 1; }
echo "try-fieldsim: devices 1, 3 and 4 answer on $line"

cp tests/Trelvo/data/Sample.bin "$home/"
echo "try-fieldsim: the sample program file is $home/Sample.bin"
export TRELVO_HOME="$home"
"$bin/Trelvo/trelvo_write_settings" "$line" "1-5" >/dev/null
"$bin/Trelvo/trelvo" "$@"
