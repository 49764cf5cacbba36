// SPDX-License-Identifier: MIT
// The 16-byte value block of Mifare Classic cards.
#pragma once

#include <array>
#include <cstdint>

namespace kelvo {

using ValueBlock = std::array<uint8_t, 16>;

// v, ~v, v (least significant byte first), then adr, ~adr, adr, ~adr.
ValueBlock make_value_block(uint32_t value, uint8_t address);

// The host's check of a block read back: the two plain copies of the value
// agree and the two plain copies of the address agree, and so do the two
// complemented address bytes. The complement copy of the value is not examined.
bool value_block_copies_agree(const ValueBlock& block);

}  // namespace kelvo
