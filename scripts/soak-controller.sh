#!/usr/bin/env bash
# Soak run of trelvo_controller: one controller whose internal program writes a counter into a device
# on each of two serial lines (fieldsim on a pty, reached through a symlink this script moves) and reads
# it back, recording history; lines are unplugged and replugged in turn and the program's wall clock is
# stepped back and forward (libfaketime, the machine's clock is left alone). At the end it stops the
# program with SIGTERM and checks (scripts/lib/soak-check.py) that the program stayed up and ended
# cleanly, that the writes reached the devices, that the values saved at the stop are reads the devices
# answered, none older than the last print, that no history record was lost beyond what the
# recorder's 9-hour span limit drops, and that every fault was reported on stderr and in the daily log.
#
#   scripts/soak-controller.sh [--minutes N] [--out DIR] [--unplug-every S] [--unplug-for S] [--no-build]
#
# Defaults: 60 minutes, DIR build/soak/controller-<UTC time>, a line unplugged every S = minutes*4
# seconds (60 to 240) for S/3 seconds (at most 40). A line unplugged is taken up again only after the
# program's one-minute hold-off: no line is unplugged in the last 70 s. Needs the Debian package
# faketime. Exits 0 when every check passed, 1 when one failed, 2 on a wrong command line or a harness
# failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/help.sh"
minutes=60
out=""
unplug_every=""
unplug_for=""
build_first=1
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes|--out|--unplug-every|--unplug-for) [ $# -ge 2 ] || refuse_usage "$1 needs a value" ;;
  esac
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --unplug-every) unplug_every=$2; shift 2 ;;
    --unplug-for) unplug_for=$2; shift 2 ;;
    --no-build) build_first=0; shift ;;
    *) refuse_usage "unknown argument $1" ;;
  esac
done
for number in "$minutes" "${unplug_every:-1}" "${unplug_for:-1}"; do
  [[ $number =~ ^[0-9]+$ ]] || refuse_usage "'$number' is not a whole number"
done
duration=$((minutes * 60))
[ "$duration" -ge 180 ] || refuse_usage "--minutes needs 3 or more"
[ -n "$unplug_every" ] || { unplug_every=$((minutes * 4)); [ "$unplug_every" -lt 60 ] && unplug_every=60; [ "$unplug_every" -gt 240 ] && unplug_every=240; }
[ -n "$unplug_for" ] || { unplug_for=$((unplug_every / 3)); [ "$unplug_for" -gt 40 ] && unplug_for=40; }
[ -n "$out" ] || out=$root/build/soak/controller-$(date -u +%Y%m%d-%H%M%S)
faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1
[ -e "$faketime_lib" ] || { echo "soak-controller: $faketime_lib is missing: apt-get install faketime" >&2; exit 2; }

if [ "$build_first" = 1 ]; then
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build build/release -j3 --target trelvo_controller fieldsim soak_project >/dev/null)
fi
# The run uses its own copies: a build during the run does not change what runs.
bin=$out/bin
mkdir -p "$out/home" "$bin"
for program in bin/trelvo_controller bin/fieldsim tests/support/soak/soak_project; do
  cp "$root/build/release/$program" "$bin/"
done
# The lines' links live in a short folder: a channel keeps 31 characters of its port's name.
links=$(mktemp -d /tmp/soakXXXXXX)
events=$out/events.tsv
: >"$events"
note() { echo "$(date +%s.%N) $*" >>"$events"; }

declare -A sim_pid generation
controller=""
cleanup() {
  for n in 1 2; do [ -n "${sim_pid[$n]:-}" ] && kill "${sim_pid[$n]}" 2>/dev/null || true; done
  [ -n "$controller" ] && kill -KILL "$controller" 2>/dev/null || true
  rm -rf "$links"
}
trap cleanup EXIT

program_id=$("$bin/soak_project" --program-id)
address() { echo $((4 + $1)); }  # line 1 serves device 5, line 2 device 6

