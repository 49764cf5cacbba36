// SPDX-License-Identifier: MIT
// The emulated reader's CPU card family: contact slots, contactless ISO
// 14443-4 and type B cards, and its DES.
#include <gtest/gtest.h>

#include "emulator/cards/cpu_cards.h"
#include "emulator/firmware/reader.h"
#include "library/link/command.h"
#include "protocol/des.h"

namespace kelvo::emu {
namespace {

using Bytes = std::vector<uint8_t>;

// GET CHALLENGE with Le 8. The card answers 8 random bytes and the status word 90 00, which is
// where the 10 in the length checks below comes from.
const Bytes kGetChallenge = {0x00, 0x84, 0x00, 0x00, 0x08};

// A T=1 block without its checksum: node address 0, PCB, length, data. For kGetChallenge the
// length byte is 5 and the block has 8 bytes. The cast keeps 8 bits, so an APDU here must not
// exceed 255 bytes.
Bytes t1_block(uint8_t pcb, const Bytes& apdu) {
  Bytes b = {0x00, pcb, static_cast<uint8_t>(apdu.size())};
  b.insert(b.end(), apdu.begin(), apdu.end());
  return b;
}

// Three bytes that the reader hands back as they came, then the length of the data. Replies have
// the same four-byte head with their own length.
Bytes transfer(const Bytes& data) {
  Bytes b = {0x00, 0x00, 0x00, static_cast<uint8_t>(data.size())};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The caller answers for b holding at least n bytes; with fewer, the range would begin before the
// buffer.
Bytes tail(const Bytes& b, size_t n) { return Bytes(b.end() - static_cast<long>(n), b.end()); }

// Commands go straight into the reader model's execute(), with no link or framing between, so a
// test sees the bare status and data. The state behind them is open to the tests as well.
class CpuReader : public ::testing::Test {
 protected:
  ReaderReply run(uint8_t code, Bytes request) { return reader_.execute(code, request); }
  uint8_t status(uint8_t code, Bytes request) { return run(code, std::move(request)).status; }
  // Looked up anew at each call, since a test may reset cpu and the next command then works on
  // fresh slots. A reference kept across such a reset would dangle.
  CpuField& field() { return *reader_.state().cpu; }

  ReaderModel reader_;
};

TEST_F(CpuReader, SamAnswersResetAndGetChallengeInT1Blocks) {
  const ReaderReply atr = run(0x3C, {0x01});
  ASSERT_EQ(atr.status, 0);
  ASSERT_GE(atr.data.size(), 8u);
  EXPECT_EQ(atr.data[0], 0x3B);
  uint8_t check = 0;
  // TCK is chosen so that the XOR of everything after the first byte, TCK included, is zero. The
  // loop starts at 1 because TS is not covered.
  for (size_t i = 1; i < atr.data.size(); ++i) check ^= atr.data[i];
  EXPECT_EQ(check, 0) << "TCK";

  const ReaderReply first = run(0x3D, t1_block(0x00, kGetChallenge));
  ASSERT_EQ(first.status, 0);
  // 3 bytes of head, 8 of challenge and 2 of status word.
  ASSERT_EQ(first.data.size(), 13u);
  EXPECT_EQ(Bytes(first.data.begin(), first.data.begin() + 3), (Bytes{0x00, 0x00, 10}));
  EXPECT_EQ(tail(first.data, 2), (Bytes{0x90, 0x00}));

  // The reader flips N(S); the card numbers its own blocks likewise.
  const ReaderReply second = run(0x3D, t1_block(0x40, kGetChallenge));
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(second.data[1], 0x40);
  // Bytes 3 to 10 are the challenge alone, without head and status word. Two requests must not get
  // the same one.
  EXPECT_NE(Bytes(second.data.begin() + 3, second.data.begin() + 11),
            Bytes(first.data.begin() + 3, first.data.begin() + 11));

  // A repeated N(S) gets an R-block asking for the expected one.
  const ReaderReply repeated = run(0x3D, t1_block(0x40, kGetChallenge));
  ASSERT_EQ(repeated.status, 0);
  // 0x82 is an R-block: its N(R) bit, 0x10, is clear because blocks 0 and 1 have been taken and 0
  // is due next. The low bits 2 mean an error other than a checksum error.
  EXPECT_EQ(repeated.data, (Bytes{0x00, 0x82, 0x00}));

  // A reset starts the numbering again.
  ASSERT_EQ(status(0x3C, {0x02}), 0);
  // The request byte of the reset ends up as the slot's baud setting.
  EXPECT_EQ(field().sam[0]->baud(), 2);
  EXPECT_EQ(run(0x3D, t1_block(0x00, kGetChallenge)).data[1], 0x00);
}

TEST_F(CpuReader, ContactCardsRefuseWhatTheyCannotDo) {
  EXPECT_EQ(status(0x5E, t1_block(0x00, kGetChallenge)), reader_status::kNotPowered);
  EXPECT_EQ(status(0x5D, {0x06}), reader_status::kBadParameter);
  ASSERT_EQ(status(0x5D, {0x01}), 0);
  // The length byte promises 5 bytes and one follows.
  EXPECT_EQ(status(0x5E, {0x00, 0x00, 0x05, 0x00}), reader_status::kBadLength);
  // Here it is the card that refuses: 6D 00, instruction not supported, comes at the end of its
  // answer.
  const ReaderReply unknown = run(0x5E, t1_block(0x00, {0x00, 0xB0, 0x00, 0x00, 0x10}));
  EXPECT_EQ(tail(unknown.data, 2), (Bytes{0x6D, 0x00}));

  ASSERT_EQ(status(0x3C, {0x01}), 0);
  // 0x3E takes the power from the slot that 0x3C gave it to, so the next transfer fails as it
  // would before a reset.
  ASSERT_EQ(status(0x3E, {}), 0);
  EXPECT_EQ(status(0x3D, t1_block(0x00, kGetChallenge)), reader_status::kNotPowered);

  // An empty slot is reported as no card, which differs from a card without power. 0x0E is the
  // reset of slot 3.
  field().sam[3].reset();
  EXPECT_EQ(status(0x0E, {0x01}), reader_status::kNoCard);
}

// Codes shared by the two selectable-slot families, and with other families:
// the request's shape picks the command.
TEST_F(CpuReader, SharedCodesGoByTheRequestShape) {
  // Two bytes, where a reset request has one. That is how 0x0A can reset slot 1 with {01} and yet
  // set the PPS of slot 0 with {11, 13}.
  const Bytes pps = {0x11, 0x13};
  struct Case {
    const char* name;
    uint8_t code;
    Bytes request;
    int slot;   // SAM slot the command reaches
    bool reset; // a reset, else checked by the powered card's answer
  };
  // The same code can even reach different slots: 0x0C with one byte resets slot 2, but with a
  // length and an APDU it transfers to slot 1. Under 0x09 a T=1 block starts 00 00 05 and the
  // plain form starts 05. The trans rows carry a length, then the most bytes wanted back.
  const Case cases[] = {
      {"rf_sam_sel_rst slot 1", 0x0A, {0x01}, 1, true},
      {"ARM_sam_sel_rst slot 1", 0x0B, {0x01}, 1, true},
      {"rf_sam_sel_rst slot 2", 0x0C, {0x01}, 2, true},
      {"ARM_sam_sel_rst slot 2", 0x18, {0x01}, 2, true},
      {"rf_sam_sel_trn slot 1", 0x0B, t1_block(0x00, kGetChallenge), 1, false},
      {"ARM_sam_sel_trn slot 1", 0x0C, concat({5}, kGetChallenge), 1, false},
      {"rf_sam_sel_trn slot 0", 0x09, t1_block(0x00, kGetChallenge), 0, false},
      {"ARM_sam_sel_trn slot 0", 0x09, concat({5}, kGetChallenge), 0, false},
      {"rf_sam_sel_trans slot 0", 0x20, concat({5, 10}, kGetChallenge), 0, false},
      {"rf_sam_sel_trans slot 3", 0x26, concat({5, 10}, kGetChallenge), 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reader_.state().cpu.reset();  // fresh slots, all unpowered
    if (!c.reset) {
      // Transfers need a powered card. The reset codes lie two apart: 0x08 for slot 0, 0x0A for 1,
      // 0x0C for 2 and 0x0E for 3.
      ASSERT_EQ(status(static_cast<uint8_t>(0x08 + 2 * c.slot), {0x01}), 0);
    }
    const ReaderReply r = run(c.code, c.request);
    ASSERT_EQ(r.status, 0);
    for (int slot = 0; slot < CpuField::kSamSlots; ++slot) {
      // With one slot powered, a reset that hit the wrong slot shows here. A transfer that went to
      // the wrong slot would find no power and fail above.
      EXPECT_EQ(field().sam[slot]->powered(), slot == c.slot) << "slot " << slot;
    }
    if (!c.reset) {
      EXPECT_EQ(tail(r.data, 2), (Bytes{0x90, 0x00}));
    }
  }

  reader_.state().cpu.reset();
  // Powers slots 1, 2, 3 and 0, in that order.
  for (uint8_t code : {0x0A, 0x0C, 0x0E, 0x08}) ASSERT_EQ(status(code, {0x01}), 0);
  const struct {
    uint8_t code;
    int slot;
  } pps_codes[] = {{0x10, 0}, {0x11, 1}, {0x0A, 0}, {0x0D, 1}, {0x1A, 2}, {0x1D, 3}};
  for (const auto& p : pps_codes) {
    SCOPED_TRACE(p.code);
    // Slots 0 and 1 appear twice in the table. Without clearing, the second code would pass on the
    // value the first one left.
    field().sam[p.slot]->set_pps(0, 0);
    ASSERT_EQ(status(p.code, pps), 0);
    EXPECT_EQ(field().sam[p.slot]->pps(), (std::array<uint8_t, 2>{0x11, 0x13}));
  }
  // rf_config_mode under 0x10 and 0x1A stays with the core commands.
  EXPECT_EQ(run(0x10, {0x01, 0x02, 0x07}).data, Bytes{0x00});
  // This request is as long as a PPS request, so the length cannot tell them apart. 01 09 has to
  // set config_mode[1] and leave slot 2 with the 11 13 from the loop.
  EXPECT_EQ(status(0x1A, {0x01, 0x09}), 0);
  EXPECT_EQ(reader_.state().config_mode[1], 0x09);
  EXPECT_EQ(field().sam[2]->pps(), (std::array<uint8_t, 2>{0x11, 0x13}));
}

TEST_F(CpuReader, TransReturnsAtMostTheAskedLength) {
  ASSERT_EQ(status(0x0C, {0x01}), 0);
  // The full answer has 10 bytes: asking for 4 cuts it, asking for 200 does not pad it.
  EXPECT_EQ(run(0x24, concat({5, 4}, kGetChallenge)).data.size(), 4u);
  EXPECT_EQ(run(0x24, concat({5, 200}, kGetChallenge)).data.size(), 10u);
}

class ContactlessCpu : public CpuReader {
 protected:
  // EXPECT, because the fatal ASSERT macros cannot be used in a constructor. The serial number
  // 0x12345678 goes out least significant byte first, as 78 56 34 12, in the tests below.
  ContactlessCpu() { EXPECT_TRUE(reader_.insert("cpu", 0x12345678)); }
  ContactlessCpuCard& card() { return *field().cpu; }
};

TEST_F(ContactlessCpu, ResetTransferAndDeselect) {
  const ReaderReply ats = run(0x5A, {});
  ASSERT_EQ(ats.status, 0);
  EXPECT_EQ(ats.data, ContactlessCpuCard::answer_to_select());
  // The first byte of an ATS is its length, itself included.
  EXPECT_EQ(ats.data[0], ats.data.size());

  const ReaderReply r = run(0x5B, {0x01, 0x02, 0x03, 5, 0x00, 0x84, 0x00, 0x00, 0x08});
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.data.size(), 14u);
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 4), (Bytes{0x01, 0x02, 0x03, 10}));
  EXPECT_EQ(tail(r.data, 2), (Bytes{0x90, 0x00}));
  EXPECT_EQ(status(0x5B, {0, 0, 0, 6, 0x00}), reader_status::kBadLength);

