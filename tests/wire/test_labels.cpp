// SPDX-License-Identifier: MIT
// Every export of the ISO 15693 and I-CODE families: the request it sends,
// what it makes of the reply, and the checks that send nothing.
#include <array>
#include <cstring>
#include <functional>

#include "library/cards/icode.h"
#include "protocol/frame.h"
#include "serial_fixture.h"

namespace kelvo::test {
namespace {

// Drives the label exports over the emulated serial reader and checks both directions: the bytes
// of the request, and the status and buffer contents made from a scripted reply. Requests go out
// under two command codes, with the first data byte choosing the operation. Replies are queued in
// the firmware before the call that consumes them, and buffers are filled with 0xEE so that a byte
// written too far shows. The time slots remembered by the anticollision are shared state that a
// later I-CODE write depends on, so the fixture puts them back to 1 around each test.
constexpr uint8_t kIcode = 0x10, kIso = 0x20;
const uint8_t kUid[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x04, 0xE0};
const uint8_t kData[8] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7};
// Rising values, so a request shows how many slot bytes were taken and from where. The 21 values
// given cover the 16 that the longest write here sends; the other 11 are zero.
const uint8_t kSlots[32] = {0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x64,
                            0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E};

// Blocks are four bytes long: data4 is one block and data8 two. The eight zeros stand where a
// request has a UID field but the call does not address a label by UID.
const Bytes uid(kUid, kUid + 8), zeros(8, 0), data4(kData, kData + 4), data8(kData, kData + 8);

// Adds the remembered time slots to what the serial fixture sets up. They live in the library, not
// in the fixture, so a value left by one test would change what rf_icode_write sends in the next.
class LabelWire : public SerialWire {
 protected:
  void SetUp() override {
    SerialWire::SetUp();
    icode_time_slots() = 1;
  }
  void TearDown() override {
    icode_time_slots() = 1;
    SerialWire::TearDown();
  }

  // The one request an export sent.
  Bytes only_request(uint8_t code) {
    const auto r = requests();
    if (r.size() != 1) {
      // ASSERT macros return without a value and cannot be used in a function that returns Bytes,
      // so the failure is recorded by hand and empty data is returned.
      ADD_FAILURE() << r.size() << " requests";
      return {};
    }
    EXPECT_EQ(r[0].code, code);
    return r[0].data;
  }

