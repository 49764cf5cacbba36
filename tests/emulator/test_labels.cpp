// SPDX-License-Identifier: MIT
// The emulated reader's ISO 15693 and I-CODE labels.
#include <gtest/gtest.h>

#include <array>

#include "library/cards/iso15693_reply.h"
#include "emulator/cards/labels.h"
#include "emulator/firmware/reader.h"

namespace kelvo::emu {
namespace {

using Bytes = std::vector<uint8_t>;

// Sends raw request bytes to the emulated reader and compares whole replies byte for byte, first
// for ISO 15693 labels and then for I-CODE ones. Each fixture inserts two labels with neighbouring
// numbers, so a test can show one label answering alone, both colliding, or one left untouched.
// Label state carries over from one step to the next within a test, so the order of the requests
// matters; gtest builds a fresh fixture for each test. In the ISO 15693 tests a missing label, a
// collision or a label error arrives in the reply data while the reader status stays 0, whereas
// I-CODE reports such cases as the status.
constexpr uint8_t kIcode = 0x10, kIso = 0x20;
constexpr uint8_t kNoLabel = label_status::kNoLabel, kCollision = label_status::kCollision;
// The reply to a command that a label carries out without returning data. Sub-command 3, which
// makes a label quiet, gives two zero bytes instead.
const Bytes kOk = {0, 0, 0};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes bytes(const Uid& u) { return Bytes(u.begin(), u.end()); }
// The third byte, 0x01, is the label's error flag and the code follows it. The function may share
// its name with the scope holding the codes: a name before :: is looked up among scopes only, so
// label_error(label_error::kLocked) finds both.
Bytes label_error(uint8_t code) { return {0, 0, 0x01, code}; }

// Two ISO 15693 labels: A (UID 78 56 34 12 ..., sixteen-slot slot 8) and B
// (79 56 34 12 ..., slot 9).
class Labels : public ::testing::Test {
 protected:
  // ASSERT macros return from the function and do not compile in a constructor, so a failed
  // insertion is reported here but the test body still runs.
  Labels() { EXPECT_TRUE(reader_.insert("iso15693x2", 0x12345678)); }

  ReaderReply run(uint8_t code, Bytes request) { return reader_.execute(code, request); }
  // For requests the reader itself must accept. A test that expects a reader error has to call
  // run() and look at the status.
  Bytes iso(Bytes request) {
    const ReaderReply r = run(kIso, std::move(request));
    EXPECT_EQ(r.status, 0);
    return r.data;
  }
  // A request addressed to a label: sub-command, flags | address, args, UID, tail.
  Bytes to(const Uid& uid, uint8_t sub, uint8_t flags, Bytes args = {}, Bytes tail = {}) {
    // Example: to(a_, 5, 0x02, {4, 2}) sends 05 22 04 02 and then the eight UID bytes. The flag
    // 0x20 is added here, so callers pass the flags without it.
    return iso(concat({{sub, static_cast<uint8_t>(flags | 0x20)}, args, bytes(uid), tail}));
  }

  ReaderModel reader_;
  // These match labels[0] and labels[1] in the reader state, which some tests inspect directly.
  const Uid a_ = label_uid(0x12345678), b_ = label_uid(0x12345679);
};

TEST_F(Labels, SixteenSlotInventoryAnswersEachLabelInItsSlot) {
  const Bytes reply = iso({0, 0x06, 0, 0});
  Bytes expected;
  for (int slot = 0; slot < 16; ++slot) {
    // A label's entry is four zero bytes and its UID, twelve bytes; an empty slot is one byte. The
    // reply is therefore 8 + 2 * 12 + 6 = 38 bytes.
    if (slot == 8 || slot == 9) expected = concat({expected, {0, 0, 0, 0}, bytes(slot == 8 ? a_ : b_)});
    else expected.push_back(kNoLabel);
  }
  EXPECT_EQ(reply, expected);
  // The library's walk finds both.
  std::array<uint8_t, iso15693::kInventorySize> out{};
  ASSERT_EQ(iso15693::inventory(iso15693::ReplyBytes(reply), false, out), 0);
  // One count byte, which counts itself, and nine bytes for each label: 1 + 2 * 9 = 19. Each UID
  // is the last eight bytes of its nine.
  EXPECT_EQ(out[0], 19);
  EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + 10), bytes(a_));
  EXPECT_EQ(Bytes(out.begin() + 11, out.begin() + 19), bytes(b_));
  // Every block of both labels does not fit one reply frame.
  EXPECT_EQ(run(kIso, {12, 0x46, 0x04, 0, 0, 0, 28}).status, reader_status::kBadParameter);
  // Eight blocks of four bytes are 64 bytes for the two labels; the 28 blocks asked for above
  // would be 224.
  EXPECT_EQ(run(kIso, {12, 0x46, 0x04, 0, 0, 0, 8}).status, 0);
}

