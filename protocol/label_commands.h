// SPDX-License-Identifier: MIT
// Sub-commands of the two label command families, the request flag bits of
// ISO/IEC 15693 and the I-CODE time slot table. The reader's firmware model
// uses the same table.
#pragma once

#include <array>
#include <cstdint>

namespace kelvo {

// Under code::icode (0x10).
namespace icode_sub {
constexpr uint8_t config = 1;
constexpr uint8_t get_info = 2;
constexpr uint8_t set_port = 3;
constexpr uint8_t get_port = 4;
constexpr uint8_t read_unselected = 5;
constexpr uint8_t anticoll = 6;
constexpr uint8_t read = 7;
constexpr uint8_t write = 8;
constexpr uint8_t halt = 9;
constexpr uint8_t reset_quiet_bit = 10;
constexpr uint8_t eas = 11;
}  // namespace icode_sub

// Under code::iso15693 (0x20).
namespace iso15693_sub {
constexpr uint8_t inventory = 0;
constexpr uint8_t select = 1;
constexpr uint8_t reset_to_ready = 2;
constexpr uint8_t stay_quiet = 3;
constexpr uint8_t get_sysinfo = 4;
constexpr uint8_t read_blocks = 5;
constexpr uint8_t write_blocks = 6;
constexpr uint8_t lock_block = 7;
constexpr uint8_t write_afi = 8;
constexpr uint8_t write_dsfid = 9;
constexpr uint8_t lock_dsfid = 10;
constexpr uint8_t block_security = 11;
constexpr uint8_t inventory_read = 12;
constexpr uint8_t fast_inventory_read = 13;
constexpr uint8_t lock_afi = 14;
constexpr uint8_t set_eas = 16;
constexpr uint8_t clear_eas = 17;
constexpr uint8_t alarm_eas = 18;
constexpr uint8_t lock_eas = 19;
constexpr uint8_t write_2_blocks = 20;
constexpr uint8_t lock_2_blocks = 21;
}  // namespace iso15693_sub

// ISO/IEC 15693 request flags.
namespace iso_flag {
constexpr uint8_t high_rate = 0x02;
constexpr uint8_t inventory = 0x04;
constexpr uint8_t select = 0x10;   // AFI present, for the inventory commands
constexpr uint8_t address = 0x20;  // one slot, for the inventory commands
constexpr uint8_t option = 0x40;
}  // namespace iso_flag

// The IC manufacturer code that the EAS and inventory-read commands carry.
constexpr uint8_t kLabelManufacturer = 0x04;
// Top byte of every ISO 15693 UID.
constexpr uint8_t kUidTop = 0xE0;
constexpr size_t kUidSize = 8;

// I-CODE time slots by slot code 0..7.
constexpr std::array<uint16_t, 8> kTimeSlots = {1, 4, 8, 16, 32, 64, 128, 256};

}  // namespace kelvo
