// SPDX-License-Identifier: MIT
// Mifare Classic card commands.
#include <algorithm>
#include <array>
#include <cstring>

#include "kelvo_L.h"
#include "protocol/codes.h"
#include "library/link/command.h"
#include "library/link/reader.h"
#include "library/link/state.h"
#include "library/mifare/guard.h"
#include "library/mifare/value_block.h"

using namespace kelvo;

namespace {

// Turns Mifare Classic operations into reader requests, packing mode or block address first and
// numbers low byte first. The hex variants convert their text and call the binary ones, while the
// value operations combine a checked read, the arithmetic command and a transfer. A card is
// requested, run through anticollision, selected and then authenticated before its blocks are
// used; rf_card covers the steps up to the select. Results are 0 or a nonzero code. Of a request
// mode only bits 0 and 7 are sent, so 0x83 goes out as 0x81.
uint8_t request_mode(uint8_t mode) { return mode & 0x81; }

int16_t request_with(int32_t icdev, uint8_t code, uint8_t mode, uint16_t* tagtype) {
  uint8_t reply[2] = {};
  const int16_t rc = command_exact(icdev, code, {request_mode(mode)}, reply);
  // The bytes are copied as they arrived, so on a little-endian host 04 00 becomes 0x0004. After a
  // failure the caller's variable is left untouched.
  if (rc == 0) std::memcpy(tagtype, reply, sizeof reply);
  return rc;
}

int16_t block_command(int32_t icdev, uint8_t code, uint8_t adr, uint32_t value) {
  uint8_t request[5] = {adr};
  put_le32(request + 1, value);
  return command(icdev, code, request);
}

// Reads the value block and checks that the operation may go ahead.
enum class Op { increment, decrement };
int16_t value_operation(int32_t icdev, uint8_t adr, uint32_t value, Op op) {
  ReaderLock lock(icdev);  // one card sequence, no other thread's exchange between
  uint32_t current = 0;
  // Disagreeing copies in the block also end up as KL_E_VALUE_READ here, because the finer code
  // from rf_readval is dropped.
  if (rf_readval(icdev, adr, &current) != 0) return KL_E_VALUE_READ;
  // The sum is formed in 64 bits because in 32 it could wrap and pass the test. With 4294967290
  // stored, adding 4 is allowed and adding 5 is refused.
  if (op == Op::increment && static_cast<uint64_t>(current) + value > 4294967294ull) return KL_E_OVERFLOW;
  if (op == Op::decrement && current < value) return KL_E_UNDERFLOW;
  const int16_t rc = block_command(icdev, op == Op::increment ? code::kIncrement : code::kDecrement, adr, value);
  if (rc != 0) return rc;
  // The card keeps the result in its transfer buffer, so without this step the block would still
  // hold the old value.
  return rf_transfer(icdev, adr);
}

}  // namespace