TEST_F(Labels, OneSlotInventoryHearsOneLabelOrACollision) {
  // In an inventory the flag 0x20 means one slot and 0x10 means that a family byte follows. In the
  // other commands the same bits mean address and select.
  EXPECT_EQ(iso({0, 0x26, 0, 0}), (Bytes{kCollision, 0}));
  // Only label A is in family 7.
  EXPECT_EQ(to(a_, 8, 0x02, {0x07}), kOk);
  EXPECT_EQ(iso({0, 0x36, 0x07, 0}), concat({kOk, {0}, bytes(a_)}));
  EXPECT_EQ(iso({0, 0x36, 0x05, 0}), (Bytes{kNoLabel, 0}));
  // A quiet label keeps out of inventories.
  EXPECT_EQ(to(a_, 3, 0x02), (Bytes{0, 0}));
  // Label A was silenced just before, so B is now alone in the single slot and the collision is
  // gone.
  EXPECT_EQ(iso({0, 0x26, 0, 0}), concat({kOk, {0}, bytes(b_)}));
}

TEST_F(Labels, StatesFollowSelectQuietAndResetToReady) {
  const auto state = [&](int i) { return reader_.state().labels->labels[static_cast<size_t>(i)].state(); };
  using S = Iso15693Label::State;
  EXPECT_EQ(to(a_, 3, 0x02), (Bytes{0, 0}));
  EXPECT_EQ(state(0), S::quiet);
  EXPECT_EQ(to(a_, 1, 0x02), kOk);  // a quiet label can be selected
  EXPECT_EQ(state(0), S::selected);
  EXPECT_EQ(to(b_, 1, 0x02), kOk);  // selecting another deselects it
  EXPECT_EQ(state(0), S::ready);
  EXPECT_EQ(state(1), S::selected);
  // Select flag: the selected label alone answers.
  EXPECT_EQ(iso(concat({{4, 0x12}, Bytes(8, 0)})), concat({{0, 0, 0x0F}, bytes(b_), {0, 0, 27, 3, 0x01}}));
  // Sub-command 2 returns the selected label to ready. No label is selected afterwards, so the
  // next request with the select flag 0x10 finds none.
  EXPECT_EQ(iso(concat({{2, 0x12}, Bytes(8, 0)})), kOk);
  EXPECT_EQ(state(1), S::ready);
  EXPECT_EQ(iso(concat({{4, 0x12}, Bytes(8, 0)})), (Bytes{kNoLabel, 0}));
  EXPECT_EQ(to(label_uid(0x99), 1, 0x02), (Bytes{kNoLabel, 0}));
}

TEST_F(Labels, BlocksAreWrittenReadAndLocked) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(to(a_, 6, 0x02, {4, 2}, data), kOk);
  EXPECT_EQ(to(a_, 5, 0x02, {4, 2}), concat({{0, 0}, data}));
  EXPECT_EQ(to(a_, 7, 0x02, {5}), kOk);
  EXPECT_EQ(to(a_, 7, 0x02, {5}), label_error(label_error::kAlreadyLocked));
  // The refused write leaves block 5 as it was, which the read below relies on when it expects 5,
  // 6, 7, 8.
  EXPECT_EQ(to(a_, 6, 0x02, {5, 1}, {9, 9, 9, 9}), label_error(label_error::kLocked));
  // With the option flag each block comes with its security status.
  EXPECT_EQ(to(a_, 5, 0x42, {4, 2}), (Bytes{0, 0, 0, 1, 2, 3, 4, 1, 5, 6, 7, 8}));
  // Lock states of blocks 3, 4 and 5 after the two leading zeros: only block 5 was locked.
  EXPECT_EQ(to(a_, 11, 0x02, {3, 3}), (Bytes{0, 0, 0, 0, 1}));
  // Blocks the label does not have.
  EXPECT_EQ(to(a_, 5, 0x02, {27, 2}), (Bytes{0, label_error::kBlockUnavailable}));
  // The label has blocks 0 to 27. A write past the end gets the four-byte error reply, the read
  // above a two-byte one.
  EXPECT_EQ(to(a_, 6, 0x02, {28, 1}, {1, 2, 3, 4}), label_error(label_error::kBlockUnavailable));
  // Label B is untouched.
  EXPECT_EQ(to(b_, 5, 0x02, {4, 1}), (Bytes{0, 0, 0, 0, 0, 0}));
}

