// A whole Mifare Classic 1K read (16 authentications, 64 block reads)
// against the emulated reader pacing its bytes at 115200 baud, next to the
// time those exchanges' bytes take on the wire.
//   bench_mifare_read [reads]
//
// The wire-time bound counts the bytes of both directions at 10 bits a byte.
// Here the wall time can fall below it: the host's bytes cross the
// pseudo-terminal at once (the emulator paces only its own) and the emulator
// writes the first byte of each burst without waiting. What it adds on top
// of its pacing is turnaround: the reader's thread waking for each host byte
// and answering the handshake, acknowledgement and request, the host waking
// for each part of the exchange, and each paced byte's sleep running late.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "cards/mifare_classic.h"
#include "firmware/reader.h"
#include "kelvo_L.h"
#include "link/platform/platform.h"
#include "transport/pty.h"
#include "transport/serial_side.h"

namespace {

using namespace kelvo;

constexpr int kBaud = 115200;
constexpr int kDefaultReads = 10;
constexpr int kSectors = 16;
constexpr int kBlocksPerSector = 4;
constexpr int kExchanges = kSectors * (1 + kBlocksPerSector);

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// An empty HID bus, so that OpenUSB goes to the serial port.
bool no_device(int, char*, size_t) { return false; }
int no_open(const char*) { return -1; }
bool no_ids(int, uint16_t*, uint16_t*) { return false; }
int no_descriptor(int, uint8_t*, size_t) { return -1; }
bool no_set(int, const uint8_t*, size_t) { return false; }
bool no_get(int, uint8_t*, size_t) { return false; }
int no_close(int) { return 0; }
const platform::HidOps kNoHid{no_device, no_open, no_ids, no_descriptor, no_set, no_get, no_close};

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
  platform::set_hid_ops(&kNoHid);

  emu::ReaderModel reader;
  reader.insert(std::make_unique<emu::MifareClassic>(emu::MifareClassic::Kind::k1K, 0x12345678));
  emu::Pty pty;
  if (!emu::open_pty(pty)) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 1;
  }
  ::setenv("KELVO_COM1", pty.path.c_str(), 1);
  emu::SerialSide side(reader, pty.master, kBaud);
  std::thread server([&] { side.run(); });
  auto finish = [&](int rc) {
    side.stop();
    server.join();
    emu::close_pty(pty);
    return rc;
  };

  const int32_t handle = OpenUSB();
  uint32_t serial = 0;
  uint8_t memory[kSectors * kBlocksPerSector][16];
  // One read to warm up: page faults, first wake-ups.
  if (handle <= 0 || rf_card(handle, 0, &serial) != 0 || !read_card(handle, memory)) {
    std::fprintf(stderr, "set-up failed (OpenUSB %d)\n", handle);
    return finish(1);
  }

  std::vector<double> walls;
  double from_host = 0, to_host = 0, cpu = 0;
  for (int r = 0; r < reads; ++r) {
    side.wait_exchanges(side.frames_served());
    side.clear_log();
    const double start = now_seconds();
    const double cpu0 = thread_cpu_seconds();
    if (!read_card(handle, memory)) {
      std::fprintf(stderr, "read %d failed\n", r);
      return finish(1);
    }
    walls.push_back(now_seconds() - start);
    cpu += thread_cpu_seconds() - cpu0;
    side.wait_exchanges(side.frames_served());
    from_host = static_cast<double>(side.from_host().size());
    to_host = static_cast<double>(side.to_host().size());
  }
  CloseUSB(handle);

  std::sort(walls.begin(), walls.end());
  const double median = walls[walls.size() / 2];
  const double best = walls.front();
  const double byte_time = 10.0 / kBaud;
  const double wire = (from_host + to_host) * byte_time;
  // The emulator writes the first byte of each burst at once and paces the
  // rest: four bursts an exchange (handshake answer, acknowledgement, STX,
  // reply frame). What the wall time holds beyond that is turnaround.
  const double paced = (to_host - 4.0 * kExchanges) * byte_time;
  const double turnaround = median - paced;
  std::printf("whole Mifare Classic 1K read: %d authentications + %d block reads = %d exchanges, %d reads at %d baud\n",
              kSectors, kSectors * kBlocksPerSector, kExchanges, reads, kBaud);
  std::printf("bytes per read: %.0f host->reader, %.0f reader->host\n", from_host, to_host);
  std::printf("wire-time bound          %8.2f ms (both directions, 10 bits a byte)\n", wire * 1e3);
  std::printf("wall time per read       %8.2f ms median, %.2f ms best\n", median * 1e3, best * 1e3);
  std::printf("  paced by the emulator  %8.2f ms (its bytes less the first of each burst; the host's go at once)\n",
              paced * 1e3);
  std::printf("  turnaround             %8.2f ms, %.0f us per exchange (both ends waking up)\n", turnaround * 1e3,
              turnaround / kExchanges * 1e6);
  std::printf("host CPU per exchange    %8.1f us\n", cpu / reads / kExchanges * 1e6);
  std::printf("wall / wire = %.2f (goal within 5%%)\n", median / wire);
  // On a line that paces both ends the bytes take the whole wire time and
  // the turnaround comes on top.
  std::printf("with both ends paced: about (wire + turnaround) / wire = %.2f\n", (wire + turnaround) / wire);
  return finish(0);
}
