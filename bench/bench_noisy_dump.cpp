// SPDX-License-Identifier: MIT
// Whole Mifare Classic 1K dumps through the command-line tool (`kelvo dump`)
// over a line that loses 1 % of the reader's bytes, and over one that
// corrupts 1 % of them, at 115200 baud, one seed of the fault generator per
// dump: how many complete and equal the dump of a clean line, and how much
// longer they take than that one.
//   bench_noisy_dump [seeds]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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
constexpr int kDefaultSeeds = 8;


std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
  bool done;
  double seconds;
};

// One dump of a fresh card (the same content each time) over a line with
// these faults.
Outcome dump_over(const emu::FaultPlan& faults, const std::string& out) {
  emu::ReaderModel reader;
  reader.insert(std::make_unique<emu::MifareClassic>(emu::MifareClassic::Kind::k1K, 0x12345678));
  test::PtyReader line(reader, faults, kBaud);
  ::unlink(out.c_str());
  const double start = bench::wall_seconds();
  const bool ok = bench::tool_dump(line.path(), out);
  return {ok, bench::wall_seconds() - start};
}

}  // namespace

int main(int argc, char** argv) {
  const int seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultSeeds;
  test::NoHid no_hid;
  const std::string base = "/tmp/kelvo-bench-noisy-" + std::to_string(::getpid());
  const std::string clean_file = base + "-clean.bin", noisy_file = base + "-noisy.bin";
  std::vector<double> clean_times;
  for (int i = 0; i < 3; ++i) {
    const Outcome c = dump_over({}, clean_file);
    if (!c.done) {
      std::fprintf(stderr, "the dump over a clean line failed\n");
      return 1;
    }
    clean_times.push_back(c.seconds);
  }
  std::sort(clean_times.begin(), clean_times.end());
  const double clean = clean_times[1];
  const std::string expected = contents(clean_file);
  std::printf("kelvo dump of a Mifare Classic 1K card at %d baud: %.1f ms over a clean line (median of 3)\n", kBaud,
              clean * 1e3);

  for (const bool lose : {true, false}) {
    int exact = 0;
    std::vector<double> times;
    for (int seed = 1; seed <= seeds; ++seed) {
      emu::FaultPlan faults;
      (lose ? faults.lose : faults.corrupt) = 0.01;
      faults.seed = static_cast<uint32_t>(seed);
      const Outcome o = dump_over(faults, noisy_file);
      const bool same = o.done && contents(noisy_file) == expected;
      exact += same ? 1 : 0;
      times.push_back(o.seconds);
      std::printf("  %s 1%%, seed %d: %s in %.2f s\n", lose ? "losing" : "corrupting", seed,
                  same ? "exact" : (o.done ? "DIFFERENT" : "FAILED"), o.seconds);
    }
    std::sort(times.begin(), times.end());
    const double rate = static_cast<double>(exact) / seeds;
    const double ratio = times[times.size() / 2] / clean;
    const char* name = lose ? "1K dump, 1% lost" : "1K dump, 1% corrupted";
    std::printf("%s: %d of %d dumps complete and exact; median time %.1f x the clean line's\n", name, exact, seeds,
                ratio);
    bench::table_row(name, "dumps complete and exact", rate * 100.0, "%", 100.0, true);
    bench::table_note(name, "median time / clean line", ratio, "x");
  }
  ::unlink(clean_file.c_str());
  ::unlink(noisy_file.c_str());
  return 0;
}