TEST_F(Labels, TwoBlockCommandsTakeAnEvenFirstBlock) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
  // Block 3 is odd and is refused, although blocks 3 and 4 both exist.
  EXPECT_EQ(to(a_, 20, 0x42, {3}, data), label_error(label_error::kBlockUnavailable));
  EXPECT_EQ(to(a_, 20, 0x42, {6}, data), kOk);
  EXPECT_EQ(to(a_, 5, 0x02, {6, 2}), concat({{0, 0}, data}));
  EXPECT_EQ(to(a_, 21, 0x42, {6}), kOk);
  // Locking at block 6 covers 6 and 7, while block 5 stays open: 0, 1, 1.
  EXPECT_EQ(to(a_, 11, 0x02, {5, 3}), (Bytes{0, 0, 0, 1, 1}));
  EXPECT_EQ(to(a_, 20, 0x42, {6}, data), label_error(label_error::kLocked));
}

TEST_F(Labels, AfiAndDsfidLock) {
  EXPECT_EQ(to(a_, 9, 0x02, {0x44}), kOk);
  EXPECT_EQ(to(a_, 10, 0x02), kOk);
  // Writing a locked value and locking it a second time give different error codes.
  EXPECT_EQ(to(a_, 9, 0x02, {0x45}), label_error(label_error::kLocked));
  EXPECT_EQ(to(a_, 10, 0x02), label_error(label_error::kAlreadyLocked));
  EXPECT_EQ(to(a_, 14, 0x02), kOk);
  EXPECT_EQ(to(a_, 8, 0x02, {0x01}), label_error(label_error::kLocked));
  // 0x44 is the value written before the lock; 0x00 shows that the refused write of 0x01 changed
  // nothing. 27 and 3 are each one less than the real figure: 28 blocks of 4 bytes.
  EXPECT_EQ(to(a_, 4, 0x02), concat({{0, 0, 0x0F}, bytes(a_), {0x44, 0x00, 27, 3, 0x01}}));
}

TEST_F(Labels, UnaddressedCommandsReachEveryLabelAndCollide) {
  EXPECT_EQ(iso(concat({{8, 0x02, 0x07}, Bytes(8, 0)})), (Bytes{kCollision, 0}));
  // The collision hides the answers only; both labels have carried out the write.
  EXPECT_EQ(reader_.state().labels->labels[0].afi(), 0x07);
  EXPECT_EQ(reader_.state().labels->labels[1].afi(), 0x07);
  // Select and address at once reach no label.
  EXPECT_EQ(iso(concat({{8, 0x32, 0x07}, bytes(a_)})), (Bytes{kNoLabel, 0}));
}

TEST_F(Labels, EasIsSetAlarmedLockedAndCleared) {
  // No label has its EAS bit set yet, so the alarm request meets silence.
  EXPECT_EQ(iso({18, 0x02, 0x04}), (Bytes{kNoLabel, 0}));
  EXPECT_EQ(to(a_, 1, 0x02), kOk);
  EXPECT_EQ(iso({16, 0x12, 0x04}), kOk);  // the selected label
  const auto sequence = Iso15693Label::eas_sequence();
  EXPECT_EQ(iso({18, 0x02, 0x04}), concat({kOk, Bytes(sequence.begin(), sequence.end())}));
  EXPECT_EQ(iso({16, 0x12, 0x05}), (Bytes{kNoLabel, 0}));  // another manufacturer's command
  EXPECT_EQ(iso({19, 0x12, 0x04}), kOk);
  // Clearing is refused after the lock, so the bit checked below is still set.
  EXPECT_EQ(iso({17, 0x12, 0x04}), label_error(label_error::kLocked));
  EXPECT_TRUE(reader_.state().labels->labels[0].eas());
}

