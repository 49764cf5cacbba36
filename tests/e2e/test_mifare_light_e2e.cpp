// SPDX-License-Identifier: MIT
// High-level Mifare transactions, sector trailers and the Mifare Light value
// through the real library on kelvo-emu's virtual cards.
#include <array>
#include <cstring>
#include <string>

#include "e2e_fixture.h"
#include "kelvo_L.h"

namespace kelvo::e2e {
namespace {

using Block = std::array<uint8_t, 16>;

// The emulated reader's statuses for card failures.
constexpr int16_t kNoTag = 1;
constexpr int16_t kAuthError = 4;
constexpr int16_t kRefused = 6;

constexpr uint32_t kUid = 0x12345678;
// High-level mode: request ALL, anticollision, key A of key set 0.
constexpr uint8_t kAll = 0x01;
// The same, selecting the serial number given instead of anticollision.
constexpr uint8_t kAllGiven = 0x03;

class HighLevelE2e : public E2eTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open({"--card", "mf1k", "--uid", "12345678"})); }

  // The value in a block, read with a plain session on its sector.
  uint32_t value_in(uint8_t block) {
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(rf_HL_authentication(handle_, kAll, 0, 0, block / 4), 0);
    EXPECT_EQ(rf_readval(handle_, block, &v), 0);
    return v;
  }
};

TEST_F(HighLevelE2e, ValueTransactionsKeepTheBackup) {
  uint32_t snr = 0;
  ASSERT_EQ(rf_HL_initval(handle_, kAll, 1, 1000, &snr), 0);
  EXPECT_EQ(snr, kUid);
  uint32_t value = 0, nsnr = 0;
  ASSERT_EQ(rf_HL_decrement(handle_, kAll, 1, 300, 0, &value, &nsnr), 0);
  EXPECT_EQ(value, 700u);
  EXPECT_EQ(nsnr, kUid);
  ASSERT_EQ(rf_HL_increment(handle_, kAllGiven, 1, 50, kUid, &value, &nsnr), 0);
  EXPECT_EQ(value, 750u);
  EXPECT_EQ(value_in(6), 750u);  // the backup followed
  EXPECT_EQ(rf_HL_decrement(handle_, kAll, 1, 751, 0, &value, &nsnr), KL_E_UNDERFLOW);

  // The backup block holding another value stops the transaction before it
  // changes the card.
  ASSERT_EQ(rf_HL_authentication(handle_, kAll, 0, 0, 1), 0);
  ASSERT_EQ(rf_initval(handle_, 6, 999), 0);
  EXPECT_EQ(rf_HL_decrement(handle_, kAll, 1, 1, 0, &value, &nsnr), KL_E_MISMATCH);
  EXPECT_EQ(rf_HL_increment(handle_, kAll, 1, 1, 0, &value, &nsnr), KL_E_MISMATCH);
  EXPECT_EQ(value_in(5), 750u);
  EXPECT_EQ(value_in(6), 999u);
}

TEST_F(HighLevelE2e, WriteReadAndCheckABlock) {
  Block data;
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x10 * i + 3);
  uint32_t snr = 0;
  ASSERT_EQ(rf_HL_write(handle_, kAll, 8, &snr, data.data()), 0);
  EXPECT_EQ(snr, kUid);

  // The card was halted: only a request for ALL cards finds it again.
  uint8_t out[21];
  std::memset(out, 0xEE, sizeof out);
  uint32_t nsnr = 0;
  EXPECT_EQ(rf_HL_read(handle_, 0x00, 8, 0, out, &nsnr), kNoTag);
  ASSERT_EQ(rf_HL_read(handle_, kAllGiven, 8, snr, out, &nsnr), 0);
  EXPECT_EQ(std::memcmp(out, data.data(), 16), 0);
  EXPECT_EQ(out[16], 0x78);
  EXPECT_EQ(out[19], 0x12);
  EXPECT_EQ(out[20], 0xEE);
  EXPECT_EQ(nsnr, kUid);

  char text[33];
  ASSERT_EQ(rf_HL_writehex(handle_, kAll, 9, &snr, "00112233445566778899AABBCCDDEEFF"), 0);
  ASSERT_EQ(rf_HL_readhex(handle_, kAll, 9, 0, text, &nsnr), 0);
  EXPECT_STREQ(text, "00112233445566778899AABBCCDDEEFF");

  EXPECT_EQ(rf_check_write(handle_, kUid, 0, 8, data.data()), 0);
  data[15] ^= 1;
  EXPECT_EQ(rf_check_write(handle_, kUid, 0, 8, data.data()), KL_E_MISMATCH);
  EXPECT_EQ(rf_check_writehex(handle_, kUid, 0, 9, "00112233445566778899aabbccddeeff"), 0);
}

