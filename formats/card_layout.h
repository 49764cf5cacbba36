// SPDX-License-Identifier: MIT
// The memory of the card kinds the tool dumps: Mifare Classic 1K and 4K
// (16-byte blocks in sectors of 4, and of 16 above sector 31), Mini (5
// sectors) and Mifare Plus 2K in SL1 (32 sectors), Mifare Light (12 pages
// of 4 bytes), and the Ultralight family of 4-byte pages: Ultralight (16
// pages), Ultralight EV1 and NTAG21x (20 to 231 pages). A dump tells only its
// size, so each size is one kind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/mifare_layout.h"

namespace kelvo::formats {

enum class CardKind {
  classic_1k,
  classic_4k,
  ultralight,
  light,
  classic_mini,
  classic_2k,
  ultralight_ev1_20,  // Ultralight EV1 MF0UL11 or NTAG210: 20 pages
  ultralight_ev1_41,  // Ultralight EV1 MF0UL21 or NTAG212: 41 pages
  ntag213,            // 45 pages
  ntag215,            // 135 pages
  ntag216,            // 231 pages
};

constexpr CardKind kCardKinds[] = {CardKind::classic_1k,        CardKind::classic_4k,        CardKind::ultralight,
                                   CardKind::light,             CardKind::classic_mini,      CardKind::classic_2k,
                                   CardKind::ultralight_ev1_20, CardKind::ultralight_ev1_41, CardKind::ntag213,
                                   CardKind::ntag215,           CardKind::ntag216};

using Key = std::array<uint8_t, 6>;

inline bool is_classic(CardKind k) {
  return k == CardKind::classic_1k || k == CardKind::classic_4k || k == CardKind::classic_mini ||
         k == CardKind::classic_2k;
}

// The Ultralight family: no keys, a 7-byte UID with UID0..2 in page 0 (then
// a check byte) and UID3..6 in page 1, lock bytes in page 2, the one-time
// page 3; every page card but the Mifare Light.
inline bool is_ultralight(CardKind k) { return !is_classic(k) && k != CardKind::light; }

// Bytes of one unit of a read or a write: a block, or a page.
inline int unit_size(CardKind k) { return is_classic(k) ? 16 : 4; }

inline int memory_size(CardKind k) {
  switch (k) {
    case CardKind::classic_1k:
      return 1024;
    case CardKind::classic_4k:
      return 4096;
    case CardKind::ultralight:
      return 64;
    case CardKind::light:
      return 48;
    case CardKind::classic_mini:
      return 320;
    case CardKind::classic_2k:
      return 2048;
    case CardKind::ultralight_ev1_20:
      return 4 * 20;
    case CardKind::ultralight_ev1_41:
      return 4 * 41;
    case CardKind::ntag213:
      return 4 * 45;
    case CardKind::ntag215:
      return 4 * 135;
    case CardKind::ntag216:
      return 4 * 231;
  }
  return 0;
}

inline int unit_count(CardKind k) { return memory_size(k) / unit_size(k); }

// The first page of the configuration at the end of an Ultralight EV1's or
// NTAG21x's memory: the dynamic lock bytes (on all but the 20-page cards),
// CFG0, CFG1, PWD and PACK. unit_count for the cards without one.
inline int config_page(CardKind k) {
  if (!is_ultralight(k) || k == CardKind::ultralight) return unit_count(k);
  return unit_count(k) - (k == CardKind::ultralight_ev1_20 ? 4 : 5);
}

// The kind of card a type A selection names by its SAK and ATQA (as
// rf_request gives it); nullopt for another card. A Mifare Plus 2K in SL1
// answers as a 1K does, and every card of the Ultralight family as an
// Ultralight does (reads tell its size).
inline std::optional<CardKind> kind_of_card(uint8_t sak, uint16_t atqa) {
  if (sak == 0x08) return CardKind::classic_1k;
  if (sak == 0x18) return CardKind::classic_4k;
  if (sak == 0x09) return CardKind::classic_mini;
  if (sak == 0x00 && atqa == 0x0044) return CardKind::ultralight;
  if (sak == 0x01 && atqa == 0x0010) return CardKind::light;
  return std::nullopt;
}

// The UID's length an ATQA announces by its bits 6..7: 7 bytes for a double
// size UID, else 4.
inline int uid_length(uint16_t atqa) { return (atqa >> 6 & 3) == 1 ? 7 : 4; }

// The kind a file of this many bytes holds.
inline std::optional<CardKind> kind_for_size(std::size_t bytes) {
  for (CardKind k : kCardKinds)
    if (static_cast<std::size_t>(memory_size(k)) == bytes) return k;
  return std::nullopt;
}

inline const char* kind_name(CardKind k) {
  switch (k) {
    case CardKind::classic_1k:
      return "Mifare Classic 1K";
    case CardKind::classic_4k:
      return "Mifare Classic 4K";
    case CardKind::ultralight:
      return "Mifare Ultralight";
    case CardKind::light:
      return "Mifare Light";
    case CardKind::classic_mini:
      return "Mifare Classic Mini";
    case CardKind::classic_2k:
      return "Mifare Plus 2K (SL1)";
    case CardKind::ultralight_ev1_20:
      return "Mifare Ultralight EV1 (MF0UL11) or NTAG210";
    case CardKind::ultralight_ev1_41:
      return "Mifare Ultralight EV1 (MF0UL21) or NTAG212";
    case CardKind::ntag213:
      return "NTAG213";
    case CardKind::ntag215:
      return "NTAG215";
    case CardKind::ntag216:
      return "NTAG216";
  }
  return "";
}

// Classic sectors: 5 on a Mini, 16 on a 1K card, 32 on a 2K card, 40 on a
// 4K card (32 of 4 blocks, then 8 of 16). Page cards count as one sector.
inline int sector_count(CardKind k) { return is_classic(k) ? mifare::sectors_in_blocks(unit_count(k)) : 1; }
using mifare::blocks_in;
using mifare::first_block;
using mifare::is_trailer;
using mifare::sector_of;
using mifare::trailer_block;

// The value a Classic value block holds: the value (least significant byte
// first), its inverse and the value again, then an address byte, its
// inverse, the address and its inverse. nullopt for a block whose copies
// disagree: it is no value block.
inline std::optional<uint32_t> value_of_block(const uint8_t block[16]) {
  for (int i = 0; i < 4; ++i)
    if (block[4 + i] != static_cast<uint8_t>(~block[i]) || block[8 + i] != block[i]) return std::nullopt;
  if (block[13] != static_cast<uint8_t>(~block[12]) || block[14] != block[12] || block[15] != block[13])
    return std::nullopt;
  return uint32_t(block[0]) | uint32_t(block[1]) << 8 | uint32_t(block[2]) << 16 | uint32_t(block[3]) << 24;
}

}  // namespace kelvo::formats
