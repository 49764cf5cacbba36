// SPDX-License-Identifier: MIT
// Peripherals some reader models carry: LCD, memory chips, keypad, I/O lines
// and the card unit. The memory chips take their addresses most significant
// byte first.
#include <algorithm>
#include <array>
#include <cstring>

#include "kelvo_L.h"
#include "protocol/codes.h"
#include "library/link/command.h"

using namespace kelvo;

namespace {

constexpr uint8_t kLcdColumns = 16;
// Indexed by line - 1, so LCD_Line must check the line number before it looks here.
constexpr uint8_t kLineCodes[] = {code::kLcdLine1, code::kLcdLine2};
// Also sizes the buffer in send_with_data; the exports that take a count must refuse a larger one
// before they call it.
constexpr size_t kMaxTransfer = 64;

// The two lines are not contiguous: column c of the second line is 64 + c, so 15 is followed by
// 64, and 16 to 63 are refused.
bool valid_cursor(uint8_t position) { return position < 16 || (position >= 64 && position <= 79); }

// Header bytes, then `count` bytes of data.
int16_t send_with_data(int32_t icdev, uint8_t code, std::span<const uint8_t> header, const uint8_t* data, size_t count) {
  // Room for eight header bytes; the longest header used here has six. Nothing in this function
  // checks either size, so a longer header or a higher transfer limit needs this array to grow
  // with it.
  uint8_t request[8 + kMaxTransfer];
  std::copy(header.begin(), header.end(), request);
  // memcpy must not be given a null pointer even for zero bytes, so a count of 0 skips it.
  if (count) std::memcpy(request + header.size(), data, count);
  return command(icdev, code, std::span<const uint8_t>(request, header.size() + count));
}

// Shifting makes the order independent of the host's own: 0x00012345 gives 00 01 23 45.
std::array<uint8_t, 4> big_endian32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

}  // namespace

extern "C" {

KELVO_API int16_t LCD_On(int32_t icdev) { return command(icdev, code::kLcdOn, {}); }

KELVO_API int16_t LCD_Off(int32_t icdev) { return command(icdev, code::kLcdOff, {}); }

KELVO_API int16_t LCD_Clear(int32_t icdev) { return command(icdev, code::kLcdClear, {}); }

KELVO_API int16_t LCD_move_cursor(int32_t icdev, uint8_t position) {
  if (!valid_cursor(position)) return KL_E_RANGE;
  return command(icdev, code::kLcdMoveCursor, {position});
}

KELVO_API int16_t LCD_Line(int32_t icdev, uint8_t line, uint8_t start, uint8_t count, const char* text) {
  // The sum is an int and cannot wrap at 256: start 250 with count 10 is 260 and is refused. Start
  // 10 with count 6 just fits. This also keeps count well under kMaxTransfer.
  if (line < 1 || line > 2 || start + count > kLcdColumns) return KL_E_RANGE;
  const uint8_t header[] = {start, count};
  return send_with_data(icdev, kLineCodes[line - 1], header, reinterpret_cast<const uint8_t*>(text), count);
}

KELVO_API int16_t FM24C16_Read(int32_t icdev, uint16_t address, uint8_t count, uint8_t* data) {
  if (count > kMaxTransfer) return KL_E_RANGE;
  // Address 0x0123 with count 16 is sent as 01 23 10.
  const uint8_t request[] = {hi(address), lo(address), count};
  return command_exact(icdev, code::kFm24c16Read, request, std::span<uint8_t>(data, count));
}

KELVO_API int16_t FM24C16_Write(int32_t icdev, uint16_t address, uint8_t count, const uint8_t* data) {
  if (count > kMaxTransfer) return KL_E_RANGE;
  const uint8_t header[] = {hi(address), lo(address), count};
  return send_with_data(icdev, code::kFm24c16Write, header, data, count);
}

KELVO_API int16_t AT45DB161B_Read(int32_t icdev, uint32_t address, uint16_t count, uint8_t* data) {
  if (count > kMaxTransfer) return KL_E_RANGE;
  const auto a = big_endian32(address);
  // Four address bytes, then a two-byte count, high byte first. The limit of 64 means the high
  // count byte is 0 here: address 0x00012345 with count 64 goes as 00 01 23 45 00 40.
  const uint8_t request[] = {a[0], a[1], a[2], a[3], hi(count), lo(count)};
  return command_exact(icdev, code::kAt45db161bRead, request, std::span<uint8_t>(data, count));
}

KELVO_API int16_t AT45DB161B_Write(int32_t icdev, uint32_t address, uint16_t count, const uint8_t* data) {
  if (count > kMaxTransfer) return KL_E_RANGE;
  const auto a = big_endian32(address);
  // The same six bytes as in the read, with the data right behind them, so a full write is 70
  // bytes long.
  const uint8_t header[] = {a[0], a[1], a[2], a[3], hi(count), lo(count)};
  return send_with_data(icdev, code::kAt45db161bWrite, header, data, count);
}

KELVO_API int16_t Get_Keyboard(int32_t icdev, uint16_t* key) {
  uint8_t reply[2];
  const int16_t rc = command_exact(icdev, code::kGetKeyboard, {}, reply);
  // Reply bytes 01 02 give 0x0102, which is 258. On a failure the reply array may be unset, so key
  // is left alone.
  if (rc == 0) *key = static_cast<uint16_t>(reply[0] << 8 | reply[1]);
  return rc;
}

KELVO_API int16_t IO_Input_Control(int32_t icdev, uint8_t* input) {
  return command_exact(icdev, code::kIoInput, {}, std::span<uint8_t>(input, 1));
}

KELVO_API int16_t IO_Output_Control(int32_t icdev, uint8_t output) {
  return command(icdev, code::kIoOutput, {output});
}

KELVO_API int16_t open_card(int32_t icdev, uint8_t* state, uint8_t* data) {
  // One reply serves two caller buffers, so it is collected here and split only after success:
  // byte 0 is the state, bytes 1 to 4 the data.
  uint8_t reply[5];
  const int16_t rc = command_exact(icdev, code::kOpenCard, {}, reply);
  if (rc == 0) {
    *state = reply[0];
    std::memcpy(data, reply + 1, 4);
  }
  return rc;
}

KELVO_API int16_t FNK_CheckCard(int32_t icdev, uint8_t* state) {
  // A one-byte reply needs no splitting, so it goes straight into the caller's byte.
  return command_exact(icdev, code::kFnkCheckCard, {}, std::span<uint8_t>(state, 1));
}

KELVO_API int16_t FNK_PushCard(int32_t icdev) { return command(icdev, code::kFnkPushCard, {}); }

}  // extern "C"
