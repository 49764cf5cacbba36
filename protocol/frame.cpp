// SPDX-License-Identifier: MIT
#include "protocol/frame.h"

#include <array>

namespace kelvo {

namespace {

// Added into the HID check byte; the reader's firmware holds the same table.
constexpr std::array<uint8_t, 16> kHidCheckTable = {
    0x5A, 0xC3, 0x17, 0x8E, 0x21, 0xF4, 0x6B, 0x39,
    0xD2, 0x0F, 0xA8, 0x74, 0xE6, 0x4D, 0x92, 0x1B};

// Entry i is the register after byte i has been shifted out of its top eight bits. Entry 1 starts
// as 0x0100, reaches 0x8000 after seven shifts, and the eighth leaves 0x1021.
constexpr std::array<uint16_t, 256> make_crc16_table() {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t r = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) r = (r & 0x8000) ? static_cast<uint16_t>((r << 1) ^ 0x1021) : static_cast<uint16_t>(r << 1);
    t[i] = r;
  }
  return t;
}

constexpr std::array<uint8_t, 256> make_crc8_table() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t r = static_cast<uint8_t>(i);
    for (int b = 0; b < 8; ++b) r = (r & 0x80) ? static_cast<uint8_t>((r << 1) ^ 0x1D) : static_cast<uint8_t>(r << 1);
    t[i] = r;
  }
  return t;
}

constexpr auto kCrc16 = make_crc16_table();
constexpr auto kCrc8 = make_crc8_table();

}  // namespace

uint8_t xor_check(std::span<const uint8_t> bytes) {
  uint8_t x = 0;
  for (uint8_t b : bytes) x ^= b;
  return x;
}

uint16_t crc16(std::span<const uint8_t> bytes) {
  uint16_t r = 0xC78C;
  // The register's top byte and b pick the entry together; the cast drops what the shift moves
  // past bit 15.
  for (uint8_t b : bytes) r = static_cast<uint16_t>((r << 8) ^ kCrc16[(r >> 8) ^ b]);
  return r;
}

uint8_t crc8(std::span<const uint8_t> bytes) {
  uint8_t r = 0xC7;
  for (uint8_t b : bytes) r = kCrc8[r ^ b];
  return r;
}

uint8_t hid_check(std::span<const uint8_t> bytes) {
  const uint8_t x = xor_check(bytes);
  // The sum wraps at 256: x = 0xF1 adds entry 1, 0xC3, and gives 0xB4. It does not cancel to zero
  // over its own check byte, so a receiver has to recompute and compare.
  return static_cast<uint8_t>(x + kHidCheckTable[x & 0x0F]);
}

int frame_crc(uint8_t mode, int count, const uint8_t* bytes, uint8_t* result) {
  // A zero or negative count gives an empty span, and the result is then the CRC's nonzero start
  // value.
  const std::span<const uint8_t> s(bytes, count > 0 ? static_cast<size_t>(count) : 0);
  if (mode == kCheckCrc8) {
    result[0] = crc8(s);
    return result[0] != 0;
  }
  const uint16_t c = crc16(s);
  result[0] = static_cast<uint8_t>(c >> 8);
  result[1] = static_cast<uint8_t>(c);
  return c != 0;
}

size_t check_length(uint8_t mode) { return mode == kCheckCrc16 ? 2 : 1; }

size_t build_serial_frame(uint8_t mode, uint8_t b0, uint8_t b1,
                          std::span<const uint8_t> data, uint8_t* out) {
  out[0] = b0;
  out[1] = b1;
  // The length field is one byte, so data must not exceed 255 bytes or the receiver's length test
  // fails.
  out[2] = static_cast<uint8_t>(data.size());
  for (size_t i = 0; i < data.size(); ++i) out[3 + i] = data[i];
  const size_t n = 3 + data.size();
  const std::span<const uint8_t> covered(out, n);
  if (mode == kCheckCrc16 || mode == kCheckCrc8) {
    frame_crc(mode, static_cast<int>(n), out, out + n);
  } else {
    out[n] = xor_check(covered);
  }
  return n + check_length(mode);
}

size_t stuff(std::span<const uint8_t> frame, uint8_t* out) {
  size_t k = 0;
  for (uint8_t b : frame) {
    out[k++] = b;
    // A lone DLE can then only introduce the closing ETX: 10 05 becomes 10 10 05 10 03. An ETX in
    // the data needs no escape.
    if (b == kDle) out[k++] = kDle;
  }
  out[k++] = kDle;
  out[k++] = kEtx;
  return k;
}

bool serial_frame_ok(uint8_t mode, std::span<const uint8_t> frame) {
  const size_t check = check_length(mode);
  // This must come first, because the next test reads frame[2].
  if (frame.size() < 3 + check) return false;
  if (frame.size() != 3 + static_cast<size_t>(frame[2]) + check) return false;
  // A CRC without a final inversion, run on over its own check sent high byte first, ends at zero,
  // so the check bytes stay in the span.
  if (mode == kCheckCrc16) return crc16(frame) == 0;
  if (mode == kCheckCrc8) return crc8(frame) == 0;
  return xor_check(frame) == 0;
}

size_t build_hid_frame(uint8_t b0, uint8_t b1, std::span<const uint8_t> data, uint8_t* out) {
  out[0] = kStx;
  out[1] = b0;
  out[2] = b1;
  out[3] = static_cast<uint8_t>(data.size());
  for (size_t i = 0; i < data.size(); ++i) out[4 + i] = data[i];
  const size_t n = 4 + data.size();
  // STX is left out of the check, and parse_hid_frame skips it in the same way.
  out[n] = hid_check(std::span<const uint8_t>(out + 1, n - 1));
  out[n + 1] = kDle;
  out[n + 2] = kEtx;
  return n + 3;
}

bool parse_hid_frame(std::span<const uint8_t> frame, ParsedReply& reply) {
  if (frame.size() < 5 || frame[0] != kStx) return false;
  const size_t m = frame[3];
  // Bytes after the check, DLE and ETX included, are neither required nor examined.
  if (frame.size() < 5 + m) return false;
  if (hid_check(frame.subspan(1, 3 + m)) != frame[4 + m]) return false;
  reply.status = frame[2];
  // The data is a view into frame, so it is valid only as long as that buffer. On failure reply is
  // left untouched.
  reply.data = frame.subspan(4, m);
  return true;
}

}  // namespace kelvo
