// SPDX-License-Identifier: MIT
// Reader EEPROM, product serial number, I/O port and the card serial number.
#include <algorithm>
#include <cstring>

#include "kelvo_L.h"
#include "protocol/codes.h"
#include "library/link/command.h"
#include "library/link/reader.h"

using namespace kelvo;

namespace {

constexpr int kChunk = 40;          // bytes per EEPROM exchange
constexpr int kReadLimit = 300;     // reads end below this address
// Higher than the read limit: rf_swr_eeprom reaches addresses 300 to 383, which rf_srd_eeprom
// refuses.
constexpr int kWriteLimit = 384;    // writes end below this address
// Beyond both limits, so the general EEPROM calls cannot touch the serial number; only rf_srd_snr
// and rf_swr_snr go there.
constexpr uint16_t kSerialAddress = 400;
constexpr int kSerialLength = 16;

// The transfer goes in chunks; a failed one ends it, and the chunks before
// it stay done.
template <typename Exchange>
int16_t in_chunks(int count, Exchange exchange) {
  // A count of 100 makes exchanges of 40, 40 and 20 bytes at offsets 0, 40 and 80. A count of 0
  // would make none and return 0.
  for (int done = 0; done < count;) {
    const int chunk = std::min(count - done, kChunk);
    const int16_t rc = exchange(done, chunk);
    if (rc != 0) return rc;
    done += chunk;
  }
  return 0;
}

int16_t read_eeprom(int32_t icdev, int address, int count, uint8_t* buffer) {
  return in_chunks(count, [&](int done, int chunk) {
    const auto at = static_cast<uint16_t>(address + done);
    // The address goes low byte first, unlike the memory chips in peripherals.cpp: 260 (0x0104) is
    // sent as 04 01.
    return command_exact(icdev, code::kEepromRead, {lo(at), hi(at), static_cast<uint8_t>(chunk)},
                         std::span<uint8_t>(buffer + done, static_cast<size_t>(chunk)));
  });
}

int16_t write_eeprom(int32_t icdev, int address, int count, const uint8_t* data) {
  return in_chunks(count, [&](int done, int chunk) {
    const auto at = static_cast<uint16_t>(address + done);
    // The array has room for a full chunk, and in_chunks never passes a larger one, so the copy
    // below fits. Only the header and the chunk's own bytes are sent, not the zeros left after a
    // short last chunk.
    uint8_t request[3 + kChunk] = {lo(at), hi(at), static_cast<uint8_t>(chunk)};
    std::memcpy(request + 3, data + done, static_cast<size_t>(chunk));
    return command(icdev, code::kEepromWrite, std::span<const uint8_t>(request, 3u + static_cast<size_t>(chunk)));
  });
}

}  // namespace

extern "C" {

KELVO_API int16_t rf_srd_eeprom(int32_t icdev, int16_t address, int16_t count, uint8_t* buffer) {
  // The sum is computed as int, so two large int16_t arguments cannot wrap round to a small value
  // and pass.
  if (address < 0 || count < 1 || address + count > kReadLimit) return KL_E_RANGE;
  return read_eeprom(icdev, address, count, buffer);
}

KELVO_API int16_t rf_swr_eeprom(int32_t icdev, int16_t address, int16_t count, const uint8_t* data) {
  if (address < 0 || count < 1 || address + count > kWriteLimit) return KL_E_RANGE;
  return write_eeprom(icdev, address, count, data);
}

KELVO_API int16_t rf_srd_snr(int32_t icdev, int16_t count, uint8_t* buffer) {
  if (count != kSerialLength) return KL_E_RANGE;
  // Calls the helper directly, because the range check of rf_srd_eeprom would refuse this address.
  // Sixteen bytes fit in one exchange.
  return read_eeprom(icdev, kSerialAddress, kSerialLength, buffer);
}

KELVO_API int16_t rf_swr_snr(int32_t icdev, int16_t count, const uint8_t* data) {
  if (count != kSerialLength) return KL_E_RANGE;
  return write_eeprom(icdev, kSerialAddress, kSerialLength, data);
}

KELVO_API int16_t rf_setport(int32_t icdev, uint8_t port) { return command(icdev, code::kSetPort, {port}); }

KELVO_API int16_t rf_getport(int32_t icdev, uint8_t* port) {
  return command_exact(icdev, code::kGetPort, {}, std::span<uint8_t>(port, 1));
}

KELVO_API int16_t rf_get_snr(int32_t icdev, uint8_t* serial) {
  ReaderLock lock(icdev);  // one card sequence, no other thread's exchange between
  uint16_t tagtype = 0;
  uint32_t snr = 0;
  uint8_t size = 0;
  int16_t rc = rf_request(icdev, 1, &tagtype);
  // Each step needs the one before: the serial number found here is the one rf_select is given,
  // and the first failure skips the rest.
  if (rc == 0) rc = rf_anticoll(icdev, 0, &snr);
  if (rc == 0) rc = rf_select(icdev, snr, &size);
  if (rc != 0) return rc;
  // The seven bytes sit in blocks 0 (bytes 0..2) and 1 (bytes 0..3).
  uint8_t block[16] = {};
  if ((rc = rf_read(icdev, 0, block)) != 0) return rc;
  // Byte 3 of block 0 is not part of the serial number. Blocks beginning 04 11 22 88 and 33 44 55
  // 66 give 04 11 22 33 44 55 66.
  std::memcpy(serial, block, 3);
  std::memset(block, 0, sizeof block);
  if ((rc = rf_read(icdev, 1, block)) != 0) return rc;
  std::memcpy(serial + 3, block, 4);
  return 0;
}

}  // extern "C"