  uint8_t buf_[512];
};

// For most ISO calls with a model argument, its low three bits become the upper half of the flags
// byte: 0x07 gives 0x72 in rf_write_mulblock. Bit 0x02 also decides whether the UID or eight zeros
// are sent, and in the inventories bit 0x01 decides whether the AFI is sent or replaced by 0. Some
// calls differ: rf_reset_to_ready and rf_get_mulblock_security drop 0x40, and rf_lock_2_blocks
// adds it. In the I-CODE requests the slot code takes the top three bits, so 3 gives 0x60.
TEST_F(LabelWire, EachExportSendsItsRequest) {
  uint8_t* b = buf_;
  const struct {
    const char* name;
    std::function<int16_t(int32_t)> call;
    uint8_t code;
    Bytes data;
    int16_t result;  // with an empty reply: -16 where the export needs the reader's or the label's answer
  } cases[] = {
      {"rf_icode_config", [](int32_t h) { return rf_icode_config(h, 3, 4); }, kIcode, {1, 3, 4}, 0},
      {"rf_icode_get_info", [&](int32_t h) { return rf_icode_get_info(h, b); }, kIcode, {2}, 0},
      {"rf_icode_set_port", [](int32_t h) { return rf_icode_set_port(h, 0); }, kIcode, {3, 0}, KL_E_ICODE_PORT},
      {"rf_icode_get_port", [&](int32_t h) { return rf_icode_get_port(h, b); }, kIcode, {4}, KL_E_CHECK},
      {"rf_icode_read_unselected", [&](int32_t h) { return rf_icode_read_unselected(h, 0, 3, 2, 4, b); }, kIcode,
       {5, 0x61, 2, 4}, 0},
      {"rf_icode_anticoll", [&](int32_t h) { return rf_icode_anticoll(h, 0, 2, b); }, kIcode, {6, 0x40}, 0},
      {"rf_icode_anticoll select", [&](int32_t h) { return rf_icode_anticoll(h, 9, 0, b); }, kIcode, {6, 0x01}, 0},
      {"rf_icode_read", [&](int32_t h) { return rf_icode_read(h, 15, 16, b); }, kIcode, {7, 15, 16}, 0},
      {"rf_icode_write", [&](int32_t h) { return rf_icode_write(h, 0xE5, 3, kData, kSlots, b); }, kIcode,
       concat({{8, 0x05, 3}, data4, {0x5A}}), 0},
      {"rf_icode_halt", [&](int32_t h) { return rf_icode_halt(h, 1, kData, b); }, kIcode, concat({{9, 1}, data4}), 0},
      {"rf_reset_quiet_bit", [](int32_t h) { return rf_reset_quiet_bit(h); }, kIcode, {10}, 0},
      {"rf_eas", [&](int32_t h) { return rf_eas(h, b); }, kIcode, {11}, 0},
      {"rf_inventory one slot", [&](int32_t h) { return rf_inventory(h, 0x02, 0, b); }, kIso, {0, 0x26, 0, 0}, KL_E_CHECK},
      {"rf_inventory AFI", [&](int32_t h) { return rf_inventory(h, 0x01, 0x07, b); }, kIso, {0, 0x16, 0x07, 0}, 1},
      {"rf_inventory no AFI", [&](int32_t h) { return rf_inventory(h, 0x04, 0x07, b); }, kIso, {0, 0x06, 0, 0}, 1},
      {"rf_select_uid", [](int32_t h) { return rf_select_uid(h, kUid); }, kIso, concat({{1, 0x22}, uid}), KL_E_CHECK},
      {"rf_reset_to_ready addressed", [](int32_t h) { return rf_reset_to_ready(h, 0x06, kUid); }, kIso,
       concat({{2, 0x22}, uid}), KL_E_CHECK},
      {"rf_reset_to_ready selected", [](int32_t h) { return rf_reset_to_ready(h, 0x01, kUid); }, kIso,
       concat({{2, 0x12}, zeros}), KL_E_CHECK},
      {"rf_stay_quiet", [](int32_t h) { return rf_stay_quiet(h, kUid); }, kIso, concat({{3, 0x22}, uid}), KL_E_CHECK},
      {"rf_get_sysinfo", [&](int32_t h) { return rf_get_sysinfo(h, 0x02, kUid, b); }, kIso,
       concat({{4, 0x22}, uid}), KL_E_CHECK},
      {"rf_read_mulblock", [&](int32_t h) { return rf_read_mulblock(h, 0x06, 3, 2, kUid, b); }, kIso,
       concat({{5, 0x62, 3, 2}, uid}), KL_E_CHECK},
      {"rf_write_mulblock", [](int32_t h) { return rf_write_mulblock(h, 0x07, 4, 2, kUid, kData); }, kIso,
       concat({{6, 0x72, 4, 2}, uid, data8}), KL_E_CHECK},
      {"rf_lock_block", [](int32_t h) { return rf_lock_block(h, 0x04, 9, kUid); }, kIso, concat({{7, 0x42, 9}, zeros}), KL_E_CHECK},
      {"rf_write_AFI", [](int32_t h) { return rf_write_AFI(h, 0x02, 0x33, kUid); }, kIso,
       concat({{8, 0x22, 0x33}, uid}), KL_E_CHECK},
      {"rf_write_DSFID", [](int32_t h) { return rf_write_DSFID(h, 0x01, 0x44, kUid); }, kIso,
       concat({{9, 0x12, 0x44}, zeros}), KL_E_CHECK},
      {"rf_lock_DSFID", [](int32_t h) { return rf_lock_DSFID(h, 0x06, kUid); }, kIso, concat({{10, 0x62}, uid}), KL_E_CHECK},
      {"rf_get_mulblock_security", [&](int32_t h) { return rf_get_mulblock_security(h, 0x06, 1, 3, kUid, b); }, kIso,
       concat({{11, 0x22, 1, 3}, uid}), KL_E_CHECK},
      {"rf_inventory_read", [&](int32_t h) { return rf_inventory_read(h, 0x07, 0x09, 2, 3, b); }, kIso,
       {12, 0x76, 0x04, 0x09, 0, 2, 3}, KL_E_CHECK},
      {"rf_fast_inventory_read", [&](int32_t h) { return rf_fast_inventory_read(h, 0x04, 0x09, 2, 3, b); }, kIso,
       {13, 0x46, 0x04, 0, 0, 2, 3}, 0},
      {"rf_lock_AFI", [](int32_t h) { return rf_lock_AFI(h, 0x03, kUid); }, kIso, concat({{14, 0x32}, uid}), KL_E_CHECK},
      {"rf_set_EAS", [](int32_t h) { return rf_set_EAS(h, 1); }, kIso, {16, 0x12, 0x04}, KL_E_CHECK},
      {"rf_clear_EAS", [](int32_t h) { return rf_clear_EAS(h, 2); }, kIso, {17, 0x02, 0x04}, KL_E_CHECK},
      {"rf_alarm_EAS", [&](int32_t h) { return rf_alarm_EAS(h, 3, b); }, kIso, {18, 0x12, 0x04}, KL_E_CHECK},
      {"rf_lock_EAS", [](int32_t h) { return rf_lock_EAS(h, 0); }, kIso, {19, 0x02, 0x04}, KL_E_CHECK},
      {"rf_write_2_blocks", [](int32_t h) { return rf_write_2_blocks(h, 0x06, 4, kUid, kData); }, kIso,
       concat({{20, 0x62, 4}, uid, data8}), KL_E_CHECK},
      {"rf_lock_2_blocks", [](int32_t h) { return rf_lock_2_blocks(h, 0x01, 6, kUid); }, kIso,
       concat({{21, 0x52, 6}, zeros}), KL_E_CHECK},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget();
    // The anticollision case with slot code 2 leaves 8 time slots behind; the reset keeps the
    // cases independent of their order.
    icode_time_slots() = 1;
    EXPECT_EQ(expect_one_request(c.call, c.code, c.data), c.result);
  }
}

TEST_F(LabelWire, AnticollisionSetsTheTimeSlotsThatWriteSends) {
  // The write sends one bit per time slot, with at least one byte: 1, 4 and 8 slots take one byte,
  // 16 take two, 128 take sixteen. Slot code 7 is remembered as 0, and the write then sends no
  // slot bytes.
  const struct {
    uint8_t slot_code;
    uint8_t time_slots;
    size_t slot_bytes;
  } cases[] = {{0, 1, 1}, {1, 4, 1}, {2, 8, 1}, {3, 16, 2}, {5, 64, 8}, {6, 128, 16}, {7, 0, 0}};
  open();
  EXPECT_EQ(rf_get_timeslots(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot_code);
    forget();
    ASSERT_EQ(rf_icode_anticoll(handle_, 0, c.slot_code, buf_), 0);
    EXPECT_EQ(rf_get_timeslots(), c.time_slots);
    ASSERT_EQ(rf_icode_write(handle_, 0x21, 7, kData, kSlots, buf_), 0);
    const auto r = requests();
    ASSERT_EQ(r.size(), 2u);
    // The first argument 0x21 goes out as 0x01 whatever the slot code, so the upper bits of that
    // byte do not carry the remembered slots.
    EXPECT_EQ(r[1].data, concat({{8, 0x01, 7}, data4, Bytes(kSlots, kSlots + c.slot_bytes)}));
  }
  // A failed anticollision still remembers the slots; a refused one does not.
  firmware_.reply(1);
  EXPECT_EQ(rf_icode_anticoll(handle_, 0, 3, buf_), 1);
  EXPECT_EQ(rf_get_timeslots(), 16);
  EXPECT_EQ(rf_icode_anticoll(handle_, 0, 8, buf_), KL_E_RANGE);
  EXPECT_EQ(rf_get_timeslots(), 16);
}

TEST_F(LabelWire, RefusedArgumentsSendNothing) {
  // Has room for the 240 bytes of the 60-block case as well as the 236 of the one that fits.
  uint8_t data[256] = {};
  const struct {
    const char* name;
    std::function<int16_t(int32_t)> call;
    int16_t result;
  } cases[] = {
      {"anticoll slot code 8", [&](int32_t h) { return rf_icode_anticoll(h, 0, 8, buf_); }, KL_E_RANGE},
      {"read_unselected slot code 8", [&](int32_t h) { return rf_icode_read_unselected(h, 0, 8, 0, 1, buf_); }, KL_E_RANGE},
      {"icode_read first 16", [&](int32_t h) { return rf_icode_read(h, 16, 1, buf_); }, KL_E_RANGE},
      {"icode_read count 17", [&](int32_t h) { return rf_icode_read(h, 0, 17, buf_); }, KL_E_RANGE},
      {"icode_write block 16", [&](int32_t h) { return rf_icode_write(h, 0, 16, kData, kSlots, buf_); }, KL_E_RANGE},
      {"write_2_blocks odd", [](int32_t h) { return rf_write_2_blocks(h, 0, 3, kUid, kData); }, KL_E_VALUE},
      {"write_mulblock beyond a frame", [&](int32_t h) { return rf_write_mulblock(h, 0, 0, 60, kUid, data); }, KL_E_RANGE},
      {"null handle", [](int32_t) { return rf_select_uid(0, kUid); }, KL_E_NULL_HANDLE},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(handle_), c.result);
  }
  // A refused call uses up no sequence number, puts no byte on the line and leaves the time slots
  // alone.
  EXPECT_EQ(link_state().sequence, 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(rf_get_timeslots(), 1);
  // Fifty-nine blocks still fit one frame.
  firmware_.reply(0, {0, 0, 0});
  EXPECT_EQ(rf_write_mulblock(handle_, 0, 0, 59, kUid, data), 0);
  // Twelve bytes come before the data: operation, flags, first block, count and eight UID bytes.
  // With 59 blocks that makes 248 bytes, which are sent; 60 blocks would make 252, which are
  // refused above.
  EXPECT_EQ(only_request(kIso).size(), 12u + 236u);
}

TEST_F(LabelWire, ResultBytesBecomeTheStatus) {
  // The first two bytes are results, and a nonzero one becomes the status. The third is the
  // label's flags: if its lowest bit is set, the next byte is the error code, so 01 0F gives 15,
  // and 1 is returned when that code is missing. Flags of 08 have the lowest bit clear and count
  // as success, even with 0F after them.
  const struct {
    Bytes reply;
    int16_t result;
  } cases[] = {
      {{0, 0, 0}, 0}, {{2, 0}, 2}, {{0, 9}, 9}, {{0, 0, 0x01, 0x0F}, 15}, {{0, 0, 0x01}, 1}, {{0, 0, 0x08, 0x0F}, 0},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.reply));
    firmware_.reply(0, c.reply);
    EXPECT_EQ(rf_select_uid(handle_, kUid), c.result);
  }
  // A status from the reader itself is returned as it is, with no result bytes needed.
  firmware_.reply(0x0A);
  EXPECT_EQ(rf_lock_EAS(handle_, 0), 0x0A);
  // The reader rule looks at the result bytes only.
  firmware_.reply(0, {0, 0, 0x01, 0x0F});
  EXPECT_EQ(rf_stay_quiet(handle_, kUid), 0);
  firmware_.reply(0, {0, 0x10});
  EXPECT_EQ(rf_stay_quiet(handle_, kUid), 0x10);
}

