// SPDX-License-Identifier: MIT
#include "emulator/firmware/reader.h"

#include "emulator/cards/mifare_light.h"

namespace kelvo::emu {

ReaderModel::ReaderModel(std::string status_text) {
  state_.status_text = std::move(status_text);
  add_core_commands(table_);
  add_mifare_light_commands(table_);
  add_device_commands(table_);
  add_cpu_commands(table_);
  add_label_commands(table_);
  add_tag_commands(table_);
  add_no_card_answers(table_);
  init_device(state_);
}

ReaderReply ReaderModel::execute(uint8_t code, std::span<const uint8_t> request) {
  if (!state_.failures.empty()) {
    if (auto status = take_failure(state_.failures, code)) {
      // The card fell out of the exchange: it waits, idle, for a new request.
      if (state_.mifare) state_.mifare->power_on();
      if (state_.light) state_.light->power_on();
      return ReaderReply{*status, {}};
    }
  }
  return table_.run(code, state_, request);
}

}  // namespace kelvo::emu
