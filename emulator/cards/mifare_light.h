// SPDX-License-Identifier: MIT
// Virtual page-organised cards of 4-byte pages: Mifare Light (12 pages,
// one key-protected sector, a 16-bit value with a backup copy), Ultralight
// (16 pages, no keys; also with 20, 41, 45, 135 or 231 pages: an Ultralight
// EV1 or NTAG21x as the reader reaches it, with its READ and its WRITE in
// the COMPATIBILITY WRITE form, and its configuration at the end) and Token
// (16 pages, key-protected). A read returns four pages from the one
// addressed, rolling over at the end of the memory; one from a page the
// card does not have is refused; a write stores the first four of its 16
// bytes into the page addressed. The reader's commands carry no GET VERSION,
// READ_CNT, PWD_AUTH or FAST_READ, so the larger cards have none here either.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "emulator/cards/mifare_classic.h"

namespace kelvo::emu {

using Page = std::array<uint8_t, 4>;

class MifareLight {
 public:
  enum class Kind { light, ultralight, token };
  using State = MifareClassic::State;

  // Page layout of a factory-fresh card. Every kind: pages 0..1 the serial
  // number, BCC and fixed bytes, read-only. Light: page 4 the value 0 and
  // page 5 its backup, each as value low, value high and their complements;
  // pages 6..9 the control area: key A (reads back as zeros), the access
  // bytes FF 07 80 69, key B, both keys FFFFFFFFFFFF. Token: the same control
  // area in pages 12..15. Ultralight: page 2 bytes 2..3 lock pages 3..15
  // (lock byte 0 bits 3..7 pages 3..7, lock byte 1 bits 0..7 pages 8..15),
  // page 3 is one-time programmable; both only gain bits. An Ultralight of
  // more than 16 pages ends with its configuration: the dynamic lock bytes
  // (not on 20 pages; they only gain bits), CFG0 (AUTH0 FF: no page behind
  // a password), CFG1, PWD (FFFFFFFF) and PACK, the last two reading back
  // as zeros. `pages`: an Ultralight's page count (16 when 0).
  MifareLight(Kind kind, uint32_t uid, int pages = 0);

  Kind kind() const { return kind_; }
  uint32_t uid() const { return uid_; }
  State state() const { return state_; }
  uint16_t atqa() const;
  uint8_t sak() const;
  int page_count() const { return static_cast<int>(memory_.size()); }

  // ISO 14443-3, as for Mifare Classic.
  bool request(bool all);
  bool anticoll(uint32_t& uid) const;
  // The card's answer at cascade level 1 or 2 while it is ready: an
  // Ultralight's 7-byte serial number is the cascade tag 88 and UID0..2,
  // then UID3..6; a Light or Token answers level 1 only, with its 4 bytes.
  bool anticoll_level(int level, uint8_t out[4]) const;
  bool select(uint32_t uid);
  void halt();
  void power_on();

  // Light and Token hold one sector, named by any of their pages: key A or
  // key B of the control area. Ultralight knows no authentication (auth_error).
  uint8_t authenticate(int page, bool key_b, const Key& key);

  uint8_t read(int page, Block& out);
  uint8_t write(int page, const Block& in);

  // Light only: decrements the copy in page 4 (the value) or 5 (the backup),
  // which must be intact and hold at least `amount`, and stores the result
  // in both copies.
  uint8_t decrement(int page, uint32_t amount);
  // Light only: the same from the first intact copy; `page` names the
  // value's block, 4.
  uint8_t decrement_transfer(int page, uint32_t amount);

  Page& raw(int page) { return memory_.at(static_cast<std::size_t>(page)); }
  const Page& raw(int page) const { return memory_.at(static_cast<std::size_t>(page)); }

  static constexpr int kValuePage = 4;
  static constexpr int kBackupPage = 5;

 private:
  Kind kind_;
  uint32_t uid_;
  State state_ = State::idle;
  std::vector<Page> memory_;

  bool keyed() const { return kind_ != Kind::ultralight; }
  // The first page of an Ultralight's configuration (page_count() when it has none).
  int config_page() const;
  // Pages that only gain bits when written: the lock bytes, the one-time
  // page and the dynamic lock bytes.
  bool only_gains_bits(int page) const;
  int control_page() const;  // first page of the control area
  bool locked(int page) const;
  // Memory commands need a selected card, and an authenticated one when keyed.
  uint8_t check_access() const;
  uint8_t fail(uint8_t status);
};

}  // namespace kelvo::emu
