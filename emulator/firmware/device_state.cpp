// SPDX-License-Identifier: MIT
// The display's text and the clock of the emulated reader.
#include <ctime>

#include "emulator/firmware/device.h"

namespace kelvo::emu {

namespace {

constexpr uint8_t kPoint = 0x80;

// set_clock runs this before from_bcd, which would turn a nibble above 9 into a wrong number: 0x1A
// would become 20.
bool is_bcd(uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }
int from_bcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }
// Holds for 0..99: 59 gives 5 << 4 | 9, which is 0x59.
uint8_t to_bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | v % 10); }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month indexes the table, so it must be 1..12 on entry.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::chrono::seconds host_seconds(const DeviceState& device) {
  // Reading and setting both round down to whole seconds here, so a value just set reads back
  // unchanged within the same host second.
  return std::chrono::floor<std::chrono::seconds>(device.host_clock().time_since_epoch());
}

char glyph(uint8_t code) {
  if (code <= 9) return static_cast<char>('0' + code);
  if (code == 15 || code == 16) return ' ';  // blank, fill
  if (code == 17) return '-';
  return '?';
}

// Bit 7 of a byte lights the point after its character: 0x83 gives "3.". The text can thus be
// longer than eight characters.
std::string current_family_text(const std::array<uint8_t, 8>& led) {
  std::string text;
  for (uint8_t b : led) {
    text += glyph(b & 0x7F);
    if (b & kPoint) text += '.';
  }
  return text;
}

std::string older_family_text(const std::array<uint8_t, 3>& packed) {
  // Packed bytes 0x04, 0x12, 0x34 give digits 1, 2, 3, 4 with the point after the second: "12.34".
  // A nibble of 15 shows blank, 10..14 show '?'.
  const uint8_t digits[] = {static_cast<uint8_t>(packed[1] >> 4), static_cast<uint8_t>(packed[1] & 0x0F),
                            static_cast<uint8_t>(packed[2] >> 4), static_cast<uint8_t>(packed[2] & 0x0F)};
  std::string text;
  for (int i = 0; i < 4; ++i) {
    text += glyph(digits[i]);
    if (packed[0] & (1u << (3 - i))) text += '.';  // mask bit 3 thousands .. bit 0 ones
  }
  return text;
}

// Two BCD clock bytes as "a-b-c" on eight positions, or "a.b" on four.
std::string clock_text(const ClockValue& c, bool time, bool older) {
  const auto two = [](uint8_t b) { return std::string{static_cast<char>('0' + (b >> 4)), static_cast<char>('0' + (b & 0x0F))}; };
  // Index 1 is skipped because that byte is not part of the date.
  const std::array<uint8_t, 3> parts = time ? std::array<uint8_t, 3>{c[4], c[5], c[6]} : std::array<uint8_t, 3>{c[0], c[2], c[3]};
  if (older) return time ? two(parts[0]) + "." + two(parts[1]) : two(parts[1]) + "." + two(parts[2]);
  return two(parts[0]) + "-" + two(parts[1]) + "-" + two(parts[2]);
}

}  // namespace

bool older_display_family(const ReaderState& state) { return state.status_text.starts_with("TQLX"); }

std::string led_text(const ReaderState& state) {
  const DeviceState& device = *state.device;
  const bool older = older_display_family(state);
  // Any control mode other than 1 shows the layout the computer sent.
  if (state.eeprom[eeprom_map::kControlMode] == 1) {
    return clock_text(read_clock(device), state.eeprom[eeprom_map::kDisplayMode] == 1, older);
  }
  return older ? older_family_text(device.led_packed) : current_family_text(device.led);
}

ClockValue read_clock(const DeviceState& device) {
  // gmtime_r here and timegm in set_clock both work in UTC, so the host's time zone cannot shift
  // the result.
  const std::time_t t = (host_seconds(device) + device.clock_offset).count();
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return {to_bcd((tm.tm_year + 1900) % 100), device.clock_byte1, to_bcd(tm.tm_mon + 1), to_bcd(tm.tm_mday),
          to_bcd(tm.tm_hour), to_bcd(tm.tm_min), to_bcd(tm.tm_sec)};
}

bool set_clock(DeviceState& device, const ClockValue& v) {
  for (size_t i = 0; i < v.size(); ++i) {
    if (i != 1 && !is_bcd(v[i])) return false;
  }
  const int year = 2000 + from_bcd(v[0]), month = from_bcd(v[2]), day = from_bcd(v[3]);
  const int hour = from_bcd(v[4]), minute = from_bcd(v[5]), second = from_bcd(v[6]);
  // The month is tested first, since days_in_month needs a valid one. All checks come before the
  // first write to the device, so a rejected value leaves the clock as it was.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // With the host at 1000 s and a value worth 1600 s the offset is 600; when the host reaches 1010
  // the clock reads 1610.
  device.clock_offset = std::chrono::seconds(::timegm(&tm)) - host_seconds(device);
  device.clock_byte1 = v[1];
  return true;
}

}  // namespace kelvo::emu
