// SPDX-License-Identifier: MIT
// Sub-commands of the two label command families, the request flag bits of
// ISO/IEC 15693 and the I-CODE time slot table. The reader's firmware model
// uses the same table.
#pragma once

#include <array>
#include <cstdint>

namespace kelvo {

// Under code::kIcode (0x10).
namespace icode_sub {
constexpr uint8_t kConfig = 1;
constexpr uint8_t kGetInfo = 2;
constexpr uint8_t kSetPort = 3;
constexpr uint8_t kGetPort = 4;
constexpr uint8_t kReadUnselected = 5;
constexpr uint8_t kAnticoll = 6;
constexpr uint8_t kRead = 7;
constexpr uint8_t kWrite = 8;
constexpr uint8_t kHalt = 9;
constexpr uint8_t kResetQuietBit = 10;
constexpr uint8_t kEas = 11;
}  // namespace icode_sub

// Under code::kIso15693 (0x20).
namespace iso15693_sub {
constexpr uint8_t kInventory = 0;
constexpr uint8_t kSelect = 1;
constexpr uint8_t kResetToReady = 2;
constexpr uint8_t kStayQuiet = 3;
constexpr uint8_t kGetSysinfo = 4;
constexpr uint8_t kReadBlocks = 5;
constexpr uint8_t kWriteBlocks = 6;
constexpr uint8_t kLockBlock = 7;
constexpr uint8_t kWriteAfi = 8;
constexpr uint8_t kWriteDsfid = 9;
constexpr uint8_t kLockDsfid = 10;
constexpr uint8_t kBlockSecurity = 11;
constexpr uint8_t kInventoryRead = 12;
constexpr uint8_t kFastInventoryRead = 13;
constexpr uint8_t kLockAfi = 14;
constexpr uint8_t kSetEas = 16;
constexpr uint8_t kClearEas = 17;
constexpr uint8_t kAlarmEas = 18;
constexpr uint8_t kLockEas = 19;
constexpr uint8_t kWrite2Blocks = 20;
constexpr uint8_t kLock2Blocks = 21;
}  // namespace iso15693_sub

// ISO/IEC 15693 request flags.
namespace iso_flag {
constexpr uint8_t kHighRate = 0x02;
constexpr uint8_t kInventory = 0x04;
constexpr uint8_t kSelect = 0x10;   // AFI present, for the inventory commands
constexpr uint8_t kAddress = 0x20;  // one slot, for the inventory commands
constexpr uint8_t kOption = 0x40;
}  // namespace iso_flag

// The IC manufacturer code that the EAS and inventory-read commands carry.
constexpr uint8_t kLabelManufacturer = 0x04;
// Top byte of every ISO 15693 UID.
constexpr uint8_t kUidTop = 0xE0;
constexpr size_t kUidSize = 8;

// I-CODE time slots by slot code 0..7.
constexpr std::array<uint16_t, 8> kTimeSlots = {1, 4, 8, 16, 32, 64, 128, 256};

}  // namespace kelvo
