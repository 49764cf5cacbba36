// SPDX-License-Identifier: MIT
// ISO 15693 and I-CODE label sessions through the real library on
// kelvo-emu's virtual labels.
#include <array>
#include <cstring>
#include <vector>

#include "e2e_fixture.h"
#include "kelvo_L.h"

namespace kelvo::e2e {
namespace {

using Bytes = std::vector<uint8_t>;
using Uid = std::array<uint8_t, 8>;

// A request with this flag passes the label's UID; one with kSelected passes nullptr and relies on
// an earlier rf_select_uid.
constexpr uint8_t kAddressed = 0x02;  // flags bit 1: the UID goes with the request
constexpr uint8_t kSelected = 0x01;   // flags bit 0: the selected label answers
constexpr int16_t kLabelLocked = 0x12;

// Copies eight bytes in the order they came, lowest first, so the E0 that begins a printed UID is
// the last element. The caller must have eight bytes left at p.
Uid uid_at(const uint8_t* p) {
  Uid u;
  std::memcpy(u.data(), p, u.size());
  return u;
}

// Two labels, UIDs 78 56 34 12 00 01 04 E0 and 79 56 34 12 00 01 04 E0.
class LabelsE2e : public E2eTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open({"--card", "iso15693x2", "--uid", "12345678"})); }

  // A sixteen-slot inventory: the UIDs of the labels that answered.
  std::vector<Uid> inventory() {
    // Room for a full round: one count byte and nine bytes for each of sixteen slots, 1 + 16 * 9 =
    // 145.
    uint8_t result[145];
    std::memset(result, 0xEE, sizeof result);
    std::vector<Uid> uids;
    const int16_t rc = rf_inventory(handle_, 0, 0, result);
    // Status 1 means that no label answered, which is an empty list here and not a failure.
    if (rc == 1) return uids;
    EXPECT_EQ(rc, 0);
    // The first byte counts the bytes after it, and each record is a DSFID followed by the UID.
    // Two labels give a count of 18: records start at 1 and 10, their UIDs at 2 and 11, and the
    // loop stops at 19. The rc test matters because EXPECT_EQ does not stop a failed call from
    // reaching this line.
    for (size_t at = 1; rc == 0 && at < result[0]; at += 9) uids.push_back(uid_at(result + at + 1));
    return uids;
  }
};

// Works on label A first as the selected label and then by its UID, and ends by checking that
// label B kept its contents.
TEST_F(LabelsE2e, InventorySelectReadAndWrite) {
  const std::vector<Uid> uids = inventory();
  // Fatal, because the next line indexes both elements.
  ASSERT_EQ(uids.size(), 2u);
  const Uid a = uids[0], b = uids[1];
  EXPECT_EQ(a, (Uid{0x78, 0x56, 0x34, 0x12, 0x00, 0x01, 0x04, 0xE0}));
  EXPECT_EQ(b[0], 0x79);

  ASSERT_EQ(rf_select_uid(handle_, a.data()), 0);
  const uint8_t written[8] = {0x10, 0x11, 0x02, 0x03, 0xA4, 0xA5, 0x10, 0xA7};
  ASSERT_EQ(rf_write_mulblock(handle_, kSelected, 4, 2, nullptr, written), 0);
  uint8_t read[255];
  std::memset(read, 0xEE, sizeof read);
  ASSERT_EQ(rf_read_mulblock(handle_, kSelected, 4, 2, nullptr, read), 0);
  // Two blocks of four bytes: the count is 8, the data fills read[1] to read[8], and read[9] must
  // still hold the fill byte, which shows that nothing was written past the reply.
  EXPECT_EQ(read[0], 8);
  EXPECT_EQ(Bytes(read + 1, read + 9), Bytes(written, written + 8));
  EXPECT_EQ(read[9], 0xEE);

  const uint8_t block[4] = {0xCA, 0xFE, 0xF0, 0x0D};
  EXPECT_EQ(rf_write_single_block(handle_, kAddressed, 9, a.data(), block), 0);
  ASSERT_EQ(rf_lock_block(handle_, kAddressed, 9, a.data()), 0);
  const uint8_t other[4] = {1, 2, 3, 4};
  // The same locked block is reported in two ways: the single-block write returns a library error,
  // the multiple-block write the label's own status. A caller that looks for only one of them
  // misses the other.
  EXPECT_EQ(rf_write_single_block(handle_, kAddressed, 9, a.data(), other), KL_E_LABEL_READ_BACK);
  EXPECT_EQ(rf_write_mulblock(handle_, kAddressed, 9, 1, a.data(), other), kLabelLocked);
  uint8_t security[255];
  ASSERT_EQ(rf_get_mulblock_security(handle_, kAddressed, 8, 2, a.data(), security), 0);
  // A count of 2, then one byte for each block: block 8 is open, block 9 locked.
  EXPECT_EQ(Bytes(security, security + 3), (Bytes{2, 0, 1}));

  // Label B was not touched.
  ASSERT_EQ(rf_read_mulblock(handle_, kAddressed, 4, 1, b.data(), read), 0);
  // Block 4 is one that was written on A through selection; zeros here show that B did not take
  // that write as well.
  EXPECT_EQ(Bytes(read, read + 5), (Bytes{4, 0, 0, 0, 0}));
}

