// A whole Mifare Classic 1K read (16 authentications, 64 block reads)
// against the emulated reader pacing its bytes at 115200 baud, next to the
// time those exchanges' bytes take on the wire.
//   bench_mifare_read [reads]
//
// The wire-time bound counts the bytes of both directions at 10 bits a byte.
// What the wall time adds to it: the reader's turnaround (its thread wakes
// for each host byte and answers each handshake, acknowledgement and
// request), the host's wake-ups between the parts of an exchange, and the
// pacing of the reader's bytes one sleep at a time. The host's bytes cross
// the pseudo-terminal at once (the emulator paces only its own), which takes
// their share of the wire time off the wall time.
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
  double from_host = 0, to_host = 0;
  for (int r = 0; r < reads; ++r) {
    side.wait_exchanges(side.frames_served());
    side.clear_log();
    const double start = now_seconds();
    if (!read_card(handle, memory)) {
      std::fprintf(stderr, "read %d failed\n", r);
      return finish(1);
    }
    walls.push_back(now_seconds() - start);
    side.wait_exchanges(side.frames_served());
    from_host = static_cast<double>(side.from_host().size());
    to_host = static_cast<double>(side.to_host().size());
  }
  CloseUSB(handle);

  std::sort(walls.begin(), walls.end());
  const double median = walls[walls.size() / 2];
  const double best = walls.front();
  const double wire = (from_host + to_host) * 10.0 / kBaud;
  const double reader_wire = to_host * 10.0 / kBaud;
  std::printf("whole Mifare Classic 1K read: %d authentications + %d block reads = %d exchanges, %d reads at %d baud\n",
              kSectors, kSectors * kBlocksPerSector, kExchanges, reads, kBaud);
  std::printf("bytes per read: %.0f host->reader, %.0f reader->host\n", from_host, to_host);
  std::printf("wire-time bound          %8.2f ms (reader's bytes alone %.2f ms)\n", wire * 1e3, reader_wire * 1e3);
  std::printf("wall time per read       %8.2f ms median, %.2f ms best\n", median * 1e3, best * 1e3);
  // Beyond the reader's own paced bytes, what each exchange spends waiting
  // for the other side: turnaround of both ends.
  std::printf("turnaround per exchange  %8.1f us (wall less the reader's bytes, median)\n",
              (median - reader_wire) / kExchanges * 1e6);
  std::printf("wall / wire = %.2f (goal within 5%%)\n", median / wire);
  return finish(0);
}
