#include "pages/card_access.h"

#include "kelvo_L.h"

namespace kelvo::demo {

std::optional<QString> select_card(int32_t handle) {
  rf_halt(handle);
  uint16_t tag_type = 0;
  if (rf_request(handle, 1, &tag_type) != 0) return QStringLiteral("寻卡错误!");
  uint32_t serial = 0;
  if (rf_anticoll(handle, 0, &serial) != 0) return QStringLiteral("防冲突错误!");
  uint8_t size = 0;
  if (rf_select(handle, serial, &size) != 0) return QStringLiteral("选卡错误!");
  return std::nullopt;
}

}  // namespace kelvo::demo
