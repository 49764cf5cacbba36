# SPDX-License-Identifier: MIT
# Sourced: wine_com1 WINE_RUN TERMINAL points the Wine prefix's COM1 (that of
# the wine-run script) at a terminal. At each start Wine remakes
# dosdevices/com1 from the registry (else as /dev/ttyS0), so the registry
# names a link in the prefix, set here to the terminal.
wine_com1() {
  _prefix=$(wine_prefix "$1")
  _line="$_prefix/com1-line"
  if ! grep -qs '^"COM1"=' "$_prefix/system.reg"; then
    "$1" reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$_line" /f >/dev/null 2>&1
    "$1" wineboot -s >/dev/null 2>&1 || true  # the registry on disk now
  fi
  ln -sfn "$(readlink -f "$2")" "$_line"
  mkdir -p "$_prefix/dosdevices"
  ln -sfn "$_line" "$_prefix/dosdevices/com1"
}

# wine_prefix WINE_RUN: the prefix the wine-run script uses.
wine_prefix() {
  _prefix=$(sed -n 's/^export WINEPREFIX="\${WINEPREFIX:-\(.*\)}"$/\1/p' "$1")
  echo "${WINEPREFIX:-$_prefix}"
}
