// SPDX-License-Identifier: MIT
// Vicinity labels in the reader's field: ISO/IEC 15693 labels (ready,
// selected and quiet states, 4-byte blocks with lock bits, AFI, DSFID, EAS,
// the custom commands of IC manufacturer 0x04) and the older I-CODE labels
// that answer in time slots.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvo::emu {

// Result bytes and statuses the reader reports for label commands.
namespace label_status {
constexpr uint8_t kNoLabel = 0x01;   // no label answered
constexpr uint8_t kCollision = 0x03;  // several labels answered at once
}  // namespace label_status

// ISO/IEC 15693 error codes a label answers with.
namespace label_error {
constexpr uint8_t kNotSupported = 0x01;
constexpr uint8_t kBlockUnavailable = 0x10;
constexpr uint8_t kAlreadyLocked = 0x11;
constexpr uint8_t kLocked = 0x12;
}  // namespace label_error

using Uid = std::array<uint8_t, 8>;  // least significant byte first
using LabelBlock = std::array<uint8_t, 4>;

class Iso15693Label {
 public:
  enum class State { ready, selected, quiet };
  static constexpr int kBlocks = 28;
  static constexpr uint8_t kIcReference = 0x01;

  // A fresh label: blocks, AFI and DSFID zero, nothing locked, EAS off.
  explicit Iso15693Label(const Uid& uid) : uid_(uid) {}

  const Uid& uid() const { return uid_; }
  uint8_t manufacturer() const { return uid_[6]; }
  // Slot of a sixteen-slot inventory without mask: the UID's low 4 bits.
  int slot() const { return uid_[0] & 0x0F; }
  State state() const { return state_; }
  void set_state(State s) { state_ = s; }
  uint8_t afi() const { return afi_; }
  uint8_t dsfid() const { return dsfid_; }
  bool eas() const { return eas_; }

  // Each returns 0 or the label's error code.
  uint8_t read(int block, LabelBlock& out) const;
  uint8_t write(int block, const LabelBlock& in);
  uint8_t lock(int block);
  uint8_t security(int block, uint8_t& status) const;  // 1 when locked
  uint8_t write_afi(uint8_t afi);
  uint8_t lock_afi();
  uint8_t write_dsfid(uint8_t dsfid);
  uint8_t lock_dsfid();
  uint8_t set_eas(bool on);
  uint8_t lock_eas();

  // Information flags 0x0F, UID, DSFID, AFI, memory size (blocks - 1,
  // block size - 1), IC reference.
  std::vector<uint8_t> system_info() const;
  // The 32-byte sequence a label with EAS on answers the alarm with.
  static std::array<uint8_t, 32> eas_sequence();

 private:
  Uid uid_;
  State state_ = State::ready;
  std::array<LabelBlock, kBlocks> blocks_{};
  std::array<bool, kBlocks> locked_{};
  uint8_t afi_ = 0, dsfid_ = 0;
  bool afi_locked_ = false, dsfid_locked_ = false;
  bool eas_ = false, eas_locked_ = false;
};

// An I-CODE label: 16 blocks of 4 bytes. Blocks 0 and 1 hold the serial
// number and are read-only; bit 0 of block 3's first byte is the EAS bit,
// bit 1 the quiet bit.
class IcodeLabel {
 public:
  static constexpr int kBlocks = 16;
  static constexpr uint8_t kEasBit = 0x01;
  static constexpr uint8_t kQuietBit = 0x02;

  explicit IcodeLabel(const Uid& serial);

  Uid serial() const;
  const LabelBlock& block(int b) const { return blocks_.at(static_cast<size_t>(b)); }
  // 0, or reader_status::kRefused for a read-only block.
  uint8_t write(int block, const LabelBlock& in);
  bool quiet() const { return (blocks_[3][0] & kQuietBit) != 0; }
  void set_quiet(bool on);
  bool eas() const { return (blocks_[3][0] & kEasBit) != 0; }
  bool selected = false;
  // The time slot it answers in among `slots`.
  int slot(int slots) const { return blocks_[0][0] % slots; }

 private:
  std::array<LabelBlock, kBlocks> blocks_{};
};

struct LabelField {
  std::vector<Iso15693Label> labels;
  std::vector<IcodeLabel> icode;
  // The reader's I-CODE unit.
  uint8_t slot_code = 0;  // of the last anticollision
  uint8_t port = 0;
  std::array<uint8_t, 256> config{};
};

// The UID of an emulated ISO 15693 label: the serial number, then 0x00,
// 0x01, manufacturer 0x04 and 0xE0.
Uid label_uid(uint32_t serial);
// An I-CODE serial number: the serial number, then four zeros.
Uid icode_serial(uint32_t serial);

}  // namespace kelvo::emu
