// SPDX-License-Identifier: MIT
// The end-to-end fixture: kelvo-emu (tests/support) and the real library
// opened on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator_process.h"

namespace kelvo::e2e {

using test::EmulatorProcess;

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

// Runs a shell command line; its exit status (-1 when it did not exit), its
// standard output and error in `out`.
int run_command(const std::string& command, std::string& out);

}  // namespace kelvo::e2e
