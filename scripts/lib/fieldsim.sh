# Starts the simulator for the try scripts. Source it from bash after `set -euo pipefail`.

# start_fieldsim PROGRAM DIR ARGS...: runs PROGRAM (fieldsim) with ARGS in the background, what it
# prints in DIR/line and its messages in DIR/fieldsim.log; sets `sim` (its pid) and `line` (the first
# line it printed: the pty, or HOST:PORT). Exits 1 when the simulator does not start.
# The simulator runs in a session of its own: Ctrl-C at the terminal reaches the program that uses it,
# which ends cleanly while the devices still answer; the script's exit trap stops the simulator after.
start_fieldsim() {
  local program=$1 dir=$2
  shift 2
  # Started in the background of a script, setsid is no group leader and runs the program in its own
  # process: $! is the simulator's pid.
  setsid "$program" "$@" >"$dir/line" 2>"$dir/fieldsim.log" &
  sim=$!
  for _ in $(seq 100); do
    [ -s "$dir/line" ] && break
    kill -0 "$sim" 2>/dev/null || { cat "$dir/fieldsim.log" >&2; exit 1; }
    sleep 0.1
  done
  line=$(head -n 1 "$dir/line")
  [ -n "$line" ] || { echo "the simulator did not start" >&2; exit 1; }
}
