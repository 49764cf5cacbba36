// SPDX-License-Identifier: MIT
// Mifare Light, Ultralight and Token cards in the emulated reader, and the
// combined decrement and transfer.
#include <gtest/gtest.h>

#include "emulator/cards/mifare_light.h"
#include "emulator/firmware/reader.h"

namespace kelvo::emu {
namespace {

using Bytes = std::vector<uint8_t>;

// The number 0x12345678 with its lowest byte first, the order in which 0x42 returns a serial
// number and 0x43 expects it.
const Bytes kUid = {0x78, 0x56, 0x34, 0x12};

class LightReader : public ::testing::Test {
 protected:
  // A failed ASSERT in a void helper leaves only the helper. The calling test runs on, so an early
  // failure here can cause later ones.
  void insert(const std::string& kind) { ASSERT_TRUE(reader_.insert(kind, 0x12345678)); }
  // Valid only after a card of this family has been inserted, because the pointer in the state is
  // dereferenced without a check.
  MifareLight& card() { return *reader_.state().light; }

  ReaderReply run(uint8_t code, Bytes request) { return reader_.execute(code, request); }
  uint8_t status(uint8_t code, Bytes request) { return run(code, std::move(request)).status; }

  // Request with 0x01, which also reaches a halted card, then anticollision and select. Tests call
  // this again after a refused command, because a refusal leaves the card idle and the next
  // command would report kNoCard.
  void select_card() {
    ASSERT_EQ(status(0x41, {0x01}), 0);
    ASSERT_EQ(run(0x42, {0, 0, 0, 0, 0}).data, kUid);
    ASSERT_EQ(status(0x43, kUid), 0);
  }
  // Selected and authenticated with key A of key set 0 (the factory key).
  void open_card() {
    // Selecting first gives each call the same starting point, whatever state the card was left
    // in, and drops an earlier authentication.
    select_card();
    ASSERT_EQ(status(0x44, {0x00, 0}), 0);
  }
  // A write carries 16 data bytes although a page keeps only the first four. The filler 0xAB is
  // not zero, so a byte spilling into the next page would show. For page 2 and {1, 2, 3, 4} the
  // request is 2, 1, 2, 3, 4 and twelve times 0xAB, 17 bytes in all.
  static Bytes write_request(uint8_t page, Bytes data) {
    data.resize(16, 0xAB);
    data.insert(data.begin(), page);
    return data;
  }
  // Reads the card's memory directly, so it works in any card state and shows bytes that 0x46
  // hides. The two iterators come from separate calls and belong together only because raw()
  // returns a reference to the stored page.
  Bytes page(int p) { return Bytes(card().raw(p).begin(), card().raw(p).end()); }

