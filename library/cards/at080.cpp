// SPDX-License-Identifier: MIT
// at080 tags: one command code per operation. The checked operations expect
// the tag's answer to echo the code in its first byte.
#include <cstring>
#include <span>

#include "kelvo_L.h"
#include "protocol/codes.h"
#include "library/link/command.h"

using namespace kelvo;

namespace {

// The code each checked operation's answer echoes, and the result when it does not.
struct Echo {
  // Serves both as the command code sent and as the first answer byte expected back.
  uint8_t code;
  int16_t failure;
};
constexpr Echo kEchoes[] = {
    {code::kAt080Authen, KL_E_AT080_AUTHEN},       {code::kAt080Write, KL_E_TAG_ANSWER},
    {code::kAt080WriteVal, KL_E_AT080_WRITE_VAL}, {code::kAt080Decrement, KL_E_AT080_DECREMENT},
    {code::kAt080Increment, KL_E_AT080_INCREMENT}, {code::kAt080Commit, KL_E_AT080_COMMIT},
    {code::kAt080Halt, KL_E_AT080_HALT},           {code::kAt080WriteKey, KL_E_AT080_WRITE_KEY},
    {code::kAt080WriteAfi, KL_E_AT080_WRITE_AFI},
};

// A linear search is enough for so short a table. A code without an entry gets the general
// KL_E_TAG_ANSWER, so a new checked operation works before it has a result of its own.
constexpr int16_t failure_of(uint8_t c) {
  for (const Echo& e : kEchoes)
    if (e.code == c) return e.failure;
  return KL_E_TAG_ANSWER;
}

// An error from the exchange itself is returned unchanged; the operation's own failure code means
// that a reply came but did not confirm. The length is tested first, so an empty reply counts as a
// failure and its data is not looked at.
int16_t echoed(int32_t icdev, uint8_t c, std::span<const uint8_t> request) {
  Reply reply;
  const int16_t rc = command(icdev, c, request, reply);
  if (rc != 0) return rc;
  return reply.length >= 1 && reply.data[0] == c ? 0 : failure_of(c);
}

// Lets callers pass a braced list, including an empty one, which a span cannot be built from
// directly. The list's storage lasts until the call returns, so the span stays valid throughout.
int16_t echoed(int32_t icdev, uint8_t c, std::initializer_list<uint8_t> request) {
  return echoed(icdev, c, std::span<const uint8_t>(request.begin(), request.size()));
}

// Bytes a, b and four bytes of value or amount.
struct ValueRequest {
  // The layout is a, b, then the four bytes in the caller's order, with no conversion. Callers
  // pass the bytes of a temporary, which lives until the end of the full expression and so
  // outlasts the exchange.
  uint8_t bytes[6];
  ValueRequest(uint8_t a, uint8_t b, const uint8_t* value) : bytes{a, b} { std::memcpy(bytes + 2, value, 4); }
};

}  // namespace

extern "C" {

KELVO_API int16_t at080_request(int32_t icdev, uint8_t* data) {
  // Operations that return data go through command_exact with a span of the expected size, not
  // through the echo check, so the caller's buffer must hold that many bytes, here 4.
  return command_exact(icdev, code::kAt080Request, {}, std::span<uint8_t>(data, 4));
}

KELVO_API int16_t at080_authen(int32_t icdev, uint16_t value, uint8_t b, const uint8_t* key) {
  // Two bytes of value, low byte first, then b and the eight key bytes: 2 + 1 + 8 = 11.
  uint8_t request[11] = {lo(value), hi(value), b};
  std::memcpy(request + 3, key, 8);
  return echoed(icdev, code::kAt080Authen, request);
}

KELVO_API int16_t at080_read(int32_t icdev, uint8_t block, uint8_t* data) {
  const uint8_t request[] = {block};
  return command_exact(icdev, code::kAt080Read, request, std::span<uint8_t>(data, 16));
}

KELVO_API int16_t at080_write(int32_t icdev, uint8_t block, const uint8_t* data) {
  // The block number and a full 16 bytes of data; a shorter caller buffer would be read past its
  // end.
  uint8_t request[17] = {block};
  std::memcpy(request + 1, data, 16);
  return echoed(icdev, code::kAt080Write, request);
}

KELVO_API int16_t at080_write_val(int32_t icdev, uint8_t a, uint8_t b, const uint8_t* value) {
  return echoed(icdev, code::kAt080WriteVal, ValueRequest(a, b, value).bytes);
}

KELVO_API int16_t at080_read_val(int32_t icdev, uint8_t a, uint8_t b, uint8_t* value) {
  const uint8_t request[] = {a, b};
  return command_exact(icdev, code::kAt080ReadVal, request, std::span<uint8_t>(value, 4));
}

KELVO_API int16_t at080_decrement(int32_t icdev, uint8_t a, uint8_t b, const uint8_t* amount) {
  return echoed(icdev, code::kAt080Decrement, ValueRequest(a, b, amount).bytes);
}

KELVO_API int16_t at080_increment(int32_t icdev, uint8_t a, uint8_t b, const uint8_t* amount) {
  return echoed(icdev, code::kAt080Increment, ValueRequest(a, b, amount).bytes);
}

KELVO_API int16_t at080_common_decrement(int32_t icdev, uint8_t a, uint8_t b, const uint8_t* amount,
                                         uint8_t* result) {
  // Sends the same six bytes as at080_decrement under another code, but its answer is four result
  // bytes, so there is no echo to compare.
  return command_exact(icdev, code::kAt080CommonDecrement, ValueRequest(a, b, amount).bytes,
                       std::span<uint8_t>(result, 4));
}

KELVO_API int16_t at080_commit(int32_t icdev) { return echoed(icdev, code::kAt080Commit, {}); }

KELVO_API int16_t at080_halt(int32_t icdev) { return echoed(icdev, code::kAt080Halt, {}); }

KELVO_API int16_t at080_write_key(int32_t icdev, uint8_t b, const uint8_t* key) {
  // The key here is 4 bytes long, unlike the 8 that at080_authen reads.
  uint8_t request[5] = {b};
  std::memcpy(request + 1, key, 4);
  return echoed(icdev, code::kAt080WriteKey, request);
}

KELVO_API int16_t at080_write_afi(int32_t icdev, uint16_t value, uint8_t c, uint8_t d) {
  return echoed(icdev, code::kAt080WriteAfi, {lo(value), hi(value), c, d});
}

}  // extern "C"
