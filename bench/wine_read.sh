#!/bin/sh
# SPDX-License-Identifier: MIT
# 300 rf_read through kelvo_L.dll under Wine against the same through the
# Linux library, each on kelvo-emu pacing its line at 115200 baud; the
# median of 3 runs each. Prints one table row for bench/run.
#   wine_read.sh LINUX_BUILD WINDOWS_BUILD
set -eu
linux=$1 windows=$2
. "$(dirname "$0")/../tests/windows/wine_com1.sh"
wine_run=$windows/wine-run
reads=300
work=$(mktemp -d)
emu_pid=
trap '[ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null; rm -rf "$work"' EXIT

"$linux/emulator/kelvo-emu" --card mf1k --baud 115200 --link "$work/tty" >/dev/null &
emu_pid=$!
for _ in $(seq 100); do [ -e "$work/tty" ] && break; sleep 0.05; done
wine_com1 "$wine_run" "$work/tty"

median() { sort -n | sed -n 2p; }
for _ in 1 2 3; do "$linux/bench/read_loop" "$work/tty" $reads; done | median >"$work/linux"
for _ in 1 2 3; do "$wine_run" "$windows/bin/read_loop.exe" COM1 $reads | tr -d '\r'; done | median >"$work/wine"
awk -v l="$(cat "$work/linux")" -v w="$(cat "$work/wine")" -v n=$reads 'BEGIN {
  r = w / l
  printf "wine_read|%d rf_read, Wine / Linux|%.2f (%.0f / %.0f ms)|at most 1.3|%s\n", n, r, w, l, (r <= 1.3 ? "yes" : "no")
}'
