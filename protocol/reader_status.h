// SPDX-License-Identifier: MIT
// The reader's own status bytes that this project knows the meaning of: the
// emulator answers with them and the library's status texts name them.
#pragma once

#include <cstdint>

namespace kelvo::reader_status {

constexpr uint8_t ok = 0;
constexpr uint8_t no_card = 0x01;            // no card answered, or none in the slot
constexpr uint8_t frame_check = 0x02;        // the request failed its check (HID)
constexpr uint8_t auth_error = 0x04;         // wrong key, or the key may not be used
constexpr uint8_t refused = 0x06;            // the card refused: access denied, bad value block, bad address
constexpr uint8_t serial_error = 0x08;       // select of a serial number not in the field
constexpr uint8_t not_authenticated = 0x0A;  // memory access without authentication
constexpr uint8_t bad_length = 0x0C;         // request data of the wrong length
constexpr uint8_t bad_parameter = 0x0D;      // a request byte out of range
constexpr uint8_t unknown = 0x16;            // command code not supported
constexpr uint8_t not_powered = 0x21;        // the contact card was not reset, or was switched off
constexpr uint8_t not_active = 0x22;         // the contactless card is not in the state the command needs
constexpr uint8_t protocol = 0x23;           // a malformed block, or one the card did not answer

struct Meaning {
  uint8_t status;
  const char* text;
};

inline constexpr Meaning kMeanings[] = {
    {no_card, "no card"},
    {frame_check, "request failed the reader's check"},
    {auth_error, "authentication failed"},
    {refused, "the card refused the operation"},
    {serial_error, "no card with that serial number"},
    {not_authenticated, "sector not authenticated"},
    {bad_length, "request of the wrong length"},
    {bad_parameter, "request parameter out of range"},
    {unknown, "command not supported"},
    {not_powered, "card not powered"},
    {not_active, "card not active"},
    {protocol, "card protocol error"},
};

}  // namespace kelvo::reader_status