TEST_F(LabelsE2e, SystemInformationAfiAndDsfid) {
  const Uid a = {0x78, 0x56, 0x34, 0x12, 0x00, 0x01, 0x04, 0xE0};
  ASSERT_EQ(rf_write_AFI(handle_, kAddressed, 0x07, a.data()), 0);
  ASSERT_EQ(rf_write_DSFID(handle_, kAddressed, 0x3C, a.data()), 0);
  ASSERT_EQ(rf_lock_DSFID(handle_, kAddressed, a.data()), 0);
  // The refused write must leave 0x3C in place; both the system information and the inventory
  // below show it.
  EXPECT_EQ(rf_write_DSFID(handle_, kAddressed, 0x3D, a.data()), kLabelLocked);
  // Fourteen bytes of reply, the count of 13 and what it counts, plus one guard byte that must
  // stay 0xEE. The block count and block size are each sent less one, so 28 and 4 appear as 27 and
  // 3.
  uint8_t info[14 + 1];
  std::memset(info, 0xEE, sizeof info);
  ASSERT_EQ(rf_get_sysinfo(handle_, kAddressed, a.data(), info), 0);
  // Count, information flags, UID, DSFID, AFI, 28 blocks of 4 bytes.
  EXPECT_EQ(Bytes(info, info + 15),
            (Bytes{13, 0x0F, 0x78, 0x56, 0x34, 0x12, 0x00, 0x01, 0x04, 0xE0, 0x3C, 0x07, 27, 3, 0xEE}));

  // Only label A is in family 7; after it stays quiet nobody is.
  uint8_t result[145];
  ASSERT_EQ(rf_inventory(handle_, 0x03, 0x07, result), 0);
  // One record only: nine bytes, beginning with the new DSFID and the lowest byte of A's UID.
  EXPECT_EQ(Bytes(result, result + 3), (Bytes{9, 0x3C, 0x78}));
  ASSERT_EQ(rf_stay_quiet(handle_, a.data()), 0);
  EXPECT_EQ(rf_inventory(handle_, 0x01, 0x07, result), 1);
  // The quiet label is passed over, not lost: B still answers, and the reset below brings the
  // number back to two.
  EXPECT_EQ(inventory().size(), 1u);
  ASSERT_EQ(rf_reset_to_ready(handle_, kAddressed, a.data()), 0);
  EXPECT_EQ(inventory().size(), 2u);
}

