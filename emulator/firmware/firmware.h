// SPDX-License-Identifier: MIT
// What a reader does with one command: code and request data in, status and
// reply data out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "protocol/reader_status.h"

namespace kelvo::emu {

struct ReaderReply {
  uint8_t status = 0;
  std::vector<uint8_t> data;
};

class Firmware {
 public:
  virtual ~Firmware() = default;
  virtual ReaderReply execute(uint8_t code, std::span<const uint8_t> request) = 0;
  // The check that closes serial frames; a command may change it, and the
  // change applies from the next frame on.
  virtual uint8_t check_mode() const = 0;
  virtual void set_check_mode(uint8_t mode) = 0;
};


}  // namespace kelvo::emu
