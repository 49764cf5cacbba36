// SPDX-License-Identifier: MIT
// The value page's checks, free of widgets: which block may hold a value,
// whether a typed value fits the card, whether an increment stays in range.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace kelvo::demo {

// The block (within its sector) the page moves to instead of `block`, when
// `block` cannot hold a value: a small sector's trailer, block 3. Sector 0
// goes to block 1 (block 0 is the manufacturer block), others to block 0.
std::optional<int> value_block_instead(int sector, int block);

// Whether a typed value (digits only) fits the card: 0..65535 on a Mifare
// Light card, else 0..4294967295. Empty counts as 0.
bool value_text_ok(int card_type, const QString& text);

// The unsigned decimal number at the start of a typed value, saturating at
// 4294967295; 0 when it starts with no digit.
uint32_t typed_value(const QString& text);

// Whether current + amount still fits the card's value.
bool increment_fits(uint64_t current, uint32_t amount, int card_type);

}  // namespace kelvo::demo
