// SPDX-License-Identifier: MIT
// The state that every page of the demo shares: the reader handle and the
// user's choices. One instance for the whole program, used on the main
// thread; only the start-up connection worker writes the handle from another
// thread, so the handle is atomic.
#pragma once

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>

namespace kelvo::demo {

enum CardType { kCardM1 = 0, kCardUltralight = 1, kCard4K = 2, kCardML = 3, kCardToken = 4 };

struct DemoState {
  std::atomic<int32_t> handle{0};  // 0 (the library's null handle) until a connection attempt
  int connected = 0;
  int16_t port = 0;    // 0 USB, 1..20 COM1..COM20, -1 no selection
  int baud = 115200;
  int card_type = kCardM1;
  int auth_mode = 0;   // 0 keys stored in the reader, 1 key typed in the Key dialog
  uint8_t key_type = 0;  // 0..2 key A of key set 0..2, 4..6 key B
  std::array<uint8_t, 6> entered_key{};
  QString start_dir;
  QString settings_path;
  int led_control = 1;  // 0 computer drives the LED display, 1 the reader
  int time_choice = 1;  // 0 date, 1 time
  int brightness = 15;
  int sam_card_kind = 2;

  int32_t reader() const { return handle.load(); }
};

DemoState& demo_state();

// Puts every item back to its initial value (a fresh program).
void reset_demo_state();

// The start directory joined with a file name, with the platform's separator.
QString start_dir_file(const QString& name);

}  // namespace kelvo::demo
