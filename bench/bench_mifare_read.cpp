// SPDX-License-Identifier: MIT
// A whole Mifare Classic 1K read (16 authentications, 64 block reads)
// against the emulated reader pacing the line at 115200 baud both ways, next
// to the time those exchanges' bytes take on the wire.
//   bench_mifare_read [reads]
//
// The wire-time bound counts the bytes of both directions at 10 bits a byte,
// back to back. A half-duplex exchange turns the line round six times (STX
// and its DLE, the request and its acknowledgement, the reply's STX and DLE,
// the reply and the final DLE); each turn costs a wake-up of the side that
// answers, which is what the wall time adds to the bound.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kelvo_L.h"
#include "paced_reader.h"
#include "report.h"

namespace {

using namespace kelvo;

constexpr int kBaud = 115200;
constexpr int kDefaultReads = 10;
constexpr int kSectors = 16;
constexpr int kBlocksPerSector = 4;
constexpr int kExchanges = kSectors * (1 + kBlocksPerSector);

// Every sector: authenticate with key A, read its four blocks.
bool read_card(int32_t handle, uint8_t (*memory)[16]) {
  for (int sector = 0; sector < kSectors; ++sector) {
    if (rf_authentication(handle, 0, static_cast<uint8_t>(sector)) != 0) return false;
    for (int b = 0; b < kBlocksPerSector; ++b) {
      const int block = sector * kBlocksPerSector + b;
      if (rf_read(handle, static_cast<uint8_t>(block), memory[block]) != 0) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int reads = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultReads;
  bench::PacedReader line(kBaud);
  if (!line.ok()) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 1;
  }
  emu::SerialSide& side = line.side();

  const int32_t handle = OpenUSB();
  uint32_t serial = 0;
  uint8_t memory[kSectors * kBlocksPerSector][16];
  // One read to warm up: page faults, first wake-ups.
  if (handle <= 0 || rf_card(handle, 0, &serial) != 0 || !read_card(handle, memory)) {
    std::fprintf(stderr, "set-up failed (OpenUSB %d)\n", handle);
    return 1;
  }

  std::vector<double> walls;
  double from_host = 0, to_host = 0, cpu = 0;
  const bench::ThreadUsage reader0 = line.reader_usage();
  for (int r = 0; r < reads; ++r) {
    side.wait_exchanges(side.frames_served());
    side.clear_log();
    const double start = bench::wall_seconds();
    const double cpu0 = bench::thread_cpu_seconds();
    if (!read_card(handle, memory)) {
      std::fprintf(stderr, "read %d failed\n", r);
      return 1;
    }
    walls.push_back(bench::wall_seconds() - start);
    cpu += bench::thread_cpu_seconds() - cpu0;
    side.wait_exchanges(side.frames_served());
    from_host = static_cast<double>(side.from_host().size());
    to_host = static_cast<double>(side.to_host().size());
  }
  const bench::ThreadUsage reader = line.reader_usage().per(reader0, reads * kExchanges);
  CloseUSB(handle);

  std::sort(walls.begin(), walls.end());
  const double median = walls[walls.size() / 2];
  const double best = walls.front();
  const double byte_time = 10.0 / kBaud;
  const double wire = (from_host + to_host) * byte_time;
  const double turnaround = median - wire;
  std::printf("whole Mifare Classic 1K read: %d authentications + %d block reads = %d exchanges, %d reads at %d baud\n",
              kSectors, kSectors * kBlocksPerSector, kExchanges, reads, kBaud);
  std::printf("bytes per read: %.0f host->reader, %.0f reader->host\n", from_host, to_host);
  std::printf("wire-time bound          %8.2f ms (both directions, 10 bits a byte)\n", wire * 1e3);
  std::printf("wall time per read       %8.2f ms median, %.2f ms best\n", median * 1e3, best * 1e3);
  std::printf("  beyond the bound       %8.2f ms, %.0f us per exchange (both ends waking up to answer)\n",
              turnaround * 1e3, turnaround / kExchanges * 1e6);
  std::printf("host CPU per exchange    %8.1f us\n", cpu / reads / kExchanges * 1e6);
  std::printf("reader CPU per exchange  %8.1f us, %.1f sleeps, %.1f reads, %.1f writes (the emulator's own share)\n",
              reader.cpu * 1e6, reader.sleeps, reader.reads, reader.writes);
  std::printf("wall / wire = %.2f\n", median / wire);
  bench::table_row("1K read", "wall / wire-time bound", median / wire, "x", 1.10);
  bench::table_note("1K read", "host CPU per exchange", cpu / reads / kExchanges * 1e6, "us");
  bench::table_note("1K read", "emulator CPU per exchange", reader.cpu * 1e6, "us");
  bench::table_note("1K read", "emulator sleeps per exchange", reader.sleeps, "");
  return 0;
}
