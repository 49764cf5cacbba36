#!/bin/sh
# SPDX-License-Identifier: MIT
# The Windows programs under Wine against kelvo-emu (the Linux build's) on a
# fresh pseudo-terminal, which Wine's COM1 names: the example program,
# kelvo.exe info, and kelvo.exe dump byte for byte as the Linux tool's.
#   emulator.sh WINE_RUN BIN_DIR KELVO_EMU LINUX_KELVO
set -eu
wine_run=$1 bin=$2 emu=$3 linux_kelvo=$4
. "$(dirname "$0")/wine_com1.sh"
prefix=$(wine_prefix "$wine_run")
work=$(mktemp -d)
emu_pid=
cleanup() {
  [ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts kelvo-emu with a Mifare Classic 1K card; Wine's COM1 is its terminal.
start_emulator() {
  [ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null && wait "$emu_pid" 2>/dev/null || true
  rm -f "$work/tty"
  "$emu" --card mf1k --link "$work/tty" "$@" >/dev/null &
  emu_pid=$!
  for _ in $(seq 100); do [ -e "$work/tty" ] && break; sleep 0.05; done
  [ -e "$work/tty" ] || { echo "kelvo-emu made no terminal" >&2; exit 1; }
  wine_com1 "$wine_run" "$work/tty"
}

fail() { echo "FAILED: $*" >&2; exit 1; }

start_emulator
"$wine_run" "$bin/read_card.exe" >"$work/read_card.out" 2>&1 || { cat "$work/read_card.out"; fail "read_card.exe"; }
cat "$work/read_card.out"
grep -q "^reader: " "$work/read_card.out" || fail "read_card.exe printed no reader status"

# The tool sets KELVO_TRACE through Windows; the DLL reads it there and
# writes the trace through Windows' file calls, each line naming its export.
start_emulator
trace="$prefix/drive_c/users/Public/kelvo-trace.txt"
rm -f "$trace"
"$wine_run" "$bin/kelvo.exe" --port COM1 --trace 'C:\users\Public\kelvo-trace.txt' info >"$work/info.out" 2>&1 ||
  { cat "$work/info.out"; fail "kelvo.exe info"; }
cat "$work/info.out"
grep -q ' -> kelvo_open ' "$trace" || fail "no trace of kelvo_open's request"
grep -q ' <- rf_get_status ' "$trace" || fail "no trace of rf_get_status's reply"

start_emulator
"$wine_run" "$bin/kelvo.exe" --port COM1 dump -o 'C:\users\Public\kelvo-dump.bin' >"$work/dump.out" 2>&1 ||
  { cat "$work/dump.out"; fail "kelvo.exe dump"; }
mv "$prefix/drive_c/users/Public/kelvo-dump.bin" "$work/windows.bin"
start_emulator
"$linux_kelvo" --port "$work/tty" dump -o "$work/linux.bin" >/dev/null 2>&1 || fail "the Linux kelvo dump"
cmp "$work/windows.bin" "$work/linux.bin" || fail "kelvo.exe dump differs from the Linux tool's"
echo "kelvo.exe dump: $(wc -c <"$work/windows.bin") bytes, as the Linux tool's"
