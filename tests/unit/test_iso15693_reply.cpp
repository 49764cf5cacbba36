// SPDX-License-Identifier: MIT
// The ISO 15693 reply rules and layouts, with replies a hostile label or
// reader could send.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "library/cards/iso15693_reply.h"
#include "kelvo_L.h"

namespace kelvo::iso15693 {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kGuard = 0xEE;

ReplyBytes view(const Bytes& b) { return ReplyBytes(b); }

// A sixteen-slot inventory entry: result bytes, flags, DSFID, UID.
Bytes entry(uint8_t dsfid, uint8_t first_uid_byte) {
  return {0, 0, 0, dsfid, first_uid_byte, 2, 3, 4, 5, 6, 0x04, 0xE0};
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An output area with guard bytes behind the export's size.
template <size_t N>
struct Guarded {
  std::array<uint8_t, N + 16> bytes;
  Guarded() { bytes.fill(kGuard); }
  std::span<uint8_t, N> out() { return std::span<uint8_t, N>(bytes.data(), N); }
  bool guard_intact() const {
    for (size_t i = N; i < bytes.size(); ++i)
      if (bytes[i] != kGuard) return false;
    return true;
  }
};

TEST(LabelReplyRules, TakeTheFirstNonzeroResultByte) {
  const struct {
    Bytes reply;
    int16_t flags, data, reader;
  } cases[] = {
      // Success claimed without the bytes a rule judges is a check failure.
      {{}, KL_E_CHECK, KL_E_CHECK, KL_E_CHECK},
      {{0, 0}, KL_E_CHECK, KL_E_CHECK, 0},
      {{0, 0, 0}, 0, 0, 0},
      {{5, 7, 1, 9}, 5, 5, 5},
      {{0, 7, 1, 9}, 7, 7, 7},
      {{0, 0, 0x01, 0x0F}, 0x0F, 0x0F, 0},
      // The label flags an error but its code is missing: still a failure.
      {{0, 0, 0x01}, 0x01, 0x01, 0},
      // Flags without the error bit: no error, but no data either.
      {{0, 0, 0x08, 0x00}, 0, 0x08, 0},
      {{0, 0, 0x08, 0x33}, 0, 0x33, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.reply));
    EXPECT_EQ(flags_rule(view(c.reply)), c.flags);
    EXPECT_EQ(data_rule(view(c.reply)), c.data);
    EXPECT_EQ(reader_rule(view(c.reply)), c.reader);
  }
}

TEST(LabelInventory, SixteenSlotsCollectEveryLabelEntry) {
  // Slots: empty, label, empty (collision), label, then twelve empty slots.
  const Bytes reply = concat({{0x01}, entry(0x11, 0xA1), {0x03}, entry(0x22, 0xB2), Bytes(12, 0x01)});
  Guarded<kInventorySize> g;
  ASSERT_EQ(inventory(view(reply), false, g.out()), 0);
  EXPECT_EQ(g.bytes[0], 19);
  EXPECT_EQ(Bytes(g.bytes.begin() + 1, g.bytes.begin() + 19),
            (Bytes{0x11, 0xA1, 2, 3, 4, 5, 6, 0x04, 0xE0, 0x22, 0xB2, 2, 3, 4, 5, 6, 0x04, 0xE0}));
  EXPECT_EQ(g.bytes[19], kGuard);
}

TEST(LabelInventory, FindsNoLabelWithoutAWholeEntry) {
  const Bytes cases[] = {
      {},
      Bytes(16, 0x01),
      {0, 0, 0, 0x11, 1, 2, 3, 4, 5, 6, 0x04, 0x00},  // no 0xE0
      {0, 0, 0, 0x11, 1, 2, 3, 4, 5, 6, 0x04},        // cut short
      concat({{0x01}, {0, 0, 0, 0x11, 1, 2, 3, 4, 5, 6, 0x04}}),
  };
  for (const Bytes& reply : cases) {
    SCOPED_TRACE(testing::PrintToString(reply));
    Guarded<kInventorySize> g;
    EXPECT_EQ(inventory(view(reply), false, g.out()), 1);
    EXPECT_EQ(g.bytes[0], kGuard);
  }
}

TEST(LabelInventory, AFullReplyOfEntriesStopsAtSixteenLabels) {
  Bytes reply;
  while (reply.size() + 12 <= 255) {
    const Bytes e = entry(0x00, static_cast<uint8_t>(reply.size()));
    reply.insert(reply.end(), e.begin(), e.end());
  }
  ASSERT_GT(reply.size() / 12, 16u);
  Guarded<kInventorySize> g;
  ASSERT_EQ(inventory(view(reply), false, g.out()), 0);
  EXPECT_EQ(g.bytes[0], kInventorySize);
  EXPECT_TRUE(g.guard_intact());
}

TEST(LabelInventory, OneSlotCopiesTheLabelOrReturnsItsError) {
  Guarded<kInventorySize> g;
  ASSERT_EQ(inventory(view(entry(0x11, 0xA1)), true, g.out()), 0);
  EXPECT_EQ(Bytes(g.bytes.begin(), g.bytes.begin() + 11), (Bytes{9, 0x11, 0xA1, 2, 3, 4, 5, 6, 0x04, 0xE0, kGuard}));
  // A short answer is no label: nothing is made up where nothing came.
  g.bytes.fill(kGuard);
  EXPECT_EQ(inventory(view({0, 0, 0, 0x11, 0xA1}), true, g.out()), KL_E_CHECK);
  EXPECT_EQ(g.bytes[0], kGuard);
  EXPECT_EQ(inventory(view({0x01, 0}), true, g.out()), 1);
  EXPECT_EQ(inventory(view({0, 0, 0x01, 0x0F}), true, g.out()), 0x0F);
}

TEST(LabelInventoryRead, SixteenSlotsTakeOnlyWholeEntries) {
  const Bytes label_a = {0, 0, 0, 1, 2, 3, 4}, label_b = {0, 0, 0, 5, 6, 7, 8};
  struct Case {
    const char* name;
    Bytes reply;
    Bytes out;
  };
  const Case cases[] = {
      {"two labels and empty slots", concat({{0x01}, label_a, {0x01, 0x03}, label_b}), {8, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"empty reply: no phantom label", {}, {0}},
      {"entry cut short", concat({label_a, {0, 0, 0, 5, 6}}), {4, 1, 2, 3, 4}},
      {"only markers", Bytes(40, 0x01), {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Guarded<255> g;
    ASSERT_EQ(inventory_read(view(c.reply), false, 4, g.out()), 0);
    EXPECT_EQ(Bytes(g.bytes.begin(), g.bytes.begin() + static_cast<long>(c.out.size())), c.out);
    EXPECT_EQ(g.bytes[c.out.size()], kGuard);
  }
}

TEST(LabelInventoryRead, CountsAreBoundedByWhatArrived) {
  // 255 blocks with the UID ask for 1028 bytes a label; one frame holds 252.
  Bytes reply(255, 0);
  for (size_t i = 3; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i);
  Guarded<255> g;
  ASSERT_EQ(inventory_read(view(reply), true, 4 * 255 + 8, g.out()), 0);
  EXPECT_EQ(g.bytes[0], 252);
  EXPECT_EQ(g.bytes[252], 254);
  EXPECT_TRUE(g.guard_intact());

  Guarded<255> sixteen;
  ASSERT_EQ(inventory_read(view(reply), false, 4 * 255 + 8, sixteen.out()), 0);
  EXPECT_EQ(sixteen.bytes[0], 0);
  EXPECT_EQ(sixteen.bytes[1], kGuard);

  // Sixteen entries of zero bytes each: three bytes a slot.
  Guarded<255> empty_entries;
  ASSERT_EQ(inventory_read(view(Bytes(255, 0)), false, 0, empty_entries.out()), 0);
  EXPECT_EQ(empty_entries.bytes[0], 0);
  EXPECT_EQ(inventory_read(view({0, 0, 0x01, 0x10}), true, 4, g.out()), 0x10);
}

TEST(LabelSystemInfo, CountFollowsTheInformationFlags) {
  // Flags 0x0F: UID, DSFID, AFI, memory size (2 bytes), IC reference.
  const Bytes full = {0, 0, 0x0F, 1, 2, 3, 4, 5, 6, 0x04, 0xE0, 0x11, 0x22, 0x1B, 0x03, 0x01, 0x99};
  Guarded<kSysinfoSize> g;
  system_info(view(full), g.out());
  EXPECT_EQ(g.bytes[0], 13);
  EXPECT_EQ(Bytes(g.bytes.begin() + 1, g.bytes.begin() + 14), Bytes(full.begin() + 2, full.begin() + 15));
  EXPECT_TRUE(g.guard_intact());

  Guarded<kSysinfoSize> only_afi;
  system_info(view({0, 0, 0x02, 1, 2, 3, 4, 5, 6, 0x04, 0xE0, 0x22}), only_afi.out());
  EXPECT_EQ(only_afi.bytes[0], 10);
  EXPECT_EQ(only_afi.bytes[10], 0x22);
  EXPECT_EQ(only_afi.bytes[11], kGuard);

  // A label that announces everything but sends little: the count says so.
  Guarded<kSysinfoSize> short_reply;
  system_info(view({0, 0, 0x0F, 1, 2}), short_reply.out());
  EXPECT_EQ(short_reply.bytes[0], 3);
  EXPECT_EQ(short_reply.bytes[4], kGuard);
}

TEST(LabelCountedReply, CountIsTheReplyLengthLessTwo) {
  const struct {
    size_t length;
    uint8_t count;
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {7, 5}, {255, 253}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes reply(c.length, 0x5A);
    Guarded<255> g;
    counted_from_byte_2(view(reply), g.out());
    EXPECT_EQ(g.bytes[0], c.count);
    EXPECT_EQ(g.bytes[1 + c.count], kGuard);
    if (c.count) {
      EXPECT_EQ(g.bytes[c.count], 0x5A);
    }
  }
  // A smaller buffer is never overrun.
  Guarded<10> small;
  counted_from_byte_2(view(Bytes(255, 0x5A)), small.out());
  EXPECT_EQ(small.bytes[0], 9);
  EXPECT_TRUE(small.guard_intact());
}

TEST(LabelAlarm, CopiesThirtyTwoBytesAfterTheFlags) {
  Bytes reply = {0, 0, 0};
  for (uint8_t i = 0; i < 40; ++i) reply.push_back(i);
  Guarded<kAlarmSize> g;
  ASSERT_EQ(alarm(view(reply), g.out()), 0);
  EXPECT_EQ(g.bytes[0], 0);
  EXPECT_EQ(g.bytes[31], 31);
  EXPECT_TRUE(g.guard_intact());
  Guarded<kAlarmSize> refused;
  EXPECT_EQ(alarm(view({0x01, 0}), refused.out()), 1);
  EXPECT_EQ(refused.bytes[0], kGuard);
  // Fewer than 32 bytes after the flags: no success, nothing made up.
  Guarded<kAlarmSize> short_reply;
  EXPECT_EQ(alarm(view({0, 0, 0, 1, 2, 3}), short_reply.out()), KL_E_CHECK);
  EXPECT_EQ(short_reply.bytes[0], kGuard);
}

TEST(LabelReadBack, ComparesTheLastFourCountedBytes) {
  const std::array<uint8_t, 4> data = {1, 2, 3, 4};
  const struct {
    Bytes read_back;
    bool equal;
  } cases[] = {
      {{5, 0x00, 1, 2, 3, 4}, true},     // security status, then the block
      {{4, 1, 2, 3, 4}, true},
      {{5, 0x00, 1, 2, 3, 5}, false},
      {{3, 2, 3, 4}, false},             // too few bytes for a block
      {{0}, false},
      {{200, 1, 2, 3, 4}, false},        // count beyond the buffer
      {{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.read_back));
    EXPECT_EQ(block_reads_back(c.read_back, data), c.equal);
  }
}

}  // namespace
}  // namespace kelvo::iso15693
