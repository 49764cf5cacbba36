// SPDX-License-Identifier: MIT
// The command code of every reader command, in one table.
#pragma once

#include <cstdint>

namespace kelvo::code {

// Mifare Classic
constexpr uint8_t request_std = 0x2F;
constexpr uint8_t request = 0x41;
constexpr uint8_t anticoll = 0x42;
constexpr uint8_t select = 0x43;
constexpr uint8_t authentication = 0x44;
constexpr uint8_t halt = 0x45;
constexpr uint8_t read = 0x46;
constexpr uint8_t write = 0x47;
constexpr uint8_t increment = 0x48;
constexpr uint8_t decrement = 0x49;
constexpr uint8_t restore = 0x4A;
constexpr uint8_t transfer = 0x4B;
constexpr uint8_t load_key = 0x4C;
constexpr uint8_t authentication_2 = 0x56;
constexpr uint8_t anticoll_level = 0x58;
constexpr uint8_t select_2 = 0x59;
constexpr uint8_t authentication_key = 0x5F;

// Reader status and configuration
constexpr uint8_t get_status = 0x4F;
constexpr uint8_t config_mode_0 = 0x10;
constexpr uint8_t config_mode_1 = 0x1A;
constexpr uint8_t beep = 0x36;
constexpr uint8_t eeprom_read = 0x37;
constexpr uint8_t eeprom_write = 0x38;
constexpr uint8_t comm_check = 0x4D;
constexpr uint8_t reset = 0x4E;
constexpr uint8_t set_control_bit = 0x50;
constexpr uint8_t clr_control_bit = 0x51;
constexpr uint8_t config = 0x52;
constexpr uint8_t mf2_protocol = 0x58;
constexpr uint8_t work_mode = 0x60;

// Mifare high-level and Mifare Light
constexpr uint8_t decrement_transfer = 0x57;
constexpr uint8_t light_decrement = 0x49;  // shares its code with decrement

// LED display and clock, EEPROM, serial number, I/O port, peripherals
constexpr uint8_t display = 0x35;  // rf_disp, rf_disp8 (layout by reader family)
constexpr uint8_t set_time = 0x39;
constexpr uint8_t get_time = 0x3A;
constexpr uint8_t set_port = 0x54;
constexpr uint8_t get_port = 0x55;
constexpr uint8_t open_card = 0x90;
constexpr uint8_t lcd_on = 0xC0;
constexpr uint8_t lcd_off = 0xC1;
constexpr uint8_t lcd_clear = 0xC2;
constexpr uint8_t lcd_move_cursor = 0xC3;
constexpr uint8_t lcd_line_1 = 0xC4;
constexpr uint8_t lcd_line_2 = 0xC5;
constexpr uint8_t fm24c16_read = 0xC6;
constexpr uint8_t fm24c16_write = 0xC7;
constexpr uint8_t at45db161b_read = 0xC8;
constexpr uint8_t at45db161b_write = 0xC9;
constexpr uint8_t get_keyboard = 0xCA;
constexpr uint8_t io_input = 0xCB;
constexpr uint8_t io_output = 0xCC;
constexpr uint8_t fnk_check_card = 0xD0;
constexpr uint8_t fnk_push_card = 0xD1;

// SAM and contact CPU slots, ISO 14443-4 and type B
constexpr uint8_t sam_rst = 0x3C;
constexpr uint8_t sam_trn = 0x3D;
constexpr uint8_t sam_off = 0x3E;
constexpr uint8_t cpu_rst = 0x5D;
constexpr uint8_t cpu_trn = 0x5E;
// Selectable SAM slots: the code of each slot, by slot number.
constexpr uint8_t sam_sel_rst[] = {0x08, 0x0A, 0x0C, 0x0E};
constexpr uint8_t sam_sel_trn[] = {0x09, 0x0B, 0x0D, 0x0F};
constexpr uint8_t sam_sel_pps[] = {0x10, 0x11};
constexpr uint8_t sam_sel_trans[] = {0x20, 0x22, 0x24, 0x26};
constexpr uint8_t arm_sam_sel_rst[] = {0x08, 0x0B, 0x18, 0x1B};
constexpr uint8_t arm_sam_sel_trn[] = {0x09, 0x0C, 0x19, 0x1C};
constexpr uint8_t arm_sam_sel_pps[] = {0x0A, 0x0D, 0x1A, 0x1D};
constexpr uint8_t seek_card = 0x58;
constexpr uint8_t tcl_pps = 0x59;
constexpr uint8_t pro_rst = 0x5A;
constexpr uint8_t pro_trn = 0x5B;
constexpr uint8_t pro_halt = 0x5C;
constexpr uint8_t select_protocol = 0x60;
constexpr uint8_t requestb = 0x61;
constexpr uint8_t attrib = 0x63;
constexpr uint8_t apdu_trn = 0x64;
constexpr uint8_t desfile_ats = 0x6A;
constexpr uint8_t desfile_pps = 0x6B;
constexpr uint8_t desfile_trn = 0x6C;
constexpr uint8_t des_op = 0xF0;

// ISO 15693 and I-CODE labels
constexpr uint8_t icode = 0x10;     // I-CODE family, with a sub-command byte
constexpr uint8_t iso15693 = 0x20;  // ISO 15693 family, with a sub-command byte

// AT88RF020, SRIX4K and at080 tags
// AT88RF020 operations: the low four bits of the tag's command byte (the
// frame goes out through rf_apdu_trn).
namespace at88rf020 {
constexpr uint8_t lock = 2;
constexpr uint8_t write = 3;
constexpr uint8_t read = 4;
constexpr uint8_t check = 6;
constexpr uint8_t deselect = 10;
constexpr uint8_t count = 14;
}  // namespace at88rf020
constexpr uint8_t srix4k_poll = 0x67;
constexpr uint8_t srix4k_command = 0x68;  // one SRIX4K command byte and its parameters
// SRIX4K command bytes carried by srix4k_command.
namespace srix4k {
constexpr uint8_t read_block = 0x08;
constexpr uint8_t write_block = 0x09;
constexpr uint8_t get_uid = 0x0B;
constexpr uint8_t reset_to_inventory = 0x0C;
constexpr uint8_t select = 0x0E;
constexpr uint8_t completion = 0x0F;
}  // namespace srix4k
constexpr uint8_t at080_request = 0x70;
constexpr uint8_t at080_authen = 0x73;
constexpr uint8_t at080_read = 0x74;
constexpr uint8_t at080_write = 0x75;
constexpr uint8_t at080_write_val = 0x76;
constexpr uint8_t at080_read_val = 0x77;
constexpr uint8_t at080_decrement = 0x78;
constexpr uint8_t at080_increment = 0x79;
constexpr uint8_t at080_common_decrement = 0x7A;
constexpr uint8_t at080_commit = 0x7B;
constexpr uint8_t at080_halt = 0x7C;
constexpr uint8_t at080_write_key = 0x7D;
constexpr uint8_t at080_write_afi = 0x7E;

}  // namespace kelvo::code
