// SPDX-License-Identifier: MIT
// The emulated reader's own parts: display, clock, EEPROM, port and the
// attached peripherals.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "emulator/firmware/device.h"
#include "emulator/firmware/reader.h"

namespace kelvo::emu {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Requests go straight to the reader model, and the tests then look either at the reply or at the
// device state behind it.
class Device : public ::testing::Test {
 protected:
  Device() {
    // The host clock stands still unless a test moves it.
    device().host_clock = [this] { return host_now_; };
  }

  DeviceState& device() { return *reader_.state().device; }
  ReaderReply run(uint8_t code, Bytes request) { return reader_.execute(code, request); }
  uint8_t status(uint8_t code, Bytes request) { return run(code, std::move(request)).status; }
  // The text is worked out from the reader's state at each call, so a changed setting or a moved
  // clock shows without a new display command.
  std::string shown() { return led_text(reader_.state()); }
  // One byte written by the EEPROM command, with the address low byte first: 298, or 0x012A, goes
  // out as 2A 01. A failed ASSERT here leaves this helper, not the test that called it.
  void setting(uint16_t address, uint8_t value) {
    ASSERT_EQ(status(0x38, {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), 1, value}), 0);
  }

  ReaderModel reader_;
  // The clock function reads this member at each call, so adding to it moves the reader's clock at
  // once.
  std::chrono::system_clock::time_point host_now_ = std::chrono::system_clock::from_time_t(1700000000);
};

TEST_F(Device, CurrentFamilyShowsEightPositions) {
  // One byte for each position: 0 to 9 are digits, 15 and 16 blanks, 17 the minus sign, and 0x80
  // added to a digit puts a point after it. 0x83 thus gives "3.", and the text has nine characters
  // for eight positions.
  EXPECT_EQ(status(0x35, {15, 15, 15, 15, 1, 2, 0x83, 4}), 0);
  EXPECT_EQ(shown(), "    123.4");
  EXPECT_EQ(status(0x35, {16, 16, 16, 16, 17, 1, 0x82, 5}), 0);
  EXPECT_EQ(shown(), "    -12.5");
  // A thousands code above 9 (a number of 10000 or more) has no glyph.
  EXPECT_EQ(status(0x35, {15, 15, 15, 15, 12, 3, 4, 5}), 0);
  EXPECT_EQ(shown(), "    ?345");
  // The older family's layout is not this reader's.
  EXPECT_EQ(status(0x35, {0x04, 0x12, 0x34}), reader_status::kBadLength);
}

TEST_F(Device, OlderFamilyShowsFourPackedDigits) {
  // The status text decides which family the reader belongs to, and with it the layout that
  // command 0x35 accepts.
  reader_.state().status_text = "TQLX-1 V2.0";
  // The first byte says where the point is and the other two hold four BCD digits. 0x04 puts it
  // before the last two digits; 0 means no point and leaves leading zeros in place.
  EXPECT_EQ(status(0x35, {0x04, 0x12, 0x34}), 0);
  EXPECT_EQ(shown(), "12.34");
  EXPECT_EQ(device().led_packed, (std::array<uint8_t, 3>{0x04, 0x12, 0x34}));
  EXPECT_EQ(status(0x35, {0x00, 0x00, 0x07}), 0);
  EXPECT_EQ(shown(), "0007");
  EXPECT_EQ(status(0x35, {0x03, 0x00, 0x07}), reader_status::kBadParameter);  // two points
  EXPECT_EQ(status(0x35, {0x00, 0x0A, 0x07}), reader_status::kBadParameter);  // not BCD
  EXPECT_EQ(status(0x35, {15, 15, 15, 15, 15, 15, 15, 0}), reader_status::kBadLength);
  // The refused requests have not touched what is shown.
  EXPECT_EQ(shown(), "0007");
}

