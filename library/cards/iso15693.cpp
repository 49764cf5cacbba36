// SPDX-License-Identifier: MIT
// ISO 15693 labels: sub-commands under code 0x20. The request begins with
// the label's request flags byte; the reply is judged by one of the rules in
// cards/iso15693_reply.h.
#include <cstring>

#include "library/cards/iso15693_reply.h"
#include "protocol/label_commands.h"
#include "library/cards/subcommand.h"
#include "kelvo_L.h"
#include "protocol/codes.h"
#include "library/link/reader.h"

using namespace kelvo;
using namespace kelvo::iso15693;

namespace {

// One sub-command: its flags byte's base value, whether the caller's flags
// bit 2 sets the option flag, and whether a UID follows the arguments.
struct Op {
  // Goes out ahead of the flags byte: subcommand_exchange puts it first in the request.
  uint8_t sub;
  // flags_byte only adds bits to this value, so a caller can't clear what is set here.
  uint8_t base;
  bool option;
  // The eight bytes keep their place in the request even when it isn't addressed; they are then
  // zeros, so later arguments don't move.
  bool uid;
};

namespace op {
namespace s = iso15693_sub;
constexpr uint8_t kFlagsPlain = iso_flag::kHighRate;                            // 0x02
constexpr uint8_t kFlagsInventory = iso_flag::kHighRate | iso_flag::kInventory;  // 0x06
// With the address bit in the base value, rf_select_uid and rf_stay_quiet send the UID although
// they pass flags 0.
constexpr uint8_t kFlagsAddressed = iso_flag::kHighRate | iso_flag::kAddress;    // 0x22
// The option bit is fixed here, so the two-block commands don't take it from the caller.
constexpr uint8_t kFlagsTwoBlocks = iso_flag::kHighRate | iso_flag::kOption;     // 0x42

// No UID follows. In an inventory request ISO 15693 gives the select and address bit positions
// other meanings: an AFI is present, and one slot instead of sixteen. The caller's bits 0 and 1
// therefore mean that here.
constexpr Op kInventory{s::kInventory, kFlagsInventory, false, false};
constexpr Op kSelect{s::kSelect, kFlagsAddressed, false, true};
constexpr Op kResetToReady{s::kResetToReady, kFlagsPlain, false, true};
constexpr Op kStayQuiet{s::kStayQuiet, kFlagsAddressed, false, true};
constexpr Op kGetSysinfo{s::kGetSysinfo, kFlagsPlain, false, true};
constexpr Op kReadBlocks{s::kReadBlocks, kFlagsPlain, true, true};
constexpr Op kWriteBlocks{s::kWriteBlocks, kFlagsPlain, true, true};
constexpr Op kLockBlock{s::kLockBlock, kFlagsPlain, true, true};
constexpr Op kWriteAfi{s::kWriteAfi, kFlagsPlain, true, true};
constexpr Op kWriteDsfid{s::kWriteDsfid, kFlagsPlain, true, true};
constexpr Op kLockDsfid{s::kLockDsfid, kFlagsPlain, true, true};
constexpr Op kBlockSecurity{s::kBlockSecurity, kFlagsPlain, false, true};
constexpr Op kInventoryRead{s::kInventoryRead, kFlagsInventory, true, false};
constexpr Op kFastInventoryRead{s::kFastInventoryRead, kFlagsInventory, true, false};
constexpr Op kLockAfi{s::kLockAfi, kFlagsPlain, true, true};
constexpr Op kSetEas{s::kSetEas, kFlagsPlain, false, false};
constexpr Op kClearEas{s::kClearEas, kFlagsPlain, false, false};
constexpr Op kAlarmEas{s::kAlarmEas, kFlagsPlain, false, false};
constexpr Op kLockEas{s::kLockEas, kFlagsPlain, false, false};
constexpr Op kWrite2Blocks{s::kWrite2Blocks, kFlagsTwoBlocks, false, true};
constexpr Op kLock2Blocks{s::kLock2Blocks, kFlagsTwoBlocks, false, true};
}  // namespace op

// One count byte and up to 254 bytes after it. Spans of this size wrap bare caller pointers, so
// those buffers must have the room.
constexpr size_t kMaxOut = 255;  // the most a reply can carry

// Maps the caller's bits 0, 1 and 2 to the select, address and option flags on top of the base.
// Example: kReadBlocks with flags 0x06 gives 0x02 | 0x20 | 0x40 = 0x62. With kGetSysinfo the same
// flags give 0x22, since its option field is false.
uint8_t flags_byte(const Op& o, uint8_t flags) {
  uint8_t f = o.base;
  if (flags & 0x01) f |= iso_flag::kSelect;
  if (flags & 0x02) f |= iso_flag::kAddress;
  if (o.option && (flags & 0x04)) f |= iso_flag::kOption;
  return f;
}

// Sends the flags byte, `args`, the UID (eight zeros unless the request is
// addressed) and `tail`.
int16_t exchange(int32_t icdev, const Op& o, uint8_t flags, std::initializer_list<uint8_t> args, const uint8_t* uid,
                 std::span<const uint8_t> tail, Reply& reply) {
  // 254 bytes is the most subcommand_exchange accepts. The rest of the array starts as zeros,
  // which is what an unaddressed request sends in the UID's place.
  uint8_t data[254] = {flags_byte(o, flags)};
  size_t n = 1;
  for (uint8_t a : args) data[n++] = a;
  if (o.uid) {
    // Tests the finished flags byte, not the caller's flags, so an address bit from the base
    // counts too. Without that bit `uid` is not read and may be null.
    if (data[0] & iso_flag::kAddress) std::memcpy(data + n, uid, kUidSize);
    n += kUidSize;
  }
  // Checked before the copy. n is at most 11 here (flags, two arguments, UID), so the subtraction
  // can't wrap. For rf_write_mulblock that leaves 243 bytes: 60 blocks (240 bytes) fit, 61 (244)
  // give KL_E_RANGE and nothing is sent.
  if (tail.size() > sizeof data - n) return KL_E_RANGE;  // longer than one frame
  if (!tail.empty()) std::memcpy(data + n, tail.data(), tail.size());
  n += tail.size();
  return subcommand_exchange(icdev, code::kIso15693, o.sub, std::span<const uint8_t>(data, n), reply);
}

// Only a view: the Reply must outlive it. Limiting it to reply.length lets the rules tell bytes
// that arrived from bytes that merely read as zero.
ReplyBytes bytes(const Reply& reply) { return ReplyBytes(std::span<const uint8_t>(reply.data, reply.length)); }

// The label's answer judged by the flags rule.
int16_t flags_command(int32_t icdev, const Op& o, uint8_t flags, std::initializer_list<uint8_t> args,
                      const uint8_t* uid, std::span<const uint8_t> tail = {}) {
  Reply reply;
  const int16_t rc = exchange(icdev, o, flags, args, uid, tail, reply);
  // The rules look at the reply only after status 0; a failed exchange returns its own code.
  return rc != 0 ? rc : flags_rule(bytes(reply));
}

// The reader rule; then the count and the reply from byte 2 on, when `out`.
int16_t counted_command(int32_t icdev, const Op& o, uint8_t flags, std::initializer_list<uint8_t> args,
                        const uint8_t* uid, std::span<uint8_t> out) {
  Reply reply;
  int16_t rc = exchange(icdev, o, flags, args, uid, {}, reply);
  if (rc == 0) rc = reader_rule(bytes(reply));
  // The reader rule leaves the label's flags byte unjudged, so callers find it in out[1]. Example:
  // the reply 0, 0, flags, d0..d3 gives out = 5, flags, d0..d3.
  if (rc == 0 && !out.empty()) counted_from_byte_2(bytes(reply), out);
  return rc;
}

int16_t inventory_read_with(int32_t icdev, const Op& o, uint8_t flags, uint8_t afi, uint8_t first, uint8_t count,
                            uint8_t* result) {
  Reply reply;
  // Without bit 0 the AFI byte still goes out, as 0, and the caller's value is ignored.
  const uint8_t family = (flags & 0x01) ? afi : 0;
  const int16_t rc = exchange(icdev, o, flags, {kLabelManufacturer, family, 0x00, first, count}, nullptr, {}, reply);
  if (rc != 0) return rc;
  // Each block is 4 bytes, and bit 2 makes the label put its UID in front. Example: count 2 with
  // bit 2 set is 8 + 8 = 16 bytes a label. This must match what was requested, as inventory_read
  // steps through the entries by this size.
  const size_t per_label = 4u * count + ((flags & 0x04) ? kUidSize : 0);
  return iso15693::inventory_read(bytes(reply), (flags & 0x02) != 0, per_label,
                                  std::span<uint8_t>(result, kMaxOut));
}

// The EAS commands carry only the flags byte and the manufacturer code.
int16_t eas_command(int32_t icdev, const Op& o, uint8_t mode) {
  // Only the select bit passes. The address bit can't be set, so the null UID is never read.
  return flags_command(icdev, o, mode & 0x01, {kLabelManufacturer}, nullptr);
}

}  // namespace

