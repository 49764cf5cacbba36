// SPDX-License-Identifier: MIT
// The real libkelvo_L.so against kelvo-emu: opening, closing, the serial
// link's checks and resends, and a reader that is silent, stopped or taken.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "e2e_fixture.h"
#include "kelvo_L.h"

namespace kelvo::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A failed handshake takes three tries of 20 + 150 ms; the slow path it must not take
// is the 2 s wait for reply bytes.
constexpr auto kQuickFailure = 1s;

// The reader's status text as received.
int16_t read_status(int32_t handle, std::string& text) {
  uint8_t bytes[256] = {};
  const int16_t rc = rf_get_status(handle, bytes);
  text.assign(reinterpret_cast<const char*>(bytes), rc == 0 ? rf_get_datalen() : 0);
  return rc;
}

TEST_F(E2eTest, OpensReadsTheStatusTextAndClosesOnce) {
  struct Case {
    std::vector<std::string> options;
    std::string text;
  };
  const Case cases[] = {
      {{}, "KV-R30 USB V3.20"},
      {{"--status", "TQLX-M1 V1.07"}, "TQLX-M1 V1.07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_NO_FATAL_FAILURE(open(c.options));
    std::string text;
    EXPECT_EQ(read_status(handle_, text), 0);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(CloseUSB(handle_), 0);
    // The number now names another file; a second close must leave it open.
    const int reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::dup2(reused, handle_), handle_);
    EXPECT_EQ(CloseUSB(handle_), -1);
    EXPECT_NE(::fcntl(handle_, F_GETFD), -1);
    ::close(handle_);
    ::close(reused);
    handle_ = 0;
    EXPECT_EQ(CloseUSB(-1), -1);
    EXPECT_TRUE(emu_->stop());
  }
}

TEST_F(E2eTest, BadReplyChecksAreNakedAndResentThreeTimesAtMost) {
  struct Case {
    const char* corrupted;
    bool opens;
  };
  // OpenUSB's first exchange meets the corrupted replies.
  const Case cases[] = {{"1", true}, {"2", true}, {"3", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.corrupted);
    ASSERT_NO_FATAL_FAILURE(start({"--corrupt-replies", c.corrupted}));
    handle_ = OpenUSB();
    if (c.opens) {
      ASSERT_GT(handle_, 0);
      std::string text;
      EXPECT_EQ(read_status(handle_, text), 0);
      EXPECT_EQ(text, "KV-R30 USB V3.20");
      EXPECT_EQ(CloseUSB(handle_), 0);
    } else {
      EXPECT_EQ(handle_, KL_E_OPEN);
    }
    handle_ = 0;
    EXPECT_TRUE(emu_->stop());
  }
}

TEST_F(E2eTest, CommCheckSwitchesBothEnds) {
  ASSERT_NO_FATAL_FAILURE(open());
  for (const uint8_t mode : {0x01, 0x81, 0x00, 0x81, 0x01, 0x00}) {
    SCOPED_TRACE(static_cast<int>(mode));
    ASSERT_EQ(rf_comm_check(handle_, mode), 0);
    std::string text;
    EXPECT_EQ(read_status(handle_, text), 0);
    EXPECT_EQ(text, "KV-R30 USB V3.20");
    EXPECT_EQ(rf_beep(handle_, 1), 0);
  }
}

TEST_F(E2eTest, SilentReaderFailsOpenQuickly) {
  ASSERT_NO_FATAL_FAILURE(start({"--silent"}));
  const auto begin = Clock::now();
  EXPECT_EQ(OpenUSB(), KL_E_OPEN);
  EXPECT_LT(Clock::now() - begin, kQuickFailure);
}

TEST_F(E2eTest, StoppedReaderTimesOutInTheHandshake) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_EQ(::kill(emu_->pid(), SIGSTOP), 0);
  const auto begin = Clock::now();
  const int16_t rc = rf_beep(handle_, 1);
  const auto took = Clock::now() - begin;
  ::kill(emu_->pid(), SIGCONT);
  EXPECT_EQ(rc, KL_E_TIMEOUT);
  EXPECT_LT(took, kQuickFailure);
}

TEST_F(E2eTest, PortLockedByAnotherDescriptorIsInUse) {
  ASSERT_NO_FATAL_FAILURE(start());
  const int other = ::open(emu_->link().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(OpenUSB(), KL_E_IN_USE);
  ::close(other);
  handle_ = OpenUSB();
  EXPECT_GT(handle_, 0);
}

TEST_F(E2eTest, MissingPortCannotBeOpened) {
  ::setenv("KELVO_COM1", "/tmp/kelvo-e2e-no-such-dir/ttyKELVO1", 1);
  EXPECT_EQ(OpenUSB(), KL_E_OPEN);
}

}  // namespace
}  // namespace kelvo::e2e
