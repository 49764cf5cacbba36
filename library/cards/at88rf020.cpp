// SPDX-License-Identifier: MIT
// AT88RF020 tags: ten-byte command frames carried by rf_apdu_trn, and the
// checks of the tag's answer in the reply block.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "protocol/transfer_block.h"
#include "kelvo_L.h"
#include "protocol/codes.h"
#include "library/link/reader.h"

namespace {

namespace op = kelvo::code::at88rf020;

constexpr uint8_t kFrameLength = 10;
constexpr size_t kPageSize = 8;

// Reply block: three header bytes, the answer's length, then the tag's
// answer: the echoed command byte, the tag's status (or page), data.
constexpr size_t kEcho = 4;
constexpr size_t kStatus = 5;

using Frame = std::array<uint8_t, kFrameLength>;

struct ReplyBlock {
  uint8_t bytes[256] = {};
  size_t arrived = 0;  // how many bytes of it the reader sent
};

// The tag identifier goes in the high four bits, the operation in the low.
uint8_t command_byte(uint8_t tag, uint8_t operation) {
  return static_cast<uint8_t>((tag & 0x0F) << 4 | operation);
}

// Command byte, parameter, and `count` data bytes placed at `at`; the rest zeros.
Frame frame(uint8_t command, uint8_t parameter, size_t at = 0, const uint8_t* data = nullptr, size_t count = 0) {
  Frame f{command, parameter};
  if (count) std::memcpy(f.data() + at, data, count);
  return f;
}

int16_t exchange(int32_t icdev, const Frame& f, ReplyBlock& reply) {
  // The reply's length is this exchange's: no other thread's in between.
  kelvo::ReaderLock lock(icdev);
  const int16_t rc = rf_apdu_trn(icdev, 0, 0, 0, kFrameLength, f.data(), reply.bytes);
  if (rc == 0) reply.arrived = std::min<size_t>(rf_get_datalen(), sizeof reply.bytes);
  return rc;
}

// The answer confirms the command when it arrived with its echo and status.
bool confirms(const ReplyBlock& reply, uint8_t command) {
  return reply.arrived > kStatus && reply.bytes[kEcho] == command;
}

// A status with a zero low nibble is success; any other is returned as is.
int16_t status_rule(int32_t icdev, const Frame& f) {
  ReplyBlock reply;
  const int16_t rc = exchange(icdev, f, reply);
  if (rc != 0) return rc;
  if (!confirms(reply, f[0])) return KL_E_TAG_ANSWER;
  const uint8_t status = reply.bytes[kStatus];
  return (status & 0x0F) == 0 ? 0 : status;
}

}  // namespace

extern "C" {

KELVO_API int16_t at88rf020_read(int32_t icdev, uint8_t tag, uint8_t page, uint8_t* data) {
  const Frame f = frame(command_byte(tag, op::kRead), page);
  ReplyBlock reply;
  const int16_t rc = exchange(icdev, f, reply);
  if (rc != 0) return rc;
  if (!confirms(reply, f[0])) return KL_E_TAG_ANSWER;
  // The page comes back in the status byte; anything else is the tag's status.
  const uint8_t status = reply.bytes[kStatus];
  if (status != page) return status != 0 ? status : KL_E_TAG_ANSWER;
  // The answer after echo and page, as far as it came, and at most a page.
  const auto answer = kelvo::transfer_data(std::span<const uint8_t>(reply.bytes, reply.arrived));
  const size_t count = answer.size() > 2 ? std::min(answer.size() - 2, kPageSize) : 0;
  if (count) std::memcpy(data, answer.data() + 2, count);
  return 0;
}

KELVO_API int16_t at88rf020_write(int32_t icdev, uint8_t tag, uint8_t page, const uint8_t* data) {
  return status_rule(icdev, frame(command_byte(tag, op::kWrite), page, 2, data, 8));
}

KELVO_API int16_t at88rf020_lock(int32_t icdev, uint8_t tag, const uint8_t* data) {
  return status_rule(icdev, frame(command_byte(tag, op::kLock), 0, 6, data, 4));
}

KELVO_API int16_t at88rf020_check(int32_t icdev, uint8_t tag, const uint8_t* data) {
  return status_rule(icdev, frame(command_byte(tag, op::kCheck), 0, 2, data, 8));
}

KELVO_API int16_t at88rf020_deselect(int32_t icdev, uint8_t tag) {
  return status_rule(icdev, frame(command_byte(tag, op::kDeselect), 0));
}

KELVO_API int16_t at88rf020_count(int32_t icdev, uint8_t tag, const uint8_t* data) {
  return status_rule(icdev, frame(command_byte(tag, op::kCount), 0, 4, data, 6));
}

}  // extern "C"
