// What a reader does with one command: code and request data in, status and
// reply data out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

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

// Reader status bytes the emulator's firmware answers with.
namespace reader_status {
constexpr uint8_t ok = 0;
constexpr uint8_t frame_check = 0x02;   // request failed its check (HID)
constexpr uint8_t bad_length = 0x0C;    // request data of the wrong length
constexpr uint8_t bad_parameter = 0x0D; // a request byte out of range
constexpr uint8_t unknown = 0x16;       // command code not supported
}  // namespace reader_status

}  // namespace kelvo::emu