  ReaderModel reader_;
};

TEST_F(LightReader, InsertsItsKindsOnly) {
  const struct {
    const char* kind;
    MifareLight::Kind card;
    int pages;
  } kinds[] = {{"ml", MifareLight::Kind::light, 12},
               {"ul", MifareLight::Kind::ultralight, 16},
               {"token", MifareLight::Kind::token, 16},
               {"ulev1", MifareLight::Kind::ultralight, 20},
               {"ulev1-41", MifareLight::Kind::ultralight, 41},
               {"ntag213", MifareLight::Kind::ultralight, 45},
               {"ntag215", MifareLight::Kind::ultralight, 135},
               {"ntag216", MifareLight::Kind::ultralight, 231}};
  for (const auto& k : kinds) {
    // A fresh state for each kind, so a card left from the previous round cannot satisfy the
    // checks.
    ReaderState state;
    ASSERT_TRUE(insert_mifare_light_card(state, k.kind, 1));
    EXPECT_EQ(state.light->kind(), k.card);
    EXPECT_EQ(state.light->page_count(), k.pages);
  }
  ReaderState state;
  // A kind of another card family and an unknown name are both declined, and the state must stay
  // without a card.
  EXPECT_FALSE(insert_mifare_light_card(state, "mf1k", 1));
  EXPECT_FALSE(insert_mifare_light_card(state, "light", 1));
  EXPECT_EQ(state.light, nullptr);
}

TEST_F(LightReader, LightCardNeedsItsKeyAndHidesKeyA) {
  insert("ml");
  select_card();
  EXPECT_EQ(status(0x46, {4}), reader_status::kNotAuthenticated);
  select_card();
  EXPECT_EQ(status(0x44, {0x00, 1}), reader_status::kRefused);  // one sector only
  // The six key bytes travel in this request. The answer is kNoCard and not kAuthError, so the key
  // was not even compared.
  EXPECT_EQ(status(0x5F, {0x00, 0, 1, 2, 3, 4, 5, 6}), reader_status::kNoCard);  // the refusal left it idle
  select_card();
  EXPECT_EQ(status(0x5F, {0x04, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 0);  // key B
  // Pages 4..7: value 0 and its backup, key A hidden, then the access bytes.
  EXPECT_EQ(run(0x46, {4}).data,
            (Bytes{0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0x07}));
  // Reads roll over: pages 10, 11, 0, 1.
  const Bytes rolled = run(0x46, {10}).data;
  // The size must be certain before the iterators below reach up to byte 12. Bytes 0..7 are pages
  // 10 and 11, bytes 8..11 are page 0.
  ASSERT_EQ(rolled.size(), 16u);
  EXPECT_EQ(Bytes(rolled.begin() + 8, rolled.begin() + 12), kUid);
  // Rolling over applies only to a read that starts on an existing page. With 12 pages the last
  // valid start is 11.
  EXPECT_EQ(status(0x46, {12}), reader_status::kRefused);
}

TEST_F(LightReader, WritesStoreOnePage) {
  insert("ml");
  open_card();
  ASSERT_EQ(status(0x47, write_request(2, {1, 2, 3, 4})), 0);
  EXPECT_EQ(page(2), (Bytes{1, 2, 3, 4}));
  // Still zero, so the 0xAB filler of the write to page 2 went nowhere.
  EXPECT_EQ(page(3), Bytes(4, 0));
  EXPECT_EQ(status(0x47, write_request(1, {1, 2, 3, 4})), reader_status::kRefused);
  // A new key A in the control area takes effect at the next authentication.
  open_card();
  // Page 6 holds the first four bytes of key A, and the other two are in page 7. The reader's
  // stored key is not changed along with it, so the two no longer match.
  ASSERT_EQ(status(0x47, write_request(6, {1, 1, 1, 1})), 0);
  select_card();
  EXPECT_EQ(status(0x44, {0x00, 0}), reader_status::kAuthError);
}

TEST_F(LightReader, LightDecrementFromEitherCopy) {
  // A value is two bytes, low byte first, followed by their complements: 100 + 155 = 255 and 0 +
  // 0xFF = 255. The broken copy has 0 where 155 belongs and so fails the check.
  const Bytes v100 = {100, 0, 155, 0xFF}, v70 = {70, 0, 185, 0xFF}, broken = {100, 0, 0, 0};
  const struct {
    const char* name;
    // 0x49 takes its value from the page named in the request and does not fall back to the other
    // copy. 0x57 accepts only page 4, but turns to the backup in page 5 when the value is broken.
    uint8_t code;
    // The page, then the amount as four bytes, lowest first.
    Bytes request;
    Bytes value, backup;
    uint8_t status;
    Bytes after;  // both copies, when the decrement went ahead
  } cases[] = {
      {"from the value", 0x49, {4, 30, 0, 0, 0}, v100, broken, 0, v70},
      {"from the backup", 0x49, {5, 30, 0, 0, 0}, broken, v100, 0, v70},
      {"all of it", 0x49, {4, 100, 0, 0, 0}, v100, v100, 0, {0, 0, 0xFF, 0xFF}},
      {"below zero", 0x49, {4, 101, 0, 0, 0}, v100, v100, reader_status::kRefused, {}},
      {"a broken copy", 0x49, {4, 1, 0, 0, 0}, broken, v100, reader_status::kRefused, {}},
      {"not a value page", 0x49, {6, 1, 0, 0, 0}, v100, v100, reader_status::kRefused, {}},
      {"combined, value intact", 0x57, {4, 30, 0, 0, 0}, v100, broken, 0, v70},
      {"combined, backup intact", 0x57, {4, 30, 0, 0, 0}, broken, v100, 0, v70},
      {"combined, neither intact", 0x57, {4, 1, 0, 0, 0}, broken, broken, reader_status::kRefused, {}},
      {"combined, not block 4", 0x57, {5, 1, 0, 0, 0}, v100, v100, reader_status::kRefused, {}},
  };
  insert("ml");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed in each round, because a refused case leaves the card idle for the next one.
    open_card();
    // The copies are planted straight into memory, which sets up both pages exactly, broken ones
    // included, independently of the write command.
    std::copy(c.value.begin(), c.value.end(), card().raw(4).begin());
    std::copy(c.backup.begin(), c.backup.end(), card().raw(5).begin());
    EXPECT_EQ(status(c.code, c.request), c.status);
    // Success writes the result to both pages, which also repairs a broken copy: 100 - 30 = 70
    // replaces both. After a refusal both pages must be exactly as planted, with no half-done
    // change.
    EXPECT_EQ(page(4), c.status == 0 ? c.after : c.value);
    EXPECT_EQ(page(5), c.status == 0 ? c.after : c.backup);
  }
  select_card();  // not authenticated
  // The last case was refused and left 100 in both pages, so the missing authentication is the
  // only obstacle to this decrement.
  EXPECT_EQ(status(0x49, {4, 1, 0, 0, 0}), reader_status::kNotAuthenticated);
}

TEST_F(LightReader, UltralightNeedsNoKeyAndLocksPages) {
  insert("ul");
  EXPECT_EQ(status(0x46, {0}), reader_status::kNoCard);  // not selected
  select_card();
  EXPECT_EQ(status(0x44, {0x00, 0}), reader_status::kAuthError);
  select_card();
  // Pages 14, 15, 0, 1: the seven-byte serial number starts in page 0.
  const Bytes read = run(0x46, {14}).data;
  ASSERT_EQ(read.size(), 16u);
  EXPECT_EQ(Bytes(read.begin() + 8, read.begin() + 11), (Bytes{0x78, 0x56, 0x34}));
  // The check byte over the first three serial bytes: 0x88 ^ 0x78 = 0xF0, ^ 0x56 = 0xA6, ^ 0x34 =
  // 0x92.
  EXPECT_EQ(read[11], 0x88 ^ 0x78 ^ 0x56 ^ 0x34);
  EXPECT_EQ(read[12], 0x12);

  ASSERT_EQ(status(0x47, write_request(5, {5, 5, 5, 5})), 0);
  EXPECT_EQ(page(5), Bytes(4, 5));
  // Page 3 only gains bits; lock byte 0 bit 5 locks page 5.
  ASSERT_EQ(status(0x47, write_request(3, {0x01, 0, 0, 0})), 0);
  // The new bits are ORed in: 0x01 | 0x02 = 0x03. A plain store would leave 0x02.
  ASSERT_EQ(status(0x47, write_request(3, {0x02, 0, 0, 0})), 0);
  EXPECT_EQ(page(3), (Bytes{0x03, 0, 0, 0}));
  ASSERT_EQ(status(0x47, write_request(2, {0, 0, 0x20, 0x00})), 0);
  // The request sent zero for this byte, yet it keeps 0x50, the XOR of the last four serial bytes
  // 0x12, 'K', 'E' and 'L'.
  EXPECT_EQ(page(2)[0], 0x12 ^ 0x4B ^ 0x45 ^ 0x4C);  // the check byte stays
  EXPECT_EQ(status(0x47, write_request(5, {6, 6, 6, 6})), reader_status::kRefused);
  select_card();
  // Page 6 has its own lock bit, which is still clear, so the lock on page 5 does not extend to
  // it.
  EXPECT_EQ(status(0x47, write_request(6, {6, 6, 6, 6})), 0);
}

// The Ultralight EV1 and NTAG21x sizes: a read from past the last page is
// refused (the card goes idle), one over the end rolls over to page 0;
// PWD and PACK, the last two pages, read as zeros; a write past the end is
// refused; the dynamic lock bytes only gain bits.
TEST_F(LightReader, LargerPageCardsEndWhereTheirSizeSays) {
  const struct {
    const char* kind;
    int pages;
    int dynamic_lock;  // 0: none
  } kinds[] = {{"ulev1", 20, 0}, {"ulev1-41", 41, 36}, {"ntag213", 45, 40}, {"ntag215", 135, 130}, {"ntag216", 231, 226}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    insert(k.kind);
    // The largest card has 231 pages, so both the last page and the one after it still fit the
    // request's single byte.
    const uint8_t last = uint8_t(k.pages - 1);
    // Read past the reader, because the read command below shows these same bytes as zeros.
    EXPECT_EQ(page(k.pages - 2), Bytes(4, 0xFF)) << "PWD is stored";
    select_card();
    // PWD and PACK as zeros, then pages 0 and 1.
    EXPECT_EQ(run(0x46, {uint8_t(k.pages - 2)}).data,
              (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x88 ^ 0x78 ^ 0x56 ^ 0x34, 0x12, 'K', 'E', 'L'}));
    const Bytes cfg0 = run(0x46, {uint8_t(k.pages - 4)}).data;
    EXPECT_EQ(Bytes(cfg0.begin(), cfg0.begin() + 4), (Bytes{0, 0, 0, 0xFF})) << "CFG0: no page behind a password";
    EXPECT_EQ(status(0x47, write_request(last + 1, {1, 2, 3, 4})), reader_status::kRefused);
    select_card();
    EXPECT_EQ(status(0x46, {uint8_t(last + 1)}), reader_status::kRefused);
    EXPECT_EQ(status(0x46, {0}), reader_status::kNoCard) << "the refusal left the card idle";
    select_card();
    // User memory ends just before the dynamic lock page, for example at 39 when that page is 40.
    // Without one, four pages follow it: 20 - 5 = 15, with 16..19 behind.
    const int last_user = k.dynamic_lock ? k.dynamic_lock - 1 : k.pages - 5;
    ASSERT_EQ(status(0x47, write_request(uint8_t(last_user), {9, 9, 9, 9})), 0);
    EXPECT_EQ(page(last_user), Bytes(4, 9));
    if (k.dynamic_lock) {
      ASSERT_EQ(status(0x47, write_request(uint8_t(k.dynamic_lock), {0x01, 0, 0, 0})), 0);
      ASSERT_EQ(status(0x47, write_request(uint8_t(k.dynamic_lock), {0x02, 0, 0, 0})), 0);
      EXPECT_EQ(page(k.dynamic_lock), (Bytes{0x03, 0, 0, 0}));
    }
  }
}

// An Ultralight's 7-byte UID at each cascade level, from pages 0 and 1; a
// Light card's 4 bytes at level 1 only.
TEST_F(LightReader, CascadeLevelsAnswerWithTheSerialNumber) {
  const struct {
    const char* kind;
    // An empty answer means that the card stays silent at that level and the reader reports
    // kNoCard.
    Bytes level1, level2;
  } kinds[] = {{"ul", {0x88, 0x78, 0x56, 0x34}, {0x12, 'K', 'E', 'L'}},
               {"ntag215", {0x88, 0x78, 0x56, 0x34}, {0x12, 'K', 'E', 'L'}},
               {"ml", kUid, {}}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    insert(k.kind);
    ASSERT_EQ(status(0x41, {0x01}), 0);
    // Each pair holds its own copy of the answer, so all three have one type and can share the
    // list. Level 3 is silent for each kind.
    for (const auto& [level, answer] : {std::pair{1, k.level1}, std::pair{2, k.level2}, std::pair{3, Bytes{}}}) {
      const ReaderReply r = run(0x58, {uint8_t(level)});
      EXPECT_EQ(r.status, answer.empty() ? reader_status::kNoCard : 0) << "level " << level;
      EXPECT_EQ(r.data, answer) << "level " << level;
    }
    // The unanswered level before this does not put the card out of play: ordinary anticollision
    // still finds it, with the first four serial bytes.
    EXPECT_EQ(run(0x42, {0, 0, 0, 0, 0}).data, kUid);
  }
}

TEST_F(LightReader, TokenKeepsItsKeysInTheLastPages) {
  insert("token");
  select_card();
  EXPECT_EQ(status(0x46, {0}), reader_status::kNotAuthenticated);
  open_card();
  // The last four pages are laid out like a sector trailer: six bytes of key A shown as zeros,
  // four access bytes, six bytes of key B.
  EXPECT_EQ(run(0x46, {12}).data,
            (Bytes{0, 0, 0, 0, 0, 0, 0xFF, 0x07, 0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(status(0x49, {4, 1, 0, 0, 0}), reader_status::kRefused);
}

TEST_F(LightReader, HaltedCardAnswersOnlyRequestAll) {
  insert("ml");
  select_card();
  ASSERT_EQ(status(0x45, {}), 0);
  EXPECT_EQ(status(0x41, {0x00}), reader_status::kNoCard);
  // The failed request leaves the card halted but reachable. Its answer is 0x0010, low byte first.
  EXPECT_EQ(run(0x41, {0x01}).data, (Bytes{0x10, 0x00}));
}

TEST(DecrementTransfer, OnAClassicCardAndWithoutACard) {
  ReaderModel reader;
  ASSERT_TRUE(reader.insert("mf1k", 0x12345678));
  auto status = [&](uint8_t code, Bytes r) { return reader.execute(code, r).status; };
  ASSERT_EQ(status(0x41, {0x01}), 0);
  // Select needs only the serial number, so a known card can skip anticollision.
  ASSERT_EQ(status(0x43, kUid), 0);
  ASSERT_EQ(status(0x44, {0x00, 1}), 0);
  reader.card()->raw(5) = make_value_block(100, 5);
  ASSERT_EQ(status(0x57, {5, 30, 0, 0, 0}), 0);
  // 100 - 30 = 70 is already stored in block 5, with no separate transfer command. The second
  // argument is the block's address, which is part of the value block.
  EXPECT_EQ(reader.card()->raw(5), make_value_block(70, 5));
  EXPECT_EQ(status(0x57, {7, 1, 0, 0, 0}), reader_status::kRefused);  // the sector's trailer

  ReaderModel empty;
  EXPECT_EQ(empty.execute(0x57, Bytes{4, 1, 0, 0, 0}).status, reader_status::kNoCard);
  // The length is checked before the field, so a short request reports kBadLength even when there
  // is no card.
  EXPECT_EQ(empty.execute(0x57, Bytes{4}).status, reader_status::kBadLength);
}

}  // namespace
}  // namespace kelvo::emu
