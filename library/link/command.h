// SPDX-License-Identifier: MIT
// The one way every export talks to the reader: send the request, receive
// the reply, copy what the caller asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "protocol/bytes.h"

namespace kelvo {

// Reply data of one exchange, for exports that look at it.
struct Reply {
  uint8_t data[256];
  size_t length = 0;
};

// Sends `request` under `code` and receives the reply. On status 0 at most
// out.size() reply bytes are copied into out. Returns the exchange's status.
int16_t command(int32_t handle, uint8_t code, std::span<const uint8_t> request,
                std::span<uint8_t> out = {});
int16_t command(int32_t handle, uint8_t code, std::initializer_list<uint8_t> request,
                std::span<uint8_t> out = {});

// For a reply of a known size: status 0 with fewer than out.size() data
// bytes is a check failure (-16) and nothing is copied, so a reader that
// claims success without its data never makes up bytes.
int16_t command_exact(int32_t handle, uint8_t code, std::span<const uint8_t> request, std::span<uint8_t> out);
int16_t command_exact(int32_t handle, uint8_t code, std::initializer_list<uint8_t> request,
                      std::span<uint8_t> out);

// The same, keeping the whole reply data.
int16_t command(int32_t handle, uint8_t code, std::span<const uint8_t> request, Reply& reply);

}  // namespace kelvo
