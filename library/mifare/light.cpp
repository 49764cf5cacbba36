// SPDX-License-Identifier: MIT
// Mifare Light value commands and the reader's combined decrement and
// transfer.
#include "kelvo_L.h"
#include "protocol/codes.h"
#include "library/link/command.h"
#include "library/mifare/light_value.h"
#include "library/link/reader.h"

using namespace kelvo;

namespace {

// Block 4 as read from the card, and its first intact copy.
struct LightRead {
  int16_t status;  // 0, -64 when the read failed, -48 when neither copy is intact
  LightBlock block;
  size_t copy;
};

LightRead read_light_value(int32_t icdev) {
  LightRead r{0, {}, 0};
  if (rf_read(icdev, kLightValueBlock, r.block.data()) != 0) {
    r.status = KL_E_VALUE_READ;
  } else if (const auto copy = intact_light_copy(r.block)) {
    r.copy = *copy;
  } else {
    r.status = KL_E_RANGE;
  }
  return r;
}

}  // namespace

extern "C" {

KELVO_API int16_t rf_decrement_transfer(int32_t icdev, uint8_t adr, uint32_t value) {
  uint8_t request[5] = {adr};
  put_le32(request + 1, value);
  return command(icdev, code::kDecrementTransfer, request);
}

KELVO_API int16_t rf_readval_ml(int32_t icdev, uint16_t* value) {
  const LightRead r = read_light_value(icdev);
  if (r.status == 0) *value = light_value_at(r.block, r.copy);
  return r.status;
}

KELVO_API int16_t rf_initval_ml(int32_t icdev, uint16_t value) {
  return rf_write(icdev, kLightValueBlock, make_light_value(value).data());
}

KELVO_API int16_t rf_decrement_ml(int32_t icdev, uint16_t value) {
  ReaderLock lock(icdev);  // one card sequence, no other thread's exchange between
  // A reader that answers the port query knows the combined command.
  uint8_t port = 0;
  if (rf_getport(icdev, &port) == 0) return rf_decrement_transfer(icdev, kLightValueBlock, value);
  const LightRead r = read_light_value(icdev);
  if (r.status != 0) return r.status;
  // The card decrements from the copy named: 4 the value, 5 its backup.
  const uint8_t source = r.copy == 0 ? kLightValueBlock : kLightValueBlock + 1;
  return command(icdev, code::kLightDecrement, {source, lo(value), hi(value), 0, 0});
}

}  // extern "C"
