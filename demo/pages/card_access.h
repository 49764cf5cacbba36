// SPDX-License-Identifier: MIT
// The card access sequence that the card pages share: halt whatever card is
// active, request all cards, anticollision, select.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "protocol/mifare_layout.h"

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
using kelvo::mifare::first_block;
inline int block_count(int sector) { return kelvo::mifare::blocks_in(sector); }
// Absolute number of block `block` (0..15) of a sector.
inline int absolute_block(int sector, int block) { return first_block(sector) + block; }
inline bool is_trailer_block(int block) { return kelvo::mifare::is_trailer(block); }

// Nothing when the access bits of a 16-byte sector trailer check (each
// condition bit agrees with its inverted copy); else the refusal to show.
// A card that stores bits that do not check blocks the sector for good.
std::optional<QString> unsafe_access_bits(const uint8_t* trailer);

// What a card said to a key: it opened the sector, the card refused it (a
// wrong key), or no answer could be had (no card, the reader failed).
enum class KeyAnswer { opens, refused, unknown };
KeyAnswer key_answer(int16_t authentication_status);

// Selects the card afresh and authenticates `block` with a key given in
// the call: key A (mode 0) or key B (mode 4).
KeyAnswer try_key(int32_t handle, int block, uint8_t mode, const uint8_t* key);
inline bool key_opens(int32_t handle, int block, uint8_t mode, const uint8_t* key) {
  return try_key(handle, block, mode, key) == KeyAnswer::opens;
}

// What the access bits of a 16-byte trailer make impossible for good, in
// words ("修改控制位", "读块0-4", "修改密码A", ...): nothing while some key
// may still write the access bits; once none may, every right that no
// usable key holds is lost. `blocks` is the sector's block count (4 or 16).
QStringList lasting_losses(const uint8_t* trailer, int blocks);

// The question before trailers are written: the usual warning, or, when
// `losses` names what becomes impossible for good (a line per sector),
// those lines.
QString trailer_question(const QStringList& losses);

// Whether a 16-byte trailer read with `key_type` (0..2 key A, 4..6 key B)
// shows key B: only to key A, and only under access bits that let key A
// read it; otherwise the card gives zeros in its place.
bool key_b_shown(const uint8_t* trailer, int key_type);

}  // namespace kelvo::demo
