// SPDX-License-Identifier: MIT
#include "emulator/cards/mifare_classic.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::emu {
namespace {

using State = MifareClassic::State;
namespace st = kelvo::reader_status;

// Exercises the emulated MIFARE Classic card by calling its methods directly, with no reader in
// between. Tests plant memory contents through raw(), which takes no account of keys or access
// bits, and then go through request, select and authenticate before they read, write or change
// values. A refused memory operation drops the card to idle, so a test that goes on afterwards has
// to activate and authenticate again, which auth() does in one call. The two condition tables
// check the rights of data blocks and of sector trailers for each key.
constexpr uint32_t kUid = 0x12345678;
constexpr Key kFactoryKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr Key kKeyA = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
constexpr Key kKeyB = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
// Key A, the access bytes FF 07 80, the free byte 0x69 and key B. These access bits give condition
// 0 for the three data groups and condition 1 for the trailer, under which key B can be read and
// so opens nothing.
constexpr Block kFactoryTrailer = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                                   0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// "A", "B", "AB" or "-" from the data sheet tables.
bool allows(const std::string& keys, bool key_b) {
  // A plain character search: "AB" allows both keys, and "-" contains neither letter.
  return keys.find(key_b ? 'B' : 'A') != std::string::npos;
}

// Trailer with keys kKeyA/kKeyB and the given conditions for groups 0..3.
Block trailer(uint8_t g0, uint8_t g1, uint8_t g2, uint8_t g3, uint8_t gpb = 0x69) {
  // Conditions are written as C1 C2 C3 read as a binary number, so 3 means 011 and 6 means 110.
  // With g3 = 3 key B works as a key; with 0, 1 or 2 it can be read and opens nothing.
  Block t{};
  std::copy(kKeyA.begin(), kKeyA.end(), t.begin());
  std::copy(kKeyB.begin(), kKeyB.end(), t.begin() + 10);
  const uint8_t conditions[4] = {g0, g1, g2, g3};
  // Fills bytes 6 to 8, the three access bytes with their inverted copies. Bytes 0 to 5 hold key A
  // and bytes 10 to 15 key B.
  make_access_bits(conditions, t.data() + 6);
  t[9] = gpb;
  return t;
}

// Brings a card to the active state.
void activate(MifareClassic& card) {
  // Works from idle and from a running session, but not from halted, because request(false) does
  // not wake a halted card. A failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_TRUE(card.request(false));
  ASSERT_TRUE(card.select(card.uid()));
}

// Active card, authenticated for the sector of `block`.
void auth(MifareClassic& card, int block, bool key_b, const Key& key) {
  // Starting over from request drops any earlier authentication, so auth() can be called in
  // whatever state a previous step left, apart from halted.
  activate(card);
  ASSERT_EQ(card.authenticate(block, key_b, key), st::kOk);
}

uint32_t value_of(const Block& b) {
  // Lowest byte first. Each byte is widened before the shift, because a byte of 0x80 or more
  // shifted left by 24 would not fit a signed int.
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

TEST(MifareClassic, FactoryMemoryLayout) {
  MifareClassic k1(MifareClassic::Kind::k1K, kUid);
  const Block& b0 = k1.raw(0);
  EXPECT_EQ(b0[0], 0x78);
  EXPECT_EQ(b0[1], 0x56);
  EXPECT_EQ(b0[2], 0x34);
  EXPECT_EQ(b0[3], 0x12);
  // The check byte is the XOR of the UID bytes: 0x78 ^ 0x56 = 0x2E, ^ 0x34 = 0x1A, ^ 0x12 = 0x08.
  // That it equals the next byte is a coincidence of this UID.
  EXPECT_EQ(b0[4], 0x78 ^ 0x56 ^ 0x34 ^ 0x12);
  EXPECT_EQ(b0[5], 0x08);
  EXPECT_EQ(b0[6], 0x04);
  EXPECT_EQ(b0[7], 0x00);
  for (int b = 1; b < k1.block_count(); ++b) {
    // This holds for a 1K card only, where each sector has four blocks. The 4K check below asks
    // trailer_block() instead.
    bool trailer_block = b % 4 == 3;
    EXPECT_EQ(k1.raw(b), trailer_block ? kFactoryTrailer : Block{}) << "block " << b;
  }

  MifareClassic k4(MifareClassic::Kind::k4K, kUid);
  EXPECT_EQ(k4.block_count(), 256);
  // 32 sectors of 4 blocks and 8 sectors of 16 blocks: 128 + 128 = 256.
  EXPECT_EQ(k4.sector_count(), 40);
  EXPECT_EQ(k4.raw(0)[5], 0x18);
  EXPECT_EQ(k4.raw(0)[6], 0x02);
  EXPECT_EQ(k4.raw(0)[7], 0x00);
  for (int s = 0; s < 40; ++s) EXPECT_EQ(k4.raw(MifareClassic::trailer_block(s)), kFactoryTrailer);
  EXPECT_EQ(k4.raw(142), Block{});  // last data block of sector 32
}

TEST(MifareClassic, Block0ReadsButNeverWrites) {
  MifareClassic card(MifareClassic::Kind::k1K, kUid);
  Block before = card.raw(0);
  auth(card, 0, false, kFactoryKey);
  Block out{};
  EXPECT_EQ(card.read(0, out), st::kOk);
  EXPECT_EQ(out, before);
  // The factory access bits let key A write data blocks, so this refusal comes from block 0 itself
  // and not from the rights.
  EXPECT_EQ(card.write(0, Block{}), st::kRefused);
  EXPECT_EQ(card.state(), State::idle);
  EXPECT_EQ(card.raw(0), before);
}

TEST(MifareClassic, SectorLayout4K) {
  EXPECT_EQ(MifareClassic::sector_of(127), 31);
  EXPECT_EQ(MifareClassic::trailer_block(31), 127);
  // From block 128 on a sector has 16 blocks: sector 39 starts at 128 + 7 * 16 = 240 and its
  // trailer is 240 + 15 = 255.
  EXPECT_EQ(MifareClassic::sector_of(128), 32);
  EXPECT_EQ(MifareClassic::first_block(32), 128);
  EXPECT_EQ(MifareClassic::trailer_block(32), 143);
  EXPECT_EQ(MifareClassic::sector_of(143), 32);
  EXPECT_EQ(MifareClassic::sector_of(144), 33);
  EXPECT_EQ(MifareClassic::first_block(39), 240);
  EXPECT_EQ(MifareClassic::trailer_block(39), 255);
  EXPECT_EQ(MifareClassic::sector_of(255), 39);
}

// In 16-block sectors group 0 is blocks 0-4, 1 is 5-9, 2 is 10-14.
TEST(MifareClassic, GroupsOf16BlockSector) {
  MifareClassic card(MifareClassic::Kind::k4K, kUid);
  card.raw(143) = trailer(0, 7, 5, 1);  // group 0 open, 1 closed, 2 key B only
  struct Case { int block; bool readable; } cases[] = {
      {128, true}, {132, true}, {133, false}, {137, false}, {138, false}, {142, false}};
  // The cases are the first and last block of each group. Block 137 is (137 - 128) / 5 = 1, still
  // group 1, while 138 gives 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    // Needed in each round, since a refused read leaves the card idle.
    auth(card, 128, false, kKeyA);
    Block out{};
    EXPECT_EQ(card.read(c.block, out), c.readable ? st::kOk : st::kRefused);
  }
  // Key B readable in trailer condition 001: set 011 to test group 2 with key B.
  card.raw(143) = trailer(0, 7, 5, 3);
  // Authentication for block 140 covers the whole sector. Group 2 has condition 5 (101), which
  // lets key B read and nothing else.
  auth(card, 140, true, kKeyB);
  Block out{};
  EXPECT_EQ(card.read(138, out), st::kOk);
  EXPECT_EQ(card.read(142, out), st::kOk);
  EXPECT_EQ(card.read(137, out), st::kRefused);
}

TEST(MifareClassic, LastSectorOf4K) {
  MifareClassic card(MifareClassic::Kind::k4K, kUid);
  auth(card, 250, false, kFactoryKey);
  Block out{};
  ASSERT_EQ(card.read(255, out), st::kOk);
  Block expected = kFactoryTrailer;
  // Key A never reads back and shows as zeros. Key B stays visible, because the factory trailer
  // makes it readable.
  std::fill(expected.begin(), expected.begin() + 6, 0);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(card.write(240, make_value_block(1, 240)), st::kOk);
  // Block 239 is the trailer of sector 38, one block below the sector that was opened.
  EXPECT_EQ(card.read(239, out), st::kNotAuthenticated);
}

TEST(MifareClassic, RequestIdleDoesNotWakeHaltedCard) {
  MifareClassic card(MifareClassic::Kind::k1K, kUid);
  EXPECT_EQ(card.state(), State::idle);
  // With false only cards that are not halted answer; with true a halted card wakes as well.
  EXPECT_TRUE(card.request(false));
  EXPECT_EQ(card.state(), State::ready);
  EXPECT_TRUE(card.select(kUid));
  card.halt();
  EXPECT_EQ(card.state(), State::halted);
  EXPECT_FALSE(card.request(false));
  EXPECT_EQ(card.state(), State::halted);
  EXPECT_TRUE(card.request(true));
  EXPECT_EQ(card.state(), State::ready);
}

TEST(MifareClassic, AnticollAndSelect) {
  MifareClassic card(MifareClassic::Kind::k1K, kUid);
  uint32_t uid = 0;
  EXPECT_FALSE(card.anticoll(uid));  // idle
  ASSERT_TRUE(card.request(true));
  ASSERT_TRUE(card.anticoll(uid));
  EXPECT_EQ(uid, kUid);
  // Another card's UID leaves this one in ready, so the right UID can still select it without a
  // new request.
  EXPECT_FALSE(card.select(kUid + 1));
  EXPECT_EQ(card.state(), State::ready);
  EXPECT_TRUE(card.select(kUid));
  EXPECT_EQ(card.state(), State::active);
  EXPECT_FALSE(card.anticoll(uid));
}

TEST(MifareClassic, RequestDropsAuthentication) {
  MifareClassic card(MifareClassic::Kind::k1K, kUid);
  auth(card, 4, false, kFactoryKey);
  EXPECT_TRUE(card.request(false));
  EXPECT_EQ(card.state(), State::ready);
  // Selecting again brings the card back to active, so the read below fails for want of an
  // authentication alone.
  ASSERT_TRUE(card.select(kUid));
  Block out{};
  EXPECT_EQ(card.read(4, out), st::kNotAuthenticated);
}

TEST(MifareClassic, AuthenticateOutsideActiveStateGetsNoAnswer) {
  MifareClassic card(MifareClassic::Kind::k1K, kUid);
  // Outside the active state the card stays silent, which is reported as no card and not as a
  // wrong key. The attempt does not stop the request below from being answered.
  EXPECT_EQ(card.authenticate(4, false, kFactoryKey), st::kNoCard);
  ASSERT_TRUE(card.request(false));
  EXPECT_EQ(card.authenticate(4, false, kFactoryKey), st::kNoCard);
}

TEST(MifareClassic, AuthenticateKeys) {
  MifareClassic card(MifareClassic::Kind::k1K, kUid);
  card.raw(7) = trailer(0, 0, 0, 3);  // key B not readable
  struct Case { bool key_b; Key key; uint8_t status; } cases[] = {
      {false, kKeyA, st::kOk},
      {true, kKeyB, st::kOk},
      {false, kKeyB, st::kAuthError},
      {true, kKeyA, st::kAuthError},
      {false, kFactoryKey, st::kAuthError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "key_b " << c.key_b << " status " << int(c.status));
    // A failed authentication puts the card in idle, so each case starts from a newly activated
    // card.
    activate(card);
    EXPECT_EQ(card.authenticate(5, c.key_b, c.key), c.status);
    EXPECT_EQ(card.state(), c.status == st::kOk ? State::authenticated : State::idle);
  }
  // A failed authentication also ends an earlier one.
  auth(card, 4, false, kKeyA);
  // An authenticated card accepts a further authentication without a new request and select.
  EXPECT_EQ(card.authenticate(4, false, kKeyB), st::kAuthError);
  Block out{};
  EXPECT_EQ(card.read(4, out), st::kNotAuthenticated);
}

// Under trailer conditions 000, 001 and 010 key B can be read: it still
// authenticates (a wrong key B does not), and the card then refuses every
// memory access of the sector.
TEST(MifareClassic, ReadableKeyBAuthenticatesAndOpensNothing) {
  for (uint8_t cond : {0, 1, 2}) {
    SCOPED_TRACE(int(cond));
    MifareClassic card(MifareClassic::Kind::k1K, kUid);
    card.raw(7) = trailer(0, 0, 0, cond);
    activate(card);
    EXPECT_EQ(card.authenticate(4, true, kKeyA), st::kAuthError);
    // The wrong key just before left the card idle.
    activate(card);
    // The key matches, so authentication succeeds. The refusal comes only with the first memory
    // access, which also ends the session.
    ASSERT_EQ(card.authenticate(4, true, kKeyB), st::kOk);
    Block out{};
    EXPECT_EQ(card.read(7, out), st::kRefused);
    EXPECT_EQ(card.state(), State::idle);
  }
  // The factory trailer (001) with its key B.
  MifareClassic card(MifareClassic::Kind::k1K, kUid);
  auth(card, 0, true, kFactoryKey);
  Block out{};
  EXPECT_EQ(card.read(1, out), st::kRefused);
}

TEST(MifareClassic, AuthenticateMissingBlockIsRefused) {
  MifareClassic card(MifareClassic::Kind::k1K, kUid);
  activate(card);
  // Blocks of a 1K card are 0 to 63, so 64 is the first that does not exist.
  EXPECT_EQ(card.authenticate(64, false, kFactoryKey), st::kRefused);
  EXPECT_EQ(card.state(), State::idle);
}

TEST(MifareClassic, OperationsOutsideAuthenticatedSector) {
  MifareClassic card(MifareClassic::Kind::k1K, kUid);
  Block out{};
  activate(card);
  EXPECT_EQ(card.read(4, out), st::kNotAuthenticated);  // active, not authenticated
  EXPECT_EQ(card.state(), State::idle);

  // A valid value block, so that the value operations below fail because of the sector and not
  // because of the contents.
  card.raw(8) = make_value_block(10, 8);
  auto outside = [&](const char* what, auto op) {
    SCOPED_TRACE(what);
    // Each operation gets its own authentication for sector 1, because the refusal before it left
    // the card idle.
    auth(card, 4, false, kFactoryKey);
    EXPECT_EQ(op(), st::kNotAuthenticated);
    EXPECT_EQ(card.state(), State::idle);
  };
  outside("read", [&] { return card.read(8, out); });
  outside("read trailer", [&] { return card.read(11, out); });
  outside("write", [&] { return card.write(8, Block{}); });
  outside("increment", [&] { return card.increment(8, 1); });
  outside("decrement", [&] { return card.decrement(8, 1); });
  outside("restore", [&] { return card.restore(8); });
  outside("negative block", [&] { return card.read(-1, out); });
  EXPECT_EQ(card.raw(8), make_value_block(10, 8));

  // Transfer into another sector after a good operation.
  card.raw(4) = make_value_block(10, 4);
  auth(card, 4, false, kFactoryKey);
  // Loads the buffer, so the transfer below has something to store and fails only because block 8
  // is in another sector.
  ASSERT_EQ(card.increment(4, 1), st::kOk);
  EXPECT_EQ(card.transfer(8), st::kNotAuthenticated);
  EXPECT_EQ(card.raw(8), make_value_block(10, 8));

  // Blocks past the end of a 1K card.
  auth(card, 60, false, kFactoryKey);
  // Inside a session a missing block counts as lying outside the sector, whereas authenticate()
  // answers kRefused for it.
  EXPECT_EQ(card.read(64, out), st::kNotAuthenticated);
}

// Every data-block condition against every operation, with each key, under
// a trailer where key B is a key (011) and one where it can be read (001:
// key B then authenticates and opens nothing).
TEST(MifareClassic, DataBlockConditionTable) {
  // Each column names the keys that may do the operation. Decrement, transfer and restore share
  // the dec column.
  struct Row { const char* bits; const char* read; const char* write; const char* inc; const char* dec; };
  const Row rows[] = {
      {"000", "AB", "AB", "AB", "AB"}, {"010", "AB", "-", "-", "-"},
      {"100", "AB", "B", "-", "-"},    {"110", "AB", "B", "B", "AB"},
      {"001", "AB", "-", "-", "AB"},   {"011", "B", "B", "-", "-"},
      {"101", "B", "-", "-", "-"},     {"111", "-", "-", "-", "-"},
  };
  // The order must match op_names, which is indexed with these values.
  enum Op { kRead, kWrite, kIncrement, kDecrement, kRestore, kTransfer };
  const char* op_names[] = {"read", "write", "increment", "decrement", "restore", "transfer"};
  const Block source = make_value_block(100, 4);
  // A valid value block that differs from source in both value and address, so a write that went
  // through cannot be mistaken for the old contents.
  const Block written = make_value_block(7, 0x44);

  for (const Row& row : rows) {
    // Reads the three digits as a binary number: "110" gives 4 + 2 + 0 = 6.
    uint8_t cond = uint8_t((row.bits[0] - '0') << 2 | (row.bits[1] - '0') << 1 | (row.bits[2] - '0'));
    for (uint8_t trailer_cond : {3, 1})
      for (bool key_b : {false, true}) {
        for (int op = kRead; op <= kTransfer; ++op) {
          SCOPED_TRACE(testing::Message() << row.bits << " trailer " << int(trailer_cond)
                                          << (key_b ? " key B " : " key A ") << op_names[op]);
          // A new card for each combination, so that no state, buffer or contents carry over from
          // the last one.
          MifareClassic card(MifareClassic::Kind::k1K, kUid);
          card.raw(4) = source;                      // block under test, group 0
          // Block 5 is in group 1, which has condition 0 below. Loading from it keeps the rights
          // of block 4 out of the first step of a transfer.
          card.raw(5) = make_value_block(50, 0x55);  // open block to load the buffer
          card.raw(7) = trailer(cond, 0, 0, trailer_cond);
          auth(card, 4, key_b, key_b ? kKeyB : kKeyA);
          const bool b_opens_nothing = key_b && trailer_cond == 1;

          const char* keys = nullptr;
          uint8_t status = 0;
          Block out{};
          switch (op) {
            case kRead:
              keys = row.read;
              status = card.read(4, out);
              break;
            case kWrite:
              keys = row.write;
              status = card.write(4, written);
              break;
            case kIncrement:
              keys = row.inc;
              status = card.increment(4, 1);
              break;
            case kDecrement:
              keys = row.dec;
              status = card.decrement(4, 1);
              break;
            case kRestore:
              keys = row.dec;
              status = card.restore(4);
              break;
            case kTransfer:
              keys = row.dec;
              // Key B cannot load the buffer here, and the refused decrement leaves the card idle.
              // The new authentication makes the transfer below meet an open session and not a
              // missing one.
              if (b_opens_nothing) {
                EXPECT_EQ(card.decrement(5, 1), st::kRefused);
                auth(card, 4, key_b, kKeyB);
              } else {
                ASSERT_EQ(card.decrement(5, 1), st::kOk);
              }
              status = card.transfer(4);
              break;
          }
          bool allowed = allows(keys, key_b) && !b_opens_nothing;
          ASSERT_EQ(status, allowed ? st::kOk : st::kRefused);
          // A refusal always costs the session, whichever operation it was.
          EXPECT_EQ(card.state(), allowed ? State::authenticated : State::idle);
          Block expected = source;
          if (allowed && op == kWrite) expected = written;
          // The value 50 from block 5, less 1, with that block's address byte 0x55 and not the
          // target's number.
          if (allowed && op == kTransfer) expected = make_value_block(49, 0x55);
          if (allowed && op == kRead) {
            EXPECT_EQ(out, source);
          }
          // Checked for all six operations: increment, decrement and restore change only the
          // buffer, so block 4 keeps its source contents even when they succeed.
          EXPECT_EQ(card.raw(4), expected);
        }
      }
  }
}

// Every trailer condition with each key: what reads back and what a write changes.
TEST(MifareClassic, TrailerConditionTable) {
  // The columns name the keys that may write key A, read and write the access bits, and read and
  // write key B. There is no column for reading key A, since it never reads back.
  struct Row { const char* bits; const char* write_a; const char* read_bits; const char* write_bits;
               const char* read_b; const char* write_b; };
  const Row rows[] = {
      {"000", "A", "A", "-", "A", "A"},  {"010", "-", "A", "-", "A", "-"},
      {"100", "B", "AB", "-", "-", "B"}, {"110", "-", "AB", "-", "-", "-"},
      {"001", "A", "A", "A", "A", "A"},  {"011", "B", "AB", "B", "-", "B"},
      {"101", "-", "AB", "B", "-", "-"}, {"111", "-", "AB", "-", "-", "-"},
  };
  for (const Row& row : rows) {
    uint8_t cond = uint8_t((row.bits[0] - '0') << 2 | (row.bits[1] - '0') << 1 | (row.bits[2] - '0'));
    // True for 000, 010 and 001. In these rows key B authenticates but opens nothing, so its pass
    // ends early below.
    bool b_readable = std::string(row.read_b) != "-";
    for (bool key_b : {false, true}) {
      SCOPED_TRACE(testing::Message() << row.bits << (key_b ? " key B" : " key A"));
      MifareClassic card(MifareClassic::Kind::k1K, kUid);
      const Block old = trailer(0, 0, 0, cond);
      card.raw(7) = old;
      activate(card);
      uint8_t status = card.authenticate(6, key_b, key_b ? kKeyB : kKeyA);
      ASSERT_EQ(status, st::kOk);
      if (key_b && b_readable) {  // authenticated, and nothing opens
        Block none{};
        EXPECT_EQ(card.read(7, none), st::kRefused);
        EXPECT_EQ(card.state(), State::idle);
        continue;
      }

      Block out;
      // Filled with a value that is neither zero nor in the trailer, so a hidden byte must really
      // be set to zero by the read.
      out.fill(0xEE);
      ASSERT_EQ(card.read(7, out), st::kOk);
      for (int i = 0; i < 16; ++i) {
        // Bytes 0 to 5 are never shown, bytes 6 to 9 follow the access bits, and bytes 10 to 15
        // follow key B.
        bool shown = i >= 6 && (i < 10 ? allows(row.read_bits, key_b) : allows(row.read_b, key_b));
        EXPECT_EQ(out[i], shown ? old[i] : 0) << "byte " << i;
      }

      Block in{};
      in.fill(0x5A);
      const uint8_t new_conditions[4] = {4, 4, 4, cond};
      // Consistent access bits, because bits whose copies disagree would block the sector. The
      // data groups move from condition 0 to 4, so a change of the access bytes can be seen.
      make_access_bits(new_conditions, in.data() + 6);
      in[9] = 0x42;
      bool wa = allows(row.write_a, key_b), wbits = allows(row.write_bits, key_b),
           wb = allows(row.write_b, key_b);
      bool any = wa || wbits || wb;
      // A write succeeds when at least one of the three parts may change, and the others are left
      // alone without an error. Under 000 key A replaces both keys while bytes 6 to 9 keep their
      // old contents; under 101 key B changes only those bytes.
      EXPECT_EQ(card.write(7, in), any ? st::kOk : st::kRefused);
      EXPECT_EQ(card.state(), any ? State::authenticated : State::idle);
      for (int i = 0; i < 16; ++i) {
        bool changed = i < 6 ? wa : i < 10 ? wbits : wb;
        EXPECT_EQ(card.raw(7)[i], changed ? in[i] : old[i]) << "byte " << i;
      }
    }
  }
}

// Like a card, bits whose inverted copies disagree are stored, and the
// sector is blocked for good: it no longer authenticates, and the session
// that wrote them is refused from then on. Other sectors keep working.
TEST(MifareClassic, InvalidAccessBitsAreStoredAndBlockTheSector) {
  MifareClassic card(MifareClassic::Kind::k1K, kUid);
  auth(card, 4, false, kFactoryKey);
  Block in = kFactoryTrailer;
  // Byte 8 goes from 0x80 to 0x81. That sets C2 of group 0, while its inverted copy in byte 6
  // still says that it is clear.
  in[8] ^= 0x01;  // one bit no longer matches its inverted copy
  ASSERT_EQ(card.write(7, in), st::kOk);
  EXPECT_EQ(card.raw(7), in);
  // Sector 1 holds blocks 4 to 7.
  EXPECT_TRUE(card.blocked(1));
  Block out{};
  EXPECT_EQ(card.read(4, out), st::kRefused);
  for (bool key_b : {false, true}) {
    activate(card);
    // Both keys are correct, but a blocked sector answers as it does for a wrong key.
    EXPECT_EQ(card.authenticate(5, key_b, kFactoryKey), st::kAuthError);
  }
  auth(card, 8, false, kFactoryKey);
  EXPECT_EQ(card.read(8, out), st::kOk);
}

TEST(MifareClassic, NewKeysTakeEffect) {
  MifareClassic card(MifareClassic::Kind::k1K, kUid);
  auth(card, 4, false, kFactoryKey);
  // Allowed with key A because the factory trailer condition 001 lets it write all parts of the
  // trailer.
  ASSERT_EQ(card.write(7, trailer(0, 0, 0, 3)), st::kOk);
  activate(card);
  EXPECT_EQ(card.authenticate(4, false, kFactoryKey), st::kAuthError);
  auth(card, 4, true, kKeyB);
}

// Rights follow the stored access bits: a key B session that makes key B
// readable keeps no rights.
TEST(MifareClassic, KeyBLosesRightsOnceReadable) {
  MifareClassic card(MifareClassic::Kind::k1K, kUid);
  card.raw(7) = trailer(0, 0, 0, 3);
  auth(card, 4, true, kKeyB);
  // Under 011 key B may write the whole trailer. The new condition 001 makes key B readable, and
  // the session opened with it loses its rights at once, without a new authentication.
  ASSERT_EQ(card.write(7, trailer(0, 0, 0, 1)), st::kOk);
  Block out{};
  EXPECT_EQ(card.read(4, out), st::kRefused);
  EXPECT_EQ(card.state(), State::idle);
}

TEST(MifareClassic, AccessBitsHelpers) {
  const uint8_t factory[3] = {0xFF, 0x07, 0x80};
  EXPECT_TRUE(access_bits_valid(factory));
  for (int g = 0; g < 3; ++g) EXPECT_EQ(access_condition(factory, g), 0);
  EXPECT_EQ(access_condition(factory, 3), 1);

  // Group 3 first, the conditions give C1 = 1100, C2 = 1010 and C3 = 1001. With the inverted
  // copies the three bytes are 53 C6 9A.
  const uint8_t conds[4] = {1, 2, 4, 7};  // one bit per Cn, and all three
  uint8_t bits[3];
  make_access_bits(conds, bits);
  EXPECT_TRUE(access_bits_valid(bits));
  for (int g = 0; g < 4; ++g) EXPECT_EQ(access_condition(bits, g), conds[g]);

  for (int bit = 0; bit < 24; ++bit) {
    uint8_t bad[3] = {bits[0], bits[1], bits[2]};
    // Each of the 24 bits has an inverted partner among the others, so flipping a single one
    // always makes a pair disagree.
    bad[bit / 8] ^= uint8_t(1 << (bit % 8));
    EXPECT_FALSE(access_bits_valid(bad)) << "bit " << bit;
  }
}

TEST(MifareClassic, ValueBlockFormat) {
  Block b = make_value_block(0x11223344, 0x05);
  // The value with its lowest byte first, its inverse, the value again, then the address byte and
  // its inverse, twice.
  const Block expected = {0x44, 0x33, 0x22, 0x11, 0xBB, 0xCC, 0xDD, 0xEE,
                          0x44, 0x33, 0x22, 0x11, 0x05, 0xFA, 0x05, 0xFA};
  EXPECT_EQ(b, expected);
  EXPECT_TRUE(value_block_valid(b));
  for (int i = 0; i < 16; ++i) {
    Block bad = b;
    // One changed bit is enough in whichever byte, because each byte has a copy or an inverse to
    // disagree with.
    bad[i] ^= 0x10;
    EXPECT_FALSE(value_block_valid(bad)) << "byte " << i;
  }
}

// Block 4 holds 100 with an address byte unlike its block number, so a
// transfer shows which address byte it copied.
constexpr uint8_t kAdr = 0x21;

// Starts each test with sector 1 open under key B. Block 4 holds a value, while blocks 5 and 6 are
// all zeros and so are no value blocks until a test fills them.
class ValueOps : public testing::Test {
 protected:
  void SetUp() override {
    card.raw(4) = make_value_block(100, kAdr);
    card.raw(7) = trailer(6, 6, 6, 3);  // value blocks: key A decrements, key B all
    // Must come after the trailer is planted, since kKeyB is checked against it.
    auth(card, 4, true, kKeyB);
  }
  MifareClassic card{MifareClassic::Kind::k1K, kUid};
};

TEST_F(ValueOps, IncrementAndTransferInPlace) {
  ASSERT_EQ(card.increment(4, 5), st::kOk);
  EXPECT_EQ(card.raw(4), make_value_block(100, kAdr));  // only the buffer changed
  ASSERT_EQ(card.transfer(4), st::kOk);
  EXPECT_EQ(card.raw(4), make_value_block(105, kAdr));
}

TEST_F(ValueOps, TransferToAnotherBlockKeepsSourceAddress) {
  ASSERT_EQ(card.decrement(4, 30), st::kOk);
  // The target is all zeros here: only the source of an operation has to be a valid value block.
  // The result is 100 - 30 = 70.
  ASSERT_EQ(card.transfer(6), st::kOk);
  EXPECT_EQ(card.raw(6), make_value_block(70, kAdr));
  // Restore loads the buffer with the value unchanged, so this copies block 4 to block 5.
  ASSERT_EQ(card.restore(4), st::kOk);
  ASSERT_EQ(card.transfer(5), st::kOk);
  EXPECT_EQ(card.raw(5), make_value_block(100, kAdr));
  EXPECT_EQ(card.raw(4), make_value_block(100, kAdr));
}

TEST_F(ValueOps, ValuesWrapAt32Bits) {
  card.raw(5) = make_value_block(0, 5);
  // 0 - 1 becomes 0xFFFFFFFF, and adding 2 to that gives 1. Neither step is refused as an
  // overflow.
  ASSERT_EQ(card.decrement(5, 1), st::kOk);
  ASSERT_EQ(card.transfer(5), st::kOk);
  EXPECT_EQ(value_of(card.raw(5)), 0xFFFFFFFFu);
  ASSERT_EQ(card.increment(5, 2), st::kOk);
  ASSERT_EQ(card.transfer(5), st::kOk);
  EXPECT_EQ(card.raw(5), make_value_block(1, 5));
}

TEST_F(ValueOps, TransferNeedsOperationInSameAuthentication) {
  // The session is open, but no operation has filled the buffer yet.
  EXPECT_EQ(card.transfer(4), st::kRefused);
  EXPECT_EQ(card.state(), State::idle);

  auth(card, 4, true, kKeyB);
  ASSERT_EQ(card.increment(4, 1), st::kOk);
  // The same key for the same sector still discards the result of the increment.
  ASSERT_EQ(card.authenticate(4, true, kKeyB), st::kOk);  // new authentication
  EXPECT_EQ(card.transfer(4), st::kRefused);
  EXPECT_EQ(card.raw(4), make_value_block(100, kAdr));
}

TEST_F(ValueOps, InvalidSourceBlockIsRefused) {
  card.raw(5) = make_value_block(9, 5);
  // Bytes 12 to 15 hold the address byte and its copies. The value itself is intact, so the
  // address alone makes the block invalid.
  card.raw(5)[13] ^= 0xFF;  // address copies disagree
  EXPECT_EQ(card.increment(5, 1), st::kRefused);
  EXPECT_EQ(card.state(), State::idle);
  auth(card, 4, true, kKeyB);
  // In a block of zeros the value and its inverted copy are equal, which is not a valid value
  // block.
  EXPECT_EQ(card.decrement(6, 1), st::kRefused);  // zero block
}

TEST_F(ValueOps, TrailerAndBlock0AreNoValueBlocks) {
  // Fills the buffer first, so the refusal below is due to the target.
  ASSERT_EQ(card.increment(4, 1), st::kOk);
  EXPECT_EQ(card.transfer(7), st::kRefused);
  EXPECT_EQ(card.raw(7), trailer(6, 6, 6, 3));

  // A separate card with factory access bits, under which key A may transfer to data blocks in
  // sector 0. Only the rule for block 0 itself can refuse it.
  MifareClassic c0(MifareClassic::Kind::k1K, kUid);
  c0.raw(1) = make_value_block(1, 1);
  auth(c0, 0, false, kFactoryKey);
  ASSERT_EQ(c0.increment(1, 1), st::kOk);
  Block b0 = c0.raw(0);
  EXPECT_EQ(c0.transfer(0), st::kRefused);
  EXPECT_EQ(c0.raw(0), b0);
}

TEST_F(ValueOps, TransferChecksTargetRights) {
  // Group 1 now has condition 2 (010), which both keys may read and neither may change; block 4
  // keeps condition 6.
  card.raw(7) = trailer(6, 2, 6, 3);  // block 5 read only
  auth(card, 4, false, kKeyA);
  ASSERT_EQ(card.decrement(4, 1), st::kOk);  // key A may decrement
  // Rights are checked for the target as well: the decrement passed on block 4, but block 5 does
  // not accept the result.
  EXPECT_EQ(card.transfer(5), st::kRefused);
  EXPECT_EQ(card.raw(5), Block{});
}

}  // namespace
}  // namespace kelvo::emu
