// SPDX-License-Identifier: MIT
#include "demo/pages/card_access.h"

#include "kelvo_L.h"
#include "protocol/mifare_access.h"
#include "demo/shell/page_host.h"

namespace kelvo::demo {

// Card selection, key tests and trailer checks for the card pages. select_card runs request,
// anticollision and select, stopping at the first non-zero status, and try_key authenticates on
// top of it. The remaining functions send nothing to the reader: they judge a 16-byte trailer from
// the access bits that start at byte 6, or word the question to the user.
std::optional<CardFailure> select_card(int32_t handle) {
  auto failed = [](int16_t status, const QString& message) {
    return CardFailure{status, is_link_failure(status) ? link_failure_text() : message};
  };
  // The status is ignored, so a failed halt does not end the sequence.
  rf_halt(handle);
  uint16_t tag_type = 0;
  if (int16_t st = rf_request(handle, 1, &tag_type)) return failed(st, QStringLiteral("寻卡错误!"));
  uint32_t serial = 0;
  if (int16_t st = rf_anticoll(handle, 0, &serial)) return failed(st, QStringLiteral("防冲突错误!"));
  uint8_t size = 0;
  if (int16_t st = rf_select(handle, serial, &size)) return failed(st, QStringLiteral("选卡错误!"));
  return std::nullopt;
}

// Only KL_R_AUTH_ERROR counts as a refusal; other non-zero statuses become unknown, so a lost link
// is not taken for a wrong key.
KeyAnswer key_answer(int16_t authentication_status) {
  if (authentication_status == 0) return KeyAnswer::opens;
  return authentication_status == KL_R_AUTH_ERROR ? KeyAnswer::refused : KeyAnswer::unknown;
}

KeyAnswer try_key(int32_t handle, int block, uint8_t mode, const uint8_t* key) {
  // A value here means failure. Selecting afresh matters because a Mifare Classic card drops out
  // of its selected state after a failed authentication.
  if (select_card(handle)) return KeyAnswer::unknown;
  return key_answer(rf_authentication_key(handle, mode, static_cast<uint8_t>(block), key));
}

QStringList lasting_losses(const uint8_t* trailer, int blocks) {
  using namespace mifare;
  const uint8_t* bits = trailer + 6;
  if (!access_bits_valid(bits)) return {};
  const uint8_t t = access_condition(bits, 3);
  if (trailer_right(t, TrailerRight::write_bits) != none) return {};
  // A key B that can be read grants nothing of its own.
  const uint8_t usable = key_b_readable(t) ? key_a : both;
  // With only key A usable, a right held by key B alone counts as lost.
  auto lost = [usable](uint8_t keys) { return (keys & usable) == none; };
  QStringList out{QStringLiteral("修改控制位")};
  // A 16-block sector shares each data condition among five blocks: g = 1 covers blocks 5-9.
  const int group_size = blocks == 16 ? 5 : 1;
  for (int g = 0; g < 3; ++g) {
    const QString name = group_size == 1 ? QStringLiteral("块%1").arg(g)
                                         : QStringLiteral("块%1-%2").arg(g * 5).arg(g * 5 + 4);
    const uint8_t c = access_condition(bits, g);
    if (lost(data_right(c, DataRight::read))) out << QStringLiteral("读") + name;
    if (lost(data_right(c, DataRight::write))) out << QStringLiteral("写") + name;
  }
  if (lost(trailer_right(t, TrailerRight::write_key_a))) out << QStringLiteral("修改密码A");
  if (lost(trailer_right(t, TrailerRight::write_key_b))) out << QStringLiteral("修改密码B");
  return out;
}

QString trailer_question(const QStringList& losses) {
  if (losses.isEmpty()) return QStringLiteral("修改了扇区的第三块,可能会导致卡的损坏!是否继续?");
  return QStringLiteral("修改了扇区的第三块,写入后以下操作将永远不能进行:\n") + losses.join('\n') +
         QStringLiteral("\n是否继续?");
}

// Types 4 and up mean key B, which is never shown its own bytes.
bool key_b_shown(const uint8_t* trailer, int key_type) {
  return key_type < 4 && mifare::access_bits_valid(trailer + 6) &&
         mifare::key_b_readable(mifare::access_condition(trailer + 6, 3));
}

std::optional<QString> unsafe_access_bits(const uint8_t* trailer) {
  if (mifare::access_bits_valid(trailer + 6)) return std::nullopt;
  return QStringLiteral("控制位取反校验不一致,写入会锁死扇区,不能写入!");
}

}  // namespace kelvo::demo
