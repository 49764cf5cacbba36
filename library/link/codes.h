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
// section mifare-light begin
// section mifare-light end

// LED display and clock, EEPROM, serial number, I/O port, peripherals
// section device begin
// section device end

// SAM and contact CPU slots, ISO 14443-4 and type B
// section cpu begin
// section cpu end

// ISO 15693 and I-CODE labels
// section labels begin
// section labels end

// AT88RF020, SRIX4K and at080 tags
// section tags begin
// section tags end

}  // namespace kelvo::code