TEST_F(LabelWire, IcodeRepliesGoWholeToTheCaller) {
  open();
  Bytes big(150);
  // The values run from 0x20 to 0xB5 and never reach the 0xEE filler, so finding 0xEE at index 150
  // proves that the copy stopped there.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i + 0x20);
  std::memset(buf_, 0xEE, sizeof buf_);
  firmware_.reply(0, big);
  ASSERT_EQ(rf_icode_read_unselected(handle_, 0, 0, 0, 1, buf_), 0);
  EXPECT_EQ(Bytes(buf_, buf_ + 150), big);
  EXPECT_EQ(buf_[150], 0xEE);
  EXPECT_EQ(rf_get_datalen(), 150);

  firmware_.reply(0, {0x07, 0x08});
  // The first reply byte becomes the result and the second is ignored. With the empty reply in
  // EachExportSendsItsRequest the same call gives 0.
  EXPECT_EQ(rf_icode_config(handle_, 1, 2), 7);
  firmware_.reply(0, {0x07});
  EXPECT_EQ(rf_reset_quiet_bit(handle_), 7);
  firmware_.reply(0, {0x05});
  // The reader has to echo the port value: 5 sent and 5 returned succeeds, while 4 in return is
  // KL_E_ICODE_PORT although the reader's status was 0.
  EXPECT_EQ(rf_icode_set_port(handle_, 5), 0);
  firmware_.reply(0, {0x04});
  EXPECT_EQ(rf_icode_set_port(handle_, 5), KL_E_ICODE_PORT);
  firmware_.reply(0, {});  // no echo at all: port 0 is not confirmed by a missing byte
  EXPECT_EQ(rf_icode_set_port(handle_, 0), KL_E_ICODE_PORT);
  uint8_t port[2] = {0xEE, 0xEE};
  firmware_.reply(0, {0x42, 0x43});
  // Just one byte is copied even when the reply holds two, as a caller may pass the address of a
  // single byte.
  ASSERT_EQ(rf_icode_get_port(handle_, port), 0);
  EXPECT_EQ(port[0], 0x42);
  EXPECT_EQ(port[1], 0xEE);
  // A refused command copies nothing.
  std::memset(buf_, 0xEE, sizeof buf_);
  firmware_.reply(1);
  EXPECT_EQ(rf_eas(handle_, buf_), 1);
  EXPECT_EQ(buf_[0], 0xEE);
}

