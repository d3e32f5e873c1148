#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
program=build/release/Trelvo/trelvo
if [ ! -x "$program" ]; then
  echo "run: the trelvo program is not part of this build yet" >&2
  exit 1
fi
exec "$program" "$@"
