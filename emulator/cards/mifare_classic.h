// SPDX-License-Identifier: MIT
// A virtual Mifare Classic 1K or 4K card: memory, ISO 14443-3 states, key
// authentication (a plain key comparison stands in for the cipher), access
// conditions and value blocks as the card's data sheet defines them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/mifare_access.h"
#include "protocol/reader_status.h"

namespace kelvo::emu {

using Block = std::array<uint8_t, 16>;
using Key = std::array<uint8_t, 6>;

class MifareClassic {
 public:
  enum class Kind { k1K, k4K, kMini, k2K };  // k2K: a Mifare Plus 2K in security level 1
  enum class State { idle, ready, active, authenticated, halted };

  // A factory-fresh card: block 0 holds the serial number, its BCC, SAK and
  // ATQA; data blocks are zero; every trailer is FFFFFFFFFFFF FF078069 FFFFFFFFFFFF.
  MifareClassic(Kind kind, uint32_t uid);

  Kind kind() const { return kind_; }
  uint32_t uid() const { return uid_; }
  State state() const { return state_; }
  uint16_t atqa() const;  // 0x0004 (1K) or 0x0002 (4K), unless set_identity said otherwise
  uint8_t sak() const;    // 0x08 (1K) or 0x18 (4K), unless set_identity said otherwise
  // The serial number of 4 or 7 bytes (UID0 first).
  const std::vector<uint8_t>& uid_bytes() const { return uid_bytes_; }
  // A card of this UID (4 or 7 bytes), ATQA and SAK, as an image gives them;
  // the serial number the reader's anticollision returns is UID0..3.
  // Memory stays as it is.
  void set_identity(const std::vector<uint8_t>& uid, uint16_t atqa, uint8_t sak);
  int block_count() const;  // 64 or 256
  int sector_count() const; // 16 or 40

  static int sector_of(int block);     // 4-block sectors 0..31, 16-block 32..39
  static int first_block(int sector);
  static int trailer_block(int sector);

  // ISO 14443-3. Each returns true when the card answers.
  // request: ALL wakes a halted card too; IDLE only a card that is not halted.
  // A card that answers is ready and has lost any authentication.
  bool request(bool all);
  bool anticoll(uint32_t& uid) const;  // ready cards answer with the serial number
  // The answer at cascade level 1 or 2 while ready: a 4-byte UID at level 1
  // only; a 7-byte one as the cascade tag 88 and UID0..2, then UID3..6.
  bool anticoll_level(int level, uint8_t out[4]) const;
  bool select(uint32_t uid);           // ready -> active
  void halt();                         // active/authenticated -> halted
  // The field was switched off and on: the card starts again, idle.
  void power_on();

  // Authenticates the sector holding `block` with key A or key B. A key B
  // that the trailer's access bits make readable authenticates, and the
  // card then refuses every memory access; a blocked sector never opens.
  // A card that is not active (or authenticated) does not answer: no_tag.
  // A block the card does not have is refused; any failure leaves it idle.
  uint8_t authenticate(int block, bool key_b, const Key& key);
  // The sector's access bits disagree with their inverted copies: nothing
  // opens it again.
  bool blocked(int sector) const;

  // Memory access inside the authenticated sector, checked against the
  // access conditions. Key A reads back as zeros; key B and access bits read
  // back as stored when readable, as zeros otherwise. A trailer write changes
  // only the parts the key may write; malformed access bits are refused.
  // A refused operation drops the authentication (the card goes idle).
  uint8_t read(int block, Block& out);
  uint8_t write(int block, const Block& in);

  // Value operations load the card's transfer buffer; transfer stores it.
  uint8_t increment(int block, uint32_t value);
  uint8_t decrement(int block, uint32_t value);
  uint8_t restore(int block);
  uint8_t transfer(int block);

  // Direct memory access for set-up and inspection (no checks).
  Block& raw(int block) { return memory_.at(block); }
  const Block& raw(int block) const { return memory_.at(block); }

 private:
  Kind kind_;
  uint32_t uid_;
  std::vector<uint8_t> uid_bytes_;
  std::optional<uint16_t> atqa_;
  std::optional<uint8_t> sak_;
  State state_ = State::idle;
  std::vector<Block> memory_;
  int auth_sector_ = -1;
  bool auth_key_b_ = false;
  bool transfer_loaded_ = false;
  uint32_t transfer_value_ = 0;
  uint8_t transfer_address_ = 0;  // address byte of the value op's source block

  // Access condition of `block` from its sector trailer (7 when the stored
  // access bits are malformed: the sector is then blocked).
  uint8_t condition_of(int block) const;
  // Whether the current key may use a right; `mask` is a set of keys.
  bool key_allowed(int block, uint8_t mask) const;
  bool key_b_readable(int sector) const;
  // Common entry checks for memory commands: 0 means go on.
  uint8_t check_access(int block) const;
  uint8_t fail(uint8_t status);  // drops the authentication, returns status
  void drop_auth();
  uint8_t load_value(int block, mifare::DataRight right, uint32_t (*op)(uint32_t, uint32_t),
                     uint32_t value);
  uint8_t write_trailer(int block, const Block& in);
};

// The access bits of a sector trailer (bytes 6..8).
using mifare::access_bits_valid;
using mifare::access_condition;
using mifare::make_access_bits;

// Value block helpers: the 16-byte value block format.
bool value_block_valid(const Block& b);
Block make_value_block(uint32_t value, uint8_t address);

}  // namespace kelvo::emu
