// SPDX-License-Identifier: MIT
// The card access sequence that the card pages share: halt whatever card is
// active, request all cards, anticollision, select.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace kelvo::demo {

// A failed step of the card access: its status and the message to show
// ("寻卡错误!", "防冲突错误!", "选卡错误!", or "通信失败!" when the reader
// itself failed).
struct CardFailure {
  int16_t status;
  QString message;
};

// Nothing when a card is selected; else the failed step.
std::optional<CardFailure> select_card(int32_t handle);

// First block and block count of a Mifare Classic sector (0..39).
inline int first_block(int sector) { return sector < 32 ? 4 * sector : (sector - 24) * 16; }
inline int block_count(int sector) { return sector < 32 ? 4 : 16; }
// Absolute number of block `block` (0..15) of a sector.
inline int absolute_block(int sector, int block) { return first_block(sector) + block; }
inline bool is_trailer_block(int block) { return block < 128 ? block % 4 == 3 : block % 16 == 15; }

// Nothing when the access bits of a 16-byte sector trailer check (each
// condition bit agrees with its inverted copy); else the refusal to show.
// A card that stores bits that do not check blocks the sector for good.
std::optional<QString> unsafe_access_bits(const uint8_t* trailer);

// Whether a 16-byte trailer read with `key_type` (0..2 key A, 4..6 key B)
// shows key B: only to key A, and only under access bits that let key A
// read it; otherwise the card gives zeros in its place.
bool key_b_shown(const uint8_t* trailer, int key_type);

}  // namespace kelvo::demo