extern "C" {

KELVO_API int16_t rf_request(int32_t icdev, uint8_t mode, uint16_t* tagtype) {
  return request_with(icdev, code::kRequest, mode, tagtype);
}

KELVO_API int16_t rf_request_std(int32_t icdev, uint8_t mode, uint16_t* tagtype) {
  return request_with(icdev, code::kRequestStd, mode, tagtype);
}

KELVO_API int16_t rf_anticoll(int32_t icdev, uint8_t bcnt, uint32_t* snr) {
  uint8_t reply[4] = {};
  const int16_t rc = command_exact(icdev, code::kAnticoll, {bcnt, 0, 0, 0, 0}, reply);
  // On a little-endian host the first byte received becomes the lowest of snr, which is the order
  // rf_select sends it back in.
  if (rc == 0) std::memcpy(snr, reply, sizeof reply);
  return rc;
}

KELVO_API int16_t rf_anticoll_level(int32_t icdev, uint8_t level, uint8_t* reply) {
  return command(icdev, code::kAnticollLevel, {level}, std::span<uint8_t>(reply, 255));
}

KELVO_API int16_t rf_select(int32_t icdev, uint32_t snr, uint8_t* size) {
  uint8_t request[4];
  put_le32(request, snr);
  return command_exact(icdev, code::kSelect, request, std::span<uint8_t>(size, 1));
}

KELVO_API int16_t rf_select_2(int32_t icdev, uint32_t snr, uint8_t* reply) {
  uint8_t request[4];
  put_le32(request, snr);
  return command(icdev, code::kSelect2, request, std::span<uint8_t>(reply, 255));
}

KELVO_API int16_t rf_authentication(int32_t icdev, uint8_t mode, uint8_t secnr) {
  // Key modes taken from a high-level mode byte are three bits wide and always fit, but
  // rf_HL_authentication passes its caller's number straight through to this check.
  if (mode > 7) return KL_E_RANGE;
  return command(icdev, code::kAuthentication, {mode, secnr});
}

KELVO_API int16_t rf_authentication_2(int32_t icdev, uint8_t mode, uint8_t keynr, uint8_t blocknr) {
  return command(icdev, code::kAuthentication2, {mode, keynr, blocknr});
}

KELVO_API int16_t rf_authentication_key(int32_t icdev, uint8_t mode, uint8_t blocknr, const uint8_t* key) {
  if (mode > 7) return KL_E_RANGE;
  uint8_t request[8] = {mode, blocknr};
  std::memcpy(request + 2, key, 6);
  return command(icdev, code::kAuthenticationKey, request);
}

KELVO_API int16_t rf_halt(int32_t icdev) { return command(icdev, code::kHalt, {}); }

KELVO_API int16_t rf_read(int32_t icdev, uint8_t adr, uint8_t* data) {
  return command_exact(icdev, code::kRead, {adr}, std::span<uint8_t>(data, 16));
}

KELVO_API int16_t rf_read_hex(int32_t icdev, uint8_t adr, char* data) {
  uint8_t block[16] = {};
  const int16_t rc = rf_read(icdev, adr, block);
  if (rc == 0) hex_a(block, data, 16);
  return rc;
}

KELVO_API int16_t rf_write(int32_t icdev, uint8_t adr, const uint8_t* data) {
  uint8_t request[17] = {adr};
  std::memcpy(request + 1, data, 16);
  return command(icdev, code::kWrite, request);
}

KELVO_API int16_t rf_write_hex(int32_t icdev, uint8_t adr, const char* data) {
  uint8_t block[17];
  // Text that a_hex rejects is refused before anything is sent; 32 digits make the 16 bytes of a
  // block.
  if (a_hex(data, block, 32) != 0) return KL_E_RANGE;
  return rf_write(icdev, adr, block);
}

KELVO_API int16_t rf_load_key(int32_t icdev, uint8_t mode, uint8_t secnr, const uint8_t* key) {
  // Mode and sector come first, the guard row fills bytes 2 to 7 and the key bytes 10 to 15. Bytes
  // 8, 9, 16 and 17 stay zero.
  uint8_t request[18] = {mode, secnr};
  // The guard must be held before link_state() is read, or the reader mode would come from
  // whichever link was current and could pick the wrong guard row.
  ReaderLock lock(icdev);
  const GuardRow guard = guard_code(link_state().reader_mode, secnr);
  std::memcpy(request + 2, guard.data(), guard.size());
  std::memcpy(request + 10, key, 6);
  return command(icdev, code::kLoadKey, request);
}

KELVO_API int16_t rf_load_key_hex(int32_t icdev, uint8_t mode, uint8_t secnr, const char* key) {
  uint8_t bytes[7];
  if (a_hex(key, bytes, 12) != 0) return KL_E_RANGE;
  return rf_load_key(icdev, mode, secnr, bytes);
}

KELVO_API int16_t rf_increment(int32_t icdev, uint8_t adr, uint32_t value) {
  return value_operation(icdev, adr, value, Op::increment);
}

KELVO_API int16_t rf_decrement(int32_t icdev, uint8_t adr, uint32_t value) {
  return value_operation(icdev, adr, value, Op::decrement);
}

KELVO_API int16_t rf_restore(int32_t icdev, uint8_t adr) { return command(icdev, code::kRestore, {adr}); }

// The target need not be the block that was restored or changed: rf_restore on one block followed
// by a transfer to another copies a value, as the high-level transactions do for their backup.
KELVO_API int16_t rf_transfer(int32_t icdev, uint8_t adr) { return command(icdev, code::kTransfer, {adr}); }

KELVO_API int16_t rf_initval(int32_t icdev, uint8_t adr, uint32_t value) {
  // The largest 32-bit number is kept out of value blocks, matching the limit of 4294967294 that
  // increments observe.
  if (value == 0xFFFFFFFFu) return KL_E_VALUE;
  const ValueBlock block = make_value_block(value, adr);
  return rf_write(icdev, adr, block.data());
}

KELVO_API int16_t rf_readval(int32_t icdev, uint8_t adr, uint32_t* value) {
  ValueBlock block{};
  if (rf_read(icdev, adr, block.data()) != 0) return KL_E_VALUE_READ;
  // A block that was read but is not in value form gives KL_E_VALUE, and *value keeps what it
  // held.
  if (!value_block_copies_agree(block)) return KL_E_VALUE;
  *value = get_le32(block.data());
  return 0;
}

KELVO_API int16_t rf_card(int32_t icdev, uint8_t mode, uint32_t* snr) {
  ReaderLock lock(icdev);  // one card sequence, no other thread's exchange between
  uint16_t tagtype = 0;
  uint32_t serial = 0;
  uint8_t size = 0;
  int16_t rc = rf_request(icdev, mode, &tagtype);
  if (rc == 0) rc = rf_anticoll(icdev, 0, &serial);
  if (rc == 0) rc = rf_select(icdev, serial, &size);
  // The serial is handed out only once the select has succeeded, so a failed call leaves *snr
  // alone.
  if (rc == 0) *snr = serial;
  return rc;
}

}  // extern "C"