TEST_F(Device, DisplaySettingsLiveInTheEeprom) {
  setting(eeprom_map::kBrightness, 12);
  EXPECT_EQ(reader_.state().eeprom[eeprom_map::kBrightness], 12);
  ASSERT_EQ(status(0x39, {0x24, 0x00, 0x03, 0x01, 0x09, 0x30, 0x45}), 0);
  // Sent while the computer still controls the display. The reader must keep it through the clock
  // display below, to show it again at the end.
  ASSERT_EQ(status(0x35, {15, 15, 15, 15, 15, 15, 4, 2}), 0);
  // The reader drives the display: its clock's date or time.
  setting(eeprom_map::kControlMode, 1);
  setting(eeprom_map::kDisplayMode, 0);
  EXPECT_EQ(shown(), "24-03-01");
  setting(eeprom_map::kDisplayMode, 1);
  EXPECT_EQ(shown(), "09-30-45");
  reader_.state().status_text = "TQLX";
  // Four digits have room for hours and minutes alone.
  EXPECT_EQ(shown(), "09.30");
  reader_.state().status_text = "KV-R30";
  // Back to the computer: what it sent last.
  setting(eeprom_map::kControlMode, 0);
  EXPECT_EQ(shown(), "      42");
}

TEST_F(Device, ClockRunsFromTheValueLastSet) {
  // 2024-02-29 23:59:58; byte 1 is kept as it was set.
  ASSERT_EQ(status(0x39, {0x24, 0x07, 0x02, 0x29, 0x23, 0x59, 0x58}), 0);
  // The host clock has not moved, so the value comes back unchanged.
  EXPECT_EQ(run(0x3A, {}).data, (Bytes{0x24, 0x07, 0x02, 0x29, 0x23, 0x59, 0x58}));
  host_now_ += 3s;
  // 23:59:58 plus 3 seconds passes midnight, and 2024 is a leap year, so 29 February turns into 1
  // March.
  EXPECT_EQ(run(0x3A, {}).data, (Bytes{0x24, 0x07, 0x03, 0x01, 0x00, 0x00, 0x01}));
  host_now_ += 24h * 366;
  // 1 March 2024 to 1 March 2025 is 365 days; the 366th leads to 2 March.
  EXPECT_EQ(run(0x3A, {}).data, (Bytes{0x25, 0x07, 0x03, 0x02, 0x00, 0x00, 0x01}));

  const Bytes refused[] = {
      {0x23, 0x00, 0x02, 0x29, 0x00, 0x00, 0x00},  // no 29 February in 2023
      {0x24, 0x00, 0x13, 0x01, 0x00, 0x00, 0x00},  // month 13
      {0x24, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},  // month 0
      {0x24, 0x00, 0x04, 0x31, 0x00, 0x00, 0x00},  // 31 April
      {0x24, 0x00, 0x01, 0x01, 0x24, 0x00, 0x00},  // hour 24
      {0x24, 0x00, 0x01, 0x01, 0x00, 0x60, 0x00},  // minute 60
      {0x24, 0x00, 0x01, 0x01, 0x00, 0x00, 0x1A},  // not BCD
  };
  for (const Bytes& value : refused) EXPECT_EQ(status(0x39, value), reader_status::kBadParameter);
  // A refused value must leave the running clock as it was, not set part of it.
  EXPECT_EQ(run(0x3A, {}).data, (Bytes{0x25, 0x07, 0x03, 0x02, 0x00, 0x00, 0x01}));
  EXPECT_EQ(status(0x39, {0x24}), reader_status::kBadLength);
}

// Needs a reader whose clock was never set, and takes the expected value from the host's own time
// zone, so it holds in any zone.
TEST(DeviceClock, NewReaderShowsTheLocalTime) {
  ReaderModel reader;
  const std::time_t t = 1700000000;
  reader.state().device->host_clock = [t] { return std::chrono::system_clock::from_time_t(t); };
  std::tm local{};
  ::localtime_r(&t, &local);
  const ClockValue clock = read_clock(*reader.state().device);
  // Two decimal digits in one byte, as in 23 to 0x23; good for 0 to 99. The year is cut to that
  // range below, since tm_year counts from 1900.
  const auto bcd = [](int v) { return static_cast<uint8_t>((v / 10) << 4 | v % 10); };
  EXPECT_EQ(clock[0], bcd(local.tm_year % 100));
  EXPECT_EQ(clock[3], bcd(local.tm_mday));
  EXPECT_EQ(clock[4], bcd(local.tm_hour));
  EXPECT_EQ(clock[5], bcd(local.tm_min));
}

