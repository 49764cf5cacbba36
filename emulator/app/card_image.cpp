// SPDX-License-Identifier: MIT
#include "emulator/app/card_image.h"

#include <algorithm>
#include <memory>

#include "emulator/cards/mifare_classic.h"
#include "emulator/cards/mifare_light.h"
#include "emulator/firmware/command_table.h"
#include "formats/dump_files.h"

namespace kelvo::emu {
namespace {

using formats::CardKind;

// The card model of a Classic dump's kind, and back.
constexpr std::pair<CardKind, MifareClassic::Kind> kClassicKinds[] = {
    {CardKind::classic_1k, MifareClassic::Kind::k1K},
    {CardKind::classic_4k, MifareClassic::Kind::k4K},
    {CardKind::classic_mini, MifareClassic::Kind::kMini},
    {CardKind::classic_2k, MifareClassic::Kind::k2K}};

MifareClassic::Kind classic_kind(CardKind kind) {
  for (const auto& [dump, card] : kClassicKinds)
    if (dump == kind) return card;
  return MifareClassic::Kind::k1K;
}

CardKind dump_kind(MifareClassic::Kind kind) {
  for (const auto& [dump, card] : kClassicKinds)
    if (card == kind) return dump;
  return CardKind::classic_1k;
}

uint32_t le32(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

std::optional<formats::DumpFormat> save_format(const std::string& path, std::string* error) {
  const auto format = formats::format_for(path);
  if (!format) *error = formats::printable(path) + ": unknown dump format (use " + formats::kFormatList + ")";
  return format;
}

}  // namespace

bool insert_image(ReaderState& state, const std::string& path, std::string* error) {
  auto read = formats::read_dump(path);
  if (auto* e = std::get_if<formats::FileError>(&read)) {
    *error = e->text();
    return false;
  }
  const formats::Dump& d = std::get<formats::Dump>(read);
  if (!formats::all_known(d)) {
    *error = formats::printable(path) + ": holds bytes nobody read; a card in the field needs every byte";
    return false;
  }
  const uint8_t* bytes = d.bytes.data();
  remove_cards(state);
  if (formats::is_classic(d.kind)) {
    auto card = std::make_unique<MifareClassic>(classic_kind(d.kind), le32(bytes));
    for (int b = 0; b < card->block_count(); ++b) std::copy_n(bytes + 16 * b, 16, card->raw(b).begin());
    // The card the file names: its UID (4 or 7 bytes), ATQA and SAK; a
    // 7-byte UID with no ATQA announces its size in the kind's own ATQA.
    if (d.card) {
      const formats::CardIdentity& id = *d.card;
      uint16_t atqa = card->atqa();
      if (!id.has_atqa && id.uid.size() == 7) atqa = static_cast<uint16_t>((atqa & ~0xC0) | 0x40);
      card->set_identity(id.uid, id.has_atqa ? id.atqa : atqa, id.has_sak ? id.sak : card->sak());
    }
    state.mifare = std::move(card);
    return true;
  }
  // The Ultralight family: the 7-byte serial number is in pages 0 and 1,
  // and the reader returns UID0..3 of it.
  const bool ultralight = formats::is_ultralight(d.kind);
  const uint8_t uid[4] = {bytes[0], bytes[1], bytes[2], ultralight ? bytes[4] : bytes[3]};
  auto card = std::make_shared<MifareLight>(ultralight ? MifareLight::Kind::ultralight : MifareLight::Kind::light,
                                            le32(uid), formats::unit_count(d.kind));
  for (int p = 0; p < card->page_count(); ++p) std::copy_n(bytes + 4 * p, 4, card->raw(p).begin());
  state.light = std::move(card);
  return true;
}

bool can_save(const std::string& path, std::string* error) {
  if (!save_format(path, error)) return false;
  formats::OutputFile probe;  // made and removed again
  if (auto e = probe.open(path)) {
    *error = e->text();
    return false;
  }
  return true;
}

bool save_image(const ReaderState& state, const std::string& path, std::string* error) {
  const auto format = save_format(path, error);
  if (!format) return false;
  formats::Dump d;
  if (state.mifare) {
    const MifareClassic& card = *state.mifare;
    d.kind = dump_kind(card.kind());
    for (int b = 0; b < card.block_count(); ++b) d.bytes.insert(d.bytes.end(), card.raw(b).begin(), card.raw(b).end());
    // The card's identity too; left out where block 0 no longer holds the
    // UID (the file would not read back).
    const std::vector<uint8_t>& uid = card.uid_bytes();
    if (std::equal(uid.begin(), uid.end(), card.raw(0).begin()))
      d.card = formats::CardIdentity{uid, card.atqa(), card.sak()};
  } else if (state.light && state.light->kind() != MifareLight::Kind::token) {
    const MifareLight& card = *state.light;
    for (int p = 0; p < card.page_count(); ++p) d.bytes.insert(d.bytes.end(), card.raw(p).begin(), card.raw(p).end());
    d.kind = *formats::kind_for_size(d.bytes.size());  // a page count of a kind the files know
    const uint8_t* b = d.bytes.data();
    std::vector<uint8_t> uid(b, b + 4);
    if (formats::is_ultralight(d.kind)) uid = {b[0], b[1], b[2], b[4], b[5], b[6], b[7]};
    d.card = formats::CardIdentity{uid, card.atqa(), card.sak()};
  } else {
    *error = "no Mifare Classic, Ultralight or Light card in the field to save";
    return false;
  }
  if (auto e = formats::write_dump(path, d, *format)) {  // a card's image has every byte
    *error = e->text();
    return false;
  }
  return true;
}

}  // namespace kelvo::emu
