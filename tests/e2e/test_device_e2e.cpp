// SPDX-License-Identifier: MIT
// The reader's own functions through the real library on kelvo-emu: the LED
// display of both families, the clock, EEPROM, serial number, I/O port and
// the attached peripherals.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "kelvo_L.h"

namespace kelvo::e2e {
namespace {

using Bytes = std::vector<uint8_t>;

// The emulated reader's status for a request of the wrong length: what a
// display command in the other family's layout would get.
constexpr int16_t kBadLength = 0x0C;
// A positive status comes from the reader itself, while the KL_E_ codes are negative and come from
// the library. The tests use the difference to tell which end turned a request down.
constexpr int16_t kBadParameter = 0x0D;

using DeviceE2e = E2eTest;

TEST_F(DeviceE2e, CurrentFamilyDisplayTakesEightPositions) {
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(rf_disp(handle_, 2, 1234), 0);
  EXPECT_EQ(rf_disp_val(handle_, 5, "-12.5"), 0);
  const uint8_t positions[8] = {15, 15, 15, 15, 1, 2, 0x83, 4};
  EXPECT_EQ(rf_disp8(handle_, 8, positions), 0);
  // The same array with a count of 7 is refused here, though the older family's test below has 7
  // accepted. The valid count depends on the family of the open reader.
  EXPECT_EQ(rf_disp8(handle_, 7, positions), KL_E_RANGE);
  EXPECT_EQ(rf_setbright(handle_, 12), 0);
  EXPECT_EQ(rf_ctl_mode(handle_, 1), 0);
  EXPECT_EQ(rf_disp_mode(handle_, 1), 0);
  EXPECT_EQ(rf_ctl_mode(handle_, 0), 0);
}

TEST_F(DeviceE2e, OlderFamilyDisplayTakesFourPackedDigits) {
  ASSERT_NO_FATAL_FAILURE(open({"--status", "TQLX-1 V2.0"}));
  uint8_t status[32] = {};
  ASSERT_EQ(rf_get_status(handle_, status), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(status)), "TQLX-1 V2.0");
  EXPECT_EQ(rf_disp(handle_, 3, 1234), 0);
  // 1234 fills the four digits; 10000 needs a fifth, so the library refuses it with its own
  // status.
  EXPECT_EQ(rf_disp(handle_, 0, 10000), KL_E_RANGE);
  const uint8_t positions[8] = {0x81, 2, 3, 4, 15, 15, 15, 15};
  EXPECT_EQ(rf_disp8(handle_, 7, positions), 0);
  EXPECT_EQ(rf_disp_val(handle_, 4, "9999"), 0);
}

TEST_F(DeviceE2e, ClockRunsFromTheTimeSet) {
  ASSERT_NO_FATAL_FAILURE(open());
  // Packed decimal, two digits a byte: 0x24 is year 24, 0x02 0x29 is 29 February, then 23:59:59.
  // One tick has to carry through minute, hour, day and month, and 2024 being a leap year makes
  // the date valid.
  const uint8_t leap_evening[7] = {0x24, 0x00, 0x02, 0x29, 0x23, 0x59, 0x59};
  ASSERT_EQ(rf_settime(handle_, leap_evening), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  char text[15] = {};
  ASSERT_EQ(rf_gettimehex(handle_, text), 0);
  // A second or more later: 2024-03-01, just after midnight.
  EXPECT_EQ(std::string(text, 12), "240003010000") << text;
  // The seconds are checked apart from the other twelve digits, as a slow run may read the clock
  // several seconds past midnight.
  const int second = (text[12] - '0') * 10 + (text[13] - '0');
  EXPECT_LE(second, 8) << text;

  ASSERT_EQ(rf_settimehex(handle_, "25001231120000"), 0);
  uint8_t clock[7] = {};
  ASSERT_EQ(rf_gettime(handle_, clock), 0);
  // Minutes and seconds are left out of the comparison because the clock keeps running after it is
  // set.
  EXPECT_EQ(Bytes(clock, clock + 5), (Bytes{0x25, 0x00, 0x12, 0x31, 0x12}));
  // The x is not a hex digit, so the text fails to convert in the library. The next text converts
  // well and is refused by the reader for its month.
  EXPECT_EQ(rf_settimehex(handle_, "2500123112000x"), KL_E_RANGE);
  EXPECT_EQ(rf_settimehex(handle_, "25001332120000"), kBadParameter);  // month 13
}

TEST_F(DeviceE2e, EepromSerialNumberAndPort) {
  ASSERT_NO_FATAL_FAILURE(open());
  Bytes written(100);
  // Multiplying by 7 modulo 256 gives no repeats within 100 bytes, so a shifted or repeated piece
  // of the transfer would show up in the comparison.
  for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<uint8_t>(0xC0 ^ (i * 7));
  ASSERT_EQ(rf_swr_eeprom(handle_, 150, 100, written.data()), 0);
  Bytes read(100, 0);
  ASSERT_EQ(rf_srd_eeprom(handle_, 150, 100, read.data()), 0);
  EXPECT_EQ(read, written);
  EXPECT_EQ(rf_srd_eeprom(handle_, 250, 51, read.data()), KL_E_RANGE);

  // Sixteen characters and a zero byte, which the string comparison needs as its end.
  uint8_t serial[17] = {};
  ASSERT_EQ(rf_srd_snr(handle_, 16, serial), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(serial), "KVR30-2024000001");
  const uint8_t renamed[17] = "KVR30-2025999999";
  ASSERT_EQ(rf_swr_snr(handle_, 16, renamed), 0);
  ASSERT_EQ(rf_srd_snr(handle_, 16, serial), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(serial), "KVR30-2025999999");

  uint8_t port = 0;
  ASSERT_EQ(rf_setport(handle_, 0x5A), 0);
  ASSERT_EQ(rf_getport(handle_, &port), 0);
  EXPECT_EQ(port, 0x5A);
}

TEST_F(DeviceE2e, LcdAndMemoryChips) {
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(LCD_On(handle_), 0);
  EXPECT_EQ(LCD_Clear(handle_), 0);
  EXPECT_EQ(LCD_Line(handle_, 1, 0, 5, "Hello"), 0);
  EXPECT_EQ(LCD_Line(handle_, 2, 10, 6, "World!"), 0);
  // Column 10 plus 6 characters ends exactly at 16; starting at 11 would end at 17.
  EXPECT_EQ(LCD_Line(handle_, 2, 11, 6, "World!"), KL_E_RANGE);
  EXPECT_EQ(LCD_move_cursor(handle_, 64), 0);

  Bytes data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x10 + i);  // 0x10 is stuffed
  Bytes back(64, 0);
  // 0x07C0 + 64 = 0x0800, so this block fills the last 64 of the chip's 2048 bytes. Starting one
  // byte later is refused by the reader, not the library.
  ASSERT_EQ(FM24C16_Write(handle_, 0x07C0, 64, data.data()), 0);
  ASSERT_EQ(FM24C16_Read(handle_, 0x07C0, 64, back.data()), 0);
  EXPECT_EQ(back, data);
  EXPECT_EQ(FM24C16_Read(handle_, 0x07C1, 64, back.data()), kBadParameter);  // past the chip's end

  ASSERT_EQ(AT45DB161B_Write(handle_, 0x00012345, 2, data.data()), 0);
  uint8_t flash[4] = {};
  // Reading starts one byte before the two written and ends one after, so the 0xFF on either side
  // shows that the write touched only its own addresses.
  ASSERT_EQ(AT45DB161B_Read(handle_, 0x00012344, 4, flash), 0);
  EXPECT_EQ(Bytes(flash, flash + 4), (Bytes{0xFF, 0x10, 0x11, 0xFF}));
  EXPECT_EQ(AT45DB161B_Read(handle_, 0, 65, flash), KL_E_RANGE);
}

TEST_F(DeviceE2e, KeypadIoLinesAndCardUnit) {
  ASSERT_NO_FATAL_FAILURE(open({"--card", "mf1k", "--uid", "12345678"}));
  // The outputs start at values other than the expected ones, so a call that succeeds without
  // storing a result fails the test.
  uint16_t key = 0xFFFF;
  ASSERT_EQ(Get_Keyboard(handle_, &key), 0);
  EXPECT_EQ(key, 0);  // no key pressed
  uint8_t input = 0xFF;
  ASSERT_EQ(IO_Input_Control(handle_, &input), 0);
  EXPECT_EQ(input, 0);
  EXPECT_EQ(IO_Output_Control(handle_, 0x3C), 0);

  uint8_t state = 0xFF, data[4] = {};
  ASSERT_EQ(open_card(handle_, &state, data), 0);
  EXPECT_EQ(state, 1);
  // The UID 12345678 arrives lowest byte first.
  EXPECT_EQ(Bytes(data, data + 4), (Bytes{0x78, 0x56, 0x34, 0x12}));
  ASSERT_EQ(FNK_CheckCard(handle_, &state), 0);
  EXPECT_EQ(state, 1);
  // Pushing takes the card out of the unit: the state goes from 1 to 0, and a second push gets the
  // reader's status 1.
  ASSERT_EQ(FNK_PushCard(handle_), 0);
  ASSERT_EQ(FNK_CheckCard(handle_, &state), 0);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(FNK_PushCard(handle_), 1);  // nothing left to push
}

}  // namespace
}  // namespace kelvo::e2e
