// SPDX-License-Identifier: MIT
#include "e2e_fixture.h"

#include <sys/wait.h>

#include <cstdio>

#include "kelvo_L.h"

namespace kelvo::e2e {

// Also runs after a failed start, when there may be no handle or emulator. The handle is closed
// while the emulator still runs.
void E2eTest::TearDown() {
  if (handle_ > 0) CloseUSB(handle_);
  handle_ = 0;
  set_host_check(0);
  if (emu_) {
    EXPECT_TRUE(emu_->stop()) << "kelvo-emu did not end cleanly on SIGTERM";
  }
  emu_.reset();
}

void E2eTest::start(const std::vector<std::string>& options) {
  emu_ = std::make_unique<EmulatorProcess>(options);
  ASSERT_TRUE(emu_->ready()) << "kelvo-emu did not make its link";
}

void E2eTest::open(const std::vector<std::string>& options) {
  // A failed ASSERT returns from start() alone; without this wrapper, open() would go on to
  // OpenUSB().
  ASSERT_NO_FATAL_FAILURE(start(options));
  handle_ = OpenUSB();
  ASSERT_GT(handle_, 0);
}

int run_command(const std::string& command, std::string& out) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  out.clear();
  if (!pipe) return -1;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe)) out += chunk;
  // Output is read to its end first, so the child cannot block on a full pipe.
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kelvo::e2e
