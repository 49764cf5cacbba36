// SPDX-License-Identifier: MIT
#include "field.h"

#include <algorithm>

#include "kelvo_L.h"

namespace kelvo::tool {

namespace {

// A status that ends the search: the link failed (the reader's own
// statuses only say that no card of the kind answered).
std::optional<Failure> link_lost(int16_t status, const std::string& what) {
  if (status < 0 && exit_for(status) == kLinkError) return failure(status, what);
  return std::nullopt;
}

// A label's UID, most significant byte first, as labels print it.
std::string reversed_hex(const uint8_t* bytes, std::size_t n) {
  std::vector<uint8_t> v(bytes, bytes + n);
  std::reverse(v.begin(), v.end());
  return hex(v);
}

using Probe = std::optional<Failure> (*)(Session& s, std::optional<FieldCard>* card);

std::optional<Failure> type_a(Session& s, std::optional<FieldCard>* card) {
  CardIdentity id;
  if (auto f = s.select(&id)) return link_failure(*f) ? f : std::nullopt;
  rf_halt(s.handle());
  const uint8_t atqa[2] = {static_cast<uint8_t>(id.atqa >> 8), static_cast<uint8_t>(id.atqa)};
  *card = FieldCard{card_kind_text(id),
                    {{"uid", "UID", hex(id.uid)}, {"atqa", "ATQA", hex(atqa, 2)}, {"sak", "SAK", hex(&id.sak, 1)}}};
  return std::nullopt;
}

std::optional<Failure> type_b(Session& s, std::optional<FieldCard>* card) {
  uint8_t atqb[KL_REPLY_MAX] = {};
  const int16_t r = rf_requestb(s.handle(), 1, 0, 0, atqb);  // WUPB: halted cards answer too
  if (r != 0) return link_lost(r, "type B request");
  const std::size_t n = rf_get_datalen();
  if (n < 5 || atqb[0] != 0x50) return std::nullopt;
  *card = FieldCard{"ISO 14443-4 type B card",
                    {{"pupi", "PUPI", hex(atqb + 1, 4)}, {"atqb", "ATQB", hex(atqb, std::min<std::size_t>(n, sizeof atqb))}}};
  return std::nullopt;
}

std::optional<Failure> iso15693(Session& s, std::optional<FieldCard>* card) {
  uint8_t result[145] = {};
  const int16_t r = rf_inventory(s.handle(), 0, 0, result);  // sixteen slots
  if (r != 0) return link_lost(r, "ISO 15693 inventory");
  if (result[0] < 10) return std::nullopt;  // the count byte, then DSFID and UID of each label
  *card = FieldCard{"ISO 15693 label", {{"uid", "UID", reversed_hex(result + 2, 8)}, {"dsfid", "DSFID", hex(result + 1, 1)}}};
  return std::nullopt;
}

std::optional<Failure> icode(Session& s, std::optional<FieldCard>* card) {
  uint8_t reply[KL_REPLY_MAX] = {};
  const int16_t r = rf_icode_anticoll(s.handle(), 0, 2, reply);  // eight time slots
  if (r != 0) return link_lost(r, "I-CODE anticollision");
  if (reply[0] < 1 || rf_get_datalen() < 10) return std::nullopt;  // the count, then slot and serial of each
  *card = FieldCard{"I-CODE label", {{"uid", "UID", reversed_hex(reply + 2, 8)}}};
  return std::nullopt;
}

std::optional<Failure> srix4k(Session& s, std::optional<FieldCard>* card) {
  uint8_t chip = 0;
  int16_t r = srix4k_poll(s.handle(), &chip);
  if (r != 0) return link_lost(r, "SRIX4K poll");
  uint8_t uid[8] = {};
  r = srix4k_select(s.handle(), chip);
  if (r == 0) r = srix4k_getuid(s.handle(), uid);
  if (r != 0) return link_lost(r, "SRIX4K UID");
  srix4k_reset_to_inventory(s.handle());  // it answers the next poll
  *card = FieldCard{"SRIX4K tag", {{"uid", "UID", reversed_hex(uid, 8)}, {"chip_id", "chip ID", hex(&chip, 1)}}};
  return std::nullopt;
}

std::optional<Failure> at080(Session& s, std::optional<FieldCard>* card) {
  uint8_t serial[4] = {};
  const int16_t r = at080_request(s.handle(), serial);
  if (r != 0) return link_lost(r, "at080 request");
  *card = FieldCard{"at080 tag", {{"serial", "serial", hex(serial, 4)}}};
  return std::nullopt;
}

// An AT88RF020 answers only to its own tag identifier (four bits): each is
// asked for page 0, which holds the serial number.
std::optional<Failure> at88rf020(Session& s, std::optional<FieldCard>* card) {
  for (uint8_t tag = 0; tag < 16; ++tag) {
    uint8_t page[8] = {};
    const int16_t r = at88rf020_read(s.handle(), tag, 0, page);
    if (r != 0) {
      if (auto f = link_lost(r, "AT88RF020 read")) return f;
      continue;
    }
    *card = FieldCard{"AT88RF020 tag", {{"serial", "serial", hex(page, 4)}, {"tag", "tag", hex(&tag, 1)}}};
    return std::nullopt;
  }
  return std::nullopt;
}

constexpr Probe kProbes[] = {type_a, type_b, iso15693, icode, srix4k, at080, at88rf020};

}  // namespace

std::optional<Failure> find_card(Session& s, std::optional<FieldCard>* card) {
  card->reset();
  for (Probe probe : kProbes) {
    if (auto f = probe(s, card)) return f;
    if (*card) return std::nullopt;
  }
  return std::nullopt;
}

std::string card_text(const FieldCard& card) {
  std::string text = card.kind + "\n";
  for (const auto& f : card.fields) {
    std::string label = f.label + ":";
    label.resize(std::max<std::size_t>(label.size() + 1, 6), ' ');
    text += label + f.value + "\n";
  }
  return text;
}

nlohmann::json card_json(const FieldCard& card) {
  nlohmann::json j{{"kind", card.kind}};
  for (const auto& f : card.fields) j[f.key] = f.value;
  return j;
}

}  // namespace kelvo::tool
