// SPDX-License-Identifier: MIT
// The 16-bit value of Mifare Light cards, kept in block 4: the value (low
// byte first) and the complement of both bytes, then a backup copy in the
// same form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kelvo {

using LightBlock = std::array<uint8_t, 16>;

constexpr uint8_t kLightValueBlock = 4;
constexpr size_t kLightBackup = 4;  // offset of the backup copy

// The value, its complement, then twelve 0xFF bytes.
LightBlock make_light_value(uint16_t value);

// Offset of the first intact copy (0, else kLightBackup), or none.
std::optional<size_t> intact_light_copy(const LightBlock& block);

// The 16-bit value of the copy at `offset`.
uint16_t light_value_at(const LightBlock& block, size_t offset);

}  // namespace kelvo
