// SPDX-License-Identifier: MIT
// The floor of an rf_read exchange over the serial protocol, beside the
// library in one run: against the same paced reader, the bare system calls
// the protocol needs (the writes of STX, the frame and the two DLEs, and one
// wait-and-read per line turnaround, the reply frame after its line time),
// with nothing built, checked or traced; then the library's rf_read. Prints
// the host CPU of each per exchange and their ratio.
//   bench_serial_floor [exchanges]
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kelvo_L.h"
#include "paced_reader.h"
#include "protocol/codes.h"
#include "protocol/frame.h"
#include "report.h"

namespace {

using namespace kelvo;

constexpr int kBaud = 115200;
constexpr int kDefaultExchanges = 300;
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

void sleep_us(long us) {
  timespec ts{us / 1000000, (us % 1000000) * 1000};
  while (::nanosleep(&ts, &ts) != 0) {
  }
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

  // The library first: it selects the card and opens the sector, and one
  // exchange tells how many bytes a reply takes.
  const int32_t handle = OpenUSB();
  uint32_t serial = 0;
  uint8_t block[16];
  if (handle <= 0 || rf_card(handle, 0, &serial) != 0 || rf_authentication(handle, 0, 1) != 0 ||
      rf_read(handle, kBlock, block) != 0) {
    std::fprintf(stderr, "set-up failed (OpenUSB %d)\n", handle);
    return 1;
  }
  for (int i = 0; i < 20; ++i) rf_read(handle, kBlock, block);
  side.wait_exchanges(side.frames_served());
  side.clear_log();
  double cpu0 = bench::thread_cpu_seconds();
  for (int i = 0; i < exchanges; ++i) {
    if (rf_read(handle, kBlock, block) != 0) {
      std::fprintf(stderr, "rf_read failed at exchange %d\n", i);
      return 1;
    }
  }
  const double library = (bench::thread_cpu_seconds() - cpu0) / exchanges;
  side.wait_exchanges(side.frames_served());
  const size_t to_host = side.to_host().size() / static_cast<size_t>(exchanges);
  const size_t from_host = side.from_host().size() / static_cast<size_t>(exchanges);
  CloseUSB(handle);

  // The floor, on the same terminal: the request's bytes built once.
  const int fd = ::open(::getenv("KELVO_COM1"), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);
  uint8_t frame[MAX_FRAME], wire[2 * MAX_FRAME + 2];
  const uint8_t data[1] = {kBlock};
  const size_t frame_length = build_serial_frame(0, 0, code::read, data, frame);
  const size_t wire_length = stuff(std::span<const uint8_t>(frame, frame_length), wire);
  const size_t reply = to_host - 2;  // after the handshake DLE and the reply's STX
  const long reply_us = static_cast<long>(reply * 10 * 1000000 / kBaud);
  const uint8_t stx = STX, dle = DLE;
  uint8_t in[512];
  auto exchange = [&] {
    return ::write(fd, &stx, 1) == 1 && wait_read(fd, in, 1) &&                            // STX, its DLE
           ::write(fd, wire, wire_length) == static_cast<ssize_t>(wire_length) &&          // the frame
           wait_read(fd, in, 1) && wait_read(fd, in, 1) &&                                 // its DLE, the reply's STX
           ::write(fd, &dle, 1) == 1 && (sleep_us(reply_us), wait_read(fd, in, reply)) &&  // the reply
           ::write(fd, &dle, 1) == 1;                                                      // taken
  };
  for (int i = 0; i < 20; ++i) exchange();
  cpu0 = bench::thread_cpu_seconds();
  for (int i = 0; i < exchanges; ++i) {
    if (!exchange()) {
      std::fprintf(stderr, "floor exchange %d failed\n", i);
      return 1;
    }
  }
  const double floor = (bench::thread_cpu_seconds() - cpu0) / exchanges;
  ::close(fd);

  const double wire_time = static_cast<double>(to_host + from_host) * 10.0 / kBaud;
  std::printf("%d rf_read exchanges at %d baud, %zu + %zu bytes each\n", exchanges, kBaud, from_host, to_host);
  std::printf("floor:   host CPU per exchange %8.1f us\n", floor * 1e6);
  std::printf("library: host CPU per exchange %8.1f us (%.2f x the floor, %.2f%% of the wire time)\n", library * 1e6,
              library / floor, 100.0 * library / wire_time);
  bench::table_row("serial exchange", "host CPU / floor", library / floor, "x", 1.25);
  bench::table_row("serial exchange", "host CPU / wire time", 100.0 * library / wire_time, "%", 2.5);
  bench::table_note("serial exchange", "floor CPU per exchange", floor * 1e6, "us");
  return 0;
}