  ASSERT_EQ(status(0x59, {0x11}), 0);
  // The PPS answer is D in the high half and the card's CID in the low half: D0 here, D2 in the
  // test that picks CID 2.
  EXPECT_EQ(run(0x59, {0x11}).data, Bytes{0xD0});

  ASSERT_EQ(status(0x5C, {}), 0);
  EXPECT_EQ(card().state(), ContactlessCpuCard::State::halted);
  // A halted card is still in the field, so the status is not active rather than no card.
  EXPECT_EQ(status(0x5B, transfer(kGetChallenge)), reader_status::kNotActive);
  EXPECT_EQ(status(0x5C, {}), reader_status::kNotActive);
  ASSERT_EQ(status(0x5A, {}), 0);  // the reset wakes a halted card
  EXPECT_EQ(status(0x5B, transfer(kGetChallenge)), 0);
}

TEST_F(ContactlessCpu, AnswersTheTypeACommandsOfTheFindCardSequence) {
  EXPECT_EQ(run(0x41, {0x01}).data, (Bytes{0x04, 0x00}));
  EXPECT_EQ(run(0x42, {0, 0, 0, 0, 0}).data, (Bytes{0x78, 0x56, 0x34, 0x12}));
  // A select with one wrong serial byte finds nobody and leaves the card ready for the right one.
  // The answer 20 is the SAK of a card that speaks ISO 14443-4.
  EXPECT_EQ(status(0x43, {0x79, 0x56, 0x34, 0x12}), reader_status::kNoCard);
  EXPECT_EQ(run(0x43, {0x78, 0x56, 0x34, 0x12}).data, Bytes{0x20});
  EXPECT_EQ(card().state(), ContactlessCpuCard::State::active);
  ASSERT_EQ(status(0x45, {}), 0);
  // After the halt, request mode 00 no longer reaches the card, but 0x58 does and returns the
  // serial number followed by the SAK.
  EXPECT_EQ(status(0x41, {0x00}), reader_status::kNoCard);
  EXPECT_EQ(run(0x58, {}).data, (Bytes{0x78, 0x56, 0x34, 0x12, 0x20}));
}

TEST_F(ContactlessCpu, DesfileCommandsUseTheCid) {
  EXPECT_EQ(status(0x6B, {0x11}), reader_status::kNotActive);
  // CID 15 is reserved in ISO 14443-4; 14 is the highest a card can be given.
  EXPECT_EQ(status(0x6A, {0x0F}), reader_status::kBadParameter);
  ASSERT_EQ(status(0x6A, {0x02}), 0);
  EXPECT_EQ(run(0x6B, {0x11}).data, Bytes{0xD2});

  // 0x0B is an I-block with block number 1 and the bit 0x08 that says a CID follows. The answer
  // repeats both bytes, then holds 4 random bytes and the status word, 8 in all.
  const ReaderReply r = run(0x6C, concat({0x0B, 0x02}, {0x00, 0x84, 0x00, 0x00, 0x04}));
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.data.size(), 8u);
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 2), (Bytes{0x0B, 0x02}));
  EXPECT_EQ(tail(r.data, 2), (Bytes{0x90, 0x00}));
  // Without the CID the block is for another card.
  EXPECT_EQ(status(0x6C, concat({0x02}, kGetChallenge)), reader_status::kProtocol);
  // S(DESELECT) with the CID.
  EXPECT_EQ(run(0x6C, {0xCA, 0x02}).data, (Bytes{0xCA, 0x02}));
  EXPECT_EQ(card().state(), ContactlessCpuCard::State::halted);
}

