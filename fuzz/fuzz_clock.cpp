// SPDX-License-Identifier: MIT
// Time for the fuzz targets: a clock that only moves when the library
// sleeps, so waits and time-outs cost nothing and every run goes the same
// way. Replaces link/platform/clock_posix.cpp in the fuzz build.
#include "library/link/platform/platform.h"

namespace kelvo::platform {
namespace {
uint64_t g_now = 1000;
}  // namespace

uint64_t now_ms() { return g_now; }

void sleep_until_ms(uint64_t when) {
  if (when > g_now) g_now = when;
}

// The fuzz targets' devices are never real descriptors.
int above_standard_streams(int fd) { return fd; }

}  // namespace kelvo::platform
