#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# debian/libkelvo-l1.symbols lists exactly the exports of the library's
# version script, each under its version node (Base for an anonymous one),
# for the SONAME and package of the header's major version, with the -dev
# package that a build of a program against it depends on.
#   tests/install/debian_symbols.sh <source dir>           check, print the drift
#   tests/install/debian_symbols.sh <source dir> --write   rewrite the file: symbols
#       it lists keep their version, new ones get the header's version
set -euo pipefail
src="$(cd "$1" && pwd)"
map="$src/library/kelvo_L/kelvo_L.map"
symbols="$src/debian/libkelvo-l1.symbols"
header="$src/library/kelvo_L/kelvo_L.h"
fail() { echo "FAIL: $*" >&2; exit 1; }

version_part() { sed -n "s/^#define KELVO_L_VERSION_$1 \([0-9]\+\)$/\1/p" "$header"; }
major="$(version_part MAJOR)"
version="$major.$(version_part MINOR).$(version_part PATCH)"
[ -n "$major" ] || fail "no version in $header"
first_line="libkelvo_L.so.$major libkelvo-l$major #MINVER#"
dev_line="* Build-Depends-Package: libkelvo-l-dev"

# NAME@NODE for every global of the version script, sorted.
exports="$(sed -e 's|/\*.*\*/||g' -e 's|#.*||' "$map" | tr ';' '\n' | awk '
  /\{/ { node = $0; sub(/\{.*/, "", node); gsub(/[ \t]/, "", node); if (node == "") node = "Base"; scope = "global" }
  { line = $0; sub(/.*\{/, "", line) }
  line ~ /global:/ { scope = "global"; sub(/.*global:/, "", line) }
  line ~ /local:/ { scope = "local" }
  line ~ /\}/ { scope = "" }
  { gsub(/[ \t]/, "", line) }
  scope == "global" && line ~ /^[A-Za-z_][A-Za-z0-9_]*$/ { print line "@" node }
' | sort)"
[ -n "$exports" ] || fail "no exports read from $map"

if [ "${2:-}" = "--write" ]; then
  {
    echo "$first_line"
    echo "$dev_line"
    while read -r sym; do
      old=""
      [ ! -f "$symbols" ] || old="$(awk -v s="$sym" '/^ / && $1 == s { print $2 }' "$symbols")"
      echo " $sym ${old:-$version}"
    done <<<"$exports"
  } >"$symbols.new"
  mv "$symbols.new" "$symbols"
  echo "wrote $symbols"
  exit 0
fi

[ -f "$symbols" ] || fail "no $symbols"
[ "$(head -n1 "$symbols")" = "$first_line" ] || fail "first line of $symbols is not: $first_line"
[ "$(sed -n 2p "$symbols")" = "$dev_line" ] || fail "second line of $symbols is not: $dev_line"
entries="$(grep '^ ' "$symbols" || true)"
others="$(tail -n +3 "$symbols" | grep -v '^ ' || true)"
[ -z "$others" ] || fail "lines of $symbols other than its first two and symbols:"$'\n'"$others"
listed="$(awk '{ print $1 }' <<<"$entries" | sort)"
bad_versions="$(awk '$2 !~ /^[0-9][0-9A-Za-z.+~-]*$/ || NF != 2' <<<"$entries")"
[ -z "$bad_versions" ] || fail "lines without NAME@NODE VERSION:"$'\n'"$bad_versions"
drift="$(diff <(echo "$exports") <(echo "$listed") || true)"
if [ -n "$drift" ]; then
  echo "$drift" | sed -n 's/^< /exported, not in the symbols file: /p; s/^> /in the symbols file, not exported: /p' >&2
  fail "$symbols and $map differ (tests/install/debian_symbols.sh <source dir> --write updates the file)"
fi
echo "$(wc -l <<<"$exports") exports of $(basename "$map") listed in $(basename "$symbols"): ok"
