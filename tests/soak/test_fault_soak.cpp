// SPDX-License-Identifier: MIT
// Fault soak: block reads through the library's exports against the emulated
// reader while it loses, corrupts and delays about 1% of the bytes it sends,
// in each check mode, and once more with delays longer than the handshake
// wait (late handshake answers, trickled frames). Counts what got through undetected, times every call
// against what the link's time-outs allow, and checks that the link keeps
// recovering by itself while the faults go on and works once they stop.
//
// A lost acknowledgement, reply STX or frame-end byte costs the host a 2 s
// time-out, so one link manages only a few exchanges a second under these
// faults. The exchanges are shared out among worker processes (the library
// keeps one link state per process), each with its own pseudo-terminal and
// reader, so that those waits overlap.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/cards/mifare_classic.h"
#include "emulator/firmware/reader.h"
#include "kelvo_L.h"
#include "protocol/frame.h"
#include "reader_fixture.h"

namespace kelvo::test {
namespace {

constexpr int kExchanges = 10000;
constexpr int kWorkers = 64;
constexpr int kCleanExchanges = 100;  // per link, once the faults stop
constexpr double kFaultRate = 0.01;
constexpr uint32_t kUid = 0x12345678;
// Data blocks of sector 1, read in turn: a reply that belongs to another
// request shows up as wrong data too.
constexpr std::array<uint8_t, 3> kBlocks = {4, 5, 6};
constexpr size_t kBlockBytes = 16;
// About one call in five fails at these rates, so even ten failures in a row
// are rare; a link that does not recover by itself fails every call.
constexpr uint64_t kMaxFailedInARow = 25;

// The longest one rf_read may take, from the link's time-outs
// (library/link/exchange.cpp). Sending: three handshake tries of a 20 ms
// write and a 20 + 150 ms read, the frame write (700 ms) and the wait for its
// acknowledgement (2000 ms). Receiving: three attempts, each a wait for STX
// (2000 ms), the DLE write (700 ms), then one byte wait inside the frame
// that runs out (2000 ms) or the NAK write (700 ms).
constexpr double kTimeoutBudgetMs = 3 * (20 + 20 + 150) + 700 + 2000 + 3 * (2000 + 700 + 2000);
// Bytes that do arrive add their own delays: each attempt reads at most a
// full frame of stuffed bytes (2 * kSerialRxLimit + DLE ETX), every one held
// back `delay_ms` at worst, and one wait for the rest of the frame (at most
// 259 bytes at 115200 baud, 23 ms).
double bound_ms(int delay_ms) { return kTimeoutBudgetMs + 3 * ((2 * kSerialRxLimit + 2) * delay_ms + 23); }

// One soak: the check mode, and how long a delayed byte is held back (5 ms,
// or 60 ms: later than the 20 ms handshake wait, as a slow adapter's bytes).
struct Soak {
  uint8_t mode;
  int delay_ms;
};

std::array<uint8_t, kBlockBytes> content(uint8_t block) {
  std::array<uint8_t, kBlockBytes> b{};
  for (size_t i = 0; i < kBlockBytes; ++i) b[i] = static_cast<uint8_t>(block * 37 + i * 11);
  return b;
}

// What one worker saw; it lives in memory shared with the test process.
struct Tally {
  uint64_t right = 0;         // status 0 and the block's content
  uint64_t wrong_data = 0;    // status 0 and other bytes
  uint64_t wrong_status = 0;  // a reader status the reader never sent
  uint64_t check_failed = 0;  // KL_E_CHECK
  uint64_t timed_out = 0;     // KL_E_TIMEOUT
  uint64_t other = 0;
  uint64_t over_bound = 0;
  uint64_t over_1s = 0;
  uint64_t failed_in_a_row = 0;  // the longest run of failed calls
  double total_ms = 0;
  double max_ms = 0;
  uint64_t clean_right = 0;
  // The first clean read that failed: its place after the faults stopped
  // and its status.
  int clean_failed_at = -1;
  int clean_failed_rc = 0;
  emu::FaultCounts injected;
  bool set_up = false;
};

// Links checked clean at once: as many as the cores of a small machine, so
// that the check sees each link on its own and not 64 links at full speed
// crowding out each other's 20 ms handshakes.
constexpr unsigned kCleanAtOnce = 2;

struct Shared {
  std::atomic<int> next{0};  // the next exchange to claim
  sem_t clean_turns;
  Tally tallies[kWorkers];
};

// A pseudo-terminal whose reader side is replaced, faults and all, while the
// library keeps its end open (and its own state: that is what must recover).
class Line {
 public:
  explicit Line(emu::Firmware& firmware) : firmware_(firmware) {}
  ~Line() { stop(); }

