// SPDX-License-Identifier: MIT
#include "library/cards/iso15693_reply.h"

#include <algorithm>
#include <bit>

#include "protocol/label_commands.h"
#include "kelvo_L.h"

namespace kelvo::iso15693 {

namespace {

// Copies reply bytes [from, from + count) to out at `at`; bytes past the
// reply read as zero.
void copy_reply(const ReplyBytes& r, size_t from, size_t count, std::span<uint8_t> out, size_t at) {
  for (size_t i = 0; i < count; ++i) out[at + i] = r[from + i];
}

// Bytes that arrived from position `from` on.
size_t arrived_from(const ReplyBytes& r, size_t from) { return r.size() > from ? r.size() - from : 0; }

}  // namespace

int16_t flags_rule(const ReplyBytes& r) {
  if (r[0]) return r[0];
  if (r[1]) return r[1];
  if (r.size() < 3) return KL_E_CHECK;  // success claimed, but no label answer
  if (r[2] & 0x01) return r[3] ? r[3] : r[2];
  return 0;
}

int16_t reader_rule(const ReplyBytes& r) {
  if (r[0]) return r[0];
  if (r[1]) return r[1];
  return r.size() < 2 ? KL_E_CHECK : 0;  // success claimed without the result bytes
}

int16_t data_rule(const ReplyBytes& r) {
  if (r[0]) return r[0];
  if (r[1]) return r[1];
  if (r.size() < 3) return KL_E_CHECK;  // success claimed, but no label answer
  if (r[2] == 0) return 0;
  return r[3] ? r[3] : r[2];
}

int16_t inventory(const ReplyBytes& r, bool one_slot, std::span<uint8_t, kInventorySize> out) {
  if (one_slot) {
    const int16_t rc = data_rule(r);
    if (rc != 0) return rc;
    if (arrived_from(r, 3) < kInventoryEntry) return KL_E_CHECK;  // the label's entry did not come whole
    out[0] = kInventoryEntry;
    copy_reply(r, 3, kInventoryEntry, out, 1);
    return 0;
  }
  size_t p = 0, o = 1;
  for (size_t round = 0; round < kMaxLabels; ++round) {
    if (r[p] || r[p + 1]) {
      ++p;
      continue;
    }
    // An entry counts only when all its 12 bytes arrived.
    const bool entry = r[p + 2] == 0 && p + 12 <= r.size() && r[p + 11] == kUidTop;
    if (!entry) break;  // nothing would advance in the rounds left
    copy_reply(r, p + 3, kInventoryEntry, out, o);
    o += kInventoryEntry;
    p += 12;
  }
  if (o == 1) return 1;
  out[0] = static_cast<uint8_t>(o);
  return 0;
}

int16_t inventory_read(const ReplyBytes& r, bool one_slot, size_t per_label, std::span<uint8_t> out) {
  if (out.empty()) return 0;
  if (one_slot) {
    const int16_t rc = data_rule(r);
    if (rc != 0) return rc;
    const size_t count = std::min({per_label, arrived_from(r, 3), out.size() - 1});
    out[0] = static_cast<uint8_t>(count);
    copy_reply(r, 3, count, out, 1);
    return 0;
  }
  size_t p = 0, labels = 0;
  for (size_t round = 0; round < kMaxLabels && p <= r.size(); ++round) {
    if (r[p] || r[p + 1] || r[p + 2]) {
      ++p;
      continue;
    }
    const size_t at = 1 + labels * per_label;
    if (p + 3 + per_label > r.size() || at + per_label > out.size()) break;
    copy_reply(r, p + 3, per_label, out, at);
    p += per_label + 3;
    ++labels;
  }
  out[0] = static_cast<uint8_t>(labels * per_label);
  return 0;
}

void counted_from_byte_2(const ReplyBytes& r, std::span<uint8_t> out) {
  if (out.empty()) return;
  const size_t count = std::min(arrived_from(r, 2), out.size() - 1);
  out[0] = static_cast<uint8_t>(count);
  copy_reply(r, 2, count, out, 1);
}

void system_info(const ReplyBytes& r, std::span<uint8_t, kSysinfoSize> out) {
  const unsigned info = r[2] & 0x0F;
  // Information flags and UID, then one byte per announced field. The memory
  // size field is two bytes wide, so with it announced the count stops one
  // byte short of the IC reference; callers size their buffers by this count.
  const size_t announced = 9 + std::popcount(info);
  const size_t count = std::min(announced, arrived_from(r, 2));
  out[0] = static_cast<uint8_t>(count);
  copy_reply(r, 2, count, out, 1);
}

int16_t alarm(const ReplyBytes& r, std::span<uint8_t, kAlarmSize> out) {
  const int16_t rc = data_rule(r);
  if (rc != 0) return rc;
  if (arrived_from(r, 3) < kAlarmSize) return KL_E_CHECK;  // the 32 bytes did not all come
  copy_reply(r, 3, kAlarmSize, out, 0);
  return 0;
}

bool block_reads_back(std::span<const uint8_t> read_back, std::span<const uint8_t, 4> data) {
  if (read_back.empty()) return false;
  const size_t n = read_back[0];
  if (n < 4 || n >= read_back.size()) return false;
  return std::equal(data.begin(), data.end(), read_back.begin() + static_cast<long>(n - 3));
}

}  // namespace kelvo::iso15693
