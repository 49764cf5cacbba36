// SPDX-License-Identifier: MIT
// Core commands: status, reader settings and Mifare Classic.
#include <algorithm>

#include "cards/cpu_cards.h"
#include "cards/mifare_light.h"
#include "firmware/command_table.h"
#include "protocol/codes.h"
#include "protocol/bytes.h"
#include "protocol/frame.h"

namespace kelvo::emu {

namespace {

uint16_t le16(Request r, size_t at) { return static_cast<uint16_t>(r[at] | r[at + 1] << 8); }

// Key mode: bits 0-1 name the key set (0..2), bit 2 key B.
bool key_mode_ok(uint8_t mode) { return (mode & 0x03) < 3 && mode < 8; }

std::vector<uint8_t> uid_bytes(uint32_t uid) {
  std::vector<uint8_t> out(4);
  put_le32(out.data(), uid);
  return out;
}

ReaderReply authenticate_block(ReaderState& s, MifareClassic& card, uint8_t mode, int block, const Key* key) {
  if (!key_mode_ok(mode)) return fail(reader_status::bad_parameter);
  if (block >= card.block_count()) return fail(card_status::refused);
  const bool key_b = (mode & 0x04) != 0;
  const Key& k = key ? *key : s.keys[mode & 0x03][MifareClassic::sector_of(block)][key_b];
  return fail(card.authenticate(block, key_b, k));
}

// Runs a card operation on the Mifare Classic card in the field. Without
// one the request is left to the other families (see add_no_card_answers).
template <typename F>
std::optional<ReaderReply> with_card(ReaderState& s, F f) {
  if (!s.mifare) return std::nullopt;
  return f(*s.mifare);
}

// A handler for requests of exactly `min`..`max` bytes to the Mifare card.
template <typename F>
void add_card_command(CommandTable& t, uint8_t code, size_t min, size_t max, F f) {
  t.add(code, [min, max, f](ReaderState& s, Request r) -> std::optional<ReaderReply> {
    if (r.size() < min || r.size() > max) return std::nullopt;
    return with_card(s, [&](MifareClassic& card) { return f(s, card, r); });
  });
}

}  // namespace

ReaderState::ReaderState() {
  // Readers leave the factory with the transport key in every slot.
  for (auto& set : keys)
    for (auto& sector : set)
      for (auto& key : sector) key.fill(0xFF);
}

void add_core_commands(CommandTable& t) {
  namespace c = kelvo::code;
  t.add(c::get_status, 0, 0, [](ReaderState& s, Request) {
    return ok(std::vector<uint8_t>(s.status_text.begin(), s.status_text.end()));
  });
  t.add(c::reset, 2, 2, [](ReaderState& s, Request r) {
    s.last_reset = le16(r, 0);
    // The field drops: every card in it powers up again, idle.
    if (s.mifare) s.mifare->power_on();
    if (s.light) s.light->power_on();
    if (s.cpu) {
      if (s.cpu->cpu) s.cpu->cpu->power_on();
      if (s.cpu->typeb) s.cpu->typeb->power_on();
    }
    return ok();
  });
  t.add(c::config, 2, 2, [](ReaderState& s, Request r) {
    s.config = {r[0], r[1]};
    return ok();
  });
  t.add(c::set_control_bit, 1, 1, [](ReaderState& s, Request r) {
    s.control_bits[r[0]] = true;
    return ok();
  });
  t.add(c::clr_control_bit, 1, 1, [](ReaderState& s, Request r) {
    s.control_bits[r[0]] = false;
    return ok();
  });
  t.add(c::beep, 2, 2, [](ReaderState& s, Request r) {
    s.last_beep = le16(r, 0);
    return ok();
  });
  t.add(c::comm_check, 1, 1, [](ReaderState& s, Request r) {
    const uint8_t mode = r[0];
    if (mode != CHECK_XOR && mode != CHECK_CRC16 && mode != CHECK_CRC8) return fail(reader_status::bad_parameter);
    // The reply still goes out under the old check: the transport reads the
    // mode before it runs a command.
    s.check_mode = mode;
    return ok();
  });
  // EEPROM write: address (2), count, data.
  t.add(c::eeprom_write, [](ReaderState& s, Request r) -> std::optional<ReaderReply> {
    if (r.size() < 3 || r.size() != 3u + r[2]) return std::nullopt;
    const size_t address = le16(r, 0);
    if (address + r[2] > s.eeprom.size()) return fail(reader_status::bad_parameter);
    std::copy(r.begin() + 3, r.end(), s.eeprom.begin() + static_cast<long>(address));
    return ok();
  });
  t.add(c::work_mode, 1, 1, [](ReaderState& s, Request r) {
    s.work_mode = r[0];
    return ok();
  });
  // Configuration: the I-CODE style sub-command 01, 02, value.
  t.add(c::config_mode_0, [](ReaderState& s, Request r) -> std::optional<ReaderReply> {
    if (r.size() != 3 || r[0] != 0x01 || r[1] != 0x02) return std::nullopt;
    s.config_mode[0] = r[2];
    return ok({0x00});
  });
  t.add(c::config_mode_1, [](ReaderState& s, Request r) -> std::optional<ReaderReply> {
    if (r.size() != 2 || r[0] != 0x01) return std::nullopt;
    s.config_mode[1] = r[1];
    return ok();
  });
  // 0x58 with one byte: anticollision of one cascade level.
  add_card_command(t, c::anticoll_level, 1, 1, [](ReaderState&, MifareClassic& card, Request r) {
    uint32_t uid = 0;
    if (r[0] != 1 || !card.anticoll(uid)) return fail(card_status::no_tag);
    return ok(uid_bytes(uid));
  });
  // 0x58 with parameter (2), count, data: protocol parameters.
  t.add(c::mf2_protocol, [](ReaderState& s, Request r) -> std::optional<ReaderReply> {
    if (r.size() < 3 || r.size() != 3u + r[2] || r[2] > 17) return std::nullopt;
    s.mf2_parameters.assign(r.begin(), r.end());
    return ok();
  });
  for (uint8_t code : {c::request, c::request_std}) {
    add_card_command(t, code, 1, 1, [](ReaderState&, MifareClassic& card, Request r) {
      if (!card.request((r[0] & 0x01) != 0)) return fail(card_status::no_tag);
      const uint16_t atqa = card.atqa();
      return ok({static_cast<uint8_t>(atqa), static_cast<uint8_t>(atqa >> 8)});
    });
  }
  add_card_command(t, c::anticoll, 5, 5, [](ReaderState&, MifareClassic& card, Request) {
    uint32_t uid = 0;
    if (!card.anticoll(uid)) return fail(card_status::no_tag);
    return ok(uid_bytes(uid));
  });
  for (uint8_t code : {c::select, c::select_2}) {
    add_card_command(t, code, 4, 4, [](ReaderState&, MifareClassic& card, Request r) {
      if (!card.select(get_le32(r.data()))) return fail(card_status::serial_error);
      return ok({card.sak()});
    });
  }
  add_card_command(t, c::authentication, 2, 2, [](ReaderState& s, MifareClassic& card, Request r) {
    if (r[1] >= ReaderState::kSectors) return fail(reader_status::bad_parameter);
    return authenticate_block(s, card, r[0], MifareClassic::first_block(r[1]), nullptr);
  });
  // Authenticates a block with the key stored for sector `keynr`.
  add_card_command(t, c::authentication_2, 3, 3, [](ReaderState& s, MifareClassic& card, Request r) {
    const uint8_t mode = r[0], keynr = r[1], block = r[2];
    if (!key_mode_ok(mode) || keynr >= ReaderState::kSectors) return fail(reader_status::bad_parameter);
    const Key key = s.keys[mode & 0x03][keynr][(mode & 0x04) != 0];
    return authenticate_block(s, card, mode, block, &key);
  });
  add_card_command(t, c::authentication_key, 8, 8, [](ReaderState& s, MifareClassic& card, Request r) {
    Key key;
    std::copy(r.begin() + 2, r.begin() + 8, key.begin());
    return authenticate_block(s, card, r[0], r[1], &key);
  });
  add_card_command(t, c::halt, 0, 0, [](ReaderState&, MifareClassic& card, Request) {
    card.halt();
    return ok();
  });
  add_card_command(t, c::read, 1, 1, [](ReaderState&, MifareClassic& card, Request r) {
    Block b{};
    const uint8_t st = card.read(r[0], b);
    return st != 0 ? fail(st) : ok(std::vector<uint8_t>(b.begin(), b.end()));
  });
  add_card_command(t, c::write, 17, 17, [](ReaderState&, MifareClassic& card, Request r) {
    Block b{};
    std::copy(r.begin() + 1, r.end(), b.begin());
    return fail(card.write(r[0], b));
  });
  add_card_command(t, c::increment, 5, 5, [](ReaderState&, MifareClassic& card, Request r) {
    return fail(card.increment(r[0], get_le32(r.data() + 1)));
  });
  add_card_command(t, c::decrement, 5, 5, [](ReaderState&, MifareClassic& card, Request r) {
    return fail(card.decrement(r[0], get_le32(r.data() + 1)));
  });
  add_card_command(t, c::restore, 1, 1, [](ReaderState&, MifareClassic& card, Request r) {
    return fail(card.restore(r[0]));
  });
  add_card_command(t, c::transfer, 1, 1, [](ReaderState&, MifareClassic& card, Request r) {
    return fail(card.transfer(r[0]));
  });
  // Key load: mode, sector, guard code (6), 0, 0, key (6), 0, 0.
  t.add(c::load_key, 18, 18, [](ReaderState& s, Request r) {
    const uint8_t mode = r[0], sector = r[1];
    if (!key_mode_ok(mode) || sector >= ReaderState::kSectors) return fail(reader_status::bad_parameter);
    Key& key = s.keys[mode & 0x03][sector][(mode & 0x04) != 0];
    std::copy(r.begin() + 10, r.begin() + 16, key.begin());
    return ok();
  });
}

void add_no_card_answers(CommandTable& t) {
  namespace c = kelvo::code;
  struct Shape {
    uint8_t code;
    size_t min, max;
  };
  static constexpr Shape kCardCommands[] = {
      {c::request, 1, 1}, {c::request_std, 1, 1}, {c::anticoll, 5, 5}, {c::anticoll_level, 1, 1},
      {c::select, 4, 4}, {c::select_2, 4, 4}, {c::authentication, 2, 2}, {c::authentication_2, 3, 3},
      {c::authentication_key, 8, 8}, {c::halt, 0, 0}, {c::read, 1, 1}, {c::write, 17, 17},
      {c::increment, 5, 5}, {c::decrement, 5, 5}, {c::restore, 1, 1}, {c::transfer, 1, 1},
  };
  for (const Shape& shape : kCardCommands) {
    t.add(shape.code, shape.min, shape.max, [](ReaderState&, Request) { return fail(card_status::no_tag); });
  }
  // A transfer block (three header bytes, n, n bytes) for a contactless card.
  t.add(0x64, [](ReaderState&, Request r) -> std::optional<ReaderReply> {
    if (r.size() < 4 || r.size() != 4u + r[3]) return std::nullopt;
    return fail(card_status::no_tag);
  });
}

bool insert_card(ReaderState& s, const std::string& kind, uint32_t uid) {
  if (kind == "none") return true;
  if (kind == "mf1k" || kind == "mf4k") {
    s.mifare = std::make_unique<MifareClassic>(kind == "mf1k" ? MifareClassic::Kind::k1K : MifareClassic::Kind::k4K, uid);
    return true;
  }
  return insert_mifare_light_card(s, kind, uid) || insert_cpu_card(s, kind, uid) ||
         insert_label_card(s, kind, uid) || insert_tag_card(s, kind, uid);
}

}  // namespace kelvo::emu
