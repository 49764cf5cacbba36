#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch DESTDIR, then builds a small C program
# against it twice, through pkg-config and through find_package, and runs
# both on kelvo-emu.
#   tests/install/run.sh <build dir>
set -euo pipefail
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
stage="$(mktemp -d)"
emu_pid=""
trap '[ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null; rm -rf "$stage"' EXIT

DESTDIR="$stage/root" cmake --install "$build" >/dev/null
prefix="$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")"
root="$stage/root$prefix"
lib="$(dirname "$(find "$root" -name 'libkelvo_L.so.1' | head -n1)")"

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$root/include/kelvo/kelvo_L.h" ] || fail "no header at include/kelvo/kelvo_L.h"
# (Outputs are taken whole before grep -q: its early exit would break the
# writer's pipe, which pipefail counts as a failure.)
dynamic="$(readelf -d "$lib/libkelvo_L.so.1")"
grep -q 'SONAME.*\[libkelvo_L.so.1\]' <<<"$dynamic" || fail "SONAME is not libkelvo_L.so.1"
[ -L "$lib/libkelvo_L.so" ] || fail "no libkelvo_L.so link for the linker"
[ -f "$lib/pkgconfig/kelvo_L.pc" ] || fail "no pkg-config module"
[ -f "$lib/cmake/kelvo_L/kelvo_LConfig.cmake" ] || fail "no CMake package"
[ -x "$root/bin/kelvo-emu" ] || fail "no kelvo-emu in bin"
[ -x "$root/bin/kelvo" ] || fail "no kelvo in bin"
[ -f "$root/lib/udev/rules.d/60-kelvo.rules" ] || fail "no udev rule"
for completion in bash-completion/completions/kelvo zsh/vendor-completions/_kelvo fish/vendor_completions.d/kelvo.fish; do
  [ -f "$root/share/$completion" ] || fail "no completion share/$completion"
done
if [ -f "$build/man/kelvo_L.3.gz" ]; then
  for page in man3/kelvo_L.3.gz man1/kelvo.1.gz man1/kelvo-emu.1.gz; do
    [ -f "$root/share/man/$page" ] || fail "no man page $page"
  done
fi
if [ -f "$build/doc/html/index.html" ]; then
  for page in index.html group__mifare__classic.html mifare_8c-example.html; do
    [ -f "$root/share/doc/libkelvo-l-dev/html/$page" ] || fail "no HTML reference page $page"
  done
fi

# Through pkg-config, with the staged tree as the system root.
export PKG_CONFIG_SYSROOT_DIR="$stage/root" PKG_CONFIG_PATH="$lib/pkgconfig" PKG_CONFIG_LIBDIR="$lib/pkgconfig"
[ "$(pkg-config --modversion kelvo_L)" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" ] \
  || fail "pkg-config version"
# shellcheck disable=SC2046
cc -Wall -Werror -o "$stage/consumer-pc" "$here/consumer/consumer.c" $(pkg-config --cflags --libs kelvo_L)

# Through the CMake package.
cmake -S "$here/consumer" -B "$stage/consumer-build" -DCMAKE_PREFIX_PATH="$root" >/dev/null
cmake --build "$stage/consumer-build" >/dev/null

# Both run on the emulator, against the staged library only.
"$root/bin/kelvo-emu" --card mf1k --uid 0A0B0C0D --link "$stage/tty" >/dev/null &
emu_pid=$!
for _ in $(seq 100); do [ -e "$stage/tty" ] && break; sleep 0.05; done
for program in "$stage/consumer-pc" "$stage/consumer-build/consumer"; do
  out="$(KELVO_COM1="$stage/tty" LD_LIBRARY_PATH="$lib" "$program")" || fail "$program: $out"
  [ "$out" = "kelvo_L $(pkg-config --modversion kelvo_L): card 0A0B0C0D, success" ] || fail "$program said: $out"
  loaded="$(LD_LIBRARY_PATH="$lib" ldd "$program")"
  grep -q "$lib/libkelvo_L.so.1" <<<"$loaded" || fail "$program did not load the staged library"
done
# The installed tool, on the staged library.
out="$(LD_LIBRARY_PATH="$lib" "$root/bin/kelvo" --port "$stage/tty" card)" || fail "kelvo card: $out"
grep -q "UID:  0D0C0B0A" <<<"$out" || fail "kelvo card said: $out"
# The Python package, installed with pip into a virtual environment (no
# network), reads a block through the staged library.
/usr/bin/python3 -m venv --system-site-packages "$stage/venv"
cp -r "$here/../../bindings/python" "$stage/python"  # pip builds in the folder it installs from
"$stage/venv/bin/pip" install -q --no-build-isolation --no-index "$stage/python" >/dev/null
out="$(cd "$stage" && KELVO_LIBRARY="$lib/libkelvo_L.so.1" "$stage/venv/bin/python" -c '
import kelvo
with kelvo.Reader(port="'"$stage/tty"'") as reader:
    card = reader.select()
    card.authenticate(1)
    print(card.uid.hex(), card.read_block(4).hex())
')" || fail "python: $out"
[ "$out" = "0d0c0b0a 00000000000000000000000000000000" ] || fail "python said: $out"
# The PC/SC driver: pcscd's bundle and serial driver, served by a private
# pcscd (root) from the staged tree and read by pyscard.
bundle="$root/lib/pcsc/drivers/ifd-kelvo.bundle/Contents"
if [ -f "$build/pcsc/libifd_kelvo.so" ]; then
  [ -f "$bundle/Linux/libifd_kelvo.so" ] || fail "no driver in the USB bundle"
  plist="$(cat "$bundle/Info.plist")"
  grep -q "<string>0x82CD</string>" <<<"$plist" || fail "the bundle does not name the reader's product"
  serial="$root/lib/pcsc/drivers/serial/libifd_kelvo.so"
  [ "$(readlink -f "$serial")" = "$(readlink -f "$bundle/Linux/libifd_kelvo.so")" ] || fail "serial driver"
  [ -f "$root/share/doc/libifd-kelvo/examples/kelvo-reader.conf" ] || fail "no example reader.conf entry"
  if [ "$(id -u)" -eq 0 ] && [ -x /usr/sbin/pcscd ]; then
    out="$(cd "$stage" && LD_LIBRARY_PATH="$lib" PYTHONPATH="$here/../pcsc" /usr/bin/python3 -c '
import sys
from pcscd_service import Service
s = Service(sys.argv[1], sys.argv[2], "--card", "mf1k", "--uid", "0A0B0C0D")
try:
    from smartcard.System import readers
    c = readers()[0].createConnection()
    c.connect()
    data, sw1, sw2 = c.transmit([0xFF, 0xCA, 0, 0, 0])
    print(bytes(data).hex(), "%02X%02X" % (sw1, sw2))
    c.disconnect()
    del c  # its PC/SC context goes while pcscd still runs
finally:
    s.close()
' "$root/bin/kelvo-emu" "$serial")" || fail "pcscd: $out"
    [ "$out" = "0d0c0b0a 9000" ] || fail "pcscd said: $out"
  fi
fi
echo "installed layout, pkg-config and CMake consumers, the tool, the Python package, the PC/SC driver: ok"
