// SPDX-License-Identifier: MIT
// The real library from several threads against kelvo-emu: two readers in
// one process, three threads on one reader, and CloseUSB from another
// thread while an exchange runs. Also built with ThreadSanitizer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator_process.h"
#include "kelvo_L.h"

namespace kelvo::threads {
namespace {

using test::EmulatorProcess;
using Block = std::array<uint8_t, 16>;

const uint8_t kFactoryKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A reader of kelvo_open on its own kelvo-emu.
struct Station {
  std::unique_ptr<EmulatorProcess> emu;
  int32_t handle = 0;
  ~Station() {
    if (handle > 0) CloseUSB(handle);
  }
};

void start(Station& s, const std::vector<std::string>& options) {
  s.emu = std::make_unique<EmulatorProcess>(options);
  ASSERT_TRUE(s.emu->ready());
  s.handle = kelvo_open(s.emu->link().c_str());
  ASSERT_GT(s.handle, 0);
}

// Selects the card and authenticates the sector of `block` with the
// factory key A; the card's serial number, or 0.
uint32_t select(int32_t handle, uint8_t block) {
  uint32_t serial = 0;
  if (rf_card(handle, 0, &serial) != 0) return 0;
  if (rf_authentication_key(handle, 0, block, kFactoryKey) != 0) return 0;
  return serial;
}

// Each thread drives its own reader, whose card holds other data: every
// command succeeds and every read gives that reader's card.
TEST(Threads, TwoReadersInOneProcessEachGiveTheirOwnCard) {
  Station a, b;
  ASSERT_NO_FATAL_FAILURE(start(a, {"--card", "mf1k", "--uid", "A1A2A3A4"}));
  ASSERT_NO_FATAL_FAILURE(start(b, {"--card", "mf1k", "--uid", "B1B2B3B4"}));
  const Block data_a = {0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xAA};
  const Block data_b = {0xBB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xBB};
  ASSERT_EQ(select(a.handle, 4), 0xA1A2A3A4u);
  ASSERT_EQ(rf_write(a.handle, 4, data_a.data()), 0);
  ASSERT_EQ(select(b.handle, 4), 0xB1B2B3B4u);
  ASSERT_EQ(rf_write(b.handle, 4, data_b.data()), 0);
  struct Result {
    int good = 0;
    int bad = 0;
  };
  auto drive = [](int32_t handle, uint32_t uid, Block expected, Result& r) {
    for (int i = 0; i < 40; ++i) {
      Block read{};
      const bool ok = select(handle, 4) == uid && rf_read(handle, 4, read.data()) == 0 && read == expected;
      ++(ok ? r.good : r.bad);
    }
  };
  Result ra, rb;
  std::thread ta(drive, a.handle, 0xA1A2A3A4u, data_a, std::ref(ra));
  std::thread tb(drive, b.handle, 0xB1B2B3B4u, data_b, std::ref(rb));
  ta.join();
  tb.join();
  EXPECT_EQ(ra.good, 40);
  EXPECT_EQ(rb.good, 40);
  EXPECT_EQ(ra.bad + rb.bad, 0);
}

// Three threads on one reader: exchanges take turns, none fails.
TEST(Threads, ThreeThreadsOnOneReaderNeverFail) {
  Station s;
  ASSERT_NO_FATAL_FAILURE(start(s, {"--card", "mf1k", "--status", "KELVO-THREADS"}));
  ASSERT_NE(select(s.handle, 4), 0u);
  const Block data = {0x10, 0x02, 0x03, 0x10, 0x10, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  ASSERT_EQ(rf_write(s.handle, 4, data.data()), 0);
  std::atomic<int> failures{0};
  auto work = [&](int kind) {
    for (int i = 0; i < 60; ++i) {
      if (kind == 0) {
        uint8_t status[256] = {};
        if (rf_get_status(s.handle, status) != 0 || std::string(reinterpret_cast<char*>(status)) != "KELVO-THREADS")
          ++failures;
      } else if (kind == 1) {
        Block read{};
        if (rf_read(s.handle, 4, read.data()) != 0 || read != data) ++failures;
      } else {
        if (rf_beep(s.handle, 1) != 0) ++failures;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int kind = 0; kind < 3; ++kind) threads.emplace_back(work, kind);
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// CloseUSB on one thread while another runs exchanges: the close waits for
// the exchange in progress, and once it returns no byte goes to the number,
// even when that number names another file at once.
TEST(Threads, CloseUsbDuringAnExchangeTouchesNoReusedDescriptor) {
  struct Case {
    const char* what;
    bool own_link;  // kelvo_open, else OpenUSB
  };
  for (const Case c : {Case{"kelvo_open", true}, Case{"OpenUSB", false}}) {
    SCOPED_TRACE(c.what);
    // At 9600 baud a status exchange takes tens of milliseconds: the close
    // lands inside one.
    EmulatorProcess emu({"--card", "mf1k", "--baud", "9600"});
    ASSERT_TRUE(emu.ready());
    const int32_t handle = c.own_link ? kelvo_open(emu.link().c_str()) : OpenUSB();
    ASSERT_GT(handle, 0);
    std::atomic<int> done{0};
    std::atomic<int> last{0};
    std::thread worker([&] {
      for (;;) {
        uint8_t status[256];
        const int16_t rc = rf_get_status(handle, status);
        if (rc != 0) {
          last = rc;
          return;
        }
        ++done;
      }
    });
    while (done < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(CloseUSB(handle), 0);
    // The number now names a file of the test's own.
    char path[] = "/tmp/kelvo-reused-XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    if (file != handle) {
      ASSERT_EQ(::dup2(file, handle), handle);
      ::close(file);
    }
    worker.join();
    EXPECT_EQ(last.load(), KL_E_NULL_HANDLE);
    uint8_t status[256];
    EXPECT_EQ(rf_get_status(handle, status), KL_E_NULL_HANDLE);
    struct stat st {};
    ASSERT_EQ(::fstat(handle, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(CloseUSB(handle), KL_E_NOT_OPEN);
    ::close(handle);
    ::unlink(path);
  }
}

}  // namespace
}  // namespace kelvo::threads
