// SPDX-License-Identifier: MIT
// Command code -> handler. Several families share some codes and the reader
// tells them apart by the request data alone: a handler that does not take
// a request answers nullopt and the next one for the code is asked.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "emulator/firmware/firmware.h"
#include "emulator/firmware/reader_state.h"

namespace kelvo::emu {

using Request = std::span<const uint8_t>;
using Handler = std::function<std::optional<ReaderReply>(ReaderState&, Request)>;

class CommandTable {
 public:
  void add(uint8_t code, Handler handler);
  // A handler for requests of exactly `min`..`max` data bytes.
  void add(uint8_t code, size_t min, size_t max, std::function<ReaderReply(ReaderState&, Request)> handler);
  // unknown for a code nobody handles; bad_length when no handler took it.
  ReaderReply run(uint8_t code, ReaderState& state, Request request) const;
  bool handles(uint8_t code) const { return handlers_.count(code) != 0; }

 private:
  std::map<uint8_t, std::vector<Handler>> handlers_;
};

inline ReaderReply ok(std::vector<uint8_t> data = {}) { return {0, std::move(data)}; }
inline ReaderReply fail(uint8_t status) { return {status, {}}; }

// Each family adds its commands.
void add_core_commands(CommandTable& table);         // status, settings, Mifare Classic
void add_mifare_light_commands(CommandTable& table); // high-level and Mifare Light
void add_device_commands(CommandTable& table);       // display, clock, EEPROM, port, peripherals
void add_cpu_commands(CommandTable& table);          // SAM, contact and contactless CPU, type B
void add_label_commands(CommandTable& table);        // ISO 15693 and I-CODE
void add_tag_commands(CommandTable& table);          // SRIX4K, AT88RF020, at080
// Added last: card commands that no card in the field took find no card.
void add_no_card_answers(CommandTable& table);

// Puts a card of this kind into the field; false when the kind is unknown.
// Kinds: mf1k, mf4k (core); the other families add theirs.
bool insert_card(ReaderState& state, const std::string& kind, uint32_t uid);
// Takes every contactless card out of the field (the contact slots keep
// theirs).
void remove_cards(ReaderState& state);
bool insert_mifare_light_card(ReaderState& state, const std::string& kind, uint32_t uid);
bool insert_cpu_card(ReaderState& state, const std::string& kind, uint32_t uid);
bool insert_label_card(ReaderState& state, const std::string& kind, uint32_t uid);
bool insert_tag_card(ReaderState& state, const std::string& kind, uint32_t uid);
// Sets up the reader's own parts (display, clock, peripherals).
void init_device(ReaderState& state);

}  // namespace kelvo::emu
