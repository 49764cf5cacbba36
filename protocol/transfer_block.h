// SPDX-License-Identifier: MIT
// Transfer block of the contactless CPU card exchanges (rf_pro_trn,
// rf_apdu_trn), requests and replies alike: three header bytes, a length
// byte n and n data bytes. Pure functions, shared by the library, the
// emulator and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvo {

constexpr size_t kTransferPrologue = 4;  // three header bytes and the length byte
constexpr size_t kTransferDataMax = 251; // the whole block fits a request of 255 bytes

// Lays out header[0..2], n = data.size() and the data into out. Returns the
// block's size, or 0 when the data is longer than kTransferDataMax or out is
// too small for the block.
size_t make_transfer_block(const uint8_t header[3], std::span<const uint8_t> data, std::span<uint8_t> out);

// The n + 4 bytes of a block in memory, n taken from its byte 3.
std::span<const uint8_t> transfer_block_bytes(const uint8_t* block);

// True when bytes hold exactly one block: at least the prologue, and n data
// bytes after it, no more and no fewer.
bool is_transfer_block(std::span<const uint8_t> bytes);

// The data of a received block: the n bytes from byte 4 on, but never more
// than actually came. Empty when not even the prologue came.
std::span<const uint8_t> transfer_data(std::span<const uint8_t> block);

}  // namespace kelvo
