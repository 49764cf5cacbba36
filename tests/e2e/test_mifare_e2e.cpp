// SPDX-License-Identifier: MIT
// Mifare Classic sessions through the real library on kelvo-emu's virtual
// cards.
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
// What a read returns when no authentication covers the block: after a failed attempt, or for a
// block outside the sector that was opened.
constexpr int16_t kNotAuthenticated = 10;

constexpr uint8_t kKeyA0 = 0;  // key A of key set 0
const uint8_t kFactoryKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The same six bytes that WrongLoadedKeyFailsAuthentication loads as hex text.
const uint8_t kWrongKey[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};

// A 1K card in the field, selected; sector 1 (blocks 4..7) authenticated
// with key A of key set 0.
class MifareE2e : public E2eTest {
 protected:
  // The order is fixed: the card is selected, the key is put into the reader for this mode and
  // sector, and only then can authentication use it. A fatal failure here keeps the test body from
  // running.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open({"--card", "mf1k", "--uid", "12345678"}));
    uint32_t serial = 0;
    ASSERT_EQ(rf_card(handle_, 0, &serial), 0);
    // The serial number is compared as a number, so the digits given to --uid read the same in the
    // constant.
    ASSERT_EQ(serial, 0x12345678u);
    ASSERT_EQ(rf_load_key(handle_, kKeyA0, 1, kFactoryKey), 0);
    ASSERT_EQ(rf_authentication(handle_, kKeyA0, 1), 0);
  }

  uint32_t value(uint8_t block) {
    // A start value that no test expects, so a read that leaves v alone cannot pass for a result.
    // The check below is not fatal because an ASSERT cannot be used in a function that returns a
    // value.
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(rf_readval(handle_, block, &v), 0);
    return v;
  }
};

TEST_F(MifareE2e, WritesAndReadsABlock) {
  Block written;
  // The bytes run from 0xC0 to 0xED in steps of three, all different, so a shifted or swapped byte
  // shows. None of them is 0x10, which is why byte 7 is set by hand.
  for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<uint8_t>(0xC0 + i * 3);
  written[7] = 0x10;  // stuffed on the wire both ways
  ASSERT_EQ(rf_write(handle_, 4, written.data()), 0);
  Block read{};
  ASSERT_EQ(rf_read(handle_, 4, read.data()), 0);
  EXPECT_EQ(read, written);
  // The length belongs to the latest call, the read of one whole block.
  EXPECT_EQ(rf_get_datalen(), 16);
}

TEST_F(MifareE2e, HexVariantsRoundTrip) {
  ASSERT_EQ(rf_write_hex(handle_, 4, "00112233445566778899aabbccddeeff"), 0);
  char text[33];
  // Filling the buffer first makes the comparison prove the terminator too: 32 digits and the zero
  // byte take up all 33 places.
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(rf_read_hex(handle_, 4, text), 0);
  EXPECT_STREQ(text, "00112233445566778899AABBCCDDEEFF");
  Block read{};
  ASSERT_EQ(rf_read(handle_, 4, read.data()), 0);
  // Digits 20 and 21 of the text, given in lower case, make byte 10.
  EXPECT_EQ(read[10], 0xAA);
  // Only the last character is wrong, so the whole text has to be checked, not just its start.
  EXPECT_EQ(rf_write_hex(handle_, 4, "00112233445566778899AABBCCDDEEFG"), KL_E_RANGE);
}

TEST_F(MifareE2e, ValueBlockOperations) {
  ASSERT_EQ(rf_initval(handle_, 5, 1000), 0);
  EXPECT_EQ(value(5), 1000u);
  ASSERT_EQ(rf_increment(handle_, 5, 234), 0);
  EXPECT_EQ(value(5), 1234u);
  ASSERT_EQ(rf_decrement(handle_, 5, 34), 0);
  EXPECT_EQ(value(5), 1200u);
  // One more than the block holds: the call fails and the value stays at 1200. Taking exactly 1200
  // is allowed and leaves 0.
  EXPECT_EQ(rf_decrement(handle_, 5, 1201), KL_E_UNDERFLOW);
  EXPECT_EQ(value(5), 1200u);
  ASSERT_EQ(rf_decrement(handle_, 5, 1200), 0);
  EXPECT_EQ(value(5), 0u);
}