TEST_F(LabelWire, InventoryRepliesAreWalkedIntoTheResult) {
  open();
  const Bytes entry_a = {0, 0, 0, 0x11, 0xA1, 2, 3, 4, 5, 6, 0x04, 0xE0};
  const Bytes entry_b = {0, 0, 0, 0x22, 0xB2, 2, 3, 4, 5, 6, 0x04, 0xE0};
  std::memset(buf_, 0xEE, sizeof buf_);
  // The walk takes one slot after another. A nonzero first byte is a slot without a label and is
  // one byte long; a zero starts a label entry of 12 bytes. Here that makes 2 empty slots,
  // entry_a, 1 empty, entry_b and 12 empty, 16 slots in 39 bytes.
  firmware_.reply(0, concat({{0x01, 0x01}, entry_a, {0x03}, entry_b, Bytes(12, 0x01)}));
  ASSERT_EQ(rf_inventory(handle_, 0, 0, buf_), 0);
  // The first byte counts itself: 1 + 2 * 9 = 19. Of each 12-byte entry the three leading bytes
  // are dropped and nine are kept, the last eight being the UID.
  EXPECT_EQ(buf_[0], 19);
  EXPECT_EQ(Bytes(buf_ + 1, buf_ + 10), Bytes(entry_a.begin() + 3, entry_a.end()));
  EXPECT_EQ(Bytes(buf_ + 10, buf_ + 19), Bytes(entry_b.begin() + 3, entry_b.end()));
  EXPECT_EQ(buf_[19], 0xEE);

  // A label entry in every place a frame has room for.
  Bytes flood;
  while (flood.size() + 12 <= 150) flood.insert(flood.end(), entry_a.begin(), entry_a.end());
  std::memset(buf_, 0xEE, sizeof buf_);
  firmware_.reply(0, flood);
  ASSERT_EQ(rf_inventory(handle_, 0, 0, buf_), 0);
  EXPECT_EQ(buf_[0], 1 + 12 * 9);
  EXPECT_EQ(buf_[1 + 12 * 9], 0xEE);

  firmware_.reply(0, Bytes(16, 0x01));
  // Sixteen slots without a label give 1, not an empty success.
  EXPECT_EQ(rf_inventory(handle_, 0, 0, buf_), 1);

  // Inventory read, one slot, UID and two blocks: 16 bytes a label.
  const Bytes answer = concat({{0, 0, 0}, uid, data8});
  firmware_.reply(0, answer);
  ASSERT_EQ(rf_inventory_read(handle_, 0x06, 0, 0, 2, buf_), 0);
  // Unlike rf_inventory, the count leaves itself out: 8 UID bytes and two blocks of 4 make 16, and
  // the data run from index 1 to 16.
  EXPECT_EQ(buf_[0], 16);
  EXPECT_EQ(Bytes(buf_ + 1, buf_ + 17), concat({uid, data8}));
}