TEST_F(Labels, InventoryReadAnswersBlocksOfManufacturer4Labels) {
  EXPECT_EQ(to(a_, 6, 0x02, {2, 1}, {0xA1, 0xA2, 0xA3, 0xA4}), kOk);
  // Label B is made quiet so that the one-slot requests below get A's answer and not a collision.
  EXPECT_EQ(to(b_, 3, 0x02), (Bytes{0, 0}));
  // One slot with the option flag: UID, then the blocks.
  EXPECT_EQ(iso({12, 0x66, 0x04, 0, 0, 2, 1}), concat({kOk, bytes(a_), {0xA1, 0xA2, 0xA3, 0xA4}}));
  EXPECT_EQ(iso({13, 0x26, 0x05, 0, 0, 2, 1}), (Bytes{kNoLabel, 0}));
  EXPECT_EQ(iso({13, 0x26, 0x04, 0, 0, 27, 2}), (Bytes{kNoLabel, 0}));  // no block 28
  // Sixteen slots, as the library walks them.
  const Bytes reply = iso({12, 0x06, 0x04, 0, 0, 2, 1});
  std::array<uint8_t, 255> out{};
  ASSERT_EQ(iso15693::inventory_read(iso15693::ReplyBytes(reply), false, 4, out), 0);
  // The count 4 is followed by the four bytes of block 2. Label B is still quiet and adds nothing.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{4, 0xA1, 0xA2, 0xA3, 0xA4}));
}

TEST_F(Labels, RequestsOfOtherShapesAreLeftToOtherFamilies) {
  // A table holding only the label commands shows which requests they turn down. A kBadLength here
  // means that no label handler took the request.
  CommandTable labels_only;
  add_label_commands(labels_only);
  ReaderState state;
  const struct {
    uint8_t code;
    Bytes request;
  } cases[] = {
      {kIso, {0x02, 0x0A, 1, 2}},  // a SAM exchange: length, answer length, data
      {kIso, {}},
      {kIso, {0x15, 0x42, 0}},
      {kIso, {0x0F, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}},
      {kIcode, {0x11, 0x13}},      // PPS bytes
      {kIcode, {0x06, 0x02}},      // not a slot code byte
      {kIcode, {0x05, 0x60, 0, 1}},
      {kIcode, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.request));
    EXPECT_EQ(labels_only.run(c.code, state, c.request).status, reader_status::kBadLength);
  }
  // A well-formed inventory is accepted even though this state holds no labels: sixteen slots, one
  // byte for each.
  EXPECT_EQ(labels_only.run(kIso, state, Bytes{0, 0x06, 0, 0}).data, Bytes(16, kNoLabel));
}

// Two I-CODE labels: serial numbers 78 56 34 12 00 00 00 00 and 79 ...,
// in time slots 0 and 1 of eight.
class Icode : public ::testing::Test {
 protected:
  Icode() { EXPECT_TRUE(reader_.insert("icodex2", 0x12345678)); }
  // Returns the status unchecked, since several I-CODE tests expect an error there.
  ReaderReply run(Bytes request) { return reader_.execute(kIcode, request); }

  ReaderModel reader_;
  const Bytes a_ = bytes(icode_serial(0x12345678)), b_ = bytes(icode_serial(0x12345679));
};

TEST_F(Icode, AnticollisionHearsLabelsAloneInTheirSlot) {
  ReaderReply r = run({6, 0x40});  // eight slots
  EXPECT_EQ(r.status, 0);
  // The number of labels heard, then for each its slot and its eight-byte serial number.
  EXPECT_EQ(r.data, concat({{2, 0}, a_, {1}, b_}));
  r = run({6, 0x00});  // one slot: both answer at once
  EXPECT_EQ(r.status, 0);
  // The collision in the only slot is no error here: the status is 0 and the count of labels heard
  // is 0.
  EXPECT_EQ(r.data, Bytes{0});
  EXPECT_EQ(run({2}).data, (Bytes{0x01, 0, 0, 2}));
}

