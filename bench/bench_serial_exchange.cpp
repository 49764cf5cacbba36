// SPDX-License-Identifier: MIT
// Host CPU time per serial exchange against the emulated reader at 115200
// baud, next to the time the same exchange's bytes take on the wire, and
// next to the floor: on the same terminal, the bare system calls the
// protocol needs (the writes of STX, the frame and the two DLEs, and one
// wait-and-read per line turnaround: the handshake answer, the
// acknowledgement with the reply's STX, and the reply after its line time),
// with nothing built, checked or traced. The reader runs on its own thread;
// its CPU is not host overhead, so only the calling thread's CPU time counts
// as the host's, and the reader's is printed as the emulator's own share.
//   bench_serial_exchange [exchanges]
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "kelvo_L.h"
#include "paced_reader.h"
#include "protocol/codes.h"
#include "protocol/frame.h"
#include "report.h"

namespace {

using namespace kelvo;

constexpr int kBaud = 115200;
constexpr int kDefaultExchanges = 1000;
constexpr int kWarmUp = 20;
constexpr uint8_t kBlock = 4;

// Waits for and reads `count` bytes, one poll and one read per arrival.
bool wait_read(int fd, uint8_t* out, size_t count) {
  size_t got = 0;
  while (got < count) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return false;
    const ssize_t n = ::read(fd, out + got, count - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Waits for and reads a reply frame through its DLE ETX (a stuffed DLE is a
// pair); returns its length on the wire, 0 on a time-out.
size_t wait_frame(int fd, uint8_t* out, size_t capacity) {
  size_t got = 0;
  while (got < capacity) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return 0;
    const ssize_t n = ::read(fd, out + got, capacity - got);
    if (n <= 0) return 0;
    got += static_cast<size_t>(n);
    for (size_t i = 0; i + 1 < got; ++i) {
      if (out[i] != kDle) continue;
      if (out[i + 1] == kEtx) return i + 2;
      ++i;
    }
  }
  return 0;
}

void sleep_us(long us) {
  timespec ts{us / 1000000, (us % 1000000) * 1000};
  while (::nanosleep(&ts, &ts) != 0) {
  }
}

// The floor per exchange: `exchanges` rf_read exchanges of bare system
// calls on the reader's terminal. The reply is waited for as long as the
// line needs for our DLE and the reply (its length taken from the first).
bench::ThreadUsage floor_usage(int exchanges) {
  const int fd = ::open(::getenv("KELVO_COM1"), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);
  uint8_t frame[kMaxFrame], wire[2 * kMaxFrame + 2];
  const uint8_t data[1] = {kBlock};
  const size_t frame_length = build_serial_frame(0, 0, code::kRead, data, frame);
  const size_t wire_length = stuff(std::span<const uint8_t>(frame, frame_length), wire);
  long reply_us = 0;
  const uint8_t stx = kStx, dle = kDle;
  uint8_t in[512];
  auto exchange = [&] {
    // STX and its DLE; the frame, its DLE and the reply's STX; our DLE.
    if (!(::write(fd, &stx, 1) == 1 && wait_read(fd, in, 1) &&
          ::write(fd, wire, wire_length) == static_cast<ssize_t>(wire_length) && wait_read(fd, in, 2) &&
          ::write(fd, &dle, 1) == 1))
      return false;
    // The reply after its line time, and the DLE that takes it.
    sleep_us(reply_us);
    const size_t reply = wait_frame(fd, in, sizeof in);
    if (reply_us == 0) reply_us = static_cast<long>((1 + reply) * 10 * 1000000 / kBaud);
    return reply > 0 && ::write(fd, &dle, 1) == 1;
  };
  for (int i = 0; i < kWarmUp; ++i) exchange();
  const bench::ThreadUsage before = bench::thread_usage();
  for (int i = 0; i < exchanges; ++i) {
    if (!exchange()) {
      std::fprintf(stderr, "floor exchange %d failed\n", i);
      ::close(fd);
      return {};
    }
  }
  const bench::ThreadUsage used = bench::thread_usage().per(before, exchanges);
  ::close(fd);
  return used;
}

}  // namespace

int main(int argc, char** argv) {
  const int exchanges = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultExchanges;
  bench::PacedReader line(kBaud);
  if (!line.ok()) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 1;
  }
  emu::SerialSide& side = line.side();

  const int32_t handle = OpenUSB();
  uint32_t serial = 0;
  if (handle <= 0 || rf_card(handle, 0, &serial) != 0 || rf_authentication(handle, 0, 1) != 0) {
    std::fprintf(stderr, "set-up failed (OpenUSB %d)\n", handle);
    return 1;
  }
  uint8_t block[16];
  for (int i = 0; i < kWarmUp; ++i) rf_read(handle, kBlock, block);
  side.wait_exchanges(side.frames_served());
  side.clear_log();

  const bench::ThreadUsage host0 = bench::thread_usage();
  const bench::ThreadUsage reader0 = line.reader_usage();
  const double wall0 = bench::wall_seconds();
  for (int i = 0; i < exchanges; ++i) {
    if (rf_read(handle, kBlock, block) != 0) {
      std::fprintf(stderr, "rf_read failed at exchange %d\n", i);
      return 1;
    }
  }
  const double wall = bench::wall_seconds() - wall0;
  const bench::ThreadUsage host = bench::thread_usage().per(host0, exchanges);
  side.wait_exchanges(side.frames_served());
  const bench::ThreadUsage reader = line.reader_usage().per(reader0, exchanges);
  const double from_host = static_cast<double>(side.from_host().size()) / exchanges;
  const double to_host = static_cast<double>(side.to_host().size()) / exchanges;
  CloseUSB(handle);

  const double wire = (from_host + to_host) * 10.0 / kBaud;
  const double per_wall = wall / exchanges;
  std::printf("%d rf_read exchanges at %d baud\n", exchanges, kBaud);
  std::printf("bytes per exchange: %.1f host->reader, %.1f reader->host\n", from_host, to_host);
  std::printf("wire time per exchange   %8.1f us\n", wire * 1e6);
  std::printf("wall time per exchange   %8.1f us (%.2f x wire)\n", per_wall * 1e6, per_wall / wire);
  const bench::ThreadUsage floor = floor_usage(exchanges);
  if (floor.cpu <= 0) return 1;
  std::printf("per exchange        CPU us  sleeps  reads  writes\n");
  for (const auto& [who, u] : {std::pair{"library", host}, {"floor", floor}, {"emulator", reader}})
    std::printf("  %-10s %10.1f %7.1f %6.1f %7.1f\n", who, u.cpu * 1e6, u.sleeps, u.reads, u.writes);
  std::printf("host CPU / wire time = %.2f%%; the library %.2f x the floor\n", 100.0 * host.cpu / wire,
              host.cpu / floor.cpu);
  bench::table_row("serial exchange", "host CPU / floor", host.cpu / floor.cpu, "x", 1.25);
  bench::table_row("serial exchange", "host CPU / wire time", 100.0 * host.cpu / wire, "%", 2.5);
  bench::table_note("serial exchange", "floor CPU per exchange", floor.cpu * 1e6, "us");
  bench::table_note("serial exchange", "floor CPU / wire time", 100.0 * floor.cpu / wire, "%");
  bench::table_note("serial exchange", "system calls per exchange", host.reads + host.writes, "reads+writes");
  bench::table_note("serial exchange", "sleeps per exchange", host.sleeps, "");
  bench::table_note("serial exchange", "emulator CPU per exchange", reader.cpu * 1e6, "us");
  return 0;
}
