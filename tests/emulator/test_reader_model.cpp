// SPDX-License-Identifier: MIT
// The emulated reader's firmware, command by command.
#include <gtest/gtest.h>

#include <memory>

#include "emulator/firmware/reader.h"
#include "protocol/frame.h"

namespace kelvo::emu {
namespace {

using Bytes = std::vector<uint8_t>;

class Reader : public ::testing::Test {
 protected:
  // The reader takes ownership of the card, and tests reach it through reader_.card(). Each test
  // gets a new fixture, so no keys, blocks or settings carry over.
  Reader() { reader_.insert(std::make_unique<MifareClassic>(MifareClassic::Kind::k1K, 0x12345678)); }

  ReaderReply run(uint8_t code, Bytes request) { return reader_.execute(code, request); }
  uint8_t status(uint8_t code, Bytes request) { return run(code, std::move(request)).status; }

  // Request, anticollision and select of the card in the field.
  void select_card() {
    ASSERT_EQ(status(0x41, {0x01}), 0);
    ASSERT_EQ(status(0x42, {0, 0, 0, 0, 0}), 0);
    ASSERT_EQ(status(0x43, {0x78, 0x56, 0x34, 0x12}), 0);
  }

  // Builds 18 bytes, with the new key at offset 10. The filler 1..6 before it differs from the
  // keys used here, so taking the key from the wrong offset would show.
  static Bytes load_key_request(uint8_t mode, uint8_t sector, Bytes key) {
    Bytes r = {mode, sector, 1, 2, 3, 4, 5, 6, 0, 0};
    r.insert(r.end(), key.begin(), key.end());
    r.insert(r.end(), {0, 0});
    return r;
  }

