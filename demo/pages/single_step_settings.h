// SPDX-License-Identifier: MIT
// The single-step page's program-wide settings: edited by the Command
// Parameter dialog, used by the page's commands, kept for the whole run
// (also when the page is destroyed) and never stored in re30.ini. The key
// type is the shared demo state's.
#pragma once

#include <cstdint>

namespace kelvo::demo {

struct SingleStepSettings {
  int request_mode = 1;     // 0 IDLE, 1 ALL
  int request_command = 0;  // 0 rf_request, 1 rf_request_std
  int auth_variant = 0;     // 0 rf_authentication, 1 rf_authentication_2, 2 rf_authentication_key
  int key_sector_source = 0;  // 0 default sector, 1 user-entered sector
  int user_key_sector = 0;    // 0..15
  uint32_t last_serial = 0;   // from the last "Anticoll"
};

SingleStepSettings& single_step_settings();

// Back to the initial values (a fresh program).
void reset_single_step_settings();

}  // namespace kelvo::demo
