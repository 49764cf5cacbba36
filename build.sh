#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project and either runs it on the reader emulator or runs every test.
#   ./build.sh demo   build, start kelvo-emu with a Mifare Classic 1K card, run Demo on it
#   ./build.sh test   build and run every test suite, then the same suites built with
#                     AddressSanitizer and UndefinedBehaviorSanitizer, then the threaded
#                     suite built with ThreadSanitizer, then each fuzz target briefly on
#                     its seed corpus
#   ./build.sh deb    build the Debian packages with debhelper from a clean copy of the
#                     sources (build-deb/kelvo-VERSION/), into build-deb/, then lintian them
#   ./build.sh windows  cross-compile kelvo_L.dll, kelvo.exe and the examples with
#                     MinGW-w64 (build-win/, and 32-bit in build-win32/), run their
#                     tests under Wine against kelvo-emu (the Linux build's: build/ if
#                     there is one, else build-win/linux/),
#                     and zip the DLL, import library, header and kelvo.exe
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake make g++ gcc pkg-config googletest libgtest-dev libgmock-dev libssl-dev
  qt6-base-dev qt6-translations-l10n libx11-dev fonts-wqy-microhei fp-utils scdoc doxygen libcli11-dev nlohmann-json3-dev
  python3 python3-pytest python3-mypy python3-setuptools python3-wheel python3-pip python3-venv
  umockdev libumockdev-dev libpcsclite-dev pcscd pcsc-tools python3-pyscard)
# Only for the tests: clang and its runtime for the libFuzzer targets.
TEST_PACKAGES=(clang libclang-rt-14-dev)
# Only for ./build.sh deb: the packaging tools (the build's own packages are
# debian/control's Build-Depends).
DEB_PACKAGES=(debhelper dpkg-dev devscripts lintian git)
# Only for ./build.sh windows: the cross compilers and Wine, and what the
# Linux kelvo-emu and kelvo that its tests run on need.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 googletest
  cmake make g++ pkg-config libcli11-dev nlohmann-json3-dev)
# Only to use the demo on a desktop: a viewer for its help file, and xdotool
# to bring that viewer forward on the next F1.
DEMO_PACKAGES=(xchm xdg-utils xdotool)

install_packages() {
  local missing=()
  for p in "$@"; do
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
    install_packages "${PACKAGES[@]}" "${DEMO_PACKAGES[@]}"
    build
    port="$PWD/build/ttyKELVO1"
    ./build/emulator/kelvo-emu --card mf1k --link "$port" >/dev/null &
    emu=$!
    trap 'kill $emu 2>/dev/null || true' EXIT
    for _ in $(seq 50); do [ -e "$port" ] && break; sleep 0.1; done
    # Demo works in the folder it starts from: re30.ini, the key files and
    # the help file live there.
    run="$PWD/build/demo-run"
    mkdir -p "$run"
    cp -n demo/resources/samples/m1pas.pwd demo/resources/samples/mlpas.pwd "$run"/ 2>/dev/null || true
    cp build/demo/zarnhelp.chm "$run"/
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "No display: Demo is a desktop program (for a headless machine: xvfb-run $0 demo)" >&2
    fi
    (cd "$run" && KELVO_COM1="$port" ../demo/Demo)
    ;;
  test)
    install_packages "${PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    build
    ctest --test-dir build --output-on-failure -j2
    # Sanitizer build at -O1 with line tables (half the compile time of -O2 -g,
    # asserts on). The soak is about timing and faults, not memory: left out.
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE= "-DCMAKE_CXX_FLAGS=-O1 -g1" "-DCMAKE_C_FLAGS=-O1 -g1" \
      -DKELVO_SANITIZE=ON -DKELVO_BUILD_BENCH=OFF >/dev/null
    cmake --build build-asan -j"$(nproc)"
    ctest --test-dir build-asan --output-on-failure -j2 -LE soak
    # ThreadSanitizer: the library and the threaded suite alone (label threads).
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE= "-DCMAKE_CXX_FLAGS=-O1 -g1" "-DCMAKE_C_FLAGS=-O1 -g1" \
      -DKELVO_TSAN=ON -DKELVO_BUILD_BENCH=OFF >/dev/null
    cmake --build build-tsan -j"$(nproc)" --target threads_tests
    ctest --test-dir build-tsan --output-on-failure -j2 -L threads
    fuzz/run.sh
    ;;
  deb)
    install_packages "${DEB_PACKAGES[@]}"
    if ! dpkg-checkbuilddeps >/dev/null 2>&1; then
      sudo=""
      [ "$(id -u)" -ne 0 ] && sudo="sudo"
      $sudo apt-get update -qq
      DEBIAN_FRONTEND=noninteractive $sudo apt-get build-dep -y -qq --no-install-recommends ./
    fi
    version="$(dpkg-parsechangelog -S Version)"
    tree="build-deb/kelvo-${version%-*}"
    rm -rf build-deb
    mkdir -p "$tree"
    # The tracked and new files, none of the build folders.
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
      git ls-files -z --cached --others --exclude-standard | tar --null -T - --ignore-failed-read -cf - | tar -xf - -C "$tree"
    else
      tar --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$tree"
    fi
    opts="${DEB_BUILD_OPTIONS:-}"
    [[ "$opts" == *parallel=* ]] || opts="$opts parallel=$(nproc)"
    (cd "$tree" && DEB_BUILD_OPTIONS="${opts# }" dpkg-buildpackage -us -uc -b)
    ls build-deb/*.deb
    lintian --fail-on error build-deb/*.changes
    ;;
  windows)
    install_packages "${WINDOWS_PACKAGES[@]}"
    # kelvo-emu, and the Linux kelvo whose dump the Windows one must equal:
    # from build/ where the test command made it, else built alone.
    linux=build
    if [ ! -f build/CMakeCache.txt ]; then
      linux=build-win/linux
      cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_BUILD_TESTS=OFF >/dev/null
    fi
    cmake --build "$linux" -j"$(nproc)" --target kelvo-emu kelvo
    cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_LINUX_BUILD="$PWD/$linux" >/dev/null
    cmake --build build-win -j"$(nproc)"
    # The build's own Wine prefix, made once.
    if [ ! -f build-win/wine/system.reg ]; then
      WINEPREFIX="$PWD/build-win/wine" WINEDEBUG=-all wineboot -i >/dev/null 2>&1
    fi
    ctest --test-dir build-win --output-on-failure
    (cd build-win && cpack -G ZIP >/dev/null && ls "$PWD"/kelvo_L-*.zip)
    # 32-bit: built (__stdcall exports), not run: Debian's wine64 runs 64-bit programs.
    cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_BUILD_TESTS=OFF >/dev/null
    cmake --build build-win32 -j"$(nproc)"
    cmake -DOBJDUMP=i686-w64-mingw32-objdump -DDLL=build-win32/bin/kelvo_L.dll \
      -DMAP=library/kelvo_L/kelvo_L.map -P tests/windows/check_exports.cmake
    ;;
  *)
    echo "usage: $0 demo|test|deb|windows" >&2
    exit 2
    ;;
esac
