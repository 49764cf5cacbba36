// SPDX-License-Identifier: MIT
// The command code of every reader command, in one table.
#pragma once

#include <cstdint>

namespace kelvo::code {

// Mifare Classic
constexpr uint8_t kRequestStd = 0x2F;
constexpr uint8_t kRequest = 0x41;
constexpr uint8_t kAnticoll = 0x42;
constexpr uint8_t kSelect = 0x43;
constexpr uint8_t kAuthentication = 0x44;
constexpr uint8_t kHalt = 0x45;
constexpr uint8_t kRead = 0x46;
constexpr uint8_t kWrite = 0x47;
constexpr uint8_t kIncrement = 0x48;
constexpr uint8_t kDecrement = 0x49;
constexpr uint8_t kRestore = 0x4A;
constexpr uint8_t kTransfer = 0x4B;
constexpr uint8_t kLoadKey = 0x4C;
constexpr uint8_t kAuthentication2 = 0x56;
constexpr uint8_t kAnticollLevel = 0x58;
constexpr uint8_t kSelect2 = 0x59;
constexpr uint8_t kAuthenticationKey = 0x5F;

// Reader status and configuration
constexpr uint8_t kGetStatus = 0x4F;
constexpr uint8_t kConfigMode0 = 0x10;
constexpr uint8_t kConfigMode1 = 0x1A;
constexpr uint8_t kBeep = 0x36;
constexpr uint8_t kEepromRead = 0x37;
constexpr uint8_t kEepromWrite = 0x38;
constexpr uint8_t kCommCheck = 0x4D;
constexpr uint8_t kReset = 0x4E;
constexpr uint8_t kSetControlBit = 0x50;
constexpr uint8_t kClrControlBit = 0x51;
constexpr uint8_t kConfig = 0x52;
constexpr uint8_t kMf2Protocol = 0x58;
constexpr uint8_t kWorkMode = 0x60;

// Mifare high-level and Mifare Light
constexpr uint8_t kDecrementTransfer = 0x57;
constexpr uint8_t kLightDecrement = 0x49;  // shares its code with decrement

// LED display and clock, EEPROM, serial number, I/O port, peripherals
constexpr uint8_t kDisplay = 0x35;  // rf_disp, rf_disp8 (layout by reader family)
constexpr uint8_t kSetTime = 0x39;
constexpr uint8_t kGetTime = 0x3A;
constexpr uint8_t kSetPort = 0x54;
constexpr uint8_t kGetPort = 0x55;
constexpr uint8_t kOpenCard = 0x90;
constexpr uint8_t kLcdOn = 0xC0;
constexpr uint8_t kLcdOff = 0xC1;
constexpr uint8_t kLcdClear = 0xC2;
constexpr uint8_t kLcdMoveCursor = 0xC3;
constexpr uint8_t kLcdLine1 = 0xC4;
constexpr uint8_t kLcdLine2 = 0xC5;
constexpr uint8_t kFm24c16Read = 0xC6;
constexpr uint8_t kFm24c16Write = 0xC7;
constexpr uint8_t kAt45db161bRead = 0xC8;
constexpr uint8_t kAt45db161bWrite = 0xC9;
constexpr uint8_t kGetKeyboard = 0xCA;
constexpr uint8_t kIoInput = 0xCB;
constexpr uint8_t kIoOutput = 0xCC;
constexpr uint8_t kFnkCheckCard = 0xD0;
constexpr uint8_t kFnkPushCard = 0xD1;

// SAM and contact CPU slots, ISO 14443-4 and type B
constexpr uint8_t kSamRst = 0x3C;
constexpr uint8_t kSamTrn = 0x3D;
constexpr uint8_t kSamOff = 0x3E;
constexpr uint8_t kCpuRst = 0x5D;
constexpr uint8_t kCpuTrn = 0x5E;
// Selectable SAM slots: the code of each slot, by slot number.
constexpr uint8_t kSamSelRst[] = {0x08, 0x0A, 0x0C, 0x0E};
constexpr uint8_t kSamSelTrn[] = {0x09, 0x0B, 0x0D, 0x0F};
constexpr uint8_t kSamSelPps[] = {0x10, 0x11};
constexpr uint8_t kSamSelTrans[] = {0x20, 0x22, 0x24, 0x26};
constexpr uint8_t kArmSamSelRst[] = {0x08, 0x0B, 0x18, 0x1B};
constexpr uint8_t kArmSamSelTrn[] = {0x09, 0x0C, 0x19, 0x1C};
constexpr uint8_t kArmSamSelPps[] = {0x0A, 0x0D, 0x1A, 0x1D};
constexpr uint8_t kSeekCard = 0x58;
constexpr uint8_t kTclPps = 0x59;
constexpr uint8_t kProRst = 0x5A;
constexpr uint8_t kProTrn = 0x5B;
constexpr uint8_t kProHalt = 0x5C;
constexpr uint8_t kSelectProtocol = 0x60;
constexpr uint8_t kRequestb = 0x61;
constexpr uint8_t kAttrib = 0x63;
constexpr uint8_t kApduTrn = 0x64;
constexpr uint8_t kDesfileAts = 0x6A;
constexpr uint8_t kDesfilePps = 0x6B;
constexpr uint8_t kDesfileTrn = 0x6C;
constexpr uint8_t kDesOp = 0xF0;

// ISO 15693 and I-CODE labels
constexpr uint8_t kIcode = 0x10;     // I-CODE family, with a sub-command byte
constexpr uint8_t kIso15693 = 0x20;  // ISO 15693 family, with a sub-command byte

// AT88RF020, SRIX4K and at080 tags
// AT88RF020 operations: the low four bits of the tag's command byte (the
// frame goes out through rf_apdu_trn).
namespace at88rf020 {
constexpr uint8_t kLock = 2;
constexpr uint8_t kWrite = 3;
constexpr uint8_t kRead = 4;
constexpr uint8_t kCheck = 6;
constexpr uint8_t kDeselect = 10;
constexpr uint8_t kCount = 14;
}  // namespace at88rf020
constexpr uint8_t kSrix4kPoll = 0x67;
constexpr uint8_t kSrix4kCommand = 0x68;  // one SRIX4K command byte and its parameters
// SRIX4K command bytes carried by srix4k_command.
namespace srix4k {
constexpr uint8_t kReadBlock = 0x08;
constexpr uint8_t kWriteBlock = 0x09;
constexpr uint8_t kGetUid = 0x0B;
constexpr uint8_t kResetToInventory = 0x0C;
constexpr uint8_t kSelect = 0x0E;
constexpr uint8_t kCompletion = 0x0F;
}  // namespace srix4k
constexpr uint8_t kAt080Request = 0x70;
constexpr uint8_t kAt080Authen = 0x73;
constexpr uint8_t kAt080Read = 0x74;
constexpr uint8_t kAt080Write = 0x75;
constexpr uint8_t kAt080WriteVal = 0x76;
constexpr uint8_t kAt080ReadVal = 0x77;
constexpr uint8_t kAt080Decrement = 0x78;
constexpr uint8_t kAt080Increment = 0x79;
constexpr uint8_t kAt080CommonDecrement = 0x7A;
constexpr uint8_t kAt080Commit = 0x7B;
constexpr uint8_t kAt080Halt = 0x7C;
constexpr uint8_t kAt080WriteKey = 0x7D;
constexpr uint8_t kAt080WriteAfi = 0x7E;

}  // namespace kelvo::code