TEST_F(Device, EepromHoldsTheProductSerialNumber) {
  // Address 0x0190, low byte first, is 400.
  const ReaderReply serial = run(0x37, {0x90, 0x01, 16});
  ASSERT_EQ(serial.status, 0);
  EXPECT_EQ(std::string(serial.data.begin(), serial.data.end()), "KVR30-2024000001");
  ASSERT_EQ(status(0x38, {0x2A, 0x01, 3, 7, 8, 9}), 0);  // 298..300
  // Reads from 297, one byte before the three written, to one byte after them: both neighbours
  // must still be 0.
  EXPECT_EQ(run(0x37, {0x29, 0x01, 5}).data, (Bytes{0, 7, 8, 9, 0}));
  EXPECT_EQ(run(0x37, {0x00, 0x00, 40}).data.size(), 40u);
  // One read takes 1 to 40 bytes.
  EXPECT_EQ(status(0x37, {0x00, 0x00, 41}), reader_status::kBadParameter);
  EXPECT_EQ(status(0x37, {0x00, 0x00, 0}), reader_status::kBadParameter);
  // 0x07FF is 2047, so the second byte would be at 2048.
  EXPECT_EQ(status(0x37, {0xFF, 0x07, 2}), reader_status::kBadParameter);  // past the end
  EXPECT_EQ(status(0x37, {0x00, 0x00}), reader_status::kBadLength);
}

TEST_F(Device, PortKeepsTheLastByteSet) {
  EXPECT_EQ(run(0x55, {}).data, Bytes{0});
  EXPECT_EQ(status(0x54, {0x5A}), 0);
  const ReaderReply port = run(0x55, {});
  EXPECT_EQ(port.status, 0);
  EXPECT_EQ(port.data, Bytes{0x5A});
}

TEST_F(Device, LcdKeepsTwoLinesAndACursor) {
  const Lcd& lcd = device().lcd;
  EXPECT_EQ(status(0xC0, {}), 0);
  EXPECT_TRUE(lcd.on);
  // 0xC4 writes the first line and 0xC5 the second: start column, number of characters,
  // characters.
  EXPECT_EQ(status(0xC4, {0, 5, 'H', 'e', 'l', 'l', 'o'}), 0);
  EXPECT_EQ(status(0xC5, {10, 6, 'W', 'o', 'r', 'l', 'd', '!'}), 0);
  EXPECT_EQ(lcd.lines[0], "Hello           ");
  EXPECT_EQ(lcd.lines[1], "          World!");
  // 10 + 6 just fills the 16 columns; 11 + 6 is 17 and is refused whole, so the line keeps its
  // text.
  EXPECT_EQ(status(0xC5, {11, 6, 'W', 'o', 'r', 'l', 'd', '!'}), reader_status::kBadParameter);
  EXPECT_EQ(status(0xC4, {0, 5, 'H'}), reader_status::kBadLength);
  EXPECT_EQ(lcd.lines[1], "          World!");
  // Cursor positions 0 to 15 are the first line and 64 to 79 the second. The gap between them and
  // everything from 80 is refused.
  for (uint8_t position : {0, 15, 64, 79}) EXPECT_EQ(status(0xC3, {position}), 0);
  EXPECT_EQ(lcd.cursor, 79);
  for (uint8_t position : {16, 63, 80}) EXPECT_EQ(status(0xC3, {position}), reader_status::kBadParameter);
  EXPECT_EQ(status(0xC2, {}), 0);
  // Clearing fills both lines with spaces, so they stay 16 characters long, and takes the cursor
  // home.
  EXPECT_EQ(lcd.lines[0], std::string(16, ' '));
  EXPECT_EQ(lcd.lines[1], std::string(16, ' '));
  EXPECT_EQ(lcd.cursor, 0);
  EXPECT_EQ(status(0xC1, {}), 0);
  EXPECT_FALSE(lcd.on);
}

