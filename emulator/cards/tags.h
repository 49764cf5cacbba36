// SPDX-License-Identifier: MIT
// Virtual tags of the other families: SRIX4K, AT88RF020 and at080. Each
// keeps its memory and states; a method that returns nothing (nullopt or
// false) stands for a tag that does not answer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kelvo::emu {

// SRIX4K: 128 blocks of 32 bits and the system block 255, with the tag's
// ISO 14443 type B states. Blocks 0..4 are one-time bits (a write clears
// bits only), blocks 5 and 6 count down (a write that would raise them is
// ignored; lowering block 6 sets blocks 0..4 back to ones), blocks 7..15
// can be locked by the lock byte (the system block's byte 3: bit 0 for
// blocks 7 and 8, bits 1..7 for blocks 9..15; a bit cleared locks), and
// blocks 16..127 are plain memory. Writes to locked blocks are ignored.
class Srix4k {
 public:
  enum class State { ready, inventory, selected, deselected, deactivated };
  using Block = std::array<uint8_t, 4>;
  static constexpr int kBlocks = 128;
  static constexpr int kSystemBlock = 255;

  explicit Srix4k(uint32_t uid);

  State state() const { return state_; }
  uint8_t chip_id() const { return chip_id_; }
  std::array<uint8_t, 8> uid() const { return uid_; }

  // Initiate: a ready tag or one in inventory answers its chip identifier.
  std::optional<uint8_t> initiate();
  // The tag with this identifier answers and is selected; a selected tag
  // addressed with another identifier leaves the selection silently.
  bool select(uint8_t chip_id);
  bool completion();          // selected -> deactivated (until the field drops)
  bool reset_to_inventory();  // selected -> inventory
  // Memory and identity, selected tags only.
  std::optional<Block> read_block(uint8_t address) const;
  bool write_block(uint8_t address, const Block& data);
  std::optional<std::array<uint8_t, 8>> get_uid() const;

  Block& raw(int address);

 private:
  bool locked(int address) const;
  uint32_t value(int address) const;

  State state_ = State::ready;
  uint8_t chip_id_;
  std::array<uint8_t, 8> uid_{};
  std::array<Block, kBlocks> memory_{};
  Block system_{};
};

// AT88RF020: 32 pages of 8 bytes, addressed by a four-bit tag identifier in
// each command byte. Page 0 holds the serial number and page 1 the lock
// bits (bytes 0..3, bit p locks page p), page 31 the counter (bytes 0..1)
// and the last count data (bytes 2..7); none of these three is written by
// write. Writes and locks need a successful check of the tag's password.
class At88rf020 {
 public:
  using Page = std::array<uint8_t, 8>;
  using Frame = std::span<const uint8_t, 10>;
  static constexpr int kPages = 32;
  static constexpr int kCounterPage = 31;
  static constexpr Page kFactoryPassword = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

  // The tag's own status byte, second in each answer.
  enum Status : uint8_t {
    ok = 0x00,
    locked = 0x01,         // page read-only or locked
    bad_page = 0x02,       // no such page
    not_checked = 0x03,    // write or lock before a successful check
    check_failed = 0x04,   // wrong password
    counter_empty = 0x05,  // count at zero
  };

  explicit At88rf020(uint32_t uid);

  uint8_t identifier() const { return identifier_; }
  bool deselected() const { return deselected_; }

  // One command frame: operation, parameter, 8 data bytes. The answer is the
  // command byte, a status (the page for a read) and, for a read, the page.
  // No answer for another identifier, an unknown operation or once deselected.
  std::optional<std::vector<uint8_t>> command(Frame frame);

  Page& raw(int page) { return memory_.at(page); }
  uint16_t counter() const;

 private:
  bool page_locked(int page) const;

  uint8_t identifier_;
  std::array<Page, kPages> memory_{};
  Page password_ = kFactoryPassword;
  bool checked_ = false;
  bool deselected_ = false;
};

// at080: 64 blocks of 16 bytes in sectors of four, eight purses of 32-bit
// values, four 8-byte keys (factory: all 0xFF), the AFI and its application
// code. After request, authen opens the sector of a block with a key; the
// block and key operations then need that authentication. Block 0 holds
// the serial number and is read-only.
// Value operations take a purse number a (0..7) and a byte b that the tag
// only records. Increment and decrement are staged until commit; request
// and halt drop what is staged; the common decrement applies at once and
// answers the new value. write_key sets four bytes of a key: b & 3 is the
// key number, b & 4 picks its second half. write_afi stores the
// application code, the AFI c, and with d nonzero locks both.
// Results are the reader's status bytes (protocol/reader_status.h).
class At080 {
 public:
  enum class State { idle, ready, authenticated, halted };
  using Block = std::array<uint8_t, 16>;
  using Key = std::array<uint8_t, 8>;
  static constexpr int kBlocks = 64;
  static constexpr int kPurses = 8;
  static constexpr int kKeys = 4;

  explicit At080(uint32_t uid);

  State state() const { return state_; }
  std::optional<std::array<uint8_t, 4>> request();
  uint8_t authen(uint16_t block, uint8_t key_number, const Key& key);
  uint8_t read(uint8_t block, Block& out) const;
  uint8_t write(uint8_t block, const Block& in);
  uint8_t write_value(uint8_t purse, uint8_t b, uint32_t value);
  uint8_t read_value(uint8_t purse, uint8_t b, uint32_t& value);
  uint8_t decrement(uint8_t purse, uint8_t b, uint32_t amount);
  uint8_t increment(uint8_t purse, uint8_t b, uint32_t amount);
  uint8_t common_decrement(uint8_t purse, uint8_t b, uint32_t amount, uint32_t& result);
  uint8_t commit();
  uint8_t halt();
  uint8_t write_key(uint8_t b, std::span<const uint8_t, 4> half);
  uint8_t write_afi(uint16_t application, uint8_t afi, uint8_t lock);

  uint32_t purse(int n) const { return purses_.at(n); }
  const Key& key(int n) const { return keys_.at(n); }
  uint8_t afi() const { return afi_; }
  uint16_t application() const { return application_; }
  uint8_t last_b() const { return last_b_; }

 private:
  uint8_t check_authenticated() const;
  uint8_t check_sector(uint8_t block) const;
  uint8_t check_purse(uint8_t purse, uint8_t b);
  uint8_t stage(uint8_t purse, uint8_t b, uint32_t amount, bool up);
  void drop_staged();

  State state_ = State::idle;
  uint32_t serial_;
  std::array<Block, kBlocks> memory_{};
  std::array<Key, kKeys> keys_{};
  std::array<uint32_t, kPurses> purses_{};
  std::array<std::optional<uint32_t>, kPurses> staged_{};
  int sector_ = -1;
  uint8_t afi_ = 0;
  uint16_t application_ = 0;
  bool afi_locked_ = false;
  uint8_t last_b_ = 0;
};

// The tags in the reader's field (one kind at a time from kelvo-emu).
struct TagField {
  std::unique_ptr<Srix4k> srix4k;
  std::unique_ptr<At88rf020> at88rf020;
  std::unique_ptr<At080> at080;
};

}  // namespace kelvo::emu
