// SPDX-License-Identifier: MIT
// The reader's own commands: LED display, clock, EEPROM read, I/O port and
// the attached peripherals.
#include "emulator/firmware/device.h"

#include <algorithm>
#include <ctime>

#include "emulator/firmware/command_table.h"
#include "protocol/codes.h"
#include "protocol/bytes.h"

namespace kelvo::emu {

namespace {

// Answers the commands for the reader's own hardware from a simulated DeviceState and the reader's
// EEPROM bytes. Registration only stores handlers in the table; the device state is built by
// init_device, at the latest when a handler or option first calls device(). Handlers check a
// request before they store its data. Options given by name set what the commands later report:
// waiting keys, inputs and the card unit's state.
constexpr char kProductSerial[] = "KVR30-2024000001";
// sizeof counts the closing NUL, hence the minus one; a serial of another length would not fill
// its EEPROM field exactly.
static_assert(sizeof kProductSerial - 1 == eeprom_map::kProductSerialLength);

uint16_t le16(Request r, size_t at) { return static_cast<uint16_t>(r[at] | r[at + 1] << 8); }
uint16_t be16(Request r, size_t at) { return static_cast<uint16_t>(r[at] << 8 | r[at + 1]); }
uint32_t be32(Request r, size_t at) {
  // Each byte is widened before the shift: a plain uint8_t promotes to signed int, where 0x80 <<
  // 24 does not fit.
  return static_cast<uint32_t>(r[at]) << 24 | static_cast<uint32_t>(r[at + 1]) << 16 |
         static_cast<uint32_t>(r[at + 2]) << 8 | r[at + 3];
}

// Gives the handlers one shared state, built on first use; init_device also writes EEPROM defaults
// at that moment.
DeviceState& device(ReaderState& s) {
  if (!s.device) init_device(s);
  return *s.device;
}

bool is_bcd(uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }

// Older family: one point (or none) and BCD digits.
bool valid_packed(Request r) {
  const uint8_t mask = r[0];
  return (mask == 0 || mask == 1 || mask == 2 || mask == 4 || mask == 8) && is_bcd(r[1]) && is_bcd(r[2]);
}

void add_display_and_clock(CommandTable& t) {
  namespace c = kelvo::code;
  // The family decides the layout; a request in the other family's layout
  // is not taken.
  t.add(c::kDisplay, [](ReaderState& s, Request r) -> std::optional<ReaderReply> {
    DeviceState& d = device(s);
    if (older_display_family(s)) {
      // The length goes first because valid_packed indexes r[0] to r[2]. A mismatch lets the table
      // ask the next handler, while bad digits in a request of the right length end the search
      // with kBadParameter.
      if (r.size() != d.led_packed.size()) return std::nullopt;
      if (!valid_packed(r)) return fail(reader_status::kBadParameter);
      std::copy(r.begin(), r.end(), d.led_packed.begin());
      return ok();
    }
    // Any code is taken; one without a glyph shows as '?' (led_text).
    if (r.size() != d.led.size()) return std::nullopt;
    std::copy(r.begin(), r.end(), d.led.begin());
    return ok();
  });
  t.add(c::kSetTime, 7, 7, [](ReaderState& s, Request r) {
    ClockValue v;
    std::copy(r.begin(), r.end(), v.begin());
    return set_clock(device(s), v) ? ok() : fail(reader_status::kBadParameter);
  });
  t.add(c::kGetTime, 0, 0, [](ReaderState& s, Request) {
    const ClockValue v = read_clock(device(s));
    return ok({v.begin(), v.end()});
  });
}

void add_eeprom_and_port(CommandTable& t) {
  namespace c = kelvo::code;
  // EEPROM read: address (2), count. (The write is a core command.)
  t.add(c::kEepromRead, 3, 3, [](ReaderState& s, Request r) {
    const size_t address = le16(r, 0), count = r[2];
    // count is at most 255 and address 65535, so the size_t sum cannot wrap. A read ending exactly
    // at the EEPROM's last byte passes; a count of 0 is refused.
    if (count < 1 || count > eeprom_map::kMaxTransfer || address + count > s.eeprom.size())
      return fail(reader_status::kBadParameter);
    const auto first = s.eeprom.begin() + static_cast<long>(address);
    return ok({first, first + static_cast<long>(count)});
  });
  t.add(c::kSetPort, 1, 1, [](ReaderState& s, Request r) {
    device(s).port = r[0];
    return ok();
  });
  t.add(c::kGetPort, 0, 0, [](ReaderState& s, Request) { return ok({device(s).port}); });
}

void add_lcd(CommandTable& t) {
  namespace c = kelvo::code;
  t.add(c::kLcdOn, 0, 0, [](ReaderState& s, Request) {
    device(s).lcd.on = true;
    return ok();
  });
  t.add(c::kLcdOff, 0, 0, [](ReaderState& s, Request) {
    device(s).lcd.on = false;
    return ok();
  });
  t.add(c::kLcdClear, 0, 0, [](ReaderState& s, Request) {
    Lcd& lcd = device(s).lcd;
    // Refilling each line to kColumns characters gives the line commands room, as they overwrite
    // in place and do not grow the string.
    for (std::string& line : lcd.lines) line.assign(Lcd::kColumns, ' ');
    lcd.cursor = 0;
    return ok();
  });
  t.add(c::kLcdMoveCursor, 1, 1, [](ReaderState& s, Request r) {
    const uint8_t position = r[0];
    if (!(position < 16 || (position >= 64 && position <= 79))) return fail(reader_status::kBadParameter);
    device(s).lcd.cursor = position;
    return ok();
  });
  // Line 1 or 2: start column, count, the text.
  static constexpr uint8_t kLineCodes[] = {c::kLcdLine1, c::kLcdLine2};
  for (size_t line = 0; line < 2; ++line) {
    t.add(kLineCodes[line], 2, 2 + Lcd::kColumns, [line](ReaderState& s, Request r) {
      const size_t start = r[0], count = r[1];
      if (r.size() != 2 + count) return fail(reader_status::kBadLength);
      // With start at kColumns - 2, two characters fit and three are refused. Columns outside the
      // range keep their old text, and the cursor does not move.
      if (start + count > Lcd::kColumns) return fail(reader_status::kBadParameter);
      std::copy(r.begin() + 2, r.end(), device(s).lcd.lines[line].begin() + static_cast<long>(start));
      return ok();
    });
  }
}

void add_memory_chips(CommandTable& t) {
  namespace c = kelvo::code;
  constexpr size_t kMax = DeviceState::kMaxTransfer;
  // FM24C16: address (2, most significant first), count, data.
  t.add(c::kFm24c16Read, 3, 3, [](ReaderState& s, Request r) {
    const size_t address = be16(r, 0), count = r[2];
    auto& chip = device(s).fm24c16;
    if (count > kMax || address + count > chip.size()) return fail(reader_status::kBadParameter);
    const auto first = chip.begin() + static_cast<long>(address);
    return ok({first, first + static_cast<long>(count)});
  });
  t.add(c::kFm24c16Write, 3, 3 + kMax, [](ReaderState& s, Request r) {
    const size_t address = be16(r, 0), count = r[2];
    auto& chip = device(s).fm24c16;
    // With the table's limit of 3 + kMax bytes, this match also holds count to kMax, so no
    // separate test is needed.
    if (r.size() != 3 + count) return fail(reader_status::kBadLength);
    if (address + count > chip.size()) return fail(reader_status::kBadParameter);
    std::copy(r.begin() + 3, r.end(), chip.begin() + static_cast<long>(address));
    return ok();
  });
  // AT45DB161B: address (4, most significant first), count (2, the same).
  t.add(c::kAt45db161bRead, 6, 6, [](ReaderState& s, Request r) {
    // 64 bits keep the range check exact: 0xFFFFFFFF plus 1 becomes 0x100000000 here, where 32
    // bits would wrap to 0 and pass.
    const uint64_t address = be32(r, 0);
    const size_t count = be16(r, 4);
    if (count > kMax || address + count > DeviceState::kAt45db161bSize) return fail(reader_status::kBadParameter);
    const auto& chip = device(s).at45db161b;
    // Only written addresses are in the map, so the reply starts as all erased bytes and find
    // fills in those that exist, without adding entries.
    std::vector<uint8_t> data(count, DeviceState::kFlashErased);
    for (size_t i = 0; i < count; ++i) {
      if (const auto it = chip.find(static_cast<uint32_t>(address + i)); it != chip.end()) data[i] = it->second;
    }
    return ok(std::move(data));
  });
  t.add(c::kAt45db161bWrite, 6, 6 + kMax, [](ReaderState& s, Request r) {
    const uint64_t address = be32(r, 0);
    const size_t count = be16(r, 4);
    if (r.size() != 6 + count) return fail(reader_status::kBadLength);
    if (address + count > DeviceState::kAt45db161bSize) return fail(reader_status::kBadParameter);
    auto& chip = device(s).at45db161b;
    for (size_t i = 0; i < count; ++i) chip[static_cast<uint32_t>(address + i)] = r[6 + i];
    return ok();
  });
}

void add_keypad_io_and_card_unit(CommandTable& t) {
  namespace c = kelvo::code;
  // The next key, most significant byte first; 0 when none waits.
  t.add(c::kGetKeyboard, 0, 0, [](ReaderState& s, Request) {
    auto& keys = device(s).keys;
    uint16_t key = 0;
    if (!keys.empty()) {
      key = keys.front();
      // Taking the key out means each is reported once; 0x1234 goes out as 12 34.
      keys.pop_front();
    }
    return ok({static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)});
  });
  t.add(c::kIoInput, 0, 0, [](ReaderState& s, Request) { return ok({device(s).inputs}); });
  t.add(c::kIoOutput, 1, 1, [](ReaderState& s, Request r) {
    device(s).outputs = r[0];
    return ok();
  });
  // The card unit's state, then the serial number of the card in the field
  // (least significant byte first), zeros without one.
  t.add(c::kOpenCard, 0, 0, [](ReaderState& s, Request) {
    std::vector<uint8_t> data(5, 0);
    data[0] = device(s).card_unit;
    // Only a Mifare Classic card is looked at; with another kind in the field the four serial
    // bytes stay zero.
    if (s.mifare) put_le32(data.data() + 1, s.mifare->uid());
    return ok(std::move(data));
  });
  t.add(c::kFnkCheckCard, 0, 0, [](ReaderState& s, Request) { return ok({device(s).card_unit}); });
  t.add(c::kFnkPushCard, 0, 0, [](ReaderState& s, Request) {
    uint8_t& unit = device(s).card_unit;
    if (unit == card_unit::kEmpty) return fail(reader_status::kNoCard);
    unit = card_unit::kEmpty;
    return ok();
  });
}

// Hex digits, "0x" before them allowed, up to `max`.
bool parse_hex(const std::string& text, uint32_t max, uint32_t& out) {
  const std::string digits = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
  // Eight digits fill 32 bits, so v cannot overflow while it is built. A bare "0x" leaves no
  // digits and fails.
  if (digits.empty() || digits.size() > 8) return false;
  uint64_t v = 0;
  for (char c : digits) {
    const int d = hex_digit(as_char32(c));
    if (d < 0) return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  // out is written only on success: "0x1FF" with a max of 0xFF gives 511 and fails, leaving the
  // caller's value as it was.
  if (v > max) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

void add_device_commands(CommandTable& t) {
  add_display_and_clock(t);
  add_eeprom_and_port(t);
  add_lcd(t);
  add_memory_chips(t);
  add_keypad_io_and_card_unit(t);
}

void init_device(ReaderState& s) {
  // A second call replaces the state, dropping queued keys, display text and port values.
  s.device = std::make_shared<DeviceState>();
  std::copy(std::begin(kProductSerial), std::end(kProductSerial) - 1,
            s.eeprom.begin() + static_cast<long>(eeprom_map::kProductSerial));
  s.eeprom[eeprom_map::kDisplayMode] = 1;
  s.eeprom[eeprom_map::kBrightness] = 8;
  s.eeprom[eeprom_map::kControlMode] = 0;
  // A new reader's clock shows the local time.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm_gmtoff is the offset in seconds east of UTC, daylight saving included, for example 7200 at
  // UTC+2.
  s.device->clock_offset = std::chrono::seconds(local.tm_gmtoff);
}

bool is_device_option(const std::string& name) {
  return name == "--keys" || name == "--inputs" || name == "--card-unit";
}

bool apply_device_option(ReaderState& s, const std::string& name, const std::string& value) {
  DeviceState& d = device(s);
  if (name == "--keys") {
    // Keys gather in a local queue first, so one bad entry rejects the whole list and leaves the
    // device's queue unchanged.
    std::deque<uint16_t> keys;
    size_t from = 0;
    for (;;) {
      const size_t comma = value.find(',', from);
      uint32_t key = 0;
      // Without a further comma, npos - from is larger than what remains and substr stops at the
      // end. For "1,0x20" the first pass takes "1", the second starts at 2 and takes "0x20". An
      // empty entry, as in "1,,2", fails.
      if (!parse_hex(value.substr(from, comma - from), 0xFFFF, key)) return false;
      keys.push_back(static_cast<uint16_t>(key));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    d.keys.insert(d.keys.end(), keys.begin(), keys.end());
    return true;
  }
  if (name == "--inputs") {
    uint32_t inputs = 0;
    if (!parse_hex(value, 0xFF, inputs)) return false;
    d.inputs = static_cast<uint8_t>(inputs);
    return true;
  }
  if (name == "--card-unit") {
    if (value != "empty" && value != "holding") return false;
    d.card_unit = value == "empty" ? card_unit::kEmpty : card_unit::kHolding;
    return true;
  }
  return false;
}

}  // namespace kelvo::emu
