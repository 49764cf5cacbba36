// SPDX-License-Identifier: MIT
// I-CODE labels: sub-commands under code 0x10. Their replies are the
// reader's own layout and go to the caller whole.
#include "library/cards/icode.h"

#include <algorithm>
#include <cstring>

#include "protocol/label_commands.h"
#include "library/cards/subcommand.h"
#include "library/link/reader.h"
#include "kelvo_L.h"
#include "protocol/codes.h"

using namespace kelvo;

namespace {

// The slot code travels in the top three bits of a byte, so 7 is the largest that fits: 8 << 5 is
// 256, which would be cut to 0.
constexpr uint8_t kMaxSlotCode = 7;
constexpr uint8_t kMaxBlock = 15;
constexpr uint8_t kMaxBlockCount = 16;

int16_t exchange(int32_t icdev, uint8_t sub, std::span<const uint8_t> data, Reply& reply) {
  return subcommand_exchange(icdev, code::kIcode, sub, data, reply);
}
int16_t exchange(int32_t icdev, uint8_t sub, std::initializer_list<uint8_t> data, Reply& reply) {
  return exchange(icdev, sub, std::span<const uint8_t>(data.begin(), data.size()), reply);
}

// The whole reply into the caller's buffer.
int16_t reply_into(int32_t icdev, uint8_t sub, std::span<const uint8_t> data, uint8_t* out) {
  // The reply lands in a local first, so the caller's buffer stays untouched when the exchange
  // fails. The copy is as long as the reply, so the buffer must have room for the longest one the
  // sub-command can bring.
  Reply reply;
  const int16_t rc = exchange(icdev, sub, data, reply);
  if (rc == 0) std::copy_n(reply.data, reply.length, out);
  return rc;
}
int16_t reply_into(int32_t icdev, uint8_t sub, std::initializer_list<uint8_t> data, uint8_t* out) {
  return reply_into(icdev, sub, std::span<const uint8_t>(data.begin(), data.size()), out);
}

// The first reply byte is the result when it is nonzero.
int16_t first_byte_result(int32_t icdev, uint8_t sub, std::initializer_list<uint8_t> data) {
  // A failed exchange and a nonzero byte from the reader share the one return value; 0 means that
  // both went well.
  Reply reply;
  const int16_t rc = exchange(icdev, sub, data, reply);
  return rc != 0 ? rc : reply.data[0];
}

// Slot code 3 with bit0 set gives 3 << 5 | 1 = 0x61.
uint8_t slot_byte(uint8_t slot_code, bool bit0) { return static_cast<uint8_t>(slot_code << 5 | (bit0 ? 1 : 0)); }

}  // namespace

namespace kelvo {

// Returns a reference, so rf_icode_anticoll stores through it. The exports here take a ReaderLock
// before they use it.
uint8_t& icode_time_slots() { return link_state().time_slots; }

}  // namespace kelvo

