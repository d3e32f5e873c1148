#!/usr/bin/env bash
# Installs what is missing, builds the programs in the release configuration (trelvo,
# trelvo_controller, trelvo_image, trelvo_write_settings and fieldsim, in build/release/bin) and
# starts trelvo.
#
#   scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/help.sh
takes_no_arguments "$@"
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target trelvo trelvo_controller trelvo_image trelvo_write_settings fieldsim
exec build/release/bin/trelvo
