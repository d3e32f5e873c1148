#!/usr/bin/env bash
# Installs every package the build, the program and the tests need (Debian 12). Idempotent.
#
#   scripts/install-deps.sh      (as root, or as a user who may run sudo)
set -euo pipefail
source "$(dirname "$0")/lib/help.sh"
takes_no_arguments "$@"

packages=(
  # build
  cmake ninja-build g++ lld pkg-config clang-format
  # product
  qt6-base-dev libcjson-dev liblzo2-dev libssl-dev fonts-dejavu-core
  # tests, peers, benchmarks and fuzzers
  libgtest-dev libgmock-dev libbenchmark-dev libmodbus-dev socat mbpoll
  clang libclang-rt-14-dev python3 locales
  # the end-to-end tests: a real X server, a window manager (title bars with a close button), user
  # input through XTest, a screenshot on failure, and the X library the tests ping windows with
  xvfb openbox xdotool imagemagick libxcb1-dev
)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# The tests read and write numbers under a comma-decimal locale; Debian ships none generated.
ensure_test_locale() {
  if locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    return
  fi
  if [ -n "$SUDO" ] && ! sudo -n true 2>/dev/null; then
    echo "install-deps: de_DE.UTF-8 needs root to generate; the comma-locale tests will fail until it is generated"
    return
  fi
  echo "install-deps: generating de_DE.UTF-8"
  if grep -q '^# *de_DE\.UTF-8 UTF-8' /etc/locale.gen; then
    $SUDO sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: every package is installed"
  ensure_test_locale
  exit 0
fi

# One line before sudo may ask for a password: what is installed, and why.
echo "install-deps: installing ${#missing[@]} Debian package(s) that building and testing trelvo need${SUDO:+ (through sudo, which may ask for your password)}: ${missing[*]}" >&2
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
ensure_test_locale