TEST_F(LabelsE2e, InventoryReadAndEas) {
  const Uid b = {0x79, 0x56, 0x34, 0x12, 0x00, 0x01, 0x04, 0xE0};
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(rf_write_2_blocks(handle_, kAddressed, 2, b.data(), data), 0);
  // The refused call must not touch the card: had it written from block 3, the bytes 5 to 8
  // expected there below would be gone.
  EXPECT_EQ(rf_write_2_blocks(handle_, kAddressed, 3, b.data(), data), KL_E_VALUE);
  uint8_t result[255];
  std::memset(result, 0xEE, sizeof result);
  ASSERT_EQ(rf_inventory_read(handle_, 0x00, 0, 2, 2, result), 0);
  EXPECT_EQ(result[0], 16);  // two labels, two blocks each
  // The reply has no UIDs, only data in the order of the labels: eight zero bytes from A, then the
  // eight written to B.
  EXPECT_EQ(Bytes(result + 1, result + 17), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));

  // The calls that set and clear EAS take no UID, so the label they act on has to be selected
  // first.
  ASSERT_EQ(rf_select_uid(handle_, b.data()), 0);
  ASSERT_EQ(rf_set_EAS(handle_, 1), 0);
  // The alarm reply is 32 bytes; the extra one is a guard.
  uint8_t alarm[32 + 1];
  std::memset(alarm, 0xEE, sizeof alarm);
  ASSERT_EQ(rf_alarm_EAS(handle_, 0, alarm), 0);
  EXPECT_EQ(alarm[32], 0xEE);
  ASSERT_EQ(rf_clear_EAS(handle_, 1), 0);
  EXPECT_EQ(rf_alarm_EAS(handle_, 0, alarm), 1);  // no label answers
}

// Two I-CODE labels, serial numbers 78 56 34 12 00 00 00 00 and 79 ...
class IcodeE2e : public E2eTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open({"--card", "icodex2", "--uid", "12345678"})); }
};

TEST_F(IcodeE2e, AnticollisionWriteAndRead) {
  uint8_t reply[255];
  // Eight time slots: each label alone in its own.
  ASSERT_EQ(rf_icode_anticoll(handle_, 0, 2, reply), 0);
  EXPECT_EQ(rf_get_timeslots(), 8);
  // One count byte and two records of a slot number and an eight-byte serial number: 1 + 2 * (1 +
  // 8) = 19. The last byte compared below is the slot number of the second record.
  ASSERT_EQ(rf_get_datalen(), 19);
  EXPECT_EQ(Bytes(reply, reply + 11), (Bytes{2, 0, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 1}));

  // Write block 5 of the label in slot 0 only.
  const uint8_t data[4] = {0xC1, 0x10, 0xC3, 0xC4};
  // A bit mask of slots: bit 0 is slot 0, and the clear bit 1 keeps the label in slot 1 from being
  // written.
  const uint8_t slots[1] = {0x01};
  ASSERT_EQ(rf_icode_write(handle_, 0, 5, data, slots, reply), 0);
  EXPECT_EQ(reply[0], 1);
  ASSERT_EQ(rf_icode_read_unselected(handle_, 0, 2, 5, 1, reply), 0);
  // Records here are a slot number and four data bytes. Slot 0 returns what was written, slot 1
  // still holds zeros.
  EXPECT_EQ(Bytes(reply, reply + 11), (Bytes{2, 0, 0xC1, 0x10, 0xC3, 0xC4, 1, 0, 0, 0, 0}));

  // Halt the second label; the first is then selected alone and read.
  const uint8_t second[4] = {0x79, 0x56, 0x34, 0x12};
  ASSERT_EQ(rf_icode_halt(handle_, 0, second, reply), 0);
  ASSERT_EQ(rf_icode_anticoll(handle_, 1, 2, reply), 0);
  EXPECT_EQ(reply[0], 1);
  ASSERT_EQ(rf_icode_read(handle_, 4, 2, reply), 0);
  // Unlike the replies above, this one has no count or slot number: block 4 starts at the first
  // byte and block 5 follows.
  EXPECT_EQ(Bytes(reply, reply + 8), (Bytes{0, 0, 0, 0, 0xC1, 0x10, 0xC3, 0xC4}));
  ASSERT_EQ(rf_reset_quiet_bit(handle_), 0);
  ASSERT_EQ(rf_icode_anticoll(handle_, 0, 2, reply), 0);
  // With the quiet bit reset, the halted label takes part again.
  EXPECT_EQ(reply[0], 2);

  EXPECT_EQ(rf_icode_set_port(handle_, 0x5A), 0);
  uint8_t port = 0;
  ASSERT_EQ(rf_icode_get_port(handle_, &port), 0);
  EXPECT_EQ(port, 0x5A);
  EXPECT_EQ(rf_icode_config(handle_, 2, 1), 0);
}

}  // namespace
}  // namespace kelvo::e2e
