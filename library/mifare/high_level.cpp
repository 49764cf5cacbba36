// SPDX-License-Identifier: MIT
// High-level Mifare Classic transactions: one call finds the card,
// authenticates, operates, checks the result by reading it back and halts
// the card. Each is a sequence of the core commands that stops at the first
// nonzero result and returns it.
#include <cstring>

#include "kelvo_L.h"
#include "library/link/command.h"
#include "library/mifare/trailer.h"
#include "library/link/reader.h"

using namespace kelvo;

namespace {

constexpr uint32_t kLargestValue = 4294967294u;
// Request ALL and select the serial number given, without anticollision.
constexpr uint8_t kAllGivenSerial = 0x03;

// Mode byte: bits 0 and 7 the request mode; with bit 1 or 7 set the serial
// number given is selected without anticollision; bits 2..4 the key mode.
bool runs_anticoll(uint8_t mode) { return (mode & 0x83) < 2; }
uint8_t key_mode_of(uint8_t mode) { return static_cast<uint8_t>((mode & 0x1C) >> 2); }

// Request, anticollision (which replaces snr), select of snr, authentication.
int16_t open_card(int32_t icdev, uint8_t mode, uint32_t& snr, uint8_t key_mode, uint8_t sector) {
  uint16_t tagtype = 0;
  uint8_t size = 0;
  int16_t rc = rf_request(icdev, mode, &tagtype);
  if (rc == 0 && runs_anticoll(mode)) rc = rf_anticoll(icdev, 0, &snr);
  if (rc == 0) rc = rf_select(icdev, snr, &size);
  if (rc == 0) rc = rf_authentication(icdev, key_mode, sector);
  return rc;
}

// The opening for an operation on one block: its own sector is authenticated.
int16_t open_block(int32_t icdev, uint8_t mode, uint8_t adr, uint32_t& snr) {
  return open_card(icdev, mode, snr, key_mode_of(mode), sector_of_block(adr));
}

// Value sectors keep the value in their block 1 and a backup in block 2.
uint8_t value_block(uint8_t sector) { return block_of_sector(sector, 1); }
uint8_t backup_block(uint8_t sector) { return block_of_sector(sector, 2); }

enum class Op { increment, decrement };

int16_t value_transaction(int32_t icdev, uint8_t mode, uint8_t secnr, uint32_t amount, uint32_t snr,
                          uint32_t* nvalue, uint32_t* nsnr, Op op) {
  const uint8_t block = value_block(secnr), backup = backup_block(secnr);
  uint32_t current = 0, copy = 0;
  int16_t rc = open_card(icdev, mode, snr, key_mode_of(mode), secnr);
  if (rc == 0) rc = rf_readval(icdev, block, &current);
  if (rc == 0 && op == Op::decrement && current < amount) rc = KL_E_UNDERFLOW;
  if (rc == 0 && op == Op::increment && static_cast<uint64_t>(current) + amount > kLargestValue) rc = KL_E_OVERFLOW;
  if (rc == 0) rc = rf_readval(icdev, backup, &copy);
  if (rc == 0 && copy != current) rc = KL_E_MISMATCH;
  if (rc == 0) rc = op == Op::increment ? rf_increment(icdev, block, amount) : rf_decrement(icdev, block, amount);
  // The backup block takes the new value through the transfer buffer.
  if (rc == 0) rc = rf_restore(icdev, block);
  if (rc == 0) rc = rf_transfer(icdev, backup);
  if (rc == 0) rc = rf_readval(icdev, block, nvalue);
  if (rc == 0) rc = rf_readval(icdev, backup, &copy);
  if (rc == 0 && copy != *nvalue) rc = KL_E_MISMATCH;
  if (rc == 0) rc = rf_halt(icdev);
  if (rc == 0) *nsnr = snr;
  return rc;
}

}  // namespace

