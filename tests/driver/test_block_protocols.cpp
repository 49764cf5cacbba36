// SPDX-License-Identifier: MIT
// T=1 and ISO 14443-4 blocks against fake cards that chain, ask for more
// time and ask for a block again, as cards do.
#include <gtest/gtest.h>

#include <algorithm>

#include "pcsc/block_protocols.h"

namespace kelvo::pcsc {
namespace {

// The cards answer with the command reversed, padded to `answer_size`,
// then 90 00.
Bytes answer_to(const Bytes& command, size_t answer_size) {
  Bytes a(command.rbegin(), command.rend());
  a.resize(answer_size, 0xA5);
  a.push_back(0x90);
  a.push_back(0x00);
  return a;
}

Bytes apdu_of(size_t size) {
  Bytes a(size);
  for (size_t i = 0; i < size; ++i) a[i] = static_cast<uint8_t>(i);
  return a;
}

// A T=1 card: NAD PCB LEN INF blocks.
struct T1Card {
  size_t chunk = 254, answer_size = 4;
  int waits = 0, refusals = 0;
  bool expect_ns = false, card_ns = false;
  Bytes command, answer, pending;
  size_t sent = 0;
  std::vector<uint8_t> pcbs;  // of the blocks the reader sent

  Bytes next_part() {
    const size_t n = std::min(chunk, answer.size() - sent);
    const bool more = sent + n < answer.size();
    Bytes b = {0, static_cast<uint8_t>((card_ns ? 0x40 : 0) | (more ? 0x20 : 0)), static_cast<uint8_t>(n)};
    b.insert(b.end(), answer.begin() + static_cast<long>(sent), answer.begin() + static_cast<long>(sent + n));
    sent += n;
    card_ns = !card_ns;
    return b;
  }
  int16_t operator()(const Bytes& block, Bytes& reply) {
    const uint8_t pcb = block[1];
    pcbs.push_back(pcb);
    const Bytes inf(block.begin() + 3, block.end());
    if ((pcb & 0x80) == 0) {
      if (refusals > 0) {  // a parity error: the block again, please
        --refusals;
        reply = {0, static_cast<uint8_t>(0x81 | (expect_ns ? 0x10 : 0)), 0};
        return 0;
      }
      EXPECT_EQ((pcb & 0x40) != 0, expect_ns);
      expect_ns = !expect_ns;
      command.insert(command.end(), inf.begin(), inf.end());
      if (pcb & 0x20) {
        reply = {0, static_cast<uint8_t>(0x80 | (expect_ns ? 0x10 : 0)), 0};
        return 0;
      }
      answer = answer_to(command, answer_size);
      command.clear();
      sent = 0;
      reply = next_part();
      if (waits > 0) {
        --waits;
        pending = reply;
        reply = {0, 0xC3, 1, 0x02};
      }
      return 0;
    }
    if (pcb == 0xE3) {
      reply = pending;
      return 0;
    }
    EXPECT_EQ((pcb & 0x10) != 0, card_ns);  // N(R): the next part
    reply = next_part();
    return 0;
  }
};

TEST(T1, ALongCommandIsChainedAndAChainedAnswerGathered) {
  T1Card card;
  card.chunk = 20;
  card.answer_size = 50;
  T1Protocol t1(16);
  const auto exchange = [&](const Bytes& b, Bytes& r) { return card(b, r); };
  Bytes response;
  ASSERT_EQ(t1.transceive(apdu_of(40), response, exchange), 0);
  EXPECT_EQ(response, answer_to(apdu_of(40), 50));
  // I(0, more), I(1, more), I(0), then R(1), R(0) for the answer's parts.
  EXPECT_EQ(card.pcbs, (std::vector<uint8_t>{0x20, 0x60, 0x00, 0x90, 0x80}));
  // The next command goes on with the sequence numbers.
  card.pcbs.clear();
  card.answer_size = 4;
  ASSERT_EQ(t1.transceive(apdu_of(5), response, exchange), 0);
  EXPECT_EQ(response, answer_to(apdu_of(5), 4));
  EXPECT_EQ(card.pcbs, (std::vector<uint8_t>{0x40}));
}

TEST(T1, WaitingTimeIsGrantedAndARefusedBlockSentAgain) {
  T1Card card;
  card.waits = 2;
  card.refusals = 1;
  T1Protocol t1(254);
  Bytes response;
  ASSERT_EQ(t1.transceive(apdu_of(5), response, [&](const Bytes& b, Bytes& r) { return card(b, r); }), 0);
  EXPECT_EQ(response, answer_to(apdu_of(5), 4));
  EXPECT_EQ(card.pcbs, (std::vector<uint8_t>{0x00, 0x00, 0xE3}));  // one WTX answered, the second asked below
}

TEST(T1, ACardThatKeepsRefusingIsAProtocolErrorAndAFailedExchangeEndsIt) {
  T1Card card;
  card.refusals = 10;
  T1Protocol t1(254);
  Bytes response;
  EXPECT_EQ(t1.transceive(apdu_of(5), response, [&](const Bytes& b, Bytes& r) { return card(b, r); }), kProtocolError);
  EXPECT_EQ(card.pcbs.size(), 4u);  // the block and three more tries
  EXPECT_EQ(t1.transceive(apdu_of(5), response, [](const Bytes&, Bytes&) -> int16_t { return -17; }), -17);
  EXPECT_EQ(t1.transceive(apdu_of(5), response, [](const Bytes&, Bytes& r) -> int16_t {
    r = {0, 0x00, 9, 1};  // LEN past the block
    return 0;
  }), kProtocolError);
}

// An ISO 14443-4 card: PCB INF, answering with the block number it got.
struct Iso4Card {
  size_t chunk = 250, answer_size = 4;
  int waits = 0;
  Bytes command, answer, pending;
  size_t sent = 0;
  std::vector<uint8_t> pcbs;