TEST_F(Icode, WritesReachTheMarkedSlotsOfTheLastAnticollision) {
  // The last byte of a write below is a slot mask, bit 0 for slot 0, and refers to this
  // anticollision, so this must run first.
  ASSERT_EQ(run({6, 0x40}).status, 0);
  EXPECT_EQ(run({8, 0, 5, 0xC1, 0xC2, 0xC3, 0xC4, 0x01}).data, Bytes{1});  // slot 0: label A
  // One block from block 5 for each label: the count, then the slot and four bytes. Label B still
  // holds zeros because the mask 0x01 left it out.
  EXPECT_EQ(run({5, 0x41, 5, 1}).data, concat({{2, 0, 0xC1, 0xC2, 0xC3, 0xC4, 1, 0, 0, 0, 0}}));
  EXPECT_EQ(run({8, 0, 0, 1, 2, 3, 4, 0x03}).status, reader_status::kRefused);  // serial number block
  EXPECT_EQ(run({8, 0, 5, 1, 2, 3, 4, 0x04}).status, reader_status::kNoCard);   // nobody in slot 2
  EXPECT_EQ(run({8, 0, 16, 1, 2, 3, 4, 0x01}).status, reader_status::kBadParameter);
  // Blocks run from 0 to 15, so two blocks from 15 reach past the end.
  EXPECT_EQ(run({5, 0x41, 15, 2}).status, reader_status::kBadParameter);
}

TEST_F(Icode, HaltQuietsALabelUntilTheQuietBitsAreReset) {
  ASSERT_EQ(run({9, 0, 0x79, 0x56, 0x34, 0x12}).data, Bytes{1});
  // Anticollision with select: label A alone answers and is read.
  EXPECT_EQ(run({6, 0x41}).data, concat({{1, 0}, a_}));
  // Blocks 0 and 1 together hold the eight-byte serial number.
  EXPECT_EQ(run({7, 0, 2}).data, a_);
  EXPECT_EQ(run({10}).data, Bytes{0});
  EXPECT_EQ(run({6, 0x41}).data, concat({{2, 0}, a_, {1}, b_}));
  // Both labels are selected after the reset, so an unaddressed read makes them answer at once.
  EXPECT_EQ(run({7, 0, 1}).status, label_status::kCollision);
  EXPECT_EQ(run({9, 0, 1, 2, 3, 4}).status, reader_status::kNoCard);
}

TEST_F(Icode, EasPortAndConfiguration) {
  EXPECT_EQ(run({11}).data, Bytes{0});
  ASSERT_EQ(run({6, 0x40}).status, 0);
  // The mask 0x02 picks slot 1, so label B alone gets the EAS bit, and one such label is enough
  // for the check below to answer 1.
  ASSERT_EQ(run({8, 0, 3, IcodeLabel::kEasBit, 0, 0, 0, 0x02}).data, Bytes{1});
  EXPECT_EQ(run({11}).data, Bytes{1});
  EXPECT_EQ(run({3, 0x5A}).data, Bytes{0x5A});
  EXPECT_EQ(run({4}).data, Bytes{0x5A});
  EXPECT_EQ(run({1, 3, 9}).data, Bytes{0});
  EXPECT_EQ(reader_.state().labels->config[3], 9);
}

TEST(LabelKinds, InsertLabelsByKind) {
  for (const char* kind : {"iso15693", "iso15693x2", "icode", "icodex2"}) {
    ReaderState s;
    EXPECT_TRUE(insert_label_card(s, kind, 1)) << kind;
  }
  ReaderState s;
  EXPECT_FALSE(insert_label_card(s, "mf1k", 1));
  // A kind that is not a label's leaves the state without labels.
  EXPECT_EQ(s.labels, nullptr);
  // Without labels the reader finds none.
  ReaderModel empty;
  empty.insert("none", 0);
  EXPECT_EQ(empty.execute(kIso, Bytes{1, 0x22, 0, 0, 0, 0, 0, 0, 0, 0}).data, (Bytes{kNoLabel, 0}));
  EXPECT_EQ(empty.state().labels, nullptr);
  EXPECT_EQ(empty.execute(kIcode, Bytes{6, 0x40}).status, reader_status::kNoCard);
}

}  // namespace
}  // namespace kelvo::emu
