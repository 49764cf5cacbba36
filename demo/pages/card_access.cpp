// SPDX-License-Identifier: MIT
#include "pages/card_access.h"

#include "kelvo_L.h"
#include "protocol/mifare_access.h"
#include "shell/page_host.h"

namespace kelvo::demo {

std::optional<CardFailure> select_card(int32_t handle) {
  auto failed = [](int16_t status, const QString& message) {
    return CardFailure{status, is_link_failure(status) ? link_failure_text() : message};
  };
  rf_halt(handle);
  uint16_t tag_type = 0;
  if (int16_t st = rf_request(handle, 1, &tag_type)) return failed(st, QStringLiteral("寻卡错误!"));
  uint32_t serial = 0;
  if (int16_t st = rf_anticoll(handle, 0, &serial)) return failed(st, QStringLiteral("防冲突错误!"));
  uint8_t size = 0;
  if (int16_t st = rf_select(handle, serial, &size)) return failed(st, QStringLiteral("选卡错误!"));
  return std::nullopt;
}

bool key_b_shown(const uint8_t* trailer, int key_type) {
  return key_type < 4 && mifare::access_bits_valid(trailer + 6) &&
         mifare::key_b_readable(mifare::access_condition(trailer + 6, 3));
}

std::optional<QString> unsafe_access_bits(const uint8_t* trailer) {
  if (mifare::access_bits_valid(trailer + 6)) return std::nullopt;
  return QStringLiteral("控制位取反校验不一致,写入会锁死扇区,不能写入!");
}

}  // namespace kelvo::demo
