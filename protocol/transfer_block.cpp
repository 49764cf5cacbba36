// SPDX-License-Identifier: MIT
#include "protocol/transfer_block.h"

#include <algorithm>
#include <cstring>

namespace kelvo {

// Packs and unpacks blocks in the caller's own memory: nothing is allocated, and the spans
// returned point into the block passed in.
size_t make_transfer_block(const uint8_t header[3], std::span<const uint8_t> data, std::span<uint8_t> out) {
  const size_t size = kTransferPrologue + data.size();
  if (data.size() > kTransferDataMax || out.size() < size) return 0;
  std::memcpy(out.data(), header, 3);
  out[3] = static_cast<uint8_t>(data.size());
  // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
  if (!data.empty()) std::memcpy(out.data() + kTransferPrologue, data.data(), data.size());
  return size;
}

std::span<const uint8_t> transfer_block_bytes(const uint8_t* block) {
  return {block, kTransferPrologue + block[3]};
}

bool is_transfer_block(std::span<const uint8_t> bytes) {
  return bytes.size() >= kTransferPrologue && bytes.size() == kTransferPrologue + bytes[3];
}

std::span<const uint8_t> transfer_data(std::span<const uint8_t> block) {
  if (block.size() < kTransferPrologue) return {};
  // If byte 3 claims 20 but 10 bytes came, the result is the 6 after the prologue.
  const size_t n = std::min<size_t>(block[3], block.size() - kTransferPrologue);
  return block.subspan(kTransferPrologue, n);
}

}  // namespace kelvo
