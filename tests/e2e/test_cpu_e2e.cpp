// SPDX-License-Identifier: MIT
// CPU card sessions through the real library on kelvo-emu: a SAM in a
// contact slot, a contactless ISO 14443-4 card, a type B card and the
// reader's DES.
#include <array>
#include <cstring>
#include <vector>

#include "e2e_fixture.h"
#include "kelvo_L.h"

namespace kelvo::e2e {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kGetChallenge = {0x00, 0x84, 0x00, 0x00, 0x08};

// A T=1 block as an application builds it: NAD, PCB, LEN, APDU, LRC.
Bytes t1_block(uint8_t pcb, const Bytes& apdu) {
  Bytes b = {0x00, pcb, static_cast<uint8_t>(apdu.size())};
  b.insert(b.end(), apdu.begin(), apdu.end());
  uint8_t lrc = 0;
  for (uint8_t x : b) lrc ^= x;
  b.push_back(lrc);
  return b;
}

Bytes transfer_block(const Bytes& data) {
  Bytes b = {0x00, 0x00, 0x00, static_cast<uint8_t>(data.size())};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes range(const uint8_t* p, size_t from, size_t to) { return Bytes(p + from, p + to); }

class CpuE2e : public E2eTest {};

TEST_F(CpuE2e, SamResetAndGetChallenge) {
  ASSERT_NO_FATAL_FAILURE(open({"--card", "none"}));
  uint8_t atr[64];
  std::memset(atr, 0xAA, sizeof atr);
  ASSERT_EQ(rf_sam_rst(handle_, 1, atr), 0);
  const uint8_t atr_length = rf_get_datalen();
  ASSERT_GT(atr_length, 2);
  EXPECT_EQ(atr[0], 0x3B);
  EXPECT_EQ(atr[atr_length], 0xAA);

  // Two exchanges, each block's PCB taken from the card's last one with
  // its sequence bit flipped.
  uint8_t pcb = 0x00;
  Bytes challenges[2];
  for (Bytes& challenge : challenges) {
    uint8_t reply[128] = {};
    ASSERT_EQ(rf_sam_trn(handle_, t1_block(pcb, kGetChallenge).data(), reply), 0);
    ASSERT_EQ(reply[2], 10);
    EXPECT_EQ(rf_get_datalen(), 13);
    EXPECT_EQ(range(reply, 11, 13), (Bytes{0x90, 0x00}));
    challenge = range(reply, 3, 11);
    pcb = reply[1] ^ 0x40;
  }
  EXPECT_NE(challenges[0], challenges[1]);

  ASSERT_EQ(rf_sam_off(handle_), 0);
  uint8_t reply[128];
  EXPECT_GT(rf_sam_trn(handle_, t1_block(pcb, kGetChallenge).data(), reply), 0);
}

TEST_F(CpuE2e, SelectableSlotsAndRawExchange) {
  ASSERT_NO_FATAL_FAILURE(open({"--card", "none"}));
  uint8_t atr[64];
  EXPECT_EQ(rf_sam_sel_rst(handle_, 4, 1, atr), KL_E_RANGE);
  ASSERT_EQ(rf_sam_sel_rst(handle_, 3, 2, atr), 0);
  uint8_t reply[128] = {};
  ASSERT_EQ(rf_sam_sel_trn(handle_, 3, t1_block(0x00, kGetChallenge).data(), reply), 0);
  EXPECT_EQ(range(reply, 11, 13), (Bytes{0x90, 0x00}));

  // The same slot under the second family's codes, with raw APDUs.
  ASSERT_EQ(ARM_sam_sel_rst(handle_, 3, 1, atr), 0);
  std::memset(reply, 0, sizeof reply);
  ASSERT_EQ(ARM_sam_sel_trn(handle_, 3, 5, kGetChallenge.data(), reply), 0);
  EXPECT_EQ(rf_get_datalen(), 10);
  EXPECT_EQ(range(reply, 8, 10), (Bytes{0x90, 0x00}));
  const uint8_t pps[2] = {0x11, 0x13};
  EXPECT_EQ(ARM_sam_sel_pps(handle_, 3, pps), 0);
}

TEST_F(CpuE2e, ContactlessCpuCardSession) {
  ASSERT_NO_FATAL_FAILURE(open({"--card", "cpu", "--uid", "A1B2C3D4"}));
  uint32_t serial = 0;
  ASSERT_EQ(rf_card(handle_, 1, &serial), 0);
  EXPECT_EQ(serial, 0xA1B2C3D4u);

  uint8_t ats[64];
  std::memset(ats, 0xAA, sizeof ats);
  ASSERT_EQ(rf_pro_rst(handle_, ats), 0);
  EXPECT_EQ(ats[0], rf_get_datalen());  // TL counts the whole answer

  uint8_t reply[128] = {};
  ASSERT_EQ(rf_pro_trn(handle_, transfer_block(kGetChallenge).data(), reply), 0);
  ASSERT_EQ(reply[3], 10);
  EXPECT_EQ(range(reply, 12, 14), (Bytes{0x90, 0x00}));
  EXPECT_EQ(TCL_Command_PPS(handle_, 0x11), 0);

  ASSERT_EQ(rf_pro_halt(handle_), 0);
  EXPECT_GT(rf_pro_trn(handle_, transfer_block(kGetChallenge).data(), reply), 0);

  // The checked variant: answer to select with CID 2, PPS, one I-block.
  ASSERT_EQ(rf_desfile_ats(handle_, 0x02, ats), 0);
  EXPECT_EQ(rf_desfile_pps(handle_, 0x00), 0);
  const uint8_t block[] = {0x02, 0x00, 0x84, 0x00, 0x00, 0x04};
  uint8_t answer[64], length = 0;
  ASSERT_EQ(rf_desfile_trn(handle_, 0x0A, block, sizeof block, answer, &length), 0);
  EXPECT_EQ(length, 7);  // CID, four bytes, SW1 SW2
  EXPECT_EQ(answer[0], 0x02);
  EXPECT_EQ(range(answer, 5, 7), (Bytes{0x90, 0x00}));

  uint8_t snr[4] = {};
  ASSERT_EQ(SeekCard(handle_, snr), 0);
  EXPECT_EQ(Bytes(snr, snr + 4), (Bytes{0xD4, 0xC3, 0xB2, 0xA1}));
}

TEST_F(CpuE2e, TypeBRequestAttribExchangeHalt) {
  ASSERT_NO_FATAL_FAILURE(open({"--card", "typeb", "--uid", "0BADCAFE"}));
  uint8_t atqb[64] = {};
  ASSERT_EQ(rf_requestb(handle_, 0, 0, 0, atqb), 0);
  EXPECT_EQ(rf_get_datalen(), 12);
  ASSERT_EQ(atqb[0], 0x50);
  uint32_t pupi = 0;
  std::memcpy(&pupi, atqb + 1, 4);
  EXPECT_EQ(pupi, 0x0BADCAFEu);

  const uint8_t cid = 1;
  ASSERT_EQ(rf_attrib(handle_, pupi, cid, 0x00, 0x08, 0x01), 0);

  // An I-block with the CID carrying GET CHALLENGE.
  Bytes frame = {0x0A, cid};
  frame.insert(frame.end(), kGetChallenge.begin(), kGetChallenge.end());
  uint8_t reply[128] = {};
  ASSERT_EQ(rf_apdu_trn(handle_, 0, 0, 0, static_cast<uint8_t>(frame.size()), frame.data(), reply), 0);
  ASSERT_EQ(reply[3], 12);
  EXPECT_EQ(range(reply, 4, 6), (Bytes{0x0A, cid}));
  EXPECT_EQ(range(reply, 14, 16), (Bytes{0x90, 0x00}));

  ASSERT_EQ(rf_haltb(handle_, pupi), 0);
  EXPECT_GT(rf_requestb(handle_, 0, 0, 0, atqb), 0);  // a halted card ignores REQB
  EXPECT_EQ(rf_requestb(handle_, 1, 0, 0, atqb), 0);  // WUPB wakes it
}

TEST_F(CpuE2e, ReaderDesMatchesTheLibrarysOwn) {
  ASSERT_NO_FATAL_FAILURE(open({"--card", "none"}));
  // kelvo-emu's reader key.
  const uint8_t key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const uint8_t block[8] = {0x4E, 0x6F, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74};
  uint8_t by_reader[8] = {}, by_library[8] = {};
  ASSERT_EQ(des_op(handle_, 0, block, by_reader), 0);
  ASSERT_EQ(rf_encrypt(key, block, sizeof block, by_library), 0);
  EXPECT_EQ(Bytes(by_reader, by_reader + 8), Bytes(by_library, by_library + 8));
  EXPECT_NE(Bytes(by_reader, by_reader + 8), Bytes(block, block + 8));
}

}  // namespace
}  // namespace kelvo::e2e
