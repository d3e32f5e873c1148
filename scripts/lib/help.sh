# Sourced first by every script in scripts/ with the script's arguments: `--help` or `-h` as the first
# argument prints the script's opening comment (what it does and its usage) and exits 0 before any
# work starts.

# script_usage: the script's opening comment, without its comment marks.
script_usage() {
  awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
}

# refuse_usage MESSAGE: a wrong command line: the usage, then MESSAGE as the last line (in sight on a
# terminal); exits 2.
refuse_usage() {
  script_usage >&2
  echo "$(basename "$0" .sh): $1" >&2
  exit 2
}

# takes_no_arguments "$@": refuses any argument of a script that takes none.
takes_no_arguments() {
  [ $# -eq 0 ] || refuse_usage "unknown argument $1 (this script takes none)"
}

if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  script_usage
  exit 0
fi
