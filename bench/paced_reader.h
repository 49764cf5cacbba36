// SPDX-License-Identifier: MIT
// What the serial benchmarks share: the emulated reader with a Mifare Classic
// 1K card on a pseudo-terminal (the tests' PtyReader), pacing both directions
// at a baud rate, with KELVO_COM1 pointed at it and the HID bus empty, so
// OpenUSB finds it; and what a thread has used of the system.
#pragma once

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cards/mifare_classic.h"
#include "firmware/reader.h"
#include "reader_fixture.h"

namespace kelvo::bench {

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

// The card is in the field before the reader starts serving.
inline emu::ReaderModel& with_card(emu::ReaderModel& reader) {
  reader.insert(std::make_unique<emu::MifareClassic>(emu::MifareClassic::Kind::k1K, 0x12345678));
  return reader;
}

class PacedReader {
 public:
  explicit PacedReader(int baud) : line_(with_card(reader_), {}, baud) {}

  bool ok() const { return !line_.path().empty(); }
  emu::SerialSide& side() { return line_.side(); }
  // What the emulated reader's thread has used (nothing before it starts).
  ThreadUsage reader_usage() const {
    const pid_t reader = line_.reader_thread();
    return reader ? thread_usage(reader) : ThreadUsage{};
  }

 private:
  test::NoHid no_hid_;
  emu::ReaderModel reader_;
  test::PtyReader line_;
};

}  // namespace kelvo::bench
