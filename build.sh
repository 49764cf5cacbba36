#!/usr/bin/env bash
# Builds the project and either runs it on the reader emulator or runs every test.
#   ./build.sh demo   build, start kelvo-emu with a Mifare Classic 1K card, run the demo on it
#   ./build.sh test   build and run every test suite
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake make g++ gcc pkg-config googletest libgtest-dev libgmock-dev libssl-dev)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j"$(nproc)"
}

case "${1:-}" in
  demo)
    install_packages
    build
    port="$PWD/build/ttyKELVO1"
    ./build/emulator/kelvo-emu --card mf1k --link "$port" >/dev/null &
    emu=$!
    trap 'kill $emu 2>/dev/null || true' EXIT
    for _ in $(seq 50); do [ -e "$port" ] && break; sleep 0.1; done
    KELVO_COM1="$port" ./build/examples/read_card
    ;;
  test)
    install_packages
    build
    ctest --test-dir build --output-on-failure -j2
    ;;
  *)
    echo "usage: $0 demo|test" >&2
    exit 2
    ;;
esac
