// SPDX-License-Identifier: MIT
// A whole Mifare Classic 4K dump through the command-line tool (`kelvo dump`,
// a process of its own: start, open, 40 sectors found with the factory key
// as key A and tried as key B, 256 blocks read, the file written) against
// the emulated reader pacing the line at 115200 baud, next to the time the
// dump's bytes take on the wire.
//   bench_tool_dump [dumps]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emulator/cards/mifare_classic.h"
#include "emulator/firmware/reader.h"
#include "reader_fixture.h"
#include "report.h"
#include "tool_dump.h"
#include "usage.h"

namespace {

using namespace kelvo;

constexpr int kBaud = 115200;
constexpr int kDefaultDumps = 5;


}  // namespace

int main(int argc, char** argv) {
  const int dumps = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultDumps;
  test::NoHid no_hid;
  emu::ReaderModel reader;
  reader.insert(std::make_unique<emu::MifareClassic>(emu::MifareClassic::Kind::k4K, 0x12345678));
  test::PtyReader line(reader, {}, kBaud);
  if (line.path().empty()) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 1;
  }
  emu::SerialSide& side = line.side();
  const std::string out = "/tmp/kelvo-bench-dump-" + std::to_string(::getpid()) + ".bin";
  if (!bench::tool_dump(line.path(), out)) {  // warm-up: page cache, first wake-ups
    std::fprintf(stderr, "kelvo dump failed\n");
    return 1;
  }
  std::vector<double> walls;
  double bytes = 0;
  uint64_t exchanges = 0;
  for (int d = 0; d < dumps; ++d) {
    side.wait_exchanges(side.frames_served());
    side.clear_log();
    const uint64_t before = side.exchanges_ended();
    const double start = bench::wall_seconds();
    if (!bench::tool_dump(line.path(), out)) {
      std::fprintf(stderr, "dump %d failed\n", d);
      return 1;
    }
    walls.push_back(bench::wall_seconds() - start);
    side.wait_exchanges(side.frames_served());
    bytes = static_cast<double>(side.from_host().size() + side.to_host().size());
    exchanges = side.exchanges_ended() - before;
  }
  ::unlink(out.c_str());
  std::sort(walls.begin(), walls.end());
  const double median = walls[walls.size() / 2];
  const double wire = bytes * 10.0 / kBaud;
  std::printf("kelvo dump of a Mifare Classic 4K card: %llu exchanges, %.0f bytes both ways, %d dumps at %d baud\n",
              static_cast<unsigned long long>(exchanges), bytes, dumps, kBaud);
  std::printf("wire-time bound          %8.1f ms (both directions, 10 bits a byte)\n", wire * 1e3);
  std::printf("wall time per dump       %8.1f ms median, %.1f ms best (the process's start included)\n", median * 1e3,
              walls.front() * 1e3);
  std::printf("wall / wire = %.2f\n", median / wire);
  bench::table_note("4K dump (kelvo)", "wall / wire-time bound", median / wire, "x");
  return 0;
}