extern "C" {

// `result` needs 145 bytes for sixteen slots and is written only when 0 is returned. With one slot
// out[0] is 9, not counting itself; with sixteen it does count itself, so two labels give 19.
KELVO_API int16_t rf_inventory(int32_t icdev, uint8_t flags, uint8_t afi, uint8_t* result) {
  Reply reply;
  const uint8_t family = (flags & 0x01) ? afi : 0;
  // The 0x00 is the mask length of the ISO 15693 inventory request: no mask follows, so no label
  // is excluded by its UID.
  const int16_t rc = exchange(icdev, op::kInventory, flags & 0x03, {family, 0x00}, nullptr, {}, reply);
  if (rc != 0) return rc;
  // Bit 1 also went out in the flags byte, so the reply is read in the layout that was asked for.
  return inventory(bytes(reply), (flags & 0x02) != 0, std::span<uint8_t, kInventorySize>(result, kInventorySize));
}

KELVO_API int16_t rf_select_uid(int32_t icdev, const uint8_t* uid) {
  return flags_command(icdev, op::kSelect, 0, {}, uid);
}

KELVO_API int16_t rf_reset_to_ready(int32_t icdev, uint8_t flags, const uint8_t* uid) {
  return flags_command(icdev, op::kResetToReady, flags, {}, uid);
}

// By the standard a label gives no answer to this command. The flags rule would report KL_E_CHECK
// for a reply of two result bytes, so the reader rule is used and no data is taken.
KELVO_API int16_t rf_stay_quiet(int32_t icdev, const uint8_t* uid) {
  return counted_command(icdev, op::kStayQuiet, 0, {}, uid, {});
}

KELVO_API int16_t rf_get_sysinfo(int32_t icdev, uint8_t flags, const uint8_t* uid, uint8_t* info) {
  Reply reply;
  int16_t rc = exchange(icdev, op::kGetSysinfo, flags & 0x03, {}, uid, {}, reply);
  if (rc == 0) rc = reader_rule(bytes(reply));
  if (rc == 0) system_info(bytes(reply), std::span<uint8_t, kSysinfoSize>(info, kSysinfoSize));
  return rc;
}

KELVO_API int16_t rf_read_mulblock(int32_t icdev, uint8_t flags, uint8_t first, uint8_t count, const uint8_t* uid,
                                   uint8_t* data) {
  return counted_command(icdev, op::kReadBlocks, flags, {first, count}, uid, std::span<uint8_t>(data, kMaxOut));
}

// `data` must hold 4 x count bytes. They follow the UID in the request, whose size limits count to
// 60.
KELVO_API int16_t rf_write_mulblock(int32_t icdev, uint8_t flags, uint8_t first, uint8_t count, const uint8_t* uid,
                                    const uint8_t* data) {
  return flags_command(icdev, op::kWriteBlocks, flags, {first, count}, uid,
                       std::span<const uint8_t>(data, 4u * count));
}

KELVO_API int16_t rf_lock_block(int32_t icdev, uint8_t flags, uint8_t block, const uint8_t* uid) {
  return flags_command(icdev, op::kLockBlock, flags, {block}, uid);
}

KELVO_API int16_t rf_write_AFI(int32_t icdev, uint8_t flags, uint8_t afi, const uint8_t* uid) {
  return flags_command(icdev, op::kWriteAfi, flags, {afi}, uid);
}

KELVO_API int16_t rf_write_DSFID(int32_t icdev, uint8_t flags, uint8_t dsfid, const uint8_t* uid) {
  return flags_command(icdev, op::kWriteDsfid, flags, {dsfid}, uid);
}

KELVO_API int16_t rf_lock_DSFID(int32_t icdev, uint8_t flags, const uint8_t* uid) {
  return flags_command(icdev, op::kLockDsfid, flags, {}, uid);
}

KELVO_API int16_t rf_get_mulblock_security(int32_t icdev, uint8_t flags, uint8_t first, uint8_t count,
                                           const uint8_t* uid, uint8_t* status) {
  return counted_command(icdev, op::kBlockSecurity, flags & 0x03, {first, count}, uid,
                         std::span<uint8_t>(status, kMaxOut));
}

KELVO_API int16_t rf_inventory_read(int32_t icdev, uint8_t flags, uint8_t afi, uint8_t first, uint8_t count,
                                    uint8_t* result) {
  return inventory_read_with(icdev, op::kInventoryRead, flags, afi, first, count, result);
}

KELVO_API int16_t rf_fast_inventory_read(int32_t icdev, uint8_t flags, uint8_t afi, uint8_t first, uint8_t count,
                                         uint8_t* result) {
  return inventory_read_with(icdev, op::kFastInventoryRead, flags, afi, first, count, result);
}

KELVO_API int16_t rf_lock_AFI(int32_t icdev, uint8_t flags, const uint8_t* uid) {
  return flags_command(icdev, op::kLockAfi, flags, {}, uid);
}

KELVO_API int16_t rf_set_EAS(int32_t icdev, uint8_t mode) { return eas_command(icdev, op::kSetEas, mode); }

KELVO_API int16_t rf_clear_EAS(int32_t icdev, uint8_t mode) { return eas_command(icdev, op::kClearEas, mode); }

KELVO_API int16_t rf_lock_EAS(int32_t icdev, uint8_t mode) { return eas_command(icdev, op::kLockEas, mode); }

// Unlike the block reads, this stores no count: `alarm_data` gets exactly 32 bytes, or stays
// untouched on an error.
KELVO_API int16_t rf_alarm_EAS(int32_t icdev, uint8_t mode, uint8_t* alarm_data) {
  Reply reply;
  const int16_t rc = exchange(icdev, op::kAlarmEas, mode & 0x01, {kLabelManufacturer}, nullptr, {}, reply);
  if (rc != 0) return rc;
  return alarm(bytes(reply), std::span<uint8_t, kAlarmSize>(alarm_data, kAlarmSize));
}

KELVO_API int16_t rf_write_2_blocks(int32_t icdev, uint8_t flags, uint8_t first, const uint8_t* uid,
                                    const uint8_t* data) {
  // A pair starts at an even block: 4 is accepted, 5 is refused before anything is sent.
  if (first & 0x01) return KL_E_VALUE;
  return flags_command(icdev, op::kWrite2Blocks, flags & 0x03, {first}, uid, std::span<const uint8_t>(data, 8));
}

KELVO_API int16_t rf_lock_2_blocks(int32_t icdev, uint8_t flags, uint8_t block, const uint8_t* uid) {
  return flags_command(icdev, op::kLock2Blocks, flags & 0x03, {block}, uid);
}

// Result 0 means the block now holds `data`, as seen by reading it again with the same flags and
// UID. The write's own status is dropped, so a lost answer to a write that succeeded does not
// count as failure.
KELVO_API int16_t rf_write_single_block(int32_t icdev, uint8_t flags, uint8_t block, const uint8_t* uid,
                                        const uint8_t* data) {
  ReaderLock lock(icdev);  // one card sequence, no other thread's exchange between
  // With the option flag a label puts a security status byte before the block's data. The read
  // then gives back = 6, flags, status, d0..d3.
  flags |= 0x04;
  rf_write_mulblock(icdev, flags, block, 1, uid, data);  // the read-back decides
  uint8_t back[kMaxOut] = {};
  const int16_t rc = rf_read_mulblock(icdev, flags, block, 1, uid, back);
  if (rc != 0) return rc;
  // Compares the last four counted bytes, so the flags and status bytes in front don't matter. A
  // label error leaves a count of 2 (flags and error code), which is too short and fails here.
  return block_reads_back(back, std::span<const uint8_t, 4>(data, 4)) ? 0 : KL_E_LABEL_READ_BACK;
}

}  // extern "C"
