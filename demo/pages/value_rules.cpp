// SPDX-License-Identifier: MIT
#include "demo/pages/value_rules.h"

#include <algorithm>

#include "demo/shell/demo_state.h"

namespace kelvo::demo {

std::optional<int> value_block_instead(int sector, int block) {
  // Sector 5, block 3 gives 0 and sector 0, block 3 gives 1; from sector 32 on, block 3 holds data
  // and is kept.
  if (sector < 32 && block > 2) return sector == 0 ? 1 : 0;
  return std::nullopt;
}

bool value_text_ok(int card_type, const QString& text) {
  const QString max = card_type == kCardML ? QStringLiteral("65535") : QStringLiteral("4294967295");
  if (text.size() > max.size()) return false;
  // Equal lengths of digits: the character order is the numeric order.
  return !(text.size() == max.size() && text > max);
}

uint32_t typed_value(const QString& text) {
  uint64_t n = 0;
  for (QChar c : text) {
    if (c < '0' || c > '9') break;
    // Clamping at every digit keeps n * 10 far below the 64-bit limit, however long the text.
    n = std::min<uint64_t>(n * 10 + (c.unicode() - '0'), 0xffffffffull);
  }
  return static_cast<uint32_t>(n);
}

bool increment_fits(uint64_t current, uint32_t amount, int card_type) {
  // Added in 64 bits, so the sum cannot wrap: 65530 + 6 is refused on Mifare Light.
  return current + amount <= (card_type == kCardML ? 65535u : 4294967295u);
}

}  // namespace kelvo::demo