TEST(CpuReaderWithoutCards, ContactlessCommandsFindNoCard) {
  ReaderModel reader;
  for (uint8_t code : {0x5A, 0x58, 0x5C}) EXPECT_EQ(reader.execute(code, Bytes{}).status, reader_status::kNoCard);
  EXPECT_EQ(reader.execute(0x61, Bytes{0, 0, 0}).status, reader_status::kNoCard);
}

class TypeB : public CpuReader {
 protected:
  TypeB() { EXPECT_TRUE(reader_.insert("typeb", 0x12345678)); }
};

TEST_F(TypeB, RequestAttribExchangeHalt) {
  const ReaderReply atqb = run(0x61, {0x00, 0x00, 0x00});
  ASSERT_EQ(atqb.status, 0);
  // 0x50, the 4-byte PUPI, 4 bytes of application data and 3 of protocol information.
  ASSERT_EQ(atqb.data.size(), 12u);
  EXPECT_EQ(Bytes(atqb.data.begin(), atqb.data.begin() + 5), (Bytes{0x50, 0x78, 0x56, 0x34, 0x12}));

  // ATTRIB names the card by its PUPI, so one wrong byte selects nobody. The last byte, 03, is the
  // CID, which the card returns and which the exchange below must carry.
  EXPECT_EQ(status(0x63, {0x79, 0x56, 0x34, 0x12, 0, 0x08, 0x01, 0x03}), reader_status::kNoCard);
  EXPECT_EQ(run(0x63, {0x78, 0x56, 0x34, 0x12, 0, 0x08, 0x01, 0x03}).data, Bytes{0x03});

  const ReaderReply r = run(0x64, transfer(concat({0x0A, 0x03}, kGetChallenge)));
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.data.size(), 4u + 2 + 10);
  // The length 12 counts the two block bytes, 0A 03, and the 10-byte card answer.
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 6), (Bytes{0, 0, 0, 12, 0x0A, 0x03}));
  EXPECT_EQ(tail(r.data, 2), (Bytes{0x90, 0x00}));

  // 0x50 and a PUPI form HLTB. A foreign PUPI must not halt this card; its own is answered with
  // 00, after which neither an exchange nor a plain request reaches it.
  EXPECT_EQ(status(0x64, transfer({0x50, 0x79, 0x56, 0x34, 0x12})), reader_status::kNoCard);
  EXPECT_EQ(run(0x64, transfer({0x50, 0x78, 0x56, 0x34, 0x12})).data, (Bytes{0, 0, 0, 1, 0x00}));
  EXPECT_EQ(status(0x64, transfer(concat({0x0A, 0x03}, kGetChallenge))), reader_status::kNoCard);
  EXPECT_EQ(status(0x61, {0x00, 0x00, 0x00}), reader_status::kNoCard);
  EXPECT_EQ(status(0x61, {0x01, 0x00, 0x00}), 0);  // WUPB
}

TEST_F(CpuReader, DesOpUsesTheReadersKey) {
  const Bytes block = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xE7};
  // A fresh CpuField has the same default key as the reader under test, so the expected block
  // comes from the DES code directly and not from the command being tested.
  const CpuField factory;
  uint8_t expected[8];
  Des(factory.des_key.data()).encrypt_block(block.data(), expected);
  const ReaderReply enc = run(0xF0, concat({0x00}, block));
  ASSERT_EQ(enc.status, 0);
  EXPECT_EQ(enc.data, Bytes(expected, expected + 8));
  // Mode 0 encrypts and mode 1 decrypts, so the first answer must turn back into the block.
  EXPECT_EQ(run(0xF0, concat({0x01}, enc.data)).data, block);
  EXPECT_EQ(status(0xF0, concat({0x02}, block)), reader_status::kBadParameter);
  // Without the mode byte the request is 8 bytes long instead of 9.
  EXPECT_EQ(status(0xF0, block), reader_status::kBadLength);
}

}  // namespace
}  // namespace kelvo::emu
