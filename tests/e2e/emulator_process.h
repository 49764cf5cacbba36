// SPDX-License-Identifier: MIT
// kelvo-emu as a child process, and a test fixture that opens the real
// library on it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::e2e {

// Starts kelvo-emu with `--link <tmpdir>/ttyKELVO1` and the given options and
// points KELVO_COM1 at the link. The destructor stops it (SIGTERM, waitpid)
// and removes the folder.
class EmulatorProcess {
 public:
  explicit EmulatorProcess(const std::vector<std::string>& options);
  ~EmulatorProcess();
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  // True once the link is there and the emulator still runs.
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  const std::string& link() const { return link_; }

  // Stops the emulator; true when it ended on the signal or with status 0.
  bool stop();

 private:
  std::string dir_;
  std::string link_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// One emulator per test; the handle is closed and the host check mode put
// back to XOR at the end, since both are process-wide.
class E2eTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Starts the emulator; fails the test when its link never appears.
  void start(const std::vector<std::string>& options = {});
  // start() and OpenUSB(), which must give a handle.
  void open(const std::vector<std::string>& options = {});

  std::unique_ptr<EmulatorProcess> emu_;
  int32_t handle_ = 0;
};

}  // namespace kelvo::e2e