TEST_F(E2eTest, ChangedTrailerTakesTheNewKeys) {
  const uint8_t key_a[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  const uint8_t key_b[6] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
  const struct {
    const char* card;
    uint8_t sector;
    uint8_t trailer;
  } cases[] = {{"mf1k", 2, 11}, {"mf4k", 32, 143}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.card);
    ASSERT_NO_FATAL_FAILURE(open({"--card", c.card}));
    ASSERT_EQ(rf_HL_authentication(handle_, kAll, 0, 0, c.sector), 0);
    // Transport access conditions again, spare byte 0x69, new keys.
    ASSERT_EQ(rf_changeb3(handle_, c.sector, key_a, 0, 0, 0, 1, 0x69, key_b), 0);

    EXPECT_EQ(rf_HL_authentication(handle_, kAll, 0, 0, c.sector), kAuthError);
    ASSERT_EQ(rf_load_key(handle_, 0, c.sector, key_a), 0);
    ASSERT_EQ(rf_HL_authentication(handle_, kAll, 0, 0, c.sector), 0);
    Block trailer{};
    ASSERT_EQ(rf_read(handle_, c.trailer, trailer.data()), 0);
    const Block expected = {0, 0, 0, 0, 0, 0, 0xFF, 0x07, 0x80, 0x69, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
    EXPECT_EQ(trailer, expected);  // key A never reads back

    EXPECT_EQ(CloseUSB(handle_), 0);
    handle_ = 0;
    EXPECT_TRUE(emu_->stop());
  }
}

TEST_F(E2eTest, MifareLightValue) {
  ASSERT_NO_FATAL_FAILURE(open({"--card", "ml", "--uid", "0A0B0C0D"}));
  uint32_t serial = 0;
  ASSERT_EQ(rf_card(handle_, 1, &serial), 0);
  EXPECT_EQ(serial, 0x0A0B0C0Du);
  ASSERT_EQ(rf_authentication(handle_, 0, 0), 0);
  ASSERT_EQ(rf_initval_ml(handle_, 0x1234), 0);
  uint16_t value = 0;
  ASSERT_EQ(rf_readval_ml(handle_, &value), 0);
  EXPECT_EQ(value, 0x1234);

  // This reader answers the port query, so the decrement goes out as the
  // combined command.
  uint8_t port = 0;
  ASSERT_EQ(rf_getport(handle_, &port), 0);
  ASSERT_EQ(rf_decrement_ml(handle_, 0x0034), 0);
  ASSERT_EQ(rf_readval_ml(handle_, &value), 0);
  EXPECT_EQ(value, 0x1200);

  EXPECT_EQ(rf_decrement_ml(handle_, 0x1201), kRefused);
  ASSERT_EQ(rf_card(handle_, 1, &serial), 0);
  ASSERT_EQ(rf_authentication(handle_, 0, 0), 0);
  ASSERT_EQ(rf_readval_ml(handle_, &value), 0);
  EXPECT_EQ(value, 0x1200);
}

}  // namespace
}  // namespace kelvo::e2e
