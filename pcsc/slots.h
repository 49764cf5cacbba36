// SPDX-License-Identifier: MIT
// The reader's slots as PC/SC sees them, over the library's exports:
// slot 0 the contactless field, slot 1 the contact CPU card slot, slots
// 2..5 the SAM slots 0..3. Each finds its card, powers it up (giving an
// ATR) and carries APDUs; the caller holds the reader's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "pcsc/block_protocols.h"
#include "pcsc/storage_commands.h"

namespace kelvo::pcsc {

enum class Outcome { ok, no_card, link_lost };

constexpr int kSlotCount = 6;

class Slot {
 public:
  virtual ~Slot() = default;
  // Whether a card is there. A powered card is not disturbed: it counts as
  // present until a command finds it gone.
  virtual Outcome present(int32_t handle) = 0;
  virtual Outcome power_up(int32_t handle) = 0;
  virtual void power_down(int32_t handle) = 0;
  // The card's answer (data and status word) to an APDU.
  virtual Outcome transmit(int32_t handle, std::span<const uint8_t> apdu, Bytes& response) = 0;
  // Forgets the card (the reader's link was lost).
  virtual void forget() = 0;
  const Bytes& atr() const { return atr_; }
  bool powered() const { return powered_; }

 protected:
  Bytes atr_;
  bool powered_ = false;
};

// Slot `index` of a reader; the contactless slot keeps its keys in `keys`.
std::unique_ptr<Slot> make_slot(int index, KeySlots& keys);

// True for a status that says the link to the reader failed, not the card.
bool link_failure(int16_t status);

}  // namespace kelvo::pcsc