# A new fieldsim on a new pty for line N; the link is moved onto it in one step.
plug() {
  local n=$1 g=$((${generation[$1]:-0} + 1)) pty=""
  generation[$n]=$g
  "$bin/fieldsim" --pty --device "addr=$(address "$n"),pid=$program_id,scan=12,override=4" \
    --transcript "$out/line$n-$g.transcript" >"$out/line$n-$g.out" 2>&1 &
  sim_pid[$n]=$!
  for _ in $(seq 100); do
    pty=$(head -n1 "$out/line$n-$g.out" 2>/dev/null || true)
    [ -n "$pty" ] && [ -e "$pty" ] && break
    pty=""
    sleep 0.1
  done
  [ -n "$pty" ] || { echo "soak-controller: fieldsim for line $n printed no pty" >&2; exit 2; }
  ln -s "$pty" "$links/l$n.new"
  mv -T "$links/l$n.new" "$links/l$n"
  note plug "$n" "$g" "$pty"
}
unplug() {
  local n=$1
  mv -T "$links/l$n" "$links/l$n.gone"
  kill -TERM "${sim_pid[$n]}"
  wait "${sim_pid[$n]}" 2>/dev/null || true
  sim_pid[$n]=""
  note unplug "$n" "${generation[$n]}"
}
# Each line of standard error with the real time it came.
stamp_lines() { python3 -u -c 'import sys, time
for line in sys.stdin: sys.stdout.write("%.3f %s" % (time.time(), line))'; }
set_clock() {  # offset of the program's wall clock from the real one, in seconds
  echo "$1" >"$links/clock.new"
  mv -T "$links/clock.new" "$links/clock"
  note clock "$1"
}

plug 1
plug 2
"$bin/soak_project" "$links/Plant.prj" "$links/l1" "$links/l2"
set_clock +0
echo "soak-controller: $minutes min, a line unplugged every ${unplug_every} s for ${unplug_for} s; logs in $out"
TRELVO_HOME=$out/home TZ=UTC LD_PRELOAD=$faketime_lib FAKETIME_TIMESTAMP_FILE=$links/clock \
  FAKETIME_NO_CACHE=1 DONT_FAKE_MONOTONIC=1 \
  "$bin/trelvo_controller" "$links/Plant.prj" --interval 1000 --history Ctl/COM1/5 \
  >"$out/controller.out" 2> >(stamp_lines >"$out/controller.err") &
controller=$!
start=$(date +%s)
note start "$controller"

# The schedule: unplug windows start a quarter into each period; the clock steps at the fifths of the
# run, moved to the middle of the plugged part of the period they fall in, except the second step back,
# which comes while the line unplugged last is held off (the minute after its loss).
declare -A step_at
offsets=(-7200 +28800 +21600 +32400)  # back 2 h, forward 10 h, back 2 h, forward 3 h
for i in 0 1 2 3; do
  t=$(((i + 1) * duration / 5))
  period_start=$(((t / unplug_every) * unplug_every))
  if [ "$i" = 2 ]; then
    at=$((period_start + unplug_every / 4 + (unplug_for + 10 < 50 ? unplug_for + 10 : 50)))
  else
    at=$((period_start + unplug_every / 4 + unplug_for + (unplug_every * 3 / 4 - unplug_for) / 2))
  fi
  step_at[$at]=${offsets[$i]}
done
next_line=1
down_line=0
died=0
for ((t = 1; t < duration; t++)); do
  sleep $((start + t - $(date +%s))) 2>/dev/null || true
  # The machine's wall and steady clocks, for the check to tell a machine held still (a virtual
  # machine paused by its host) from a program that lost time.
  echo "$(date +%s.%N) $(cut -d' ' -f1 /proc/uptime)" >>"$out/clocks.tsv"
  if ! kill -0 "$controller" 2>/dev/null; then
    note died
    died=1
    break
  fi
  phase=$((t % unplug_every))
  if [ "$phase" = $((unplug_every / 4)) ] && [ $((t + 70)) -lt "$duration" ]; then
    down_line=$next_line
    next_line=$((3 - next_line))
    unplug "$down_line"
  elif [ "$phase" = $((unplug_every / 4 + unplug_for)) ] && [ "$down_line" != 0 ]; then
    plug "$down_line"
    down_line=0
  fi
  if [ -n "${step_at[$t]:-}" ]; then set_clock "${step_at[$t]}"; fi
done
[ "$down_line" != 0 ] && plug "$down_line"

exit_code=died
if [ "$died" = 0 ]; then
  sleep 3  # the last replug and step show in the output
  stop_begin=$(date +%s.%N)
  kill -TERM "$controller"
  for _ in $(seq 300); do kill -0 "$controller" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$controller" 2>/dev/null; then
    kill -KILL "$controller"
    exit_code=hung
  fi
  set +e
  wait "$controller"
  code=$?
  set -e
  [ "$exit_code" = hung ] || exit_code=$code
  note exit "$exit_code" "$(awk "BEGIN{print $(date +%s.%N) - $stop_begin}")"
fi
controller=""
for n in 1 2; do
  [ -n "${sim_pid[$n]:-}" ] && kill -TERM "${sim_pid[$n]}" && wait "${sim_pid[$n]}" 2>/dev/null || true
  sim_pid[$n]=""
done
sleep 1  # the last lines of standard error are stamped
python3 "$root/scripts/lib/soak-check.py" "$out"
