// SPDX-License-Identifier: MIT
// Core commands: status, reader settings and Mifare Classic.
#include <algorithm>

#include "emulator/cards/cpu_cards.h"
#include "emulator/cards/mifare_light.h"
#include "emulator/firmware/command_table.h"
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
  if (!key_mode_ok(mode)) return fail(reader_status::kBadParameter);
  if (block >= card.block_count()) return fail(reader_status::kRefused);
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

// Request data length of each Mifare Classic card command: the card's
// handlers and the answers without a card read this one table.
struct CardRequest {
  uint8_t code;
  size_t length;
};
constexpr CardRequest kCardRequests[] = {
    {code::kRequest, 1},        {code::kRequestStd, 1},      {code::kAnticoll, 5},           {code::kAnticollLevel, 1},
    {code::kSelect, 4},         {code::kSelect2, 4},         {code::kAuthentication, 2},     {code::kAuthentication2, 3},
    {code::kAuthenticationKey, 8}, {code::kHalt, 0},         {code::kRead, 1},               {code::kWrite, 17},
    {code::kIncrement, 5},      {code::kDecrement, 5},        {code::kRestore, 1},            {code::kTransfer, 1},
};

constexpr size_t card_request_length(uint8_t c) {
  for (const CardRequest& r : kCardRequests)
    if (r.code == c) return r.length;
  throw "not a Mifare Classic card command";  // compile-time error in a constant expression
}

