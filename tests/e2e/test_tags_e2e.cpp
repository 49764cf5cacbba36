// SPDX-License-Identifier: MIT
// One session per tag family through the real library on kelvo-emu.
#include <array>
#include <cstring>

#include "e2e_fixture.h"
#include "kelvo_L.h"

namespace kelvo::e2e {
namespace {

constexpr int16_t kNoTag = 1;  // the emulated reader's status when no tag answers

TEST_F(E2eTest, Srix4kPollSelectReadWrite) {
  ASSERT_NO_FATAL_FAILURE(open({"--card", "srix4k", "--uid", "8899AA5C"}));
  uint8_t chip = 0;
  // Poll has to come first: it yields the chip number that select needs.
  ASSERT_EQ(srix4k_poll(handle_, &chip), 0);
  ASSERT_EQ(srix4k_select(handle_, chip), 0);
  uint8_t uid[8] = {};
  ASSERT_EQ(srix4k_getuid(handle_, uid), 0);
  // The UID comes lowest byte first, so 8899AA5C begins with 5C and has 88 at index 3. The top
  // byte, 0xD0, is not part of the number given to --uid.
  EXPECT_EQ(uid[0], 0x5C);
  EXPECT_EQ(uid[3], 0x88);
  EXPECT_EQ(uid[7], 0xD0);

  const uint8_t written[4] = {0x10, 0x02, 0x03, 0x10};  // stuffed on the wire
  ASSERT_EQ(srix4k_write(handle_, 40, written), 0);
  uint8_t read[4] = {};
  ASSERT_EQ(srix4k_read(handle_, 40, read), 0);
  EXPECT_EQ(0, std::memcmp(read, written, 4));
  EXPECT_EQ(rf_get_datalen(), 4);

  ASSERT_EQ(srix4k_completion(handle_), 0);
  // After completion the tag no longer answers, not even a new poll.
  EXPECT_EQ(srix4k_poll(handle_, &chip), kNoTag);
}

TEST_F(E2eTest, At88rf020CheckWriteReadCount) {
  ASSERT_NO_FATAL_FAILURE(open({"--card", "at88rf020", "--uid", "00C0FFE7"}));
  const uint8_t tag = 7;  // the uid's low four bits
  uint8_t page[8] = {};
  ASSERT_EQ(at88rf020_read(handle_, tag, 0, page), 0);
  // Page 0 can be read before any password check. It holds the uid lowest byte first, E7 FF C0 00,
  // so index 2 is C0.
  EXPECT_EQ(page[0], 0xE7);
  EXPECT_EQ(page[2], 0xC0);

  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t wrong[8] = {};
  const uint8_t password[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(at88rf020_write(handle_, tag, 9, data), 0x03);  // the tag wants a check first
  // A failed check has a status of its own, apart from the 0x03 of a write without a check, and
  // does not keep the right password from being accepted next.
  EXPECT_EQ(at88rf020_check(handle_, tag, wrong), 0x04);
  ASSERT_EQ(at88rf020_check(handle_, tag, password), 0);
  ASSERT_EQ(at88rf020_write(handle_, tag, 9, data), 0);
  // The buffer still holds page 0; clearing it makes sure that the comparison sees bytes from this
  // read.
  std::memset(page, 0, sizeof page);
  ASSERT_EQ(at88rf020_read(handle_, tag, 9, page), 0);
  EXPECT_EQ(0, std::memcmp(page, data, 8));

  const uint8_t count_data[6] = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
  ASSERT_EQ(at88rf020_count(handle_, tag, count_data), 0);
  ASSERT_EQ(at88rf020_read(handle_, tag, 31, page), 0);
  EXPECT_EQ(page[0], 0xFE);
  // The last of the six bytes passed to the count call ends up as the last byte of the eight-byte
  // page.
  EXPECT_EQ(page[7], 0xF);

  // Tag 7 is still active at this point; a request that carries another identifier is simply not
  // answered. Deselecting it below silences 7 as well.
  EXPECT_EQ(at88rf020_read(handle_, 6, 9, page), kNoTag);  // another tag identifier
  ASSERT_EQ(at88rf020_deselect(handle_, tag), 0);
  EXPECT_EQ(at88rf020_read(handle_, tag, 9, page), kNoTag);
}

TEST_F(E2eTest, At080AuthenticateWriteAndDecrement) {
  ASSERT_NO_FATAL_FAILURE(open({"--card", "at080", "--uid", "01020304"}));
  uint8_t serial[4] = {};
  ASSERT_EQ(at080_request(handle_, serial), 0);
  // Lowest byte first: 01020304 arrives as 04 03 02 01.
  EXPECT_EQ(serial[0], 0x04);
  EXPECT_EQ(serial[3], 0x01);
  const uint8_t key[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(at080_authen(handle_, 8, 0, key), 0);

  std::array<uint8_t, 16> block;
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_EQ(at080_write(handle_, 9, block.data()), 0);
  std::array<uint8_t, 16> read{};
  ASSERT_EQ(at080_read(handle_, 9, read.data()), 0);
  EXPECT_EQ(read, block);

  // 1000 in purse 2, take 250 off and commit, then 50 at once.
  const uint8_t thousand[4] = {0xE8, 0x03, 0, 0};
  // Amounts are four bytes, lowest first: E8 03 above is 0x03E8, which is 1000.
  const uint8_t amount[4] = {250, 0, 0, 0};
  const uint8_t fifty[4] = {50, 0, 0, 0};
  ASSERT_EQ(at080_write_val(handle_, 2, 0, thousand), 0);
  // This only prepares the change. The purse reads 1000 until at080_commit, and 750 after it.
  ASSERT_EQ(at080_decrement(handle_, 2, 0, amount), 0);
  uint8_t value[4] = {};
  ASSERT_EQ(at080_read_val(handle_, 2, 0, value), 0);
  // Joins the two low bytes, enough for values up to 65535: 0xE8 + 0x03 * 256 = 232 + 768 = 1000.
  EXPECT_EQ(value[0] | value[1] << 8, 1000);
  ASSERT_EQ(at080_commit(handle_), 0);
  ASSERT_EQ(at080_read_val(handle_, 2, 0, value), 0);
  EXPECT_EQ(value[0] | value[1] << 8, 750);
  // Takes the 50 off without a separate commit and hands back the new balance in value, 750 - 50 =
  // 700.
  ASSERT_EQ(at080_common_decrement(handle_, 2, 0, fifty, value), 0);
  EXPECT_EQ(value[0] | value[1] << 8, 700);
  ASSERT_EQ(at080_halt(handle_), 0);
  // Block 9 was readable before the halt, so the status comes from the card's silence and not from
  // a missing authentication.
  EXPECT_EQ(at080_read(handle_, 9, read.data()), kNoTag);
}

}  // namespace
}  // namespace kelvo::e2e
