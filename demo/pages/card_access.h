// The card access sequence that the card pages share: halt whatever card is
// active, request all cards, anticollision, select.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace kelvo::demo {

// Nothing when a card is selected; else the message of the failed step
// ("寻卡错误!", "防冲突错误!" or "选卡错误!").
std::optional<QString> select_card(int32_t handle);

// First block and block count of a Mifare Classic sector (0..39).
inline int first_block(int sector) { return sector < 32 ? 4 * sector : (sector - 24) * 16; }
inline int block_count(int sector) { return sector < 32 ? 4 : 16; }

}  // namespace kelvo::demo