TEST_F(Device, MemoryChipsTakeAddressesMostSignificantByteFirst) {
  // Address 0x0123, in the opposite byte order to the EEPROM commands 0x37 and 0x38.
  ASSERT_EQ(status(0xC7, {0x01, 0x23, 2, 0xAB, 0xCD}), 0);
  EXPECT_EQ(device().fm24c16[0x123], 0xAB);
  EXPECT_EQ(run(0xC6, {0x01, 0x22, 4}).data, (Bytes{0x00, 0xAB, 0xCD, 0x00}));
  // 0x07C0 is 1984, and 64 more is exactly 2048, the chip's size. Starting one byte later would
  // pass the end.
  EXPECT_EQ(run(0xC6, {0x07, 0xC0, 64}).data.size(), 64u);  // the last 64 bytes
  EXPECT_EQ(status(0xC6, {0x07, 0xC1, 64}), reader_status::kBadParameter);
  EXPECT_EQ(status(0xC6, {0x00, 0x00, 65}), reader_status::kBadParameter);
  EXPECT_EQ(status(0xC7, {0x00, 0x00, 2, 0xAB}), reader_status::kBadLength);

  // The flash takes a four-byte address and a two-byte count.
  ASSERT_EQ(status(0xC9, {0x00, 0x01, 0x23, 0x45, 0x00, 0x02, 0x11, 0x22}), 0);
  EXPECT_EQ(device().at45db161b.at(0x12345), 0x11);
  // Bytes never written read as erased flash.
  EXPECT_EQ(run(0xC8, {0x00, 0x01, 0x23, 0x44, 0x00, 0x04}).data, (Bytes{0xFF, 0x11, 0x22, 0xFF}));
  // The chip has 4096 pages of 528 bytes, 2162688 in all, so 0x210000 is the first address beyond
  // it.
  EXPECT_EQ(status(0xC8, {0x00, 0x21, 0x00, 0x00, 0x00, 0x01}), reader_status::kBadParameter);  // past the chip
  // 0x41 is 65, one more than a request may ask for.
  EXPECT_EQ(status(0xC8, {0x00, 0x00, 0x00, 0x00, 0x00, 0x41}), reader_status::kBadParameter);
  EXPECT_EQ(status(0xC9, {0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x11}), reader_status::kBadLength);
}

TEST_F(Device, KeypadIoLinesAndCardUnit) {
  ReaderState& s = reader_.state();
  ASSERT_TRUE(reader_.insert("mf1k", 0x12345678));
  ASSERT_TRUE(apply_device_option(s, "--keys", "1234,31"));
  ASSERT_TRUE(apply_device_option(s, "--inputs", "A5"));
  // Each call takes one key from the queue as two bytes, high byte first, so 31 arrives as 00 31.
  EXPECT_EQ(run(0xCA, {}).data, (Bytes{0x12, 0x34}));
  EXPECT_EQ(run(0xCA, {}).data, (Bytes{0x00, 0x31}));
  EXPECT_EQ(run(0xCA, {}).data, (Bytes{0x00, 0x00}));  // no key waits
  EXPECT_EQ(run(0xCB, {}).data, Bytes{0xA5});
  EXPECT_EQ(status(0xCC, {0x3C}), 0);
  EXPECT_EQ(device().outputs, 0x3C);

  EXPECT_EQ(run(0xD0, {}).data, Bytes{card_unit::kHolding});
  // 0xD1 takes the card out of the unit, so a second call finds none. The unit is filled again
  // below, as the last check expects it to hold a card.
  EXPECT_EQ(status(0xD1, {}), 0);
  EXPECT_EQ(run(0xD0, {}).data, Bytes{card_unit::kEmpty});
  EXPECT_EQ(status(0xD1, {}), reader_status::kNoCard);
  ASSERT_TRUE(apply_device_option(s, "--card-unit", "holding"));
  // open_card: the unit's state and the serial number of the card in the field.
  EXPECT_EQ(run(0x90, {}).data, (Bytes{card_unit::kHolding, 0x78, 0x56, 0x34, 0x12}));
}

TEST(DeviceOptions, RefuseValuesThatDoNotParse) {
  ReaderModel reader;
  ReaderState& s = reader.state();
  EXPECT_TRUE(is_device_option("--keys"));
  EXPECT_FALSE(is_device_option("--card"));
  // An entry must be a hexadecimal number that fits two bytes: 10000 is too large, and an empty
  // entry spoils the list.
  for (const char* keys : {"", "12,", "10000", "xyz", "12,,3"}) EXPECT_FALSE(apply_device_option(s, "--keys", keys)) << keys;
  EXPECT_FALSE(apply_device_option(s, "--inputs", "100"));
  EXPECT_FALSE(apply_device_option(s, "--card-unit", "full"));
  // "12," begins with a good key, yet the queue is still empty: a list is taken whole or not at
  // all.
  EXPECT_TRUE(s.device->keys.empty());
  EXPECT_EQ(s.device->card_unit, card_unit::kHolding);
}

}  // namespace
}  // namespace kelvo::emu