// A handler for requests of the command's length to the Mifare card.
template <uint8_t Code, typename F>
void add_card_command(CommandTable& t, F f) {
  constexpr size_t length = card_request_length(Code);
  t.add(Code, [f](ReaderState& s, Request r) -> std::optional<ReaderReply> {
    if (r.size() != length) return std::nullopt;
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
  t.add(c::kGetStatus, 0, 0, [](ReaderState& s, Request) {
    return ok(std::vector<uint8_t>(s.status_text.begin(), s.status_text.end()));
  });
  t.add(c::kReset, 2, 2, [](ReaderState& s, Request r) {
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
  t.add(c::kConfig, 2, 2, [](ReaderState& s, Request r) {
    s.config = {r[0], r[1]};
    return ok();
  });
  t.add(c::kSetControlBit, 1, 1, [](ReaderState& s, Request r) {
    s.control_bits[r[0]] = true;
    return ok();
  });
  t.add(c::kClrControlBit, 1, 1, [](ReaderState& s, Request r) {
    s.control_bits[r[0]] = false;
    return ok();
  });
  t.add(c::kBeep, 2, 2, [](ReaderState& s, Request r) {
    s.last_beep = le16(r, 0);
    return ok();
  });
  t.add(c::kCommCheck, 1, 1, [](ReaderState& s, Request r) {
    const uint8_t mode = r[0];
    if (mode != kCheckXor && mode != kCheckCrc16 && mode != kCheckCrc8) return fail(reader_status::kBadParameter);
    // The reply still goes out under the old check: the transport reads the
    // mode before it runs a command.
    s.check_mode = mode;
    return ok();
  });
  // EEPROM write: address (2), count, data.
  t.add(c::kEepromWrite, [](ReaderState& s, Request r) -> std::optional<ReaderReply> {
    if (r.size() < 3 || r.size() != 3u + r[2]) return std::nullopt;
    const size_t address = le16(r, 0);
    if (address + r[2] > s.eeprom.size()) return fail(reader_status::kBadParameter);
    std::copy(r.begin() + 3, r.end(), s.eeprom.begin() + static_cast<long>(address));
    return ok();
  });
  t.add(c::kWorkMode, 1, 1, [](ReaderState& s, Request r) {
    s.work_mode = r[0];
    return ok();
  });
  // Configuration: the I-CODE style sub-command 01, 02, value.
  t.add(c::kConfigMode0, [](ReaderState& s, Request r) -> std::optional<ReaderReply> {
    if (r.size() != 3 || r[0] != 0x01 || r[1] != 0x02) return std::nullopt;
    s.config_mode[0] = r[2];
    return ok({0x00});
  });
  t.add(c::kConfigMode1, [](ReaderState& s, Request r) -> std::optional<ReaderReply> {
    if (r.size() != 2 || r[0] != 0x01) return std::nullopt;
    s.config_mode[1] = r[1];
    return ok();
  });
  // 0x58 with one byte: anticollision of one cascade level (a 7-byte UID
  // answers level 1 with the cascade tag and UID0..2, level 2 with UID3..6).
  add_card_command<c::kAnticollLevel>(t, [](ReaderState&, MifareClassic& card, Request r) {
    std::vector<uint8_t> out(4);
    if (!card.anticoll_level(r[0], out.data())) return fail(reader_status::kNoCard);
    return ok(out);
  });
  // 0x58 with parameter (2), count, data: protocol parameters.
  t.add(c::kMf2Protocol, [](ReaderState& s, Request r) -> std::optional<ReaderReply> {
    if (r.size() < 3 || r.size() != 3u + r[2] || r[2] > 17) return std::nullopt;
    s.mf2_parameters.assign(r.begin(), r.end());
    return ok();
  });
  const auto request = [](ReaderState&, MifareClassic& card, Request r) {
    if (!card.request((r[0] & 0x01) != 0)) return fail(reader_status::kNoCard);
    const uint16_t atqa = card.atqa();
    return ok({static_cast<uint8_t>(atqa), static_cast<uint8_t>(atqa >> 8)});
  };
  add_card_command<c::kRequest>(t, request);
  add_card_command<c::kRequestStd>(t, request);
  add_card_command<c::kAnticoll>(t, [](ReaderState&, MifareClassic& card, Request) {
    uint32_t uid = 0;
    if (!card.anticoll(uid)) return fail(reader_status::kNoCard);
    return ok(uid_bytes(uid));
  });
  const auto select = [](ReaderState&, MifareClassic& card, Request r) {
    if (!card.select(get_le32(r.data()))) return fail(reader_status::kSerialError);
    return ok({card.sak()});
  };
  add_card_command<c::kSelect>(t, select);
  add_card_command<c::kSelect2>(t, select);
  add_card_command<c::kAuthentication>(t, [](ReaderState& s, MifareClassic& card, Request r) {
    if (r[1] >= ReaderState::kSectors) return fail(reader_status::kBadParameter);
    return authenticate_block(s, card, r[0], MifareClassic::first_block(r[1]), nullptr);
  });
  // Authenticates a block with the key stored for sector `keynr`.
  add_card_command<c::kAuthentication2>(t, [](ReaderState& s, MifareClassic& card, Request r) {
    const uint8_t mode = r[0], keynr = r[1], block = r[2];
    if (!key_mode_ok(mode) || keynr >= ReaderState::kSectors) return fail(reader_status::kBadParameter);
    const Key key = s.keys[mode & 0x03][keynr][(mode & 0x04) != 0];
    return authenticate_block(s, card, mode, block, &key);
  });
  add_card_command<c::kAuthenticationKey>(t, [](ReaderState& s, MifareClassic& card, Request r) {
    Key key;
    std::copy(r.begin() + 2, r.begin() + 8, key.begin());
    return authenticate_block(s, card, r[0], r[1], &key);
  });
  add_card_command<c::kHalt>(t, [](ReaderState&, MifareClassic& card, Request) {
    card.halt();
    return ok();
  });
  add_card_command<c::kRead>(t, [](ReaderState&, MifareClassic& card, Request r) {
    Block b{};
    const uint8_t st = card.read(r[0], b);
    return st != 0 ? fail(st) : ok(std::vector<uint8_t>(b.begin(), b.end()));
  });
  add_card_command<c::kWrite>(t, [](ReaderState&, MifareClassic& card, Request r) {
    Block b{};
    std::copy(r.begin() + 1, r.end(), b.begin());
    return fail(card.write(r[0], b));
  });
  add_card_command<c::kIncrement>(t, [](ReaderState&, MifareClassic& card, Request r) {
    return fail(card.increment(r[0], get_le32(r.data() + 1)));
  });
  add_card_command<c::kDecrement>(t, [](ReaderState&, MifareClassic& card, Request r) {
    return fail(card.decrement(r[0], get_le32(r.data() + 1)));
  });
  add_card_command<c::kRestore>(t, [](ReaderState&, MifareClassic& card, Request r) {
    return fail(card.restore(r[0]));
  });
  add_card_command<c::kTransfer>(t, [](ReaderState&, MifareClassic& card, Request r) {
    return fail(card.transfer(r[0]));
  });
  // Key load: mode, sector, guard code (6), 0, 0, key (6), 0, 0.
  t.add(c::kLoadKey, 18, 18, [](ReaderState& s, Request r) {
    const uint8_t mode = r[0], sector = r[1];
    if (!key_mode_ok(mode) || sector >= ReaderState::kSectors) return fail(reader_status::kBadParameter);
    Key& key = s.keys[mode & 0x03][sector][(mode & 0x04) != 0];
    std::copy(r.begin() + 10, r.begin() + 16, key.begin());
    return ok();
  });
}

void add_no_card_answers(CommandTable& t) {
  for (const CardRequest& request : kCardRequests) {
    t.add(request.code, request.length, request.length,
          [](ReaderState&, Request) { return fail(reader_status::kNoCard); });
  }
  // A transfer block (three header bytes, n, n bytes) for a contactless card.
  t.add(kelvo::code::kApduTrn, [](ReaderState&, Request r) -> std::optional<ReaderReply> {
    if (r.size() < 4 || r.size() != 4u + r[3]) return std::nullopt;
    return fail(reader_status::kNoCard);
  });
}

void remove_cards(ReaderState& s) {
  s.mifare.reset();
  s.light.reset();
  s.labels.reset();
  s.tags.reset();
  if (s.cpu) {
    s.cpu->cpu.reset();
    s.cpu->typeb.reset();
  }
}

bool insert_card(ReaderState& s, const std::string& kind, uint32_t uid) {
  if (kind == "none") return true;
  static const std::pair<const char*, MifareClassic::Kind> kClassics[] = {
      {"mf1k", MifareClassic::Kind::k1K}, {"mf4k", MifareClassic::Kind::k4K},
      {"mini", MifareClassic::Kind::kMini}, {"mf2k", MifareClassic::Kind::k2K}};
  for (const auto& [name, classic] : kClassics) {
    if (kind != name) continue;
    s.mifare = std::make_unique<MifareClassic>(classic, uid);
    return true;
  }
  return insert_mifare_light_card(s, kind, uid) || insert_cpu_card(s, kind, uid) ||
         insert_label_card(s, kind, uid) || insert_tag_card(s, kind, uid);
}

}  // namespace kelvo::emu
