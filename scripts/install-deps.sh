#!/usr/bin/env bash
# Installs every package the build, the program and the tests need (Debian 12). Idempotent.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config clang-format
  # product
  qt6-base-dev libcjson-dev liblzo2-dev libssl-dev fonts-dejavu-core
  # tests, peers, benchmarks and fuzzers
  libgtest-dev libgmock-dev libbenchmark-dev libmodbus-dev socat mbpoll
  clang libclang-rt-14-dev python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
