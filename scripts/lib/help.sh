# Sourced first by every script in scripts/ with the script's arguments: `--help` or `-h` as the first
# argument prints the script's opening comment (what it does and its usage) and exits 0 before any
# work starts.

# script_usage: the script's opening comment, without its comment marks.
script_usage() {
  awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
}

# refuse_usage MESSAGE: a wrong command line: MESSAGE on one line, then the usage; exits 2.
refuse_usage() {
  echo "$(basename "$0" .sh): $1" >&2
  script_usage >&2
  exit 2
}

if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  script_usage
  exit 0
fi