extern "C" {

KELVO_API int16_t rf_HL_authentication(int32_t icdev, uint8_t reqmode, uint32_t snr, uint8_t authmode,
                                       uint8_t secnr) {
  ReaderLock lock(icdev);  // one card sequence, no other thread's exchange between
  return open_card(icdev, reqmode & 0x83, snr, authmode, secnr);
}

KELVO_API int16_t rf_HL_read(int32_t icdev, uint8_t mode, uint8_t adr, uint32_t snr, uint8_t* data,
                             uint32_t* nsnr) {
  ReaderLock lock(icdev);  // one card sequence, no other thread's exchange between
  uint8_t first[16] = {}, second[16] = {};
  int16_t rc = open_block(icdev, mode, adr, snr);
  if (rc == 0) rc = rf_read(icdev, adr, first);
  if (rc == 0) rc = rf_read(icdev, adr, second);
  if (rc == 0 && std::memcmp(first, second, sizeof first) != 0) rc = KL_E_MISMATCH;
  if (rc == 0) rc = rf_halt(icdev);
  if (rc != 0) return rc;
  std::memcpy(data, first, sizeof first);
  put_le32(data + 16, snr);
  *nsnr = snr;
  return 0;
}

KELVO_API int16_t rf_HL_readhex(int32_t icdev, uint8_t mode, uint8_t adr, uint32_t snr, char* data,
                                uint32_t* nsnr) {
  ReaderLock lock(icdev);  // one card sequence, no other thread's exchange between
  uint8_t read[20] = {};
  const int16_t rc = rf_HL_read(icdev, mode, adr, snr, read, nsnr);
  if (rc == 0) hex_a(read, data, 16);
  return rc;
}

KELVO_API int16_t rf_HL_write(int32_t icdev, uint8_t mode, uint8_t adr, uint32_t* snr, const uint8_t* data) {
  ReaderLock lock(icdev);  // one card sequence, no other thread's exchange between
  uint8_t back[16] = {};
  int16_t rc = open_block(icdev, mode, adr, *snr);
  if (rc == 0) rc = rf_write(icdev, adr, data);
  if (rc == 0) rc = rf_read(icdev, adr, back);
  if (rc == 0 && std::memcmp(back, data, sizeof back) != 0) rc = KL_E_MISMATCH;
  if (rc == 0) rc = rf_halt(icdev);
  return rc;
}

KELVO_API int16_t rf_HL_writehex(int32_t icdev, uint8_t mode, uint8_t adr, uint32_t* snr, const char* data) {
  ReaderLock lock(icdev);  // one card sequence, no other thread's exchange between
  uint8_t block[17];
  if (a_hex(data, block, 32) != 0) return KL_E_RANGE;
  return rf_HL_write(icdev, mode, adr, snr, block);
}

KELVO_API int16_t rf_HL_initval(int32_t icdev, uint8_t mode, uint8_t secnr, uint32_t value, uint32_t* snr) {
  ReaderLock lock(icdev);  // one card sequence, no other thread's exchange between
  if (value == 0xFFFFFFFFu) return KL_E_VALUE;
  const uint8_t block = value_block(secnr), backup = backup_block(secnr);
  uint32_t stored = 0, copy = 0;
  int16_t rc = open_card(icdev, mode, *snr, key_mode_of(mode), secnr);
  if (rc == 0) rc = rf_initval(icdev, block, value);
  if (rc == 0) rc = rf_initval(icdev, backup, value);
  if (rc == 0) rc = rf_readval(icdev, block, &stored);
  if (rc == 0) rc = rf_readval(icdev, backup, &copy);
  if (rc == 0 && stored != copy) rc = KL_E_MISMATCH;
  if (rc == 0) rc = rf_halt(icdev);
  return rc;
}

KELVO_API int16_t rf_HL_increment(int32_t icdev, uint8_t mode, uint8_t secnr, uint32_t value, uint32_t snr,
                                  uint32_t* nvalue, uint32_t* nsnr) {
  ReaderLock lock(icdev);  // one card sequence, no other thread's exchange between
  return value_transaction(icdev, mode, secnr, value, snr, nvalue, nsnr, Op::increment);
}

KELVO_API int16_t rf_HL_decrement(int32_t icdev, uint8_t mode, uint8_t secnr, uint32_t value, uint32_t snr,
                                  uint32_t* nvalue, uint32_t* nsnr) {
  ReaderLock lock(icdev);  // one card sequence, no other thread's exchange between
  return value_transaction(icdev, mode, secnr, value, snr, nvalue, nsnr, Op::decrement);
}

KELVO_API int16_t rf_check_write(int32_t icdev, uint32_t snr, uint8_t authmode, uint8_t adr, const uint8_t* data) {
  ReaderLock lock(icdev);  // one card sequence, no other thread's exchange between
  uint8_t back[16] = {};
  int16_t rc = open_card(icdev, kAllGivenSerial, snr, authmode, sector_of_block(adr));
  if (rc == 0) rc = rf_read(icdev, adr, back);
  if (rc == 0 && std::memcmp(back, data, sizeof back) != 0) rc = KL_E_MISMATCH;
  return rc;
}

KELVO_API int16_t rf_check_writehex(int32_t icdev, uint32_t snr, uint8_t authmode, uint8_t adr, const char* data) {
  ReaderLock lock(icdev);  // one card sequence, no other thread's exchange between
  uint8_t block[17];
  if (a_hex(data, block, 32) != 0) return KL_E_RANGE;
  return rf_check_write(icdev, snr, authmode, adr, block);
}

KELVO_API int16_t rf_changeb3(int32_t icdev, uint8_t sector, const uint8_t* keya, uint8_t b0, uint8_t b1,
                              uint8_t b2, uint8_t b3, uint8_t bk, const uint8_t* keyb) {
  ReaderLock lock(icdev);  // one card sequence, no other thread's exchange between
  const uint8_t conditions[4] = {b0, b1, b2, b3};
  const Trailer trailer = make_trailer(keya, conditions, bk, keyb);
  return rf_write(icdev, trailer_block(sector), trailer.data());
}

}  // extern "C"
