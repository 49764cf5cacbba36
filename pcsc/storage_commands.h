// SPDX-License-Identifier: MIT
// The reader's own commands for contactless cards, class FF, as PC/SC
// readers take them: GET DATA for every card; for memory cards LOAD KEYS,
// GENERAL AUTHENTICATE (FF 86 and the older FF 88), READ BINARY, UPDATE
// BINARY and the value-block commands (FF D7, FF B1). Pure: the card is
// reached through the StorageCard interface.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelvo::pcsc {

using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 6>;

// What the commands need of the memory card in the field. Each operation
// returns 0 or the library's status.
class StorageCard {
 public:
  virtual ~StorageCard() = default;
  virtual int16_t authenticate(int block, bool key_b, const Key& key) = 0;
  // A block of 16 bytes (four pages of a page-organised card).
  virtual int16_t read(int block, uint8_t out[16]) = 0;
  // Writes a block; a page-organised card stores the first four bytes.
  virtual int16_t write(int block, const uint8_t in[16]) = 0;
  virtual int16_t store_value(int block, uint32_t value) = 0;
  virtual int16_t increment(int block, uint32_t amount) = 0;
  virtual int16_t decrement(int block, uint32_t amount) = 0;
  // Copies value block `from` into block `to` (restore and transfer).
  virtual int16_t copy_value(int from, int to) = 0;
  // After a failed operation the card is idle: selects the same card again.
  // False when it no longer answers (it has left the field).
  virtual bool recover() = 0;
};

enum class Memory { classic, ultralight, light, label, none };

struct CardInfo {
  Memory memory = Memory::none;
  int units = 0;     // blocks of a Classic card, pages (4 bytes) of the others
  Bytes uid;         // as the card sends it
  Bytes historical;  // of an ISO 14443-4 type A card's answer to select
};

// Volatile key slots of one reader, kept across cards. Wiped when dropped.
struct KeySlots {
  static constexpr int kCount = 16;
  std::array<std::optional<Key>, kCount> keys;
  KeySlots() = default;
  KeySlots(const KeySlots&) = delete;
  KeySlots& operator=(const KeySlots&) = delete;
  ~KeySlots();
};

struct Answer {
  Bytes bytes;             // response data and the status word
  bool card_gone = false;  // the card stopped answering: it has left the field
};

// GET DATA (FF CA): the UID (P1 00) or the historical bytes (P1 01).
Bytes get_data(const CardInfo& card, std::span<const uint8_t> apdu);

// True for a command of class FF (the reader's own).
inline bool reader_command(std::span<const uint8_t> apdu) { return !apdu.empty() && apdu[0] == 0xFF; }

class StorageCommands {
 public:
  StorageCommands(StorageCard& card, const CardInfo& info, KeySlots& keys) : card_(card), info_(info), keys_(keys) {}
  Answer run(std::span<const uint8_t> apdu);

 private:
  Answer load_key(uint8_t p1, uint8_t p2, std::span<const uint8_t> data);
  Answer authenticate(int block, uint8_t key_type, uint8_t slot);
  Answer read_binary(int block, int length);
  Answer update_binary(int block, std::span<const uint8_t> data);
  Answer value_operation(int block, std::span<const uint8_t> data);
  Answer read_value(int block, int length);
  // A failed card operation: `sw` when the card is still there.
  Answer failed(uint16_t sw);
  bool in_range(int block) const { return block >= 0 && block < info_.units; }
  // The access the memory commands need: Classic and Light want the
  // block's sector authenticated.
  bool opened(int block) const;

  StorageCard& card_;
  const CardInfo& info_;
  KeySlots& keys_;
  std::optional<int> sector_;  // the sector authenticated
};

}  // namespace kelvo::pcsc
