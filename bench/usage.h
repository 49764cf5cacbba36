// SPDX-License-Identifier: MIT
// What the benchmarks measure with: the wall clock, and what a thread has
// used of the system.
#pragma once

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace kelvo::bench {

// The one clock of the benchmarks: CLOCK_MONOTONIC, which every process of
// the machine shares (a child's reading compares with its parent's).
inline long long monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

inline double wall_seconds() { return static_cast<double>(monotonic_ns()) * 1e-9; }

inline double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A thread's CPU time, how often it slept (voluntary context switches: one
// per wait that did wait) and its read and write system calls.
struct ThreadUsage {
  double cpu = 0;
  double sleeps = 0;
  double reads = 0;
  double writes = 0;

  // Per exchange, between two readings.
  ThreadUsage per(const ThreadUsage& before, int exchanges) const {
    const double n = exchanges;
    return {(cpu - before.cpu) / n, (sleeps - before.sleeps) / n, (reads - before.reads) / n,
            (writes - before.writes) / n};
  }
};

// Reads /proc for thread `tid` of this process (0: the calling thread).
inline ThreadUsage thread_usage(pid_t tid = 0) {
  const std::string dir = "/proc/self/task/" + std::to_string(tid ? tid : ::gettid()) + "/";
  ThreadUsage t;
  char line[128];
  if (FILE* f = std::fopen((dir + "schedstat").c_str(), "r")) {
    unsigned long long ns = 0;
    if (std::fscanf(f, "%llu", &ns) == 1) t.cpu = static_cast<double>(ns) * 1e-9;
    std::fclose(f);
  }
  if (FILE* f = std::fopen((dir + "status").c_str(), "r")) {
    unsigned long long n = 0;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "voluntary_ctxt_switches: %llu", &n) == 1) t.sleeps = static_cast<double>(n);
    std::fclose(f);
  }
  if (FILE* f = std::fopen((dir + "io").c_str(), "r")) {
    unsigned long long n = 0;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "syscr: %llu", &n) == 1) t.reads = static_cast<double>(n);
      if (std::sscanf(line, "syscw: %llu", &n) == 1) t.writes = static_cast<double>(n);
    }
    std::fclose(f);
  }
  return t;
}

}  // namespace kelvo::bench