  Bytes next_part(uint8_t number) {
    const size_t n = std::min(chunk, answer.size() - sent);
    const bool more = sent + n < answer.size();
    Bytes b = {static_cast<uint8_t>(0x02 | number | (more ? 0x10 : 0))};
    b.insert(b.end(), answer.begin() + static_cast<long>(sent), answer.begin() + static_cast<long>(sent + n));
    sent += n;
    return b;
  }
  int16_t operator()(const Bytes& block, Bytes& reply) {
    const uint8_t pcb = block[0];
    pcbs.push_back(pcb);
    const uint8_t number = pcb & 1;
    if ((pcb & 0xF7) == 0xF2) {
      reply = pending;
      return 0;
    }
    if ((pcb & 0xE6) == 0x02) {
      command.insert(command.end(), block.begin() + 1, block.end());
      if (pcb & 0x10) {
        reply = {static_cast<uint8_t>(0xA2 | number)};
        return 0;
      }
      answer = answer_to(command, answer_size);
      command.clear();
      sent = 0;
      reply = next_part(number);
      if (waits > 0) {
        --waits;
        pending = reply;
        reply = {0xF2, 0x05};
      }
      return 0;
    }
    reply = next_part(number);  // R(ACK): the next part
    return 0;
  }
};

TEST(Iso14443_4, ChainsBothWaysAndGrantsWaitingTime) {
  Iso4Card card;
  card.chunk = 30;
  card.answer_size = 70;
  card.waits = 1;
  Iso14443_4Protocol iso(32);  // 29 bytes a frame
  const auto exchange = [&](const Bytes& b, Bytes& r) { return card(b, r); };
  Bytes response;
  ASSERT_EQ(iso.transceive(apdu_of(60), response, exchange), 0);
  EXPECT_EQ(response, answer_to(apdu_of(60), 70));
  // I(0, chained), I(1, chained), I(0), WTX, R(ACK 1), R(ACK 0).
  EXPECT_EQ(card.pcbs, (std::vector<uint8_t>{0x12, 0x13, 0x02, 0xF2, 0xA3, 0xA2}));
  card.pcbs.clear();
  card.answer_size = 4;
  ASSERT_EQ(iso.transceive(apdu_of(3), response, exchange), 0);
  EXPECT_EQ(card.pcbs, (std::vector<uint8_t>{0x03}));
}

TEST(Iso14443_4, TheFrameSizeComesFromTheAtqb) {
  EXPECT_EQ(atqb_frame_size(Bytes{0x50, 1, 2, 3, 4, 0, 0, 0, 1, 0, 0x81, 0x71}), 256);
  EXPECT_EQ(atqb_frame_size(Bytes{0x50, 1, 2, 3, 4, 0, 0, 0, 1, 0, 0x21, 0x71}), 32);
  EXPECT_EQ(atqb_frame_size(Bytes{0x50, 1, 2}), 32);
}

}  // namespace
}  // namespace kelvo::pcsc