TEST_F(LabelWire, CountedRepliesStayInTheirBuffers) {
  open();
  // System information: count, information flags, UID, DSFID, AFI, memory size, IC reference.
  const Bytes info = concat({{0x0F}, uid, {0x11, 0x22, 0x1B, 0x03, 0x01}});
  std::memset(buf_, 0xEE, sizeof buf_);
  // The byte after the two results is 0x0F, with its lowest bit set, yet this call does not take
  // it for a label error as rf_select_uid would. The two 0x77 bytes at the end must not reach the
  // caller.
  firmware_.reply(0, concat({{0, 0}, info, {0x77, 0x77}}));
  ASSERT_EQ(rf_get_sysinfo(handle_, 0x02, kUid, buf_), 0);
  EXPECT_EQ(buf_[0], 13);  // the IC reference falls outside the count
  EXPECT_EQ(Bytes(buf_ + 1, buf_ + 14), Bytes(info.begin(), info.end() - 1));
  EXPECT_EQ(buf_[14], 0xEE);

  std::memset(buf_, 0xEE, sizeof buf_);
  firmware_.reply(0, {0, 0, 0x00, 0xD0, 0xD1, 0xD2, 0xD3});
  ASSERT_EQ(rf_read_mulblock(handle_, 0x06, 0, 1, kUid, buf_), 0);
  // The count of 5 covers the byte in front of the block and the four data bytes, but not itself.
  // The 0xEE in the seventh place shows that nothing follows them.
  EXPECT_EQ(Bytes(buf_, buf_ + 7), (Bytes{5, 0x00, 0xD0, 0xD1, 0xD2, 0xD3, 0xEE}));

  // A reply shorter than its result bytes is no success, and counts nothing.
  std::memset(buf_, 0xEE, sizeof buf_);
  firmware_.reply(0, {0});
  ASSERT_EQ(rf_get_mulblock_security(handle_, 0, 0, 1, kUid, buf_), KL_E_CHECK);
  EXPECT_EQ(buf_[0], 0xEE);

  std::memset(buf_, 0xEE, sizeof buf_);
  firmware_.reply(0, {0, 0x10});
  // The second result byte is returned as the error, and not even the count byte is written.
  EXPECT_EQ(rf_read_mulblock(handle_, 0, 0, 1, kUid, buf_), 0x10);
  EXPECT_EQ(buf_[0], 0xEE);
}