extern "C" {

KELVO_API int16_t rf_icode_config(int32_t icdev, uint8_t a, uint8_t b) {
  return first_byte_result(icdev, icode_sub::kConfig, {a, b});
}

KELVO_API int16_t rf_icode_get_info(int32_t icdev, uint8_t* info) {
  return reply_into(icdev, icode_sub::kGetInfo, {}, info);
}

KELVO_API int16_t rf_icode_set_port(int32_t icdev, uint8_t port) {
  Reply reply;
  const int16_t rc = exchange(icdev, icode_sub::kSetPort, {port}, reply);
  if (rc != 0) return rc;
  // Only an echo that arrived confirms the port; an empty reply never confirms port 0.
  return reply.length >= 1 && reply.data[0] == port ? 0 : KL_E_ICODE_PORT;
}

KELVO_API int16_t rf_icode_get_port(int32_t icdev, uint8_t* port) {
  Reply reply;
  const int16_t rc = exchange(icdev, icode_sub::kGetPort, {}, reply);
  if (rc != 0) return rc;
  // Checked before the caller's port is written, so an empty reply leaves it as it was.
  if (reply.length < 1) return KL_E_CHECK;  // no port byte came
  *port = reply.data[0];
  return 0;
}

KELVO_API int16_t rf_icode_read_unselected(int32_t icdev, uint8_t, uint8_t slot_code, uint8_t first, uint8_t count,
                                           uint8_t* data) {
  // Sends the slot code with bit 0 set and leaves the remembered time slots alone; the unnamed
  // parameter is ignored.
  if (slot_code > kMaxSlotCode) return KL_E_RANGE;
  return reply_into(icdev, icode_sub::kReadUnselected, {slot_byte(slot_code, true), first, count}, data);
}

KELVO_API int16_t rf_icode_anticoll(int32_t icdev, uint8_t mode, uint8_t slot_code, uint8_t* data) {
  // Has to come before the table lookup below, which uses the slot code as its index.
  if (slot_code > kMaxSlotCode) return KL_E_RANGE;
  ReaderLock lock(icdev);
  // Stored before the exchange, so the new count stays even when the anticollision fails. The lock
  // keeps another thread from changing it before the request is out.
  icode_time_slots() = static_cast<uint8_t>(kTimeSlots[slot_code]);
  return reply_into(icdev, icode_sub::kAnticoll, {slot_byte(slot_code, mode != 0)}, data);
}

KELVO_API int16_t rf_icode_read(int32_t icdev, uint8_t first, uint8_t count, uint8_t* data) {
  // Refused before anything is sent; a count of 0 passes.
  if (first > kMaxBlock || count > kMaxBlockCount) return KL_E_RANGE;
  return reply_into(icdev, icode_sub::kRead, {first, count}, data);
}

KELVO_API int16_t rf_icode_write(int32_t icdev, uint8_t mode, uint8_t block, const uint8_t* data,
                                 const uint8_t* slots, uint8_t* answer) {
  if (block > kMaxBlock) return KL_E_RANGE;
  // Held from reading the slot count to the end of the exchange, so an anticollision in another
  // thread cannot change the count the request is sized by.
  ReaderLock lock(icdev);
  // One bit per time slot of the reader's last anticollision.
  const size_t slot_bytes = (icode_time_slots() + 7u) / 8u;
  // Mode, block and four data bytes make 6; the slot bits add at most 32, since a count of 255
  // gives (255 + 7) / 8 = 32. A count of 16 gives 2 slot bytes and a request of 8. The mask clears
  // the top three bits of mode.
  uint8_t request[6 + 32] = {static_cast<uint8_t>(mode & 0x1F), block};
  std::memcpy(request + 2, data, 4);
  if (slot_bytes) std::memcpy(request + 6, slots, slot_bytes);
  return reply_into(icdev, icode_sub::kWrite, std::span<const uint8_t>(request, 6 + slot_bytes), answer);
}

KELVO_API int16_t rf_icode_halt(int32_t icdev, uint8_t mode, const uint8_t* data, uint8_t* answer) {
  // Reads exactly four bytes from data and, unlike rf_icode_write, sends mode unmasked.
  return reply_into(icdev, icode_sub::kHalt, {mode, data[0], data[1], data[2], data[3]}, answer);
}

KELVO_API int16_t rf_reset_quiet_bit(int32_t icdev) { return first_byte_result(icdev, icode_sub::kResetQuietBit, {}); }

KELVO_API int16_t rf_eas(int32_t icdev, uint8_t* answer) { return reply_into(icdev, icode_sub::kEas, {}, answer); }

// The calling thread's last reader: the process-wide link for OpenUSB's.
KELVO_API uint8_t rf_get_timeslots(void) {
  // No handle is passed in, so the link comes from last_used_link, and the count is read under
  // that link's lock.
  ReaderLock lock(last_used_link());
  return icode_time_slots();
}

}  // extern "C"
