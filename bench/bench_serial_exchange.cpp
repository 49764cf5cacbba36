// SPDX-License-Identifier: MIT
// Host CPU time per serial exchange against the emulated reader at 115200
// baud, next to the time the same exchange's bytes take on the wire, and
// next to the floor: on the same terminal, the bare system calls the
// protocol needs (the writes of STX, the frame and the two DLEs, and one
// wait-and-read per line turnaround, the reply after its line time), with
// nothing built, checked or traced. The reader runs on its own thread; its
// CPU is not host overhead, so only the calling thread's CPU time counts.
//   bench_serial_exchange [exchanges]
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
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
constexpr int kDefaultExchanges = 300;
constexpr int kWarmUp = 20;
constexpr uint8_t kBlock = 4;

// The calling thread's user and system CPU time and how often it slept.
struct ThreadUsage {
  double user = 0;
  double system = 0;
  double sleeps = 0;  // voluntary context switches: one per wait for bytes
  double reads = 0;   // read system calls
  double writes = 0;  // write system calls
};

ThreadUsage thread_usage() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  ThreadUsage t{static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) * 1e-6,
                static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) * 1e-6,
                static_cast<double>(u.ru_nvcsw)};
  if (FILE* io = std::fopen("/proc/thread-self/io", "r")) {
    char line[128];
    unsigned long long n = 0;
    while (std::fgets(line, sizeof line, io)) {
      if (std::sscanf(line, "syscr: %llu", &n) == 1) t.reads = static_cast<double>(n);
      if (std::sscanf(line, "syscw: %llu", &n) == 1) t.writes = static_cast<double>(n);
    }
    std::fclose(io);
  }
  return t;
}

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

// The floor's host CPU per exchange: `exchanges` rf_read exchanges of bare
// system calls on the reader's terminal, `reply` bytes after the reply's STX.
double floor_cpu(int exchanges, size_t reply) {
  const int fd = ::open(::getenv("KELVO_COM1"), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);
  uint8_t frame[MAX_FRAME], wire[2 * MAX_FRAME + 2];
  const uint8_t data[1] = {kBlock};
  const size_t frame_length = build_serial_frame(0, 0, code::read, data, frame);
  const size_t wire_length = stuff(std::span<const uint8_t>(frame, frame_length), wire);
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
  for (int i = 0; i < kWarmUp; ++i) exchange();
  const double cpu0 = bench::thread_cpu_seconds();
  for (int i = 0; i < exchanges; ++i) {
    if (!exchange()) {
      std::fprintf(stderr, "floor exchange %d failed\n", i);
      ::close(fd);
      return 0;
    }
  }
  const double cpu = (bench::thread_cpu_seconds() - cpu0) / exchanges;
  ::close(fd);
  return cpu;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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

  const ThreadUsage usage0 = thread_usage();
  const double cpu0 = bench::thread_cpu_seconds();
  const double wall0 = wall_seconds();
  for (int i = 0; i < exchanges; ++i) {
    if (rf_read(handle, kBlock, block) != 0) {
      std::fprintf(stderr, "rf_read failed at exchange %d\n", i);
      return 1;
    }
  }
  const double wall = wall_seconds() - wall0;
  const double cpu = bench::thread_cpu_seconds() - cpu0;
  const ThreadUsage usage1 = thread_usage();
  side.wait_exchanges(side.frames_served());
  const double from_host = static_cast<double>(side.from_host().size()) / exchanges;
  const double to_host = static_cast<double>(side.to_host().size()) / exchanges;
  CloseUSB(handle);

  const double wire = (from_host + to_host) * 10.0 / kBaud;
  const double per_wall = wall / exchanges;
  const double per_cpu = cpu / exchanges;
  std::printf("%d rf_read exchanges at %d baud\n", exchanges, kBaud);
  std::printf("bytes per exchange: %.1f host->reader, %.1f reader->host\n", from_host, to_host);
  std::printf("wire time per exchange   %8.1f us\n", wire * 1e6);
  std::printf("wall time per exchange   %8.1f us (%.2f x wire)\n", per_wall * 1e6, per_wall / wire);
  std::printf("host CPU per exchange    %8.1f us (user %.1f us, system %.1f us)\n", per_cpu * 1e6,
              (usage1.user - usage0.user) / exchanges * 1e6, (usage1.system - usage0.system) / exchanges * 1e6);
  // Where it goes: the kernel, once per wait for reply bytes.
  std::printf("per exchange: %.1f sleeps, %.1f reads, %.1f writes\n",
              (usage1.sleeps - usage0.sleeps) / exchanges, (usage1.reads - usage0.reads) / exchanges,
              (usage1.writes - usage0.writes) / exchanges);
  std::printf("host CPU / wire time = %.2f%%\n", 100.0 * per_cpu / wire);
  // The reply after the handshake DLE and the reply's STX.
  const double floor = floor_cpu(exchanges, static_cast<size_t>(to_host) - 2);
  if (floor <= 0) return 1;
  std::printf("floor: host CPU per exchange %.1f us; the library %.2f x the floor\n", floor * 1e6, per_cpu / floor);
  bench::table_row("serial exchange", "host CPU / floor", per_cpu / floor, "x", 1.25);
  bench::table_row("serial exchange", "host CPU / wire time", 100.0 * per_cpu / wire, "%", 2.5);
  bench::table_note("serial exchange", "floor CPU per exchange", floor * 1e6, "us");
  bench::table_note("serial exchange", "system calls per exchange",
                    (usage1.reads - usage0.reads + usage1.writes - usage0.writes) / exchanges, "reads+writes");
  bench::table_note("serial exchange", "sleeps per exchange", (usage1.sleeps - usage0.sleeps) / exchanges, "");
  return 0;
}
