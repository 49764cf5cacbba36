// SPDX-License-Identifier: MIT
// One line of the benchmarks' summary table: bench/run collects the lines
// that start with "TABLE|" from every benchmark and prints them together.
#pragma once

#include <cstdio>

namespace kelvo::bench {

// `value` against `goal`: met when at most the goal (or at least it, for a
// figure where more is better).
inline void table_row(const char* benchmark, const char* figure, double value, const char* unit, double goal,
                      bool more_is_better = false) {
  const bool met = more_is_better ? value >= goal : value <= goal;
  std::printf("TABLE|%s|%s|%.2f %s|%s %.2f %s|%s\n", benchmark, figure, value, unit, more_is_better ? ">=" : "<=", goal,
              unit, met ? "yes" : "no");
}

// A figure printed for the record, with no goal.
inline void table_note(const char* benchmark, const char* figure, double value, const char* unit) {
  std::printf("TABLE|%s|%s|%.2f %s|-|-\n", benchmark, figure, value, unit);
}

}  // namespace kelvo::bench
