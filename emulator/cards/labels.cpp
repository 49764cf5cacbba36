// SPDX-License-Identifier: MIT
#include "emulator/cards/labels.h"

#include <algorithm>

#include "protocol/label_commands.h"
#include "emulator/cards/mifare_classic.h"

namespace kelvo::emu {

namespace {

// Keeps the memory and lock state of two kinds of vicinity labels and answers commands with a
// status byte, 0 for success. Block operations on the ISO 15693 label check the range first, then
// the lock where it matters, and change data only after both pass. The I-CODE label has no
// separate fields for its serial number and quiet flag: both live in its blocks, so a block write
// can change the flag. The two functions at the end build the 8-byte numbers that the label
// constructors take.
bool valid(int block, int count) { return block >= 0 && block < count; }

}  // namespace

uint8_t Iso15693Label::read(int block, LabelBlock& out) const {
  if (!valid(block, kBlocks)) return label_error::kBlockUnavailable;
  out = blocks_[static_cast<size_t>(block)];
  return 0;
}

uint8_t Iso15693Label::write(int block, const LabelBlock& in) {
  if (!valid(block, kBlocks)) return label_error::kBlockUnavailable;
  if (locked_[static_cast<size_t>(block)]) return label_error::kLocked;
  blocks_[static_cast<size_t>(block)] = in;
  return 0;
}

uint8_t Iso15693Label::lock(int block) {
  if (!valid(block, kBlocks)) return label_error::kBlockUnavailable;
  // A repeated lock reports kAlreadyLocked, while a write to the same block reports kLocked.
  if (locked_[static_cast<size_t>(block)]) return label_error::kAlreadyLocked;
  locked_[static_cast<size_t>(block)] = true;
  return 0;
}

uint8_t Iso15693Label::security(int block, uint8_t& status) const {
  if (!valid(block, kBlocks)) return label_error::kBlockUnavailable;
  status = locked_[static_cast<size_t>(block)] ? 1 : 0;
  return 0;
}

uint8_t Iso15693Label::write_afi(uint8_t afi) {
  if (afi_locked_) return label_error::kLocked;
  afi_ = afi;
  return 0;
}

uint8_t Iso15693Label::lock_afi() {
  if (afi_locked_) return label_error::kAlreadyLocked;
  afi_locked_ = true;
  return 0;
}

uint8_t Iso15693Label::write_dsfid(uint8_t dsfid) {
  if (dsfid_locked_) return label_error::kLocked;
  dsfid_ = dsfid;
  return 0;
}

uint8_t Iso15693Label::lock_dsfid() {
  if (dsfid_locked_) return label_error::kAlreadyLocked;
  dsfid_locked_ = true;
  return 0;
}

uint8_t Iso15693Label::set_eas(bool on) {
  if (eas_locked_) return label_error::kLocked;
  eas_ = on;
  return 0;
}

uint8_t Iso15693Label::lock_eas() {
  if (eas_locked_) return label_error::kAlreadyLocked;
  eas_locked_ = true;
  return 0;
}

std::vector<uint8_t> Iso15693Label::system_info() const {
  std::vector<uint8_t> out = {0x0F};
  out.insert(out.end(), uid_.begin(), uid_.end());
  // With 28 blocks of 4 bytes the sizes go out as 27 and 3, and the whole reply is 14 bytes.
  out.insert(out.end(), {dsfid_, afi_, kBlocks - 1, 4 - 1, kIcReference});
  return out;
}

std::array<uint8_t, 32> Iso15693Label::eas_sequence() {
  std::array<uint8_t, 32> s{};
  // The cast keeps the low byte of the product: i = 1 gives 0xB8, and i = 9 (product 0x105) gives
  // 0xA0.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(0xA5 ^ (i * 0x1D));
  return s;
}

IcodeLabel::IcodeLabel(const Uid& serial) {
  // Fills the blocks directly because write() refuses blocks 0 and 1.
  std::copy(serial.begin(), serial.begin() + 4, blocks_[0].begin());
  std::copy(serial.begin() + 4, serial.end(), blocks_[1].begin());
}

Uid IcodeLabel::serial() const {
  Uid s;
  std::copy(blocks_[0].begin(), blocks_[0].end(), s.begin());
  std::copy(blocks_[1].begin(), blocks_[1].end(), s.begin() + 4);
  return s;
}

uint8_t IcodeLabel::write(int block, const LabelBlock& in) {
  // Negative numbers are refused here too, before the cast; a block above 15 makes at() throw
  // std::out_of_range instead of returning a status.
  if (block < 2) return reader_status::kRefused;
  blocks_.at(static_cast<size_t>(block)) = in;
  return 0;
}

void IcodeLabel::set_quiet(bool on) {
  // Touches the quiet bit alone, so the EAS bit in the same byte survives: clearing turns 0x03
  // into 0x01.
  if (on) blocks_[3][0] |= kQuietBit;
  else blocks_[3][0] &= static_cast<uint8_t>(~kQuietBit);
}

Uid label_uid(uint32_t serial) {
  return {static_cast<uint8_t>(serial), static_cast<uint8_t>(serial >> 8), static_cast<uint8_t>(serial >> 16),
          static_cast<uint8_t>(serial >> 24), 0x00, 0x01, kLabelManufacturer, kUidTop};
}

Uid icode_serial(uint32_t serial) {
  return {static_cast<uint8_t>(serial), static_cast<uint8_t>(serial >> 8), static_cast<uint8_t>(serial >> 16),
          static_cast<uint8_t>(serial >> 24), 0, 0, 0, 0};
}

}  // namespace kelvo::emu
