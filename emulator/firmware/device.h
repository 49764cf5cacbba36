// SPDX-License-Identifier: MIT
// The emulated reader's own parts: LED display, real-time clock, I/O port,
// and the peripherals some models carry (two-line LCD, two memory chips,
// keypad, I/O lines, card unit). The settings kept in the reader's EEPROM
// (display mode, brightness, control mode, product serial number) live in
// ReaderState::eeprom at the addresses below.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "emulator/firmware/reader_state.h"

namespace kelvo::emu {

namespace eeprom_map {
constexpr size_t kDisplayMode = 392;  // 0 date, 1 time (when the reader drives the display)
constexpr size_t kBrightness = 393;    // 0..15
constexpr size_t kControlMode = 394;  // 0 the computer drives the display, 1 the reader
constexpr size_t kProductSerial = 400;
constexpr size_t kProductSerialLength = 16;
constexpr size_t kMaxTransfer = 40;   // bytes per EEPROM read
}  // namespace eeprom_map

// What the reader's card unit holds.
namespace card_unit {
constexpr uint8_t kEmpty = 0;
constexpr uint8_t kHolding = 1;  // a card waits at the read position
}  // namespace card_unit

using ClockValue = std::array<uint8_t, 7>;  // BCD: year, (kept), month, day, hour, minute, second

struct Lcd {
  static constexpr size_t kColumns = 16;
  bool on = false;
  std::array<std::string, 2> lines{std::string(kColumns, ' '), std::string(kColumns, ' ')};
  uint8_t cursor = 0;  // 0..15 first line, 64..79 second line
};

struct DeviceState {
  static constexpr size_t kFm24c16Size = 2048;      // 16 Kbit
  static constexpr uint32_t kAt45db161bSize = 4096u * 528u;  // 4096 pages of 528 bytes
  static constexpr uint8_t kFlashErased = 0xFF;
  static constexpr size_t kMaxTransfer = 64;        // bytes per memory-chip transfer

  // LED display: the last layout the computer sent, for each family.
  std::array<uint8_t, 8> led{15, 15, 15, 15, 15, 15, 15, 15};
  std::array<uint8_t, 3> led_packed{};  // point mask, BCD thousands|hundreds, tens|ones

  // The clock runs from the value last set: it keeps the offset from the
  // host clock, which tests may replace.
  std::function<std::chrono::system_clock::time_point()> host_clock = [] {
    return std::chrono::system_clock::now();
  };
  std::chrono::seconds clock_offset{0};
  uint8_t clock_byte1 = 0;  // kept as set; the reader gives it no meaning

  uint8_t port = 0;

  Lcd lcd;
  std::array<uint8_t, kFm24c16Size> fm24c16{};
  std::map<uint32_t, uint8_t> at45db161b;  // written bytes; the rest read as erased
  std::deque<uint16_t> keys;               // keypad keys not read yet
  uint8_t inputs = 0;
  uint8_t outputs = 0;
  uint8_t card_unit = card_unit::kHolding;
};

// A status text beginning "TQLX" makes the older display family.
bool older_display_family(const ReaderState& state);

// What the LED display shows: one character per position ('.' after a lit
// point), or the clock's date or time when the reader drives the display.
std::string led_text(const ReaderState& state);

// The clock now; set_clock is false (and changes nothing) for a value that
// is not a valid date and time in BCD.
ClockValue read_clock(const DeviceState& device);
bool set_clock(DeviceState& device, const ClockValue& value);

// kelvo-emu options of the device: "--keys" (keypad codes in hex, comma
// separated, queued), "--inputs" (input lines, hex byte), "--card-unit"
// (empty or holding).
bool is_device_option(const std::string& name);
// False for a value that does not parse; the state is then unchanged.
bool apply_device_option(ReaderState& state, const std::string& name, const std::string& value);

}  // namespace kelvo::emu
