// SPDX-License-Identifier: MIT
// SAM and contact CPU card slots, contactless ISO 14443-4 and type B cards,
// and the reader's DES.
#include <algorithm>
#include <memory>

#include "emulator/cards/cpu_cards.h"
#include "protocol/transfer_block.h"
#include "emulator/firmware/command_table.h"
#include "protocol/codes.h"
#include "protocol/bytes.h"
#include "protocol/des.h"

namespace kelvo::emu {

namespace {

using Bytes = std::vector<uint8_t>;
using Slot = std::optional<ContactCard>;

CpuField& field(ReaderState& s) {
  if (!s.cpu) s.cpu = std::make_shared<CpuField>();
  return *s.cpu;
}

// ---- Contact slots ----------------------------------------------------------

// What a contact command does, told apart by the shape of its request where
// two families share a code. PPS0 always has bit 0x10 set (PPS1 follows):
// that keeps PPS apart from the two-byte I-CODE sub-commands under 0x10 and
// from rf_config_mode under 0x1A.
enum class Op { reset, block, raw, trans, pps };

bool shaped(Op op, Request r) {
  switch (op) {
    case Op::reset: return r.size() == 1;                                 // baud code
    case Op::block: return r.size() >= 3 && r.size() == 3u + r[2];        // NAD, PCB, LEN, INF
    case Op::raw: return r.size() >= 2 && r.size() == 1u + r[0];          // n >= 1, data
    case Op::trans: return r.size() >= 3 && r.size() == 2u + r[0];        // n >= 1, m, data
    case Op::pps: return r.size() == 2 && (r[0] & 0x10) != 0;             // PPS0 announcing PPS1
  }
  return false;
}

ReaderReply run(Op op, Slot& card, Request r) {
  if (!card) return fail(reader_status::kNoCard);
  if (op == Op::reset) {
    if (r[0] < 1 || r[0] > 5) return fail(reader_status::kBadParameter);
    return ok(card->reset(r[0]));
  }
  if (!card->powered()) return fail(reader_status::kNotPowered);
  switch (op) {
    case Op::block: {
      auto reply = card->block(r);
      return reply ? ok(std::move(*reply)) : fail(reader_status::kProtocol);
    }
    case Op::raw: return ok(card->apdu(r.subspan(1)));
    case Op::trans: {
      // The reader reads the m bytes the host asked for, or what the card has.
      Bytes reply = card->apdu(r.subspan(2));
      reply.resize(std::min<size_t>(reply.size(), r[1]));
      return ok(std::move(reply));
    }
    case Op::pps: card->set_pps(r[0], r[1]); return ok();
    case Op::reset: break;
  }
  return fail(reader_status::kBadParameter);
}

constexpr int kCpuSlot = -1;

// One contact command: `slot` 0..3 is a SAM slot, kCpuSlot the CPU card slot.
void add_contact(CommandTable& t, uint8_t code, int slot, Op op) {
  t.add(code, [code, slot, op](ReaderState& s, Request r) -> std::optional<ReaderReply> {
    if (!shaped(op, r)) return std::nullopt;
    // Raw data of nine bytes under 0x20 has the shape of an ISO 15693 write
    // DSFID: with a label family in the field, the label takes it.
    if (code == code::kSamSelTrans[0] && r[0] == 9 && s.labels) return std::nullopt;
    CpuField& f = field(s);
    return run(op, slot == kCpuSlot ? f.contact : f.sam[static_cast<size_t>(slot)], r);
  });
}

template <size_t N>
void add_slots(CommandTable& t, const uint8_t (&codes)[N], Op op) {
  for (size_t slot = 0; slot < N; ++slot) add_contact(t, codes[slot], static_cast<int>(slot), op);
}

void add_contact_commands(CommandTable& t) {
  namespace c = kelvo::code;
  add_contact(t, c::kSamRst, 0, Op::reset);
  add_contact(t, c::kSamTrn, 0, Op::block);
  t.add(c::kSamOff, 0, 0, [](ReaderState& s, Request) {
    Slot& card = field(s).sam[0];
    if (!card) return fail(reader_status::kNoCard);
    card->power_off();
    return ok();
  });
  add_contact(t, c::kCpuRst, kCpuSlot, Op::reset);
  add_contact(t, c::kCpuTrn, kCpuSlot, Op::block);
  // Raw data before T=1 blocks: a block with a nonzero NAD whose length
  // also reads as raw data goes to the raw exchange.
  add_slots(t, c::kArmSamSelRst, Op::reset);
  add_slots(t, c::kArmSamSelTrn, Op::raw);
  add_slots(t, c::kArmSamSelPps, Op::pps);
  add_slots(t, c::kSamSelRst, Op::reset);
  add_slots(t, c::kSamSelTrn, Op::block);
  add_slots(t, c::kSamSelPps, Op::pps);
  add_slots(t, c::kSamSelTrans, Op::trans);
}

// ---- Contactless ISO 14443-4 type A ------------------------------------------

Bytes uid_and_sak(uint32_t uid, uint8_t sak) {
  Bytes out(4);
  put_le32(out.data(), uid);
  out.push_back(sak);
  return out;
}

ContactlessCpuCard* cpu_card(ReaderState& s) { return s.cpu && s.cpu->cpu ? &*s.cpu->cpu : nullptr; }

// A Mifare-style command that reaches the CPU card when one is in the field
// and is left to the other families otherwise.
template <typename F>
void add_shared_card_command(CommandTable& t, uint8_t code, size_t min, size_t max, F f) {
  t.add(code, [min, max, f](ReaderState& s, Request r) -> std::optional<ReaderReply> {
    ContactlessCpuCard* card = cpu_card(s);
    if (!card || r.size() < min || r.size() > max) return std::nullopt;
    return f(*card, r);
  });
}

// A command only this family has: without the card, no card answers.
template <typename F>
void add_cpu_card_command(CommandTable& t, uint8_t code, size_t min, size_t max, F f) {
  t.add(code, min, max, [f](ReaderState& s, Request r) {
    ContactlessCpuCard* card = cpu_card(s);
    return card ? f(*card, r) : fail(reader_status::kNoCard);
  });
}

ReaderReply activate(ContactlessCpuCard& card, uint8_t cid) {
  if (!card.activate()) return fail(reader_status::kNoCard);
  return ok(*card.rats(cid));
}

ReaderReply confirm_pps(ContactlessCpuCard& card, uint8_t pps1) {
  const auto start = card.pps(pps1);
  return start ? ok({*start}) : fail(reader_status::kNotActive);
}

void add_contactless_commands(CommandTable& t) {
  namespace c = kelvo::code;
  for (uint8_t code : {c::kRequest, c::kRequestStd}) {
    add_shared_card_command(t, code, 1, 1, [](ContactlessCpuCard& card, Request r) {
      if (!card.request((r[0] & 0x01) != 0)) return fail(reader_status::kNoCard);
      return ok({static_cast<uint8_t>(ContactlessCpuCard::kAtqa), static_cast<uint8_t>(ContactlessCpuCard::kAtqa >> 8)});
    });
  }
  add_shared_card_command(t, c::kAnticoll, 5, 5, [](ContactlessCpuCard& card, Request) {
    uint32_t uid = 0;
    if (!card.anticoll(uid)) return fail(reader_status::kNoCard);
    Bytes out(4);
    put_le32(out.data(), uid);
    return ok(std::move(out));
  });
  for (uint8_t code : {c::kSelect, c::kSelect2}) {
    add_shared_card_command(t, code, 4, 4, [](ContactlessCpuCard& card, Request r) {
      if (!card.select(get_le32(r.data()))) return fail(reader_status::kNoCard);
      return ok({ContactlessCpuCard::kSak});
    });
  }
  add_shared_card_command(t, c::kHalt, 0, 0, [](ContactlessCpuCard& card, Request) {
    card.halt();
    return ok();
  });

  // Request (ALL), anticollision and select of the type A card in the field.
  t.add(c::kSeekCard, 0, 0, [](ReaderState& s, Request) {
    if (ContactlessCpuCard* card = cpu_card(s)) {
      return card->activate() ? ok(uid_and_sak(card->uid(), ContactlessCpuCard::kSak)) : fail(reader_status::kNoCard);
    }
    if (s.mifare) {
      uint32_t uid = 0;
      if (s.mifare->request(true) && s.mifare->anticoll(uid) && s.mifare->select(uid)) {
        return ok(uid_and_sak(uid, s.mifare->sak()));
      }
    }
    return fail(reader_status::kNoCard);
  });
  add_cpu_card_command(t, c::kProRst, 0, 0, [](ContactlessCpuCard& card, Request) { return activate(card, 0); });
  add_cpu_card_command(t, c::kDesfileAts, 1, 1, [](ContactlessCpuCard& card, Request r) {
    if (r[0] > 14) return fail(reader_status::kBadParameter);  // the CID
    return activate(card, r[0]);
  });
  add_cpu_card_command(t, c::kTclPps, 1, 1, [](ContactlessCpuCard& card, Request r) { return confirm_pps(card, r[0]); });
  add_cpu_card_command(t, c::kDesfilePps, 1, 1, [](ContactlessCpuCard& card, Request r) { return confirm_pps(card, r[0]); });
  t.add(c::kProTrn, [](ReaderState& s, Request r) -> std::optional<ReaderReply> {
    if (!is_transfer_block(r)) return std::nullopt;
    ContactlessCpuCard* card = cpu_card(s);
    if (!card) return fail(reader_status::kNoCard);
    const auto response = card->apdu(transfer_data(r));
    if (!response) return fail(reader_status::kNotActive);
    Bytes block(kTransferPrologue + response->size());
    block.resize(make_transfer_block(r.data(), *response, block));
    return ok(std::move(block));
  });
  add_cpu_card_command(t, c::kProHalt, 0, 0, [](ContactlessCpuCard& card, Request) {
    return card.deselect() ? ok() : fail(reader_status::kNotActive);
  });
  add_cpu_card_command(t, c::kDesfileTrn, 1, 255, [](ContactlessCpuCard& card, Request r) {
    if (card.state() != ContactlessCpuCard::State::protocol) return fail(reader_status::kNotActive);
    auto reply = card.block(r);
    return reply ? ok(std::move(*reply)) : fail(reader_status::kProtocol);
  });
}

// ---- Type B -------------------------------------------------------------------

TypeBCard* typeb_card(ReaderState& s) { return s.cpu && s.cpu->typeb ? &*s.cpu->typeb : nullptr; }

void add_typeb_commands(CommandTable& t) {
  namespace c = kelvo::code;
  // a: bit 0 set wakes halted cards too (WUPB); b: AFI; c: slot count, unused.
  t.add(c::kRequestb, 3, 3, [](ReaderState& s, Request r) {
    TypeBCard* card = typeb_card(s);
    auto atqb = card ? card->request((r[0] & 0x01) != 0, r[1]) : std::nullopt;
    return atqb ? ok(std::move(*atqb)) : fail(reader_status::kNoCard);
  });
  // PUPI, then the ATTRIB parameters 1 to 4.
  t.add(c::kAttrib, 8, 8, [](ReaderState& s, Request r) {
    TypeBCard* card = typeb_card(s);
    auto answer = card ? card->attrib(get_le32(r.data()), r.subspan<4, 4>()) : std::nullopt;
    return answer ? ok({*answer}) : fail(reader_status::kNoCard);
  });
  // Raw frames to the type B card; other tags reached this way belong to
  // their own family.
  t.add(c::kApduTrn, [](ReaderState& s, Request r) -> std::optional<ReaderReply> {
    TypeBCard* card = typeb_card(s);
    if (!card || !is_transfer_block(r)) return std::nullopt;
    const auto answer = card->frame(transfer_data(r));
    if (!answer) return fail(reader_status::kNoCard);
    Bytes block(kTransferPrologue + answer->size());
    block.resize(make_transfer_block(r.data(), *answer, block));
    return ok(std::move(block));
  });
}

}  // namespace

void add_cpu_commands(CommandTable& t) {
  add_contact_commands(t);
  add_contactless_commands(t);
  add_typeb_commands(t);
  // The reader's DES on one block with its own key: mode 0 encrypts, 1 decrypts.
  t.add(kelvo::code::kDesOp, 9, 9, [](ReaderState& s, Request r) {
    if (r[0] > 1) return fail(reader_status::kBadParameter);
    const Des des(field(s).des_key.data());
    Bytes out(8);
    if (r[0] == 0) des.encrypt_block(r.data() + 1, out.data());
    else des.decrypt_block(r.data() + 1, out.data());
    return ok(std::move(out));
  });
}

// Kinds: cpu (contactless ISO 14443-4 type A), typeb (ISO 14443 type B).
// The contact slots hold their cards whatever the kind.
bool insert_cpu_card(ReaderState& s, const std::string& kind, uint32_t uid) {
  if (kind == "cpu") field(s).cpu.emplace(uid);
  else if (kind == "typeb") field(s).typeb.emplace(uid);
  else return false;
  return true;
}

}  // namespace kelvo::emu
