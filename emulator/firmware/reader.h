// SPDX-License-Identifier: MIT
// The emulated reader's firmware: its state and the command table of every
// family it knows.
#pragma once

#include <string>

#include "emulator/firmware/command_table.h"
#include "emulator/firmware/firmware.h"
#include "emulator/firmware/reader_state.h"

namespace kelvo::emu {

class ReaderModel : public Firmware {
 public:
  explicit ReaderModel(std::string status_text = "KV-R30 USB V3.20");

  ReaderReply execute(uint8_t code, std::span<const uint8_t> request) override;
  uint8_t check_mode() const override { return state_.check_mode; }
  void set_check_mode(uint8_t mode) override { state_.check_mode = mode; }

  // Puts a card of this kind into the field (see insert_card).
  bool insert(const std::string& kind, uint32_t uid) { return insert_card(state_, kind, uid); }
  void insert(std::unique_ptr<MifareClassic> card) { state_.mifare = std::move(card); }
  MifareClassic* card() { return state_.mifare.get(); }

  ReaderState& state() { return state_; }
  const ReaderState& state() const { return state_; }

 private:
  ReaderState state_;
  CommandTable table_;
};

}  // namespace kelvo::emu
