#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what .clang-format makes of it.
#
#   scripts/check-format.sh
set -euo pipefail
source "$(dirname "$0")/lib/help.sh"
takes_no_arguments "$@"
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h' '*.hpp' '*.cc')
[ -z "$files" ] && exit 0
# shellcheck disable=SC2086
clang-format --dry-run --Werror $files