TEST_F(MifareE2e, WrongLoadedKeyFailsAuthentication) {
  ASSERT_EQ(rf_load_key_hex(handle_, kKeyA0, 1, "A0A1A2A3A4A5"), 0);
  EXPECT_EQ(rf_authentication(handle_, kKeyA0, 1), kAuthError);
  Block read{};
  // Block 4 was open after SetUp; the failed attempt has closed it again.
  EXPECT_EQ(rf_read(handle_, 4, read.data()), kNotAuthenticated);
  // The failure left the card idle; with the right key loaded again the
  // sector opens again.
  uint32_t serial = 0;
  ASSERT_EQ(rf_card(handle_, 0, &serial), 0);
  ASSERT_EQ(rf_load_key_hex(handle_, kKeyA0, 1, "ffffffffffff"), 0);
  EXPECT_EQ(rf_authentication(handle_, kKeyA0, 1), 0);
  EXPECT_EQ(rf_read(handle_, 4, read.data()), 0);
}

TEST_F(MifareE2e, AuthenticationWithTheKeyGiven) {
  struct Case {
    const uint8_t* key;
    int16_t rc;
  };
  const Case cases[] = {{kWrongKey, kAuthError}, {kFactoryKey, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    uint32_t serial = 0;
    // Selected anew in each round, because a failed authentication leaves the card idle.
    ASSERT_EQ(rf_card(handle_, 0, &serial), 0);
    // The 4 is a block number, where rf_authentication takes a sector: it opens sector 1, so block
    // 6 can be read below.
    EXPECT_EQ(rf_authentication_key(handle_, kKeyA0, 4, c.key), c.rc);
    Block read{};
    EXPECT_EQ(rf_read(handle_, 6, read.data()), c.rc == 0 ? 0 : kNotAuthenticated);
  }
}

TEST_F(MifareE2e, HaltedCardAnswersOnlyRequestAll) {
  ASSERT_EQ(rf_halt(handle_), 0);
  uint16_t tag = 0;
  // Mode 0 passes over a halted card; mode 1 below wakes it.
  EXPECT_EQ(rf_request(handle_, 0, &tag), kNoTag);
  ASSERT_EQ(rf_request(handle_, 1, &tag), 0);
  EXPECT_EQ(tag, 0x0004);
}

// Built on the plain fixture, so it opens, selects and authenticates for itself.
TEST_F(E2eTest, MifareClassic4KSector32) {
  ASSERT_NO_FATAL_FAILURE(open({"--card", "mf4k", "--uid", "A1B2C3D4"}));
  uint32_t serial = 0;
  ASSERT_EQ(rf_card(handle_, 0, &serial), 0);
  EXPECT_EQ(serial, 0xA1B2C3D4u);
  // Sectors 0 to 31 have four blocks each, so sector 32 begins at block 32 * 4 = 128, where the
  // large sectors of sixteen blocks start.
  ASSERT_EQ(rf_load_key(handle_, kKeyA0, 32, kFactoryKey), 0);
  ASSERT_EQ(rf_authentication(handle_, kKeyA0, 32), 0);
  Block written;
  written.fill(0x4B);
  ASSERT_EQ(rf_write(handle_, 128, written.data()), 0);
  Block read{};
  ASSERT_EQ(rf_read(handle_, 128, read.data()), 0);
  EXPECT_EQ(read, written);
  // Block 127 is sector 31, outside the authenticated sector.
  EXPECT_EQ(rf_read(handle_, 127, read.data()), kNotAuthenticated);
}

}  // namespace
}  // namespace kelvo::e2e
