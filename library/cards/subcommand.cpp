// SPDX-License-Identifier: MIT
#include "library/cards/subcommand.h"

#include <algorithm>

#include "kelvo_L.h"

namespace kelvo {

int16_t subcommand_exchange(int32_t handle, uint8_t code, uint8_t sub, std::span<const uint8_t> data,
                            Reply& reply) {
  reply = Reply{};
  // 254 bytes and the sub-command fill the 255-byte request. The reply is cleared before this
  // check, so a refused call leaves no old data in it.
  if (data.size() > 254) return KL_E_RANGE;
  uint8_t request[255] = {sub};
  std::copy(data.begin(), data.end(), request + 1);
  return command(handle, code, std::span<const uint8_t>(request, data.size() + 1), reply);
}

}  // namespace kelvo
