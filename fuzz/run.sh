#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets (clang, build-fuzz/) and runs each one briefly on
# its seed corpus. Exits nonzero when a target finds a fault.
#   fuzz/run.sh               20000 runs per target, at most 120 s each
#   RUNS=10000000 fuzz/run.sh  long runs, no time cap (MAX_TIME=<s> sets one)
# Extra configure arguments may come in KELVO_FUZZ_CMAKE_ARGS.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
runs="${RUNS:-20000}"
if [ -n "${RUNS:-}" ]; then max_time="${MAX_TIME:-0}"; else max_time="${MAX_TIME:-120}"; fi

# shellcheck disable=SC2086
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKELVO_FUZZ=ON \
  -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCH=OFF ${KELVO_FUZZ_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" --target fuzz -j2

# New inputs go to a scratch folder; the seeds in the repository stay as they are.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failed=0
for target in serial_receive hid_reply exports_reply pcsc_replies dump_files demo_parsers; do
  binary="$build/fuzz/fuzz_$target"
  if [ ! -x "$binary" ]; then
    echo "fuzz_$target: not built, skipped"
    continue
  fi
  mkdir -p "$scratch/$target" "$scratch/$target-artifacts"
  if "$binary" -runs="$runs" -max_len=1024 -max_total_time="$max_time" \
      -artifact_prefix="$scratch/$target-artifacts/" \
      "$scratch/$target" "$root/fuzz/corpus/$target" >"$scratch/$target.log" 2>&1; then
    echo "fuzz_$target: $(grep -E '^Done [0-9]+ runs' "$scratch/$target.log" || echo done), no finding"
  else
    echo "fuzz_$target: FINDING"
    tail -n 40 "$scratch/$target.log"
    mkdir -p "$build/findings"
    cp "$scratch/$target-artifacts/"* "$build/findings/" 2>/dev/null || true
    failed=1
  fi
done
exit "$failed"
