#!/usr/bin/env bash
# Installs what is missing, builds the program in the release configuration and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target trelvo
exec build/release/bin/trelvo "$@"
