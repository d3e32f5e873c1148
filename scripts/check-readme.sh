#!/usr/bin/env bash
# Walks through the README as a new user would: clones the committed tree (HEAD) into a fresh folder
# and runs the commands of the README, then of the pages under docs/ that it links, there, in the
# order they give them. Commands that open
# trelvo's window run without a display and must end with trelvo's "no display" line after their
# set-up (the build, the simulator, the settings); commands that serve until Ctrl-C are stopped with
# SIGINT, as Ctrl-C stops them, once they serve; the whole test run and the step that needs an upload
# through the window are named and left out. Every other command must end with 0. A command of the
# README that this check does not know fails it, so the check follows the README.
#
#   scripts/check-readme.sh [DIR]     (default: a new folder under build/readme-check)
#
# Outside the test run: it builds the release configuration of its own clone. Exits 0 when every
# command worked, 1 when one did not, 2 on a wrong command line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/help.sh"
[ $# -le 1 ] || refuse_usage "one argument at most, the folder to clone into"
[[ ${1:-} != -* ]] || refuse_usage "unknown option $1"
dir=${1:-$root/build/readme-check/$(date -u +%Y%m%d-%H%M%S)}
[ ! -e "$dir/clone" ] || refuse_usage "$dir/clone exists already: give a new folder"
mkdir -p "$dir"
git clone -q "$root" "$dir/clone"
cd "$dir/clone"
log=$dir/commands.log
: >"$log"
failed=0

say() { echo "check-readme: $*"; }
fail() {
  say "FAILED: $1"
  [ -z "${2:-}" ] || sed 's/^/    /' "$2" | tail -n 30
  failed=1
}

# run_to_end COMMAND: ends by itself with 0.
run_to_end() {
  if bash -o pipefail -c "$1" >"$dir/out" 2>&1; then say "ok: $1"; else fail "$1 (exit $?)" "$dir/out"; fi
}

# run_without_display COMMAND: a command that ends by opening trelvo's window; without a display it
# must get that far and end with trelvo's one line and 1.
run_without_display() {
  local status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM bash -c "$1" </dev/null >"$dir/out" 2>&1 || status=$?
  if [ "$status" -eq 1 ] && grep -q '^trelvo: no display' "$dir/out"; then
    say "ok: $1 (set up, then trelvo: no display, as expected here)"
  else
    fail "$1 did not reach trelvo's window (exit $status)" "$dir/out"
  fi
}

# run_until_ctrl_c COMMAND PATTERN: a command that serves until Ctrl-C: once its output matches
# PATTERN it gets SIGINT, as its process group gets it from Ctrl-C, and must end with 0.
run_until_ctrl_c() {
  local status=0
  setsid bash -c "$1" </dev/null >"$dir/out" 2>&1 &
  local pid=$!
  for _ in $(seq 1200); do
    grep -qE "$2" "$dir/out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  kill -INT -- "-$pid" 2>/dev/null || true
  wait "$pid" || status=$?
  if [ "$status" -eq 0 ] && grep -qE "$2" "$dir/out"; then
    say "ok: $1 (served, ended on Ctrl-C)"
  else
    fail "$1 (exit $status; expected output matching '$2', then an end on Ctrl-C)" "$dir/out"
  fi
}

# The README's commands, then those of the pages under docs/ that it links: the lines of their
# indented code blocks, in order (scripts/lib/readme-commands.awk; the indented lines of a list item
# are its text, not commands).
pages=(README.md)
while read -r page; do [ -f "$page" ] && pages+=("$page"); done < <(grep -oE '\(docs/[^)#]+\.md' README.md | cut -c2- | awk '!seen[$0]++')
mapfile -t commands < <(for page in "${pages[@]}"; do awk -f scripts/lib/readme-commands.awk "$page"; done)
say "${#commands[@]} commands in ${pages[*]}; clone in $dir/clone"
for command in "${commands[@]}"; do
  echo "\$ $command" >>"$log"
  case "$command" in
    scripts/test.sh | "cmake --preset dev && cmake --build --preset dev && ctest --preset dev")
      say "left out: $command (the whole test run)" ;;
    *"| cmp - "*)
      say "left out: $command (needs the upload through trelvo's window first)" ;;
    scripts/run.sh | scripts/try-fieldsim.sh*)
      run_without_display "$command" ;;
    scripts/try-controller.sh)
      run_until_ctrl_c "$command" '^-- Controller1 .*scan cycles' ;;
    "build/release/bin/fieldsim "*)
      run_until_ctrl_c "$command" '^(/dev/|127\.0\.0\.1:)' ;;
    *=\$\(*\))
      eval "export $command" && say "ok: $command" ;;
    scripts/* | build/release/bin/*)
      run_to_end "$command" ;;
    *)
      fail "a README command this check does not know: $command" ;;
  esac
  cat "$dir/out" >>"$log" 2>/dev/null || true
  rm -f "$dir/out"
done
for program in trelvo trelvo_controller trelvo_image trelvo_write_settings fieldsim; do
  [ -x build/release/bin/$program ] || fail "build/release/bin/$program was not built"
done
if [ "$failed" -ne 0 ]; then
  say "some commands did not work (every output: $log)"
  exit 1
fi
say "every command worked (every output: $log)"
