// SPDX-License-Identifier: MIT
#include "library/link/command.h"

#include <cstring>

#include "kelvo_L.h"
#include "library/link/exchange.h"
#include "library/link/reader.h"
#include "library/link/state.h"

namespace kelvo {

// Sends a request with send_frame and fetches its answer with receive_reply, both under one
// ReaderLock. The command_exact forms go through the Reply form, which calls the span form, so
// locks nest on one thread and ReaderLock has to allow that. A nonzero status from a step ends the
// call and is returned.
int16_t command(int32_t handle, uint8_t code, std::span<const uint8_t> request,
                std::span<uint8_t> out) {
  // The length is passed on as one byte, so 256 would be cast to 0 below.
  if (request.size() > 255) return KL_E_RANGE;
  // The request and its reply: one exchange, which no other thread's
  // exchange on this reader interleaves. A reader closed while this waited
  // for it is not looked for again.
  ReaderLock lock(handle);
  if (!lock.open()) return KL_E_NULL_HANDLE;
  const int16_t sent = send_frame(handle, code, static_cast<uint8_t>(request.size()), request.data());
  if (sent != 0) return sent;
  return receive_reply(handle, out.data(), out.size());
}

int16_t command(int32_t handle, uint8_t code, std::initializer_list<uint8_t> request,
                std::span<uint8_t> out) {
  return command(handle, code, std::span<const uint8_t>(request.begin(), request.size()), out);
}

int16_t command_exact(int32_t handle, uint8_t code, std::span<const uint8_t> request, std::span<uint8_t> out) {
  Reply reply;
  const int16_t rc = command(handle, code, request, reply);
  if (rc != 0) return rc;
  // With out.size() 16, a 15-byte reply fails, while a 20-byte one passes and loses its last 4
  // bytes.
  if (reply.length < out.size()) return KL_E_CHECK;
  std::memcpy(out.data(), reply.data, out.size());
  return 0;
}

int16_t command_exact(int32_t handle, uint8_t code, std::initializer_list<uint8_t> request,
                      std::span<uint8_t> out) {
  return command_exact(handle, code, std::span<const uint8_t>(request.begin(), request.size()), out);
}

int16_t command(int32_t handle, uint8_t code, std::span<const uint8_t> request, Reply& reply) {
  reply.length = 0;
  // Held past the inner call, so that no other thread's exchange on this reader replaces
  // last_reply_length before it is read.
  ReaderLock lock(handle);
  const int16_t rc = command(handle, code, request, std::span<uint8_t>(reply.data, sizeof reply.data));
  // Only a status 0 reply updates last_reply_length; after a failure it may still describe an
  // earlier exchange.
  if (rc == 0) reply.length = link_state().last_reply_length;
  return rc;
}

}  // namespace kelvo
