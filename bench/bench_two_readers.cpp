// SPDX-License-Identifier: MIT
// Two readers in one process, one thread each: whole Mifare Classic 1K reads
// (16 authentications, 64 block reads) against two emulated readers pacing
// their lines at 115200 baud, next to the same reads on one reader alone.
//   bench_two_readers [reads per reader]
//
// Each reader has its own lock and link state, so the two lines are busy at
// once: the reads per second of both together are close to twice those of
// one alone. Each figure is the best of three rounds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "kelvo_L.h"
#include "paced_reader.h"
#include "report.h"

namespace {

using namespace kelvo;

constexpr int kBaud = 115200;
constexpr int kDefaultReads = 8;
constexpr int kRounds = 3;
constexpr int kSectors = 16;
constexpr int kBlocksPerSector = 4;

// Every sector: authenticate with key A, read its four blocks.
bool read_card(int32_t handle) {
  uint8_t block_data[16];
  for (int sector = 0; sector < kSectors; ++sector) {
    if (rf_authentication(handle, 0, static_cast<uint8_t>(sector)) != 0) return false;
    for (int b = 0; b < kBlocksPerSector; ++b)
      if (rf_read(handle, static_cast<uint8_t>(sector * kBlocksPerSector + b), block_data) != 0) return false;
  }
  return true;
}

bool read_cards(int32_t handle, int reads) {
  for (int r = 0; r < reads; ++r)
    if (!read_card(handle)) return false;
  return true;
}

// Opens the reader, selects its card and reads it once (page faults, first
// wake-ups); the handle, or 0.
int32_t prepare(const bench::PacedReader& line) {
  const int32_t handle = kelvo_open(line.path().c_str());
  uint32_t serial = 0;
  if (handle <= 0 || rf_card(handle, 0, &serial) != 0 || !read_card(handle)) return 0;
  return handle;
}

}  // namespace

int main(int argc, char** argv) {
  const int reads = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultReads;
  bench::PacedReader line_a(kBaud), line_b(kBaud);
  if (!line_a.ok() || !line_b.ok()) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 1;
  }
  const int32_t a = prepare(line_a);
  const int32_t b = prepare(line_b);
  if (a <= 0 || b <= 0) {
    std::fprintf(stderr, "set-up failed (kelvo_open %d, %d)\n", a, b);
    return 1;
  }

  double alone = 1e9, together = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    double start = bench::wall_seconds();
    if (!read_cards(a, reads)) {
      std::fprintf(stderr, "a read on one reader failed\n");
      return 1;
    }
    alone = std::min(alone, bench::wall_seconds() - start);

    bool ok_a = false, ok_b = false;
    start = bench::wall_seconds();
    std::thread ta([&] { ok_a = read_cards(a, reads); });
    std::thread tb([&] { ok_b = read_cards(b, reads); });
    ta.join();
    tb.join();
    together = std::min(together, bench::wall_seconds() - start);
    if (!ok_a || !ok_b) {
      std::fprintf(stderr, "a read on two readers failed\n");
      return 1;
    }
  }
  CloseUSB(a);
  CloseUSB(b);

  const double rate_alone = reads / alone;
  const double rate_together = 2 * reads / together;
  std::printf("whole Mifare Classic 1K reads at %d baud, %d a reader, best of %d rounds\n", kBaud, reads, kRounds);
  std::printf("one reader alone         %8.2f reads/s (%.1f ms a read)\n", rate_alone, alone / reads * 1e3);
  std::printf("two readers, two threads %8.2f reads/s together\n", rate_together);
  std::printf("together / alone = %.2f\n", rate_together / rate_alone);
  bench::table_row("two readers", "reads/s together / one alone", rate_together / rate_alone, "x", 1.8, true);
  bench::table_note("two readers", "one reader alone", rate_alone, "reads/s");
  return 0;
}
