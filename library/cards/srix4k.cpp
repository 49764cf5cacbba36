// SPDX-License-Identifier: MIT
// SRIX4K tags: a poll code, and one code carrying the tag's command bytes.
#include <cstring>
#include <span>

#include "kelvo_L.h"
#include "protocol/codes.h"
#include "library/link/command.h"

using namespace kelvo;

namespace cmd = code::srix4k;

extern "C" {

KELVO_API int16_t srix4k_poll(int32_t icdev, uint8_t* chip_id) {
  return command_exact(icdev, code::kSrix4kPoll, {}, std::span<uint8_t>(chip_id, 1));
}

// A status of 0 only says that the exchange worked; the tag is taken as selected when it echoes
// the same chip id.
KELVO_API int16_t srix4k_select(int32_t icdev, uint8_t chip_id) {
  const uint8_t request[] = {cmd::kSelect, chip_id};
  Reply reply;
  const int16_t rc = command(icdev, code::kSrix4kCommand, request, reply);
  if (rc != 0) return rc;
  // Only an echo that arrived counts: an empty reply never selects chip 0.
  return reply.length >= 1 && reply.data[0] == chip_id ? 0 : KL_E_SRIX4K_SELECT;
}

KELVO_API int16_t srix4k_completion(int32_t icdev) {
  return command(icdev, code::kSrix4kCommand, {cmd::kCompletion});
}

KELVO_API int16_t srix4k_reset_to_inventory(int32_t icdev) {
  return command(icdev, code::kSrix4kCommand, {cmd::kResetToInventory});
}

// The request names a block but no chip. By the tag's protocol only the selected chip answers, so
// srix4k_select must come first. `data` needs room for 4 bytes.
KELVO_API int16_t srix4k_read(int32_t icdev, uint8_t block, uint8_t* data) {
  return command_exact(icdev, code::kSrix4kCommand, {cmd::kReadBlock, block}, std::span<uint8_t>(data, 4));
}

// Sends the command, the block and exactly 4 data bytes. Only the status comes back, so a caller
// who needs proof of the stored value has to read the block again.
KELVO_API int16_t srix4k_write(int32_t icdev, uint8_t block, const uint8_t* data) {
  uint8_t request[6] = {cmd::kWriteBlock, block};
  std::memcpy(request + 2, data, 4);
  return command(icdev, code::kSrix4kCommand, request);
}

// `uid` needs room for 8 bytes.
KELVO_API int16_t srix4k_getuid(int32_t icdev, uint8_t* uid) {
  return command_exact(icdev, code::kSrix4kCommand, {cmd::kGetUid}, std::span<uint8_t>(uid, 8));
}

}  // extern "C"
