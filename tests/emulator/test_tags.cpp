// SPDX-License-Identifier: MIT
// The emulated reader with SRIX4K, AT88RF020 and at080 tags in its field.
#include <gtest/gtest.h>

#include "emulator/cards/mifare_classic.h"
#include "emulator/cards/tags.h"
#include "emulator/firmware/reader.h"

namespace kelvo::emu {
namespace {

using Bytes = std::vector<uint8_t>;

class TagReader : public ::testing::Test {
 protected:
  void insert(const std::string& kind, uint32_t uid) { ASSERT_TRUE(reader_.insert(kind, uid)); }
  ReaderReply run(uint8_t code, Bytes request) { return reader_.execute(code, request); }
  uint8_t status(uint8_t code, Bytes request) { return run(code, std::move(request)).status; }
  // Only for tests that have inserted a tag, since the pointer is not checked.
  TagField& field() { return *reader_.state().tags; }

  ReaderModel reader_;
};

// ---- SRIX4K ----------------------------------------------------------------

class Srix4kReader : public TagReader {
 protected:
  // The lowest byte of the number, 0x2A, is the chip identifier that this tag reports in these
  // tests. If the insert fails here, the test body is skipped.
  void SetUp() override { insert("srix4k", 0x1234562A); }
  void select() {
    // Polling comes first and yields the chip identifier, which 0x0E then has to name. The tag
    // confirms by returning it.
    ASSERT_EQ(run(0x67, {}).data, Bytes{0x2A});
    ASSERT_EQ(run(0x68, {0x0E, 0x2A}).data, Bytes{0x2A});
  }
  Bytes read(uint8_t block) { return run(0x68, {0x08, block}).data; }
  // A status of 0 means only that the command was carried out. Blocks that are locked or cannot
  // take the value report 0 as well, so tests must read back to learn what was stored.
  void write(uint8_t block, Bytes data) {
    Bytes r = {0x09, block};
    r.insert(r.end(), data.begin(), data.end());
    ASSERT_EQ(status(0x68, r), 0);
  }
};

TEST_F(Srix4kReader, PollSelectAndMemory) {
  EXPECT_EQ(status(0x68, {0x08, 20}), reader_status::kNoCard);  // not selected yet
  EXPECT_EQ(run(0x67, {}).data, Bytes{0x2A});
  // 0x2B is not this tag's identifier, so nothing answers and the tag stays unselected.
  EXPECT_EQ(status(0x68, {0x0E, 0x2B}), reader_status::kNoCard);
  select();
  // The eight-byte identifier, lowest byte first: the inserted number comes out as 2A 56 34 12,
  // followed by four fixed bytes.
  EXPECT_EQ(run(0x68, {0x0B}).data, (Bytes{0x2A, 0x56, 0x34, 0x12, 0x00, 0x0C, 0x02, 0xD0}));
  write(20, {1, 2, 3, 4});
  EXPECT_EQ(read(20), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(status(0x68, {0x08, 128}), reader_status::kNoCard);  // no such block
  // Another chip's identifier deselects it.
  EXPECT_EQ(status(0x68, {0x0E, 0x01}), reader_status::kNoCard);
  // The tag had been selected and readable. Naming another identifier was enough to end that.
  EXPECT_EQ(status(0x68, {0x08, 20}), reader_status::kNoCard);
}

TEST_F(Srix4kReader, CompletionAndResetToInventory) {
  select();
  ASSERT_EQ(status(0x68, {0x0C}), 0);
  // After 0x0C the tag ignores reads but can be polled and selected again, as the next step does.
  EXPECT_EQ(status(0x68, {0x08, 20}), reader_status::kNoCard);
  select();
  ASSERT_EQ(status(0x68, {0x0F}), 0);
  EXPECT_EQ(field().srix4k->state(), Srix4k::State::deactivated);
  // After 0x0F neither polling nor selecting reaches the tag, unlike after 0x0C.
  EXPECT_EQ(status(0x67, {}), reader_status::kNoCard);
  EXPECT_EQ(status(0x68, {0x0E, 0x2A}), reader_status::kNoCard);
}

TEST_F(Srix4kReader, WritesFollowTheBlockKinds) {
  select();
  struct Case {
    const char* name;
    uint8_t block;
    Bytes written;
    Bytes read_back;
  };
  // The rows run in order on one tag, and each "never" row depends on the one before it. Writing
  // FF over F0 0F FF 00 changes nothing, because set bits cannot return. The counter is stored low
  // byte first and keeps 0x10 when 0x11 is written.
  const Case cases[] = {
      {"one-time bits only clear", 2, {0xF0, 0x0F, 0xFF, 0x00}, {0xF0, 0x0F, 0xFF, 0x00}},
      {"and never set again", 2, {0xFF, 0xFF, 0xFF, 0xFF}, {0xF0, 0x0F, 0xFF, 0x00}},
      {"counter counts down", 5, {0x10, 0, 0, 0}, {0x10, 0, 0, 0}},
      {"never up", 5, {0x11, 0, 0, 0}, {0x10, 0, 0, 0}},
      {"lockable block while open", 9, {9, 9, 9, 9}, {9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.block, c.written);
    EXPECT_EQ(read(c.block), c.read_back);
  }
  // Lowering counter 6 sets the one-time bits again.
  write(6, {0xFE, 0xFF, 0xFF, 0xFF});
  // Block 2 still held F0 0F FF 00 from the table above, so the reset is visible here.
  EXPECT_EQ(read(2), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  // Clearing bit 2 of the lock byte locks block 10, and only it.
  write(255, {0xFF, 0xFF, 0xFF, 0xFB});
  // This write reports success although the block is locked. Only the read below shows that it
  // kept its old FF bytes.
  write(10, {1, 1, 1, 1});
  write(11, {1, 1, 1, 1});
  EXPECT_EQ(read(10), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(read(11), (Bytes{1, 1, 1, 1}));
  // Tries to open the lock again. The cleared bit stays cleared, so FF leaves FB in place.
  write(255, {0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(read(255), (Bytes{0xFF, 0xFF, 0xFF, 0xFB}));
}

TEST(TagsAbsent, TagCommandsFindNoTag) {
  ReaderModel reader;  // a Mifare card, no tag
  ASSERT_TRUE(reader.insert("mf1k", 1));
  EXPECT_EQ(reader.execute(0x67, Bytes{}).status, reader_status::kNoCard);
  EXPECT_EQ(reader.execute(0x68, Bytes{0x0E, 1}).status, reader_status::kNoCard);
  EXPECT_EQ(reader.execute(0x7C, Bytes{}).status, reader_status::kNoCard);
  // The select command lacks its identifier. The wrong length is reported even though there is no
  // tag to select.
  EXPECT_EQ(reader.execute(0x68, Bytes{0x0E}).status, reader_status::kBadLength);
  EXPECT_EQ(reader.execute(0x68, Bytes{0x06, 0x00}).status, reader_status::kBadLength);
  EXPECT_EQ(reader.execute(0x74, Bytes{}).status, reader_status::kBadLength);
}

// ---- AT88RF020 ---------------------------------------------------------------

// A tag with identifier 3 answering through the transfer block of 0x64.
class At88rf020Reader : public TagReader {
 protected:
  void SetUp() override { insert("at88rf020", 0xCAFE0013); }
  // The tag's answer from the reply block, after checking the block's frame.
  Bytes command(uint8_t op, uint8_t parameter, Bytes data = {}) {
    // Four header bytes come first: three that the reply repeats and the length 10 of the tag's
    // frame. In the frame, the upper half of the first byte is the tag's identifier and the lower
    // half the operation, so operation 4 gives 0x34. The parameter and eight data bytes follow.
    Bytes block = {7, 8, 9, 10, static_cast<uint8_t>(0x30 | op), parameter};
    block.insert(block.end(), data.begin(), data.end());
    // Commands without data still need the full frame: 4 header bytes + 10 = 14.
    block.resize(14, 0);
    const ReaderReply r = run(0x64, block);
    // Kept for the caller, because an empty result alone does not say why there was no answer.
    last_status_ = r.status;
    if (r.status != 0) return {};
    EXPECT_GE(r.data.size(), 4u);
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 3), (Bytes{7, 8, 9}));
    // The fourth byte of the reply is the length of what follows it, so it must be the total minus
    // the four header bytes.
    EXPECT_EQ(r.data[3], r.data.size() - 4);
    return Bytes(r.data.begin() + 4, r.data.end());
  }
  Bytes page(uint8_t p) {
    const Bytes a = command(0x04, p);
    // A successful read has the command byte, a status byte and eight data bytes, ten in all. An
    // error answer has only the first two, and gives an empty page here.
    return a.size() == 10 ? Bytes(a.begin() + 2, a.end()) : Bytes{};
  }
  uint8_t last_status_ = 0;
  const Bytes password_ = Bytes(8, 0xFF);
};

TEST_F(At88rf020Reader, ReadsPagesAndWritesAfterACheck) {
  // After command byte and status comes the serial number, lowest byte first: 0xCAFE0013 as 13 00
  // FE CA.
  EXPECT_EQ(command(0x04, 0), (Bytes{0x34, 0, 0x13, 0x00, 0xFE, 0xCA, 0, 0, 0, 0}));
  // Pages run from 0 to 31. The tag reports the bad page inside its own answer, while the reader's
  // status is still 0.
  EXPECT_EQ(command(0x04, 32), (Bytes{0x34, At88rf020::bad_page}));
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
  // Writing needs a successful password check first. The same write passes once operation 6 has
  // accepted the password.
  EXPECT_EQ(command(0x03, 5, data), (Bytes{0x33, At88rf020::not_checked}));
  EXPECT_EQ(command(0x06, 0, Bytes(8, 0)), (Bytes{0x36, At88rf020::check_failed}));
  EXPECT_EQ(command(0x06, 0, password_), (Bytes{0x36, 0}));
  EXPECT_EQ(command(0x03, 5, data), (Bytes{0x33, 0}));
  EXPECT_EQ(page(5), data);
  // Locked even after the password check, which opens the ordinary pages but not these two.
  EXPECT_EQ(command(0x03, 0, data), (Bytes{0x33, At88rf020::locked}));   // the serial number
  EXPECT_EQ(command(0x03, 31, data), (Bytes{0x33, At88rf020::locked}));  // the counter
}

TEST_F(At88rf020Reader, LockCountAndDeselect) {
  ASSERT_EQ(command(0x06, 0, password_), (Bytes{0x36, 0}));
  // Lock page 6: bit 6 of the lock bytes, the frame's bytes 6..9.
  EXPECT_EQ(command(0x02, 0, {0, 0, 0, 0, 0x40, 0, 0, 0}), (Bytes{0x32, 0}));
  EXPECT_EQ(command(0x03, 6, Bytes(8, 1)), (Bytes{0x33, At88rf020::locked}));
  // The neighbouring page stays writable, so one lock bit covers only its own page.
  EXPECT_EQ(command(0x03, 7, Bytes(8, 1)), (Bytes{0x33, 0}));
  // Count: the counter goes down by one and keeps the six data bytes.
  EXPECT_EQ(command(0x0E, 0, {0, 0, 1, 2, 3, 4, 5, 6}), (Bytes{0x3E, 0}));
  // The first two bytes are the counter, low byte first, down from 0xFFFF to 0xFFFE. The two zeros
  // sent in their place were not stored.
  EXPECT_EQ(page(31), (Bytes{0xFE, 0xFF, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(command(0x0A, 0), (Bytes{0x3A, 0}));
  // After the deselect there is no frame from the tag at all, so the failure shows in the reader's
  // status and not in a tag status.
  EXPECT_TRUE(command(0x04, 0).empty());
  EXPECT_EQ(last_status_, reader_status::kNoCard);
}

TEST_F(At88rf020Reader, OnlyItsOwnFramesGetAnAnswer) {
  // Unlike a locked or missing page, a frame the tag does not take gets no tag status, and the
  // reader reports kNoCard.
  EXPECT_EQ(status(0x64, {0, 0, 0, 10, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0}), reader_status::kNoCard);  // tag 4
  EXPECT_EQ(status(0x64, {0, 0, 0, 10, 0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), reader_status::kNoCard);  // op 5
  EXPECT_EQ(status(0x64, {0, 0, 0, 2, 0x34, 0}), reader_status::kNoCard);  // not a ten-byte frame
}

TEST(At88rf020Absent, TransferBlocksAreLeftToOthers) {
  // With only this family's handlers, a 0x64 request that no AT88RF020
  // takes finds no handler at all.
  CommandTable table;
  // Only the tag handlers are registered and the table is run directly, so no other handler for
  // 0x64 can take the request.
  add_tag_commands(table);
  ReaderState state;
  // A well-formed read of page 0 for identifier 3. The same bytes are sent before and after the
  // tag is inserted, so its presence makes the difference.
  const Bytes block = {0, 0, 0, 10, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // This is the answer when no handler accepts the request, although the length itself is right.
  EXPECT_EQ(table.run(0x64, state, block).status, reader_status::kBadLength);
  ASSERT_TRUE(insert_tag_card(state, "at88rf020", 3));
  EXPECT_EQ(table.run(0x64, state, block).status, 0);
  EXPECT_EQ(table.run(0x64, state, Bytes{0, 0, 0, 10, 0x34}).status, reader_status::kBadLength);
}

// ---- at080 -------------------------------------------------------------------

class At080Reader : public TagReader {
 protected:
  void SetUp() override { insert("at080", 0x11223344); }
  // Eleven bytes: the block number low byte first, the key number, then the eight-byte key.
  Bytes authen_request(uint16_t block, uint8_t key_number, Bytes key) {
    Bytes r = {static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8), key_number};
    r.insert(r.end(), key.begin(), key.end());
    return r;
  }
  void open_sector(uint16_t block) {
    // The request comes first because the tag answers nothing before it. It returns the serial
    // number, lowest byte first, and starts the sequence afresh, so this helper can also move to
    // another sector.
    ASSERT_EQ(run(0x70, {}).data, (Bytes{0x44, 0x33, 0x22, 0x11}));
    // Success is confirmed by returning the command's own code, as many commands of this tag do.
    ASSERT_EQ(run(0x73, authen_request(block, 0, Bytes(8, 0xFF))).data, Bytes{0x73});
  }
  // The purse, a byte that the tag keeps and last_b() returns, then the value in four bytes,
  // lowest first.
  static Bytes value_request(uint8_t purse, uint32_t v) {
    return {purse, 0x5A, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
  }
  uint32_t purse(uint8_t n) {
    const Bytes v = run(0x77, {n, 0}).data;
    EXPECT_EQ(v.size(), 4u);
    // 0xDEAD stands in for an answer of the wrong size. It matches none of the expected amounts,
    // and it avoids reading past the end of the data.
    return v.size() == 4 ? static_cast<uint32_t>(v[0] | v[1] << 8 | v[2] << 16 | v[3] << 24) : 0xDEAD;
  }
};

TEST_F(At080Reader, RequestAuthenticateReadWrite) {
  EXPECT_EQ(status(0x74, {5}), reader_status::kNoCard);  // not requested yet
  ASSERT_EQ(run(0x70, {}).status, 0);
  // The request makes the tag reachable but opens no block, so the status moves from kNoCard to
  // kNotAuthenticated.
  EXPECT_EQ(status(0x74, {5}), reader_status::kNotAuthenticated);
  EXPECT_EQ(status(0x73, authen_request(5, 0, Bytes(8, 0))), reader_status::kAuthError);
  // Key number 4 is refused as such, with a different status from a key that does not match.
  EXPECT_EQ(status(0x73, authen_request(5, 4, Bytes(8, 0xFF))), reader_status::kRefused);
  open_sector(5);
  Bytes block(16);
  // Multiples of 7 from 0 to 105, all different, so swapped or shifted bytes would show in the
  // comparison.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  Bytes write = {6};
  write.insert(write.end(), block.begin(), block.end());
  EXPECT_EQ(run(0x75, write).data, Bytes{0x75});
  EXPECT_EQ(run(0x74, {6}).data, block);
  // Opening block 5 also opened block 6, but block 8 lies beyond that sector.
  EXPECT_EQ(status(0x74, {8}), reader_status::kNotAuthenticated);  // another sector
  open_sector(0);
  write[0] = 0;
  // The sector is open, so this refusal comes from the block itself and not from a missing
  // authentication.
  EXPECT_EQ(status(0x75, write), reader_status::kRefused);  // the serial block
  EXPECT_EQ(run(0x7C, {}).data, Bytes{0x7C});
  EXPECT_EQ(status(0x74, {0}), reader_status::kNoCard);
}

TEST_F(At080Reader, ValuesAreStagedUntilCommit) {
  open_sector(4);
  ASSERT_EQ(run(0x76, value_request(1, 1000)).data, Bytes{0x76});
  EXPECT_EQ(field().at080->last_b(), 0x5A);
  ASSERT_EQ(run(0x78, value_request(1, 300)).data, Bytes{0x78});
  ASSERT_EQ(run(0x79, value_request(1, 50)).data, Bytes{0x79});
  // 0x76 took effect at once, while the subtraction and the addition are only staged. The commit
  // applies both: 1000 - 300 + 50 = 750.
  EXPECT_EQ(purse(1), 1000u);
  ASSERT_EQ(run(0x7B, {}).data, Bytes{0x7B});
  EXPECT_EQ(purse(1), 750u);
  // One more than the purse holds.
  EXPECT_EQ(status(0x78, value_request(1, 751)), reader_status::kRefused);
  // 750 plus this amount does not fit in 32 bits, and it is refused instead of wrapping round.
  EXPECT_EQ(status(0x79, value_request(1, 0xFFFFFFFFu)), reader_status::kRefused);
  // Subtracts without a commit and returns the new balance: 750 - 50 = 700, which is 0x02BC, low
  // byte first.
  EXPECT_EQ(run(0x7A, value_request(1, 50)).data, (Bytes{0xBC, 0x02, 0, 0}));  // 700 at once
  // A halt drops what was staged.
  ASSERT_EQ(status(0x78, value_request(1, 100)), 0);
  ASSERT_EQ(status(0x7C, {}), 0);
  open_sector(4);
  // A commit with nothing staged still succeeds, so only the unchanged balance proves that the 100
  // was dropped.
  ASSERT_EQ(status(0x7B, {}), 0);
  EXPECT_EQ(purse(1), 700u);
  EXPECT_EQ(status(0x77, {8, 0}), reader_status::kRefused);
}

TEST_F(At080Reader, KeysAndAfi) {
  open_sector(4);
  // A key is loaded in two halves of four bytes. 0x01 names the first half of key 1, and 0x05,
  // which adds 4, the second.
  ASSERT_EQ(run(0x7D, {0x01, 1, 2, 3, 4}).data, Bytes{0x7D});
  ASSERT_EQ(run(0x7D, {0x05, 5, 6, 7, 8}).data, Bytes{0x7D});
  EXPECT_EQ(field().at080->key(1), (At080::Key{1, 2, 3, 4, 5, 6, 7, 8}));
  // The new key works at once, in the same session and without another request.
  EXPECT_EQ(status(0x73, authen_request(4, 1, {1, 2, 3, 4, 5, 6, 7, 8})), 0);
  // The application number low byte first, then the AFI, then 1 to lock both against the second
  // attempt below.
  ASSERT_EQ(run(0x7E, {0x34, 0x12, 0x07, 0x01}).data, Bytes{0x7E});
  EXPECT_EQ(field().at080->afi(), 7);
  EXPECT_EQ(field().at080->application(), 0x1234);
  EXPECT_EQ(status(0x7E, {0, 0, 0x08, 0}), reader_status::kRefused);  // locked
}

}  // namespace
}  // namespace kelvo::emu