  ReaderModel reader_;
};

TEST_F(Reader, AnswersTheStatusCommandWithItsText) {
  const ReaderReply r = run(0x4F, {});
  EXPECT_EQ(r.status, 0);
  // The comparison covers the length too, so a terminating zero in the answer would fail it.
  EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "KV-R30 USB V3.20");
}

TEST_F(Reader, RefusesUnknownCodesAndWrongLengths) {
  EXPECT_EQ(status(0xEE, {}), reader_status::kUnknown);
  EXPECT_EQ(status(0x46, {}), reader_status::kBadLength);
  EXPECT_EQ(status(0x47, Bytes(5, 0)), reader_status::kBadLength);
  // The third byte announces two data bytes but only one follows.
  EXPECT_EQ(status(0x38, {0x00, 0x00, 0x02, 0x01}), reader_status::kBadLength);
  // One byte would be a cascade level, and the longer form of this code begins with an address and
  // a count. Two bytes fit neither.
  EXPECT_EQ(status(0x58, {0x01, 0x02}), reader_status::kBadLength);
}

TEST(ReaderWithoutCard, CardCommandsFindNoCard) {
  ReaderModel empty;
  EXPECT_EQ(empty.execute(0x41, std::vector<uint8_t>{0x01}).status, reader_status::kNoCard);
  EXPECT_EQ(empty.execute(0x46, std::vector<uint8_t>{0x01}).status, reader_status::kNoCard);
  // The same empty field as above, but the wrong length is reported first.
  EXPECT_EQ(empty.execute(0x46, std::vector<uint8_t>{}).status, reader_status::kBadLength);
}

TEST_F(Reader, CardSequenceAndStoredKeys) {
  select_card();
  const ReaderReply r = run(0x41, {0x00});  // the card is not halted: it answers again
  EXPECT_EQ(r.data, (Bytes{0x04, 0x00}));
  // The request above took the card out of its selected state, so the sequence has to start again
  // before authentication.
  select_card();
  // Key A of key set 1 for sector 2 is the factory key until it is loaded.
  EXPECT_EQ(status(0x44, {0x01, 2}), 0);
  ASSERT_EQ(status(0x4C, load_key_request(0x01, 2, {1, 1, 1, 1, 1, 1})), 0);
  // The indexes are key set, sector, then 0 for key A. Mode 0x01 therefore lands in [1][2][0].
  EXPECT_EQ(reader_.state().keys[1][2][0], (Key{1, 1, 1, 1, 1, 1}));
  select_card();
  // Only the reader's copy of the key changed. The card still has its factory key, so the two
  // disagree.
  EXPECT_EQ(status(0x44, {0x01, 2}), reader_status::kAuthError);
  // Key set 3 does not exist; key modes above 7 neither.
  EXPECT_EQ(status(0x44, {0x03, 2}), reader_status::kBadParameter);
  EXPECT_EQ(status(0x4C, load_key_request(0x08, 2, Bytes(6, 0))), reader_status::kBadParameter);
}

TEST_F(Reader, AuthenticationVariantsReachTheSameCard) {
  select_card();
  // The 9 is a block number here, not a sector: it opens sector 2, blocks 8..11. That is why block
  // 9 can be read below and block 12 cannot.
  EXPECT_EQ(status(0x5F, {0x00, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 0);
  EXPECT_EQ(run(0x46, {9}).data, Bytes(16, 0));
  EXPECT_EQ(status(0x46, {12}), reader_status::kNotAuthenticated);  // sector 3
  select_card();
  // Block 12 with the key stored for sector 0.
  EXPECT_EQ(status(0x56, {0x00, 0, 12}), 0);
  EXPECT_EQ(status(0x46, {12}), 0);
}

// Anticollision by cascade level: a 4-byte UID answers level 1 only; a
// 7-byte UID answers level 1 with the cascade tag 88 and UID0..2, level 2
// with UID3..6, and the serial number of anticollision and select is UID0..3.
TEST_F(Reader, CascadeLevelsAnswerAsTheUidsLengthHasIt) {
  const Bytes uid7 = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  const struct {
    Bytes uid;
    uint16_t atqa;
    uint8_t sak;
    Bytes level1, level2;  // empty: no answer (no card)
  } cases[] = {
      {{0x78, 0x56, 0x34, 0x12}, 0x0004, 0x08, {0x78, 0x56, 0x34, 0x12}, {}},
      {uid7, 0x0044, 0x08, {0x88, 0x04, 0x11, 0x22}, {0x33, 0x44, 0x55, 0x66}},
      {uid7, 0x0042, 0x18, {0x88, 0x04, 0x11, 0x22}, {0x33, 0x44, 0x55, 0x66}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid.size());
    // Changes the identity of the card already in the field. The request with 0x01 that follows
    // brings it back from the selected state in which the previous case left it.
    reader_.card()->set_identity(c.uid, c.atqa, c.sak);
    // The answer is sent low byte first: 0x0044 becomes 0x44, 0x00.
    EXPECT_EQ(run(0x41, {0x01}).data, (Bytes{uint8_t(c.atqa), uint8_t(c.atqa >> 8)}));
    for (const auto& [level, answer] : {std::pair{1, c.level1}, std::pair{2, c.level2}, std::pair{3, Bytes{}}}) {
      const ReaderReply r = run(0x58, {uint8_t(level)});
      EXPECT_EQ(r.status, answer.empty() ? reader_status::kNoCard : 0) << "level " << level;
      EXPECT_EQ(r.data, answer) << "level " << level;
    }
    // The serial number starts with the UID itself and leaves out the cascade tag: 04 11 22 33 for
    // the seven-byte UID, not 88 04 11 22.
    EXPECT_EQ(run(0x42, {0, 0, 0, 0, 0}).data, Bytes(c.uid.begin(), c.uid.begin() + 4));
    // Select has to come after the cascade levels, because a selected card no longer answers them.
    EXPECT_EQ(run(0x43, Bytes(c.uid.begin(), c.uid.begin() + 4)).data, Bytes{c.sak});
    EXPECT_EQ(status(0x58, {1}), reader_status::kNoCard) << "a selected card takes no part in anticollision";
  }
}

TEST_F(Reader, HaltedCardAnswersOnlyAll) {
  select_card();
  ASSERT_EQ(status(0x45, {}), 0);
  EXPECT_EQ(status(0x41, {0x00}), reader_status::kNoCard);
  EXPECT_EQ(status(0x41, {0x01}), 0);
}

TEST_F(Reader, ValueOperationsNeedATransfer) {
  select_card();
  ASSERT_EQ(status(0x44, {0x00, 1}), 0);
  // Block 5, then 100 low byte first, its complement (0x9B = 255 - 100), 100 again, and the
  // address 5 alternating with its complement 0xFA.
  Bytes write = {5, 100, 0, 0, 0, 0x9B, 0xFF, 0xFF, 0xFF, 100, 0, 0, 0, 5, 0xFA, 5, 0xFA};
  ASSERT_EQ(status(0x47, write), 0);
  // The sum 100 + 20 is only held in the card. Block 5 changes when 0x4B names it as the target.
  ASSERT_EQ(status(0x48, {5, 20, 0, 0, 0}), 0);
  EXPECT_EQ(run(0x46, {5}).data[0], 100);  // not yet transferred
  ASSERT_EQ(status(0x4B, {5}), 0);
  EXPECT_EQ(run(0x46, {5}).data[0], 120);
  ASSERT_EQ(status(0x49, {5, 30, 0, 0, 0}), 0);
  // The target may differ from the source: 120 - 30 = 90 goes to block 6, which the authentication
  // for sector 1 (blocks 4..7) also covers.
  ASSERT_EQ(status(0x4B, {6}), 0);  // into block 6 of the same sector
  EXPECT_EQ(run(0x46, {6}).data[0], 90);
}

TEST_F(Reader, ResetDropsTheCardBackToIdle) {
  select_card();
  ASSERT_EQ(status(0x44, {0x00, 0}), 0);
  ASSERT_EQ(status(0x4E, {10, 0}), 0);
  EXPECT_EQ(reader_.state().last_reset, 10);
  // Any failure status will do, since the point is that the earlier authentication no longer opens
  // block 1.
  EXPECT_NE(status(0x46, {1}), 0);
}

TEST_F(Reader, KeepsItsSettings) {
  EXPECT_EQ(status(0x4D, {0x02}), reader_status::kBadParameter);
  // A refused mode must leave the current one in force.
  EXPECT_EQ(reader_.check_mode(), kCheckXor);
  EXPECT_EQ(status(0x4D, {kCheckCrc8}), 0);
  EXPECT_EQ(reader_.check_mode(), kCheckCrc8);

  // Address low byte first (0x8C, 0x01 is 0x018C), then the count and that many data bytes.
  EXPECT_EQ(status(0x38, {0x8C, 0x01, 0x01, 0x01}), 0);
  EXPECT_EQ(reader_.state().eeprom[0x18C], 1);
  // Two bytes from 0x07FF would reach 0x0800. The length matches the count, so the address range
  // is what gets refused.
  EXPECT_EQ(status(0x38, {0xFF, 0x07, 0x02, 1, 2}), reader_status::kBadParameter);

  EXPECT_EQ(status(0x50, {9}), 0);
  EXPECT_TRUE(reader_.state().control_bits[9]);
  EXPECT_EQ(status(0x51, {9}), 0);
  EXPECT_FALSE(reader_.state().control_bits[9]);

  EXPECT_EQ(status(0x36, {0x2C, 0x01}), 0);
  // 0x2C, 0x01 is 0x012C, which is 300.
  EXPECT_EQ(reader_.state().last_beep, 300);
  EXPECT_EQ(run(0x10, {0x01, 0x02, 0x05}).data, Bytes{0x00});
  // The same code as the cascade levels, told apart by length: an address, a count of 2 and two
  // data bytes. With a count of 3 the same data is one byte short.
  EXPECT_EQ(status(0x58, {0x34, 0x12, 0x02, 7, 8}), 0);
  EXPECT_EQ(status(0x58, {0x34, 0x12, 0x03, 7, 8}), reader_status::kBadLength);
}

}  // namespace
}  // namespace kelvo::emu