  void serve(const emu::FaultPlan& faults) {
    stop();
    side_ = std::make_unique<emu::SerialSide>(firmware_, port_.master(), 0, faults);
    thread_ = std::thread([side = side_.get()] { side->run(); });
    // A reader answers the 20 ms handshake at once; with many links on a
    // loaded machine an ordinary thread can miss that window, so the reader
    // runs at a real-time priority where the system allows it.
    sched_param priority{};
    priority.sched_priority = 1;
    ::pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &priority);
  }
  emu::FaultCounts faults() const { return side_->faults(); }

 private:
  void stop() {
    if (!side_) return;
    side_->stop();
    thread_.join();
  }

  emu::Firmware& firmware_;
  PtyPort port_;
  std::unique_ptr<emu::SerialSide> side_;
  std::thread thread_;
};

// One rf_read of a block with known content, classified and timed.
bool read_once(int32_t handle, uint8_t block, double bound, Tally& t, int16_t* status = nullptr) {
  std::array<uint8_t, kBlockBytes> out;
  out.fill(0xEE);
  const auto start = std::chrono::steady_clock::now();
  const int16_t rc = rf_read(handle, block, out.data());
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  t.total_ms += ms;
  t.max_ms = std::max(t.max_ms, ms);
  if (ms > bound) ++t.over_bound;
  if (ms > 1000) ++t.over_1s;
  if (status) *status = rc;
  const bool right = rc == 0 && out == content(block);
  if (right) ++t.right;
  else if (rc == 0) ++t.wrong_data;
  else if (rc > 0) ++t.wrong_status;
  else if (rc == KL_E_CHECK) ++t.check_failed;
  else if (rc == KL_E_TIMEOUT) ++t.timed_out;
  else ++t.other;
  return right;
}

Tally run_worker(Soak soak, int index, Shared& shared) {
  const uint8_t mode = soak.mode;
  const double bound = bound_ms(soak.delay_ms);
  std::atomic<int>& next = shared.next;
  Tally t;
  reset_link_state();
  NoHid no_hid;
  emu::ReaderModel reader;
  reader.insert(std::make_unique<emu::MifareClassic>(emu::MifareClassic::Kind::k1K, kUid));
  for (uint8_t b : kBlocks) std::ranges::copy(content(b), reader.card()->raw(b).begin());
  reader.set_check_mode(mode);
  if (set_host_check(mode) != 0) return t;

  Line line(reader);
  line.serve({});
  const int32_t handle = OpenUSB();
  uint32_t serial = 0;
  if (handle <= 0) return t;
  t.set_up = rf_card(handle, 0, &serial) == 0 && rf_authentication(handle, 0, 1) == 0;
  if (t.set_up) {
    emu::FaultPlan faults;
    faults.lose = faults.corrupt = faults.delay = kFaultRate;
    faults.delay_ms = soak.delay_ms;
    faults.seed = static_cast<uint32_t>(mode * 1000 + index + 1 + (soak.delay_ms > 20 ? 500000 : 0));
    line.serve(faults);
    uint64_t run = 0;
    for (int i; (i = next.fetch_add(1)) < kExchanges;) {
      run = read_once(handle, kBlocks[i % kBlocks.size()], bound, t) ? 0 : run + 1;
      t.failed_in_a_row = std::max(t.failed_in_a_row, run);
    }
    t.injected = line.faults();

    line.serve({});
    while (::sem_wait(&shared.clean_turns) != 0) {
    }
    Tally clean;
    for (int i = 0; i < kCleanExchanges; ++i) {
      int16_t rc = 0;
      if (read_once(handle, kBlocks[i % kBlocks.size()], bound, clean, &rc)) {
        ++t.clean_right;
      } else if (t.clean_failed_at < 0) {
        t.clean_failed_at = i;
        t.clean_failed_rc = rc;
      }
    }
    ::sem_post(&shared.clean_turns);
  }
  CloseUSB(handle);
  return t;
}

const char* mode_name(uint8_t mode) {
  return mode == kCheckCrc16 ? "CRC-16" : mode == kCheckCrc8 ? "CRC-8" : "XOR";
}

double choose(int n, int k) {
  double r = 1;
  for (int i = 0; i < k; ++i) r = r * (n - i) / (i + 1);
  return r;
}

// Expected successes with wrong data per exchange. A corrupted byte has one
// of its 8 bits flipped. Wrong data needs corrupted bytes among the sequence
// number, the data and the check, at least one of them data (a changed
// status or length byte shows), and every other byte of the frame intact.
// A one-byte XOR misses two corrupted bytes that flip the same bit (1 in 8).
// CRC-8 (0x1D, primitive) catches every error of one or two bits in a frame
// this short and misses about 1 in 256 of three. CRC-16 catches every error
// of up to three bits, and misses about 1 in 65536 of four.
double predicted_rate(uint8_t mode) {
  const int check = static_cast<int>(check_length(mode));
  const int bytes = 3 + static_cast<int>(kBlockBytes) + check;
  const int exposed = bytes - 2;  // all but status and length
  const int k = mode == kCheckXor ? 2 : mode == kCheckCrc8 ? 3 : 4;
  const double miss = mode == kCheckXor ? 1.0 / 8 : mode == kCheckCrc8 ? 1.0 / 256 : 1.0 / 65536;
  const double patterns = choose(exposed, k) - choose(exposed - static_cast<int>(kBlockBytes), k);
  return patterns * std::pow(kFaultRate, k) * miss * std::pow(1 - 2 * kFaultRate, bytes - k);
}

Tally operator+(Tally a, const Tally& b) {
  a.right += b.right;
  a.wrong_data += b.wrong_data;
  a.wrong_status += b.wrong_status;
  a.check_failed += b.check_failed;
  a.timed_out += b.timed_out;
  a.other += b.other;
  a.over_bound += b.over_bound;
  a.over_1s += b.over_1s;
  a.failed_in_a_row = std::max(a.failed_in_a_row, b.failed_in_a_row);
  a.total_ms += b.total_ms;
  a.max_ms = std::max(a.max_ms, b.max_ms);
  a.clean_right += b.clean_right;
  a.injected.lost += b.injected.lost;
  a.injected.corrupted += b.injected.corrupted;
  a.injected.delayed += b.injected.delayed;
  return a;
}

void PrintTo(const Soak& s, std::ostream* os) { *os << mode_name(s.mode) << ", delays of " << s.delay_ms << " ms"; }

class FaultSoak : public ::testing::TestWithParam<Soak> {};

TEST_P(FaultSoak, NoCallOutlastsTheTimeOutsAndTheLinkRecovers) {
  const Soak soak = GetParam();
  const uint8_t mode = soak.mode;
  const double kBoundMs = bound_ms(soak.delay_ms);
  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  Shared* shared = new (memory) Shared;
  ASSERT_EQ(::sem_init(&shared->clean_turns, 1, kCleanAtOnce), 0);

  std::fflush(nullptr);
  std::vector<pid_t> workers;
  for (int w = 0; w < kWorkers; ++w) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      try {
        shared->tallies[w] = run_worker(soak, w, *shared);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    workers.push_back(pid);
  }
  for (pid_t pid : workers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a worker died, status " << status;
  }

  Tally all;
  for (int w = 0; w < kWorkers; ++w) {
    EXPECT_TRUE(shared->tallies[w].set_up) << "worker " << w << " did not open and authenticate";
    if (shared->tallies[w].clean_failed_at >= 0)
      std::printf("[soak %s] link %d: clean read %d failed (%d)\n", mode_name(mode), w,
                  shared->tallies[w].clean_failed_at, shared->tallies[w].clean_failed_rc);
    all = all + shared->tallies[w];
  }
  const uint64_t calls = all.right + all.wrong_data + all.wrong_status + all.check_failed + all.timed_out + all.other;
  const double expected = predicted_rate(mode) * static_cast<double>(calls);
  std::printf("[soak %s] %llu exchanges on %d links; injected %llu lost, %llu corrupted, %llu delayed bytes\n",
              mode_name(mode), static_cast<unsigned long long>(calls), kWorkers,
              static_cast<unsigned long long>(all.injected.lost), static_cast<unsigned long long>(all.injected.corrupted),
              static_cast<unsigned long long>(all.injected.delayed));
  std::printf("[soak %s] right %llu, WRONG DATA %llu (predicted %.3g), reader status never sent %llu; "
              "check failures %llu, time-outs %llu, other %llu\n",
              mode_name(mode), static_cast<unsigned long long>(all.right),
              static_cast<unsigned long long>(all.wrong_data), expected,
              static_cast<unsigned long long>(all.wrong_status), static_cast<unsigned long long>(all.check_failed),
              static_cast<unsigned long long>(all.timed_out), static_cast<unsigned long long>(all.other));
  std::printf("[soak %s] call time mean %.1f ms, max %.0f ms, %llu over 1 s, %llu over the bound of %.0f ms; "
              "at most %llu failed calls in a row\n",
              mode_name(mode), all.total_ms / static_cast<double>(std::max<uint64_t>(calls, 1)), all.max_ms,
              static_cast<unsigned long long>(all.over_1s), static_cast<unsigned long long>(all.over_bound), kBoundMs,
              static_cast<unsigned long long>(all.failed_in_a_row));
  std::printf("[soak %s] after the faults stop: %llu of %d reads right\n", mode_name(mode),
              static_cast<unsigned long long>(all.clean_right), kWorkers * kCleanExchanges);
  std::fflush(stdout);

  EXPECT_EQ(calls, static_cast<uint64_t>(kExchanges));
  EXPECT_EQ(all.over_bound, 0u);
  EXPECT_LE(all.failed_in_a_row, kMaxFailedInARow);
  EXPECT_EQ(all.clean_right, static_cast<uint64_t>(kWorkers * kCleanExchanges));
  EXPECT_EQ(all.other, 0u);
  if (mode == kCheckCrc16) {
    EXPECT_EQ(all.wrong_data, 0u);
    EXPECT_EQ(all.wrong_status, 0u);
  }
  ::sem_destroy(&shared->clean_turns);
  ::munmap(memory, sizeof(Shared));
}

INSTANTIATE_TEST_SUITE_P(EachCheckMode, FaultSoak,
                         ::testing::Values(Soak{kCheckXor, 5}, Soak{kCheckCrc16, 5}, Soak{kCheckCrc8, 5},
                                           Soak{kCheckXor, 60}),
                         [](const ::testing::TestParamInfo<Soak>& info) {
                           const uint8_t m = info.param.mode;
                           return std::string(m == kCheckCrc16 ? "Crc16" : m == kCheckCrc8 ? "Crc8" : "Xor") +
                                  (info.param.delay_ms > 20 ? "LateBytes" : "");
                         });

}  // namespace
}  // namespace kelvo::test
