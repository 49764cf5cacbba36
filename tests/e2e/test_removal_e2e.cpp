// SPDX-License-Identifier: MIT
// The reader goes away in the middle of an exchange: kelvo-emu is killed
// (SIGKILL, so its pseudo-terminal hangs up) while a call is in flight, then
// comes back on the same path.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits.h>
#include <thread>

#include "e2e_fixture.h"
#include "kelvo_L.h"

namespace kelvo::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Every wait of one exchange run out (library/link/exchange.cpp): three
// handshake tries of a 20 ms write and a 20 + 150 ms read, the frame write (700 ms) and
// its acknowledgement (2000 ms), three reply attempts of a wait for STX
// (2000 ms), the DLE write (700 ms) and a byte wait inside the frame (2000 ms).
constexpr auto kTimeOuts = 3 * (20ms + 20ms + 150ms) + 700ms + 2000ms + 3 * (2000ms + 700ms + 2000ms);

// Makes `path` lead to the pseudo-terminal behind `link`, as the system
// would make a device's path reappear when it is plugged in again.
void repoint(const std::string& path, const std::string& link) {
  char target[PATH_MAX] = {};
  ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
  ::unlink(path.c_str());
  ASSERT_EQ(::symlink(target, path.c_str()), 0);
}

TEST_F(E2eTest, ReaderRemovedMidExchangeFailsTheCallAndReopensOnTheSamePath) {
  // At 2400 baud the status reply alone takes about 100 ms on the line: the
  // kill lands in the handshake and request, or inside the reply.
  for (const auto kill_after : {0ms, 5ms, 60ms}) {
    SCOPED_TRACE(kill_after.count());
    ASSERT_NO_FATAL_FAILURE(open({"--baud", "2400"}));
    const std::string path = emu_->link();
    const pid_t pid = emu_->pid();

    std::thread killer([&] {
      std::this_thread::sleep_for(kill_after);
      ::kill(pid, SIGKILL);
    });
    uint8_t status[256] = {};
    const auto begin = Clock::now();
    const int16_t rc = rf_get_status(handle_, status);
    const auto took = Clock::now() - begin;
    killer.join();
    std::printf("[removal] killed %lld ms in: status %d after %.1f ms\n", static_cast<long long>(kill_after.count()),
                rc, std::chrono::duration<double, std::milli>(took).count());

    EXPECT_LT(rc, 0);
    EXPECT_LT(took, kTimeOuts);
    // A later call on the dead link fails as well, and the handle closes.
    EXPECT_LT(rf_beep(handle_, 1), 0);
    EXPECT_EQ(CloseUSB(handle_), 0);
    handle_ = 0;

    // The killed emulator is reaped; its folder stays until the end of the
    // case, so the path it linked can be given to the new one.
    auto gone = std::move(emu_);
    gone->stop();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(repoint(path, emu_->link()));
    ::setenv("KELVO_COM1", path.c_str(), 1);

    handle_ = OpenUSB();
    ASSERT_GT(handle_, 0);
    uint32_t serial = 0;
    EXPECT_EQ(rf_card(handle_, 0, &serial), 0);
    EXPECT_EQ(serial, 0x12345678u);
    EXPECT_EQ(CloseUSB(handle_), 0);
    handle_ = 0;
    EXPECT_TRUE(emu_->stop());
  }
}

}  // namespace
}  // namespace kelvo::e2e
