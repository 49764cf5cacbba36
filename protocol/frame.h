// SPDX-License-Identifier: MIT
// Frames and checks of the reader protocol. Pure functions, shared by the
// library's link and the emulator's reader side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvo {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kDle = 0x10;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kHidBusy = 0x60;
constexpr uint8_t kHidReportId = 6;

// Host check modes of serial frames.
constexpr uint8_t kCheckXor = 0x00;
constexpr uint8_t kCheckCrc16 = 0x01;
constexpr uint8_t kCheckCrc8 = 0x81;

constexpr size_t kMaxSerialData = 251;
constexpr size_t kMaxHidData = 249;
// A serial reply frame of this many stored bytes is too long.
constexpr size_t kSerialRxLimit = 160;
// Largest frame either side ever builds: header, 255 data bytes, check.
constexpr size_t kMaxFrame = 3 + 255 + 2 + 8;

uint8_t xor_check(std::span<const uint8_t> bytes);
uint16_t crc16(std::span<const uint8_t> bytes);
uint8_t crc8(std::span<const uint8_t> bytes);
uint8_t hid_check(std::span<const uint8_t> bytes);

// CRC-8 into result[0] when mode is 0x81, else CRC-16 into result[0..1]
// (high byte first). Returns 1 when the computed value is nonzero.
int frame_crc(uint8_t mode, int count, const uint8_t* bytes, uint8_t* result);

// Length of the check that closes a serial frame in this mode.
size_t check_length(uint8_t mode);

// Serial frame before stuffing: b0, b1, length, data, check. The host sends
// (sequence, code, ...); the reader answers (sequence, status, ...).
// Returns the frame length; out must hold data.size() + 5 bytes.
size_t build_serial_frame(uint8_t mode, uint8_t b0, uint8_t b1,
                          std::span<const uint8_t> data, uint8_t* out);

// Doubles every DLE and appends DLE ETX. out must hold 2 * n + 2 bytes.
size_t stuff(std::span<const uint8_t> frame, uint8_t* out);

// A received, unstuffed serial frame: does its check pass in this mode and
// does its length byte agree with what arrived?
bool serial_frame_ok(uint8_t mode, std::span<const uint8_t> frame);

// HID frame: STX, b0, b1, length, data, check, DLE, ETX. out must hold
// data.size() + 7 bytes. Returns the frame length.
size_t build_hid_frame(uint8_t b0, uint8_t b1, std::span<const uint8_t> data, uint8_t* out);

// A parsed reply: status byte and where its data lies.
struct ParsedReply {
  uint8_t status;
  std::span<const uint8_t> data;
};

// Parses a HID reply frame that starts with STX. Returns false when the frame
// is cut short or its check is wrong.
bool parse_hid_frame(std::span<const uint8_t> frame, ParsedReply& reply);

}  // namespace kelvo
