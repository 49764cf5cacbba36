// SPDX-License-Identifier: MIT
// Faults the emulator injects into the bytes it sends.
#pragma once

#include <cstdint>
#include <random>

namespace kelvo::emu {

struct FaultPlan {
  double lose = 0;        // chance that a byte is dropped
  double corrupt = 0;     // chance that a byte has one bit flipped
  double delay = 0;       // chance that a byte is held back
  int delay_ms = 50;      // for how long
  bool silent = false;    // never answer at all
  int corrupt_replies = 0;  // the first N reply frames sent carry a wrong check
  uint32_t seed = 1;
};

// Counts what was injected, so tests can compare with what the host saw.
struct FaultCounts {
  uint64_t lost = 0;
  uint64_t corrupted = 0;
  uint64_t delayed = 0;
};

}  // namespace kelvo::emu
