// SPDX-License-Identifier: MIT
// Command numbers of the menu and the toolbar.
#pragma once

namespace kelvo::demo {

enum Command : int {
  kCmdConnect = 200,
  kCmdDisconnect = 201,
  kCmdHelpButton = 204,
  kCmdReadWriteTest = 32772,
  kCmdKeyPage = 32774,
  kCmdDevicePage = 32775,
  kCmdSingleStep = 32776,
  kCmdValuePage = 32782,
  kCmdDataPage = 32784,
  kCmdCpuPage = 32786,
  kCmdExit = 32792,
  kCmdHelpTopics = 32793,
  kCmdAbout = 57664,
};

// The view's page slots.
enum class Slot { device, single_step, read_write_test, key, data, ml, value, cpu };
constexpr int kSlotCount = 8;

}  // namespace kelvo::demo
