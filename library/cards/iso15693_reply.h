// SPDX-License-Identifier: MIT
// What the ISO 15693 exports make of a reply. A label's answer comes from a
// card anyone can program, so every position and count here is bounded by
// the bytes that arrived and by the size of the caller's buffer. Pure code.
//
// Reply layout: byte 0 and byte 1 are the reader's result bytes (0 on
// success); byte 2 is the label's response flags (bit 0: error, then byte 3
// is its error code), or, for the commands judged by the reader rule, the
// first byte of the label's answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvo::iso15693 {

// A reply's data. A byte past its end reads as 0, as in the cleared work
// area it was received into.
class ReplyBytes {
 public:
  explicit ReplyBytes(std::span<const uint8_t> data) : data_(data) {}
  uint8_t operator[](size_t i) const { return i < data_.size() ? data_[i] : 0; }
  size_t size() const { return data_.size(); }

 private:
  std::span<const uint8_t> data_;
};

constexpr size_t kMaxLabels = 16;                                    // sixteen slots
constexpr size_t kInventoryEntry = 9;                                // DSFID and UID
constexpr size_t kInventorySize = 1 + kMaxLabels * kInventoryEntry;  // 145
constexpr size_t kSysinfoSize = 14;                                  // count and 13 bytes
constexpr size_t kAlarmSize = 32;

// A rule that finds no nonzero result byte but misses the bytes it judges
// is -16 (check failure): a reader's success without them is none.
// Byte 0, else byte 1, else the label's error (byte 3, or the flags byte
// when the label flagged an error without a code), else 0.
int16_t flags_rule(const ReplyBytes& r);
// Byte 0, else byte 1, else 0.
int16_t reader_rule(const ReplyBytes& r);
// 0 when bytes 0..2 are all 0 (the label's data may be taken); else byte 0,
// byte 1, byte 3, or the flags byte: never 0.
int16_t data_rule(const ReplyBytes& r);

// rf_inventory. One slot: count 9, then DSFID and UID (-16 when they did not
// all arrive). Sixteen slots: each
// label entry (0, 0, 0, DSFID, UID ending in 0xE0) adds 9 bytes, a nonzero
// byte marks a slot without one; out[0] = 1 + 9 x labels, or the result is 1
// when none was found.
int16_t inventory(const ReplyBytes& r, bool one_slot, std::span<uint8_t, kInventorySize> out);

// rf_inventory_read and rf_fast_inventory_read, `per_label` bytes a label.
// One slot: count, then the label's bytes. Sixteen slots: each entry
// (0, 0, 0, per_label bytes) is appended; out[0] = labels x per_label.
// Only entries that arrived whole and fit `out` are taken.
int16_t inventory_read(const ReplyBytes& r, bool one_slot, size_t per_label, std::span<uint8_t> out);

// Count (reply length - 2), then the reply from byte 2 on.
void counted_from_byte_2(const ReplyBytes& r, std::span<uint8_t> out);

// rf_get_sysinfo: byte 2 holds the information flags; the count covers the
// flags, the UID and each item they announce (DSFID, AFI, the 2-byte
// memory size, IC reference), bounded by what arrived.
void system_info(const ReplyBytes& r, std::span<uint8_t, kSysinfoSize> out);

// rf_alarm_EAS: the data rule, then the 32 bytes from byte 3 on (-16 when
// they did not all arrive).
int16_t alarm(const ReplyBytes& r, std::span<uint8_t, kAlarmSize> out);

// Whether the last four of the counted bytes in `read_back` (a
// counted_from_byte_2 result) equal the 4 bytes of `data`.
bool block_reads_back(std::span<const uint8_t> read_back, std::span<const uint8_t, 4> data);

}  // namespace kelvo::iso15693