TEST_F(LabelWire, WriteSingleBlockChecksTheReadBack) {
  const struct {
    const char* name;
    Bytes read_reply;
    uint8_t read_status;
    int16_t result;
  } cases[] = {
      {"reads back", {0, 0, 0x00, 0xD0, 0xD1, 0xD2, 0xD3}, 0, 0},
      {"other data", {0, 0, 0x00, 0xD0, 0xD1, 0xD2, 0x00}, 0, KL_E_LABEL_READ_BACK},
      {"label error", {0, 0x12}, 0, 0x12},
      {"reader refuses", {}, 3, 3},
      {"nothing read", {0, 0}, 0, KL_E_LABEL_READ_BACK},
      {"a long reply", Bytes(150, 0), 0, KL_E_LABEL_READ_BACK},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget();
    firmware_.reply(0, {0, 0, 0x01, 0x12});  // the write's own result is not looked at
    // Replies are used in the order they are queued, so this one answers the read that follows the
    // write. With a status of 3, or a result byte of 0x12, the call returns that value; otherwise
    // the block has to match kData.
    firmware_.reply(c.read_status, c.read_reply);
    EXPECT_EQ(rf_write_single_block(handle_, 0x02, 9, kUid, kData), c.result);
    const auto r = requests();
    ASSERT_EQ(r.size(), 2u);
    // The flags are 0x62 although the model is 0x02, so 0x40 is added in both requests. In the
    // matching reply the block's data start after two result bytes and one more byte.
    EXPECT_EQ(r[0].data, concat({{6, 0x62, 9, 1}, uid, data4}));
    EXPECT_EQ(r[1].data, concat({{5, 0x62, 9, 1}, uid}));
  }
}

TEST_F(LabelWire, AlarmCopiesThirtyTwoBytes) {
  open();
  Bytes reply = {0, 0, 0};
  // Forty bytes from 0x80 to 0xA7 are offered, eight more than the call may copy, and none of them
  // equals the 0xEE filler.
  for (uint8_t i = 0; i < 40; ++i) reply.push_back(static_cast<uint8_t>(0x80 + i));
  std::memset(buf_, 0xEE, sizeof buf_);
  firmware_.reply(0, reply);
  ASSERT_EQ(rf_alarm_EAS(handle_, 0, buf_), 0);
  // The three leading bytes are skipped, so the copy takes reply bytes 3 to 34 and index 32 of the
  // buffer stays as it was.
  EXPECT_EQ(Bytes(buf_, buf_ + 32), Bytes(reply.begin() + 3, reply.begin() + 35));
  EXPECT_EQ(buf_[32], 0xEE);
  firmware_.reply(0, {0, 0, 0x01, 0x0F});
  std::memset(buf_, 0xEE, sizeof buf_);
  // The label's error code is returned and the buffer is left alone.
  EXPECT_EQ(rf_alarm_EAS(handle_, 0, buf_), 0x0F);
  EXPECT_EQ(buf_[0], 0xEE);
}

}  // namespace
}  // namespace kelvo::test
