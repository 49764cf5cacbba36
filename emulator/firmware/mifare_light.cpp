// SPDX-License-Identifier: MIT
// Mifare Light, Ultralight (and its larger kin, Ultralight EV1 and NTAG21x)
// and Token cards: they answer the Mifare Classic card commands when one of
// them is in the field; and the combined decrement
// and transfer (0x57) for them and for Mifare Classic cards.
#include "emulator/cards/mifare_light.h"
#include "emulator/firmware/command_table.h"
#include "protocol/codes.h"
#include "protocol/bytes.h"

namespace kelvo::emu {

namespace {

// Key mode: bits 0-1 name the key set (0..2), bit 2 key B.
bool key_mode_ok(uint8_t mode) { return (mode & 0x03) < 3 && mode < 8; }

// Authenticates with the key given, else with the key stored in the reader
// for `key_sector`.
ReaderReply authenticate(ReaderState& s, MifareLight& card, uint8_t mode, uint8_t key_sector, int page,
                         const Key* key) {
  if (!key_mode_ok(mode) || key_sector >= ReaderState::kSectors) return fail(reader_status::kBadParameter);
  const bool key_b = (mode & 0x04) != 0;
  return fail(card.authenticate(page, key_b, key ? *key : s.keys[mode & 0x03][key_sector][key_b]));
}

// A handler for requests of exactly `min`..`max` bytes to the card in the
// field; without one the request goes on to the next family.
template <typename F>
void add_light_command(CommandTable& t, uint8_t code, size_t min, size_t max, F f) {
  t.add(code, [min, max, f](ReaderState& s, Request r) -> std::optional<ReaderReply> {
    if (!s.light || r.size() < min || r.size() > max) return std::nullopt;
    return f(s, *s.light, r);
  });
}

}  // namespace

void add_mifare_light_commands(CommandTable& t) {
  namespace c = kelvo::code;
  for (uint8_t code : {c::kRequest, c::kRequestStd}) {
    add_light_command(t, code, 1, 1, [](ReaderState&, MifareLight& card, Request r) {
      if (!card.request((r[0] & 0x01) != 0)) return fail(reader_status::kNoCard);
      return ok({static_cast<uint8_t>(card.atqa()), static_cast<uint8_t>(card.atqa() >> 8)});
    });
  }
  add_light_command(t, c::kAnticoll, 5, 5, [](ReaderState&, MifareLight& card, Request) {
    uint32_t uid = 0;
    if (!card.anticoll(uid)) return fail(reader_status::kNoCard);
    std::vector<uint8_t> out(4);
    put_le32(out.data(), uid);
    return ok(out);
  });
  // 0x58 with one byte: anticollision of one cascade level.
  add_light_command(t, c::kAnticollLevel, 1, 1, [](ReaderState&, MifareLight& card, Request r) {
    std::vector<uint8_t> out(4);
    if (!card.anticoll_level(r[0], out.data())) return fail(reader_status::kNoCard);
    return ok(out);
  });
  add_light_command(t, c::kSelect, 4, 4, [](ReaderState&, MifareLight& card, Request r) {
    if (!card.select(get_le32(r.data()))) return fail(reader_status::kSerialError);
    return ok({card.sak()});
  });
  // The cards hold one sector: sector 0, or any of their pages.
  add_light_command(t, c::kAuthentication, 2, 2, [](ReaderState& s, MifareLight& card, Request r) {
    return authenticate(s, card, r[0], r[1], r[1] == 0 ? 0 : -1, nullptr);
  });
  add_light_command(t, c::kAuthentication2, 3, 3, [](ReaderState& s, MifareLight& card, Request r) {
    return authenticate(s, card, r[0], r[1], r[2], nullptr);
  });
  add_light_command(t, c::kAuthenticationKey, 8, 8, [](ReaderState& s, MifareLight& card, Request r) {
    Key key;
    std::copy(r.begin() + 2, r.begin() + 8, key.begin());
    return authenticate(s, card, r[0], 0, r[1], &key);
  });
  add_light_command(t, c::kHalt, 0, 0, [](ReaderState&, MifareLight& card, Request) {
    card.halt();
    return ok();
  });
  add_light_command(t, c::kRead, 1, 1, [](ReaderState&, MifareLight& card, Request r) {
    Block b{};
    const uint8_t st = card.read(r[0], b);
    return st != 0 ? fail(st) : ok(std::vector<uint8_t>(b.begin(), b.end()));
  });
  add_light_command(t, c::kWrite, 17, 17, [](ReaderState&, MifareLight& card, Request r) {
    Block b{};
    std::copy(r.begin() + 1, r.end(), b.begin());
    return fail(card.write(r[0], b));
  });
  // Copy (4 or 5), amount low, amount high, 0, 0.
  add_light_command(t, c::kLightDecrement, 5, 5, [](ReaderState&, MifareLight& card, Request r) {
    return fail(card.decrement(r[0], get_le32(r.data() + 1)));
  });
  // The Classic value commands that these cards do not have.
  struct Shape {
    uint8_t code;
    size_t length;
  };
  for (const Shape& shape : {Shape{c::kIncrement, 5}, Shape{c::kRestore, 1}, Shape{c::kTransfer, 1}}) {
    add_light_command(t, shape.code, shape.length, shape.length,
                      [](ReaderState&, MifareLight&, Request) { return fail(reader_status::kRefused); });
  }
  // Block, amount (4): decrement and transfer into the same block.
  t.add(c::kDecrementTransfer, 5, 5, [](ReaderState& s, Request r) {
    const uint8_t block = r[0];
    const uint32_t amount = get_le32(r.data() + 1);
    if (s.light) return fail(s.light->decrement_transfer(block, amount));
    if (!s.mifare) return fail(reader_status::kNoCard);
    const uint8_t st = s.mifare->decrement(block, amount);
    return fail(st != 0 ? st : s.mifare->transfer(block));
  });
}

bool insert_mifare_light_card(ReaderState& state, const std::string& kind, uint32_t uid) {
  struct Kind {
    const char* name;
    MifareLight::Kind kind;
    int pages;
    uint8_t ndef_size;  // an NTAG's capability container in page 3: E1 10 size 00 (0: none)
  };
  using K = MifareLight::Kind;
  static constexpr Kind kKinds[] = {
      {"ml", K::light, 12, 0},           {"ul", K::ultralight, 16, 0},       {"token", K::token, 16, 0},
      {"ulev1", K::ultralight, 20, 0},   {"ulev1-41", K::ultralight, 41, 0}, {"ntag213", K::ultralight, 45, 0x12},
      {"ntag215", K::ultralight, 135, 0x3E}, {"ntag216", K::ultralight, 231, 0x6D}};
  for (const Kind& k : kKinds) {
    if (kind == k.name) {
      state.light = std::make_shared<MifareLight>(k.kind, uid, k.pages);
      if (k.ndef_size) state.light->raw(3) = {0xE1, 0x10, k.ndef_size, 0x00};
      return true;
    }
  }
  return false;
}

}  // namespace kelvo::emu
