// SPDX-License-Identifier: MIT
// ISO 15693 labels (code 0x20) and I-CODE labels (code 0x10): a sub-command
// byte, then its data. Both codes are shared with the SAM slot commands, so
// a request of another shape is left to them.
#include <algorithm>
#include <memory>

#include "protocol/label_commands.h"
#include "cards/labels.h"
#include "firmware/command_table.h"
#include "protocol/codes.h"
#include "protocol/frame.h"

namespace kelvo::emu {

namespace {

using Bytes = std::vector<uint8_t>;
using Labels = std::vector<Iso15693Label*>;
// The most reply data a frame carries on the serial link (CRC-16 check).
constexpr size_t kMaxReply = SERIAL_RX_LIMIT - 3 - 2 - 1;

LabelField& field(ReaderState& s) {
  if (!s.labels) s.labels = std::make_shared<LabelField>();
  return *s.labels;
}

// ---- ISO 15693 -------------------------------------------------------------
//
// Reply: two result bytes of the reader (byte 0: no label answered, or a
// collision), then the label's response flags and its error code or answer.
// For the commands whose answer is data (system information, block reads,
// block security) the reader drops the response flags: an error code then
// stands in byte 1.

ReaderReply no_label() { return ok({label_status::no_label, 0}); }
ReaderReply collision() { return ok({label_status::collision, 0}); }

bool matches(const Iso15693Label& l, Request uid) { return std::equal(uid.begin(), uid.end(), l.uid().begin()); }

// The labels a request reaches by its flags: the addressed one in any state,
// the selected one, or every label that is not quiet.
Labels reached(LabelField& f, uint8_t flags, Request uid) {
  Labels out;
  const bool select = flags & iso_flag::select, address = flags & iso_flag::address;
  if (select && address) return out;
  for (Iso15693Label& l : f.labels) {
    const bool reaches = address  ? matches(l, uid)
                         : select ? l.state() == Iso15693Label::State::selected
                                  : l.state() != Iso15693Label::State::quiet;
    if (reaches) out.push_back(&l);
  }
  return out;
}

// Every label reached acts; one answers with its response flags.
template <typename F>
ReaderReply each_label(const Labels& labels, F act) {
  if (labels.empty()) return no_label();
  uint8_t error = 0;
  for (Iso15693Label* l : labels) error = act(*l);
  if (labels.size() > 1) return collision();
  return error ? ok({0, 0, 0x01, error}) : ok({0, 0, 0});
}

// One label answers with data (no response flags).
template <typename F>
ReaderReply label_data(const Labels& labels, F answer) {
  if (labels.empty()) return no_label();
  if (labels.size() > 1) return collision();
  Bytes data = {0, 0};
  const uint8_t error = answer(*labels[0], data);
  return error ? ok({0, error}) : ok(std::move(data));
}

uint8_t read_blocks(const Iso15693Label& l, int first, int count, bool security, Bytes& out) {
  if (count == 0) return label_error::block_unavailable;
  for (int b = first; b < first + count; ++b) {
    LabelBlock block;
    uint8_t status = 0;
    if (const uint8_t e = l.read(b, block)) return e;
    l.security(b, status);
    if (security) out.push_back(status);
    out.insert(out.end(), block.begin(), block.end());
  }
  return 0;
}

LabelBlock block_at(Request r, size_t at) { return {r[at], r[at + 1], r[at + 2], r[at + 3]}; }

// Inventory and inventory read: which labels answer, and where.
bool answers_inventory(const Iso15693Label& l, uint8_t flags, uint8_t afi) {
  if (l.state() == Iso15693Label::State::quiet) return false;
  return !(flags & iso_flag::select) || afi == 0 || l.afi() == afi;
}

// One slot: the single answer (data rule layout). Sixteen slots: per slot,
// 0, 0, 0 and the label's answer, or one byte for a slot that has none.
ReaderReply inventory_reply(LabelField& f, bool one_slot, const std::function<std::optional<Bytes>(Iso15693Label&)>& answer) {
  std::array<std::vector<Bytes>, 16> slots;
  size_t total = 0;
  for (Iso15693Label& l : f.labels) {
    if (auto a = answer(l)) {
      slots[one_slot ? 0 : static_cast<size_t>(l.slot())].push_back(std::move(*a));
      ++total;
    }
  }
  Bytes reply;
  for (size_t s = 0; s < (one_slot ? 1u : 16u); ++s) {
    if (slots[s].size() == 1) {
      reply.insert(reply.end(), {0, 0, 0});
      reply.insert(reply.end(), slots[s][0].begin(), slots[s][0].end());
    } else if (one_slot) {
      reply.insert(reply.end(), {slots[s].empty() ? label_status::no_label : label_status::collision, 0});
    } else {
      reply.push_back(slots[s].empty() ? label_status::no_label : label_status::collision);
    }
  }
  if (reply.size() > kMaxReply) return fail(reader_status::bad_parameter);
  return ok(std::move(reply));
}

ReaderReply inventory(LabelField& f, Request r, const Labels&) {
  const uint8_t flags = r[1], afi = r[2];
  return inventory_reply(f, flags & iso_flag::address, [&](Iso15693Label& l) -> std::optional<Bytes> {
    if (!answers_inventory(l, flags, afi)) return std::nullopt;
    Bytes a = {l.dsfid()};
    a.insert(a.end(), l.uid().begin(), l.uid().end());
    return a;
  });
}

// Flags, manufacturer, AFI, mask length, first block, block count.
ReaderReply inventory_read(LabelField& f, Request r, const Labels&) {
  const uint8_t flags = r[1], manufacturer = r[2], afi = r[3], first = r[5], count = r[6];
  return inventory_reply(f, flags & iso_flag::address, [&](Iso15693Label& l) -> std::optional<Bytes> {
    if (l.manufacturer() != manufacturer || !answers_inventory(l, flags, afi)) return std::nullopt;
    Bytes a;
    if (flags & iso_flag::option) a.assign(l.uid().begin(), l.uid().end());
    for (int b = first; b < first + count; ++b) {
      LabelBlock block;
      if (l.read(b, block) != 0) return std::nullopt;  // a label with no such block stays silent
      a.insert(a.end(), block.begin(), block.end());
    }
    return a;
  });
}

// The EAS commands reach the labels of the manufacturer they name.
Labels eas_labels(LabelField& f, Request r) {
  Labels out = reached(f, r[1], {});
  std::erase_if(out, [&](Iso15693Label* l) { return l->manufacturer() != r[2]; });
  return out;
}

// One ISO 15693 sub-command: its request length (base + per_count x the
// count byte at r[3]), where the UID sits (0: none) and what it does.
struct IsoCommand {
  uint8_t sub;
  size_t length;
  size_t per_count;
  size_t uid_at;
  ReaderReply (*run)(LabelField&, Request, const Labels&);
};

namespace sub = iso15693_sub;
const IsoCommand kIsoCommands[] = {
    {sub::inventory, 4, 0, 0, inventory},
    {sub::select, 10, 0, 2,
     [](LabelField& f, Request, const Labels& ls) {
       return each_label(ls, [&](Iso15693Label& l) {
         for (Iso15693Label& other : f.labels)
           if (other.state() == Iso15693Label::State::selected) other.set_state(Iso15693Label::State::ready);
         l.set_state(Iso15693Label::State::selected);
         return uint8_t{0};
       });
     }},
    {sub::reset_to_ready, 10, 0, 2,
     [](LabelField&, Request, const Labels& ls) {
       return each_label(ls, [](Iso15693Label& l) {
         l.set_state(Iso15693Label::State::ready);
         return uint8_t{0};
       });
     }},
    // A quiet label does not answer: the reader reports only itself.
    {sub::stay_quiet, 10, 0, 2,
     [](LabelField&, Request, const Labels& ls) {
       for (Iso15693Label* l : ls) l->set_state(Iso15693Label::State::quiet);
       return ok({0, 0});
     }},
    {sub::get_sysinfo, 10, 0, 2,
     [](LabelField&, Request, const Labels& ls) {
       return label_data(ls, [](Iso15693Label& l, Bytes& out) {
         const Bytes info = l.system_info();
         out.insert(out.end(), info.begin(), info.end());
         return uint8_t{0};
       });
     }},
    {sub::read_blocks, 12, 0, 4,
     [](LabelField&, Request r, const Labels& ls) {
       return label_data(ls, [&](Iso15693Label& l, Bytes& out) {
         return read_blocks(l, r[2], r[3], r[1] & iso_flag::option, out);
       });
     }},
    {sub::write_blocks, 12, 4, 4,
     [](LabelField&, Request r, const Labels& ls) {
       return each_label(ls, [&](Iso15693Label& l) {
         if (r[3] == 0) return label_error::block_unavailable;
         for (int i = 0; i < r[3]; ++i)
           if (const uint8_t e = l.write(r[2] + i, block_at(r, 12 + 4 * static_cast<size_t>(i)))) return e;
         return uint8_t{0};
       });
     }},
    {sub::lock_block, 11, 0, 3,
     [](LabelField&, Request r, const Labels& ls) { return each_label(ls, [&](Iso15693Label& l) { return l.lock(r[2]); }); }},
    {sub::write_afi, 11, 0, 3,
     [](LabelField&, Request r, const Labels& ls) {
       return each_label(ls, [&](Iso15693Label& l) { return l.write_afi(r[2]); });
     }},
    {sub::write_dsfid, 11, 0, 3,
     [](LabelField&, Request r, const Labels& ls) {
       return each_label(ls, [&](Iso15693Label& l) { return l.write_dsfid(r[2]); });
     }},
    {sub::lock_dsfid, 10, 0, 2,
     [](LabelField&, Request, const Labels& ls) { return each_label(ls, [](Iso15693Label& l) { return l.lock_dsfid(); }); }},
    {sub::block_security, 12, 0, 4,
     [](LabelField&, Request r, const Labels& ls) {
       return label_data(ls, [&](Iso15693Label& l, Bytes& out) {
         if (r[3] == 0) return label_error::block_unavailable;
         for (int b = r[2]; b < r[2] + r[3]; ++b) {
           uint8_t status = 0;
           if (const uint8_t e = l.security(b, status)) return e;
           out.push_back(status);
         }
         return uint8_t{0};
       });
     }},
    {sub::inventory_read, 7, 0, 0, inventory_read},
    {sub::fast_inventory_read, 7, 0, 0, inventory_read},
    {sub::lock_afi, 10, 0, 2,
     [](LabelField&, Request, const Labels& ls) { return each_label(ls, [](Iso15693Label& l) { return l.lock_afi(); }); }},
    {sub::set_eas, 3, 0, 0,
     [](LabelField& f, Request r, const Labels&) {
       return each_label(eas_labels(f, r), [](Iso15693Label& l) { return l.set_eas(true); });
     }},
    {sub::clear_eas, 3, 0, 0,
     [](LabelField& f, Request r, const Labels&) {
       return each_label(eas_labels(f, r), [](Iso15693Label& l) { return l.set_eas(false); });
     }},
    // Only labels with EAS on answer the alarm.
    {sub::alarm_eas, 3, 0, 0,
     [](LabelField& f, Request r, const Labels&) {
       Labels ls = eas_labels(f, r);
       std::erase_if(ls, [](Iso15693Label* l) { return !l->eas(); });
       if (ls.empty()) return no_label();
       if (ls.size() > 1) return collision();
       Bytes reply = {0, 0, 0};
       const auto sequence = Iso15693Label::eas_sequence();
       reply.insert(reply.end(), sequence.begin(), sequence.end());
       return ok(std::move(reply));
     }},
    {sub::lock_eas, 3, 0, 0,
     [](LabelField& f, Request r, const Labels&) {
       return each_label(eas_labels(f, r), [](Iso15693Label& l) { return l.lock_eas(); });
     }},
    {sub::write_2_blocks, 19, 0, 3,
     [](LabelField&, Request r, const Labels& ls) {
       return each_label(ls, [&](Iso15693Label& l) {
         if (r[2] & 0x01) return label_error::block_unavailable;
         uint8_t status = 0;
         for (int b = r[2]; b < r[2] + 2; ++b) {
           if (const uint8_t e = l.security(b, status)) return e;
           if (status) return label_error::locked;
         }
         l.write(r[2], block_at(r, 11));
         return l.write(r[2] + 1, block_at(r, 15));
       });
     }},
    {sub::lock_2_blocks, 11, 0, 3,
     [](LabelField&, Request r, const Labels& ls) {
       return each_label(ls, [&](Iso15693Label& l) {
         LabelBlock unused;
         if (const uint8_t e = l.read(r[2] + 1, unused)) return e;
         if (const uint8_t e = l.lock(r[2])) return e;
         return l.lock(r[2] + 1);
       });
     }},
};

std::optional<ReaderReply> run_iso15693(ReaderState& s, Request r) {
  if (r.size() < 3) return std::nullopt;
  for (const IsoCommand& c : kIsoCommands) {
    if (c.sub != r[0]) continue;
    const size_t count = c.per_count && r.size() > 3 ? r[3] : 0;
    if (r.size() != c.length + c.per_count * count) return std::nullopt;
    // Without labels the reader still answers: none is there.
    LabelField none;
    LabelField& f = s.labels ? *s.labels : none;
    const Labels ls = c.uid_at ? reached(f, r[1], r.subspan(c.uid_at, kUidSize)) : Labels{};
    return c.run(f, r, ls);
  }
  return std::nullopt;
}

// ---- I-CODE ----------------------------------------------------------------
//
// Errors come back as the reader's status. Anticollision and unselected
// reads answer a label count, then per label its time slot and its serial
// number or blocks; only labels alone in their slot are heard.

int slots_of(uint8_t slot_byte) { return kTimeSlots[slot_byte >> 5]; }

// The labels that are not quiet, by the slot they answer in; only slots
// with one label are kept.
std::vector<std::pair<int, IcodeLabel*>> heard(LabelField& f, int slots, bool& any) {
  std::map<int, std::vector<IcodeLabel*>> by_slot;
  for (IcodeLabel& l : f.icode)
    if (!l.quiet()) by_slot[l.slot(slots)].push_back(&l);
  any = !by_slot.empty();
  std::vector<std::pair<int, IcodeLabel*>> out;
  for (auto& [slot, ls] : by_slot)
    if (ls.size() == 1) out.emplace_back(slot, ls[0]);
  return out;
}

template <typename F>
ReaderReply slot_answers(LabelField& f, int slots, F answer) {
  bool any = false;
  const auto labels = heard(f, slots, any);
  if (!any) return fail(card_status::no_tag);
  Bytes reply = {static_cast<uint8_t>(labels.size())};
  for (const auto& [slot, l] : labels) {
    reply.push_back(static_cast<uint8_t>(slot));
    answer(*l, reply);
  }
  if (reply.size() > kMaxReply) return fail(reader_status::bad_parameter);
  return ok(std::move(reply));
}

void append_blocks(const IcodeLabel& l, int first, int count, Bytes& out) {
  for (int b = first; b < first + count; ++b) out.insert(out.end(), l.block(b).begin(), l.block(b).end());
}

bool blocks_ok(int first, int count) { return first + count <= IcodeLabel::kBlocks; }

struct IcodeCommand {
  uint8_t sub;
  size_t min, max;
  std::optional<ReaderReply> (*run)(LabelField&, Request);
};

namespace isub = icode_sub;
const IcodeCommand kIcodeCommands[] = {
    {isub::config, 3, 3,
     [](LabelField& f, Request r) -> std::optional<ReaderReply> {
       f.config[r[1]] = r[2];
       return ok({0});
     }},
    {isub::get_info, 1, 1,
     [](LabelField& f, Request) -> std::optional<ReaderReply> {
       return ok({0x01, f.slot_code, f.port, static_cast<uint8_t>(f.icode.size())});
     }},
    {isub::set_port, 2, 2,
     [](LabelField& f, Request r) -> std::optional<ReaderReply> {
       f.port = r[1];
       return ok({f.port});
     }},
    {isub::get_port, 1, 1, [](LabelField& f, Request) -> std::optional<ReaderReply> { return ok({f.port}); }},
    // (slot code << 5) | 1, first block, block count.
    {isub::read_unselected, 4, 4,
     [](LabelField& f, Request r) -> std::optional<ReaderReply> {
       if ((r[1] & 0x1F) != 0x01) return std::nullopt;
       if (!blocks_ok(r[2], r[3])) return fail(reader_status::bad_parameter);
       return slot_answers(f, slots_of(r[1]), [&](IcodeLabel& l, Bytes& out) { append_blocks(l, r[2], r[3], out); });
     }},
    // (slot code << 5) | select: the labels heard become the selected ones.
    {isub::anticoll, 2, 2,
     [](LabelField& f, Request r) -> std::optional<ReaderReply> {
       if (r[1] & 0x1E) return std::nullopt;
       f.slot_code = r[1] >> 5;
       const bool select = r[1] & 0x01;
       if (select)
         for (IcodeLabel& l : f.icode) l.selected = false;
       return slot_answers(f, slots_of(r[1]), [&](IcodeLabel& l, Bytes& out) {
         if (select) l.selected = true;
         const Uid serial = l.serial();
         out.insert(out.end(), serial.begin(), serial.end());
       });
     }},
    // First block, block count: from the selected label.
    {isub::read, 3, 3,
     [](LabelField& f, Request r) -> std::optional<ReaderReply> {
       if (r[1] >= IcodeLabel::kBlocks || !blocks_ok(r[1], r[2])) return fail(reader_status::bad_parameter);
       std::vector<IcodeLabel*> selected;
       for (IcodeLabel& l : f.icode)
         if (l.selected && !l.quiet()) selected.push_back(&l);
       if (selected.empty()) return fail(card_status::no_tag);
       if (selected.size() > 1) return fail(label_status::collision);
       Bytes data;
       append_blocks(*selected[0], r[1], r[2], data);
       return ok(std::move(data));
     }},
    // Mode, block, 4 bytes, one bit per time slot of the last anticollision:
    // the labels answering in the marked slots are written.
    {isub::write, 7, 7 + 32,
     [](LabelField& f, Request r) -> std::optional<ReaderReply> {
       if (r[2] >= IcodeLabel::kBlocks) return fail(reader_status::bad_parameter);
       const Request bits = r.subspan(7);
       const int slots = kTimeSlots[f.slot_code];
       uint8_t written = 0, refused = 0;
       for (IcodeLabel& l : f.icode) {
         const size_t slot = static_cast<size_t>(l.slot(slots));
         if (l.quiet() || slot / 8 >= bits.size() || !(bits[slot / 8] >> (slot % 8) & 1)) continue;
         if (l.write(r[2], block_at(r, 3)) == 0) ++written;
         else ++refused;
       }
       if (written == 0) return fail(refused ? card_status::refused : card_status::no_tag);
       return ok({written});
     }},
    // Mode, the first 4 bytes of a serial number: that label goes quiet.
    {isub::halt, 6, 6,
     [](LabelField& f, Request r) -> std::optional<ReaderReply> {
       uint8_t halted = 0;
       for (IcodeLabel& l : f.icode) {
         const Uid serial = l.serial();
         if (!std::equal(serial.begin(), serial.begin() + 4, r.begin() + 2)) continue;
         l.set_quiet(true);
         l.selected = false;
         ++halted;
       }
       if (halted == 0) return fail(card_status::no_tag);
       return ok({halted});
     }},
    {isub::reset_quiet_bit, 1, 1,
     [](LabelField& f, Request) -> std::optional<ReaderReply> {
       for (IcodeLabel& l : f.icode) l.set_quiet(false);
       return ok({0});
     }},
    // The number of labels in the field with their EAS bit set.
    {isub::eas, 1, 1,
     [](LabelField& f, Request) -> std::optional<ReaderReply> {
       return ok({static_cast<uint8_t>(std::count_if(f.icode.begin(), f.icode.end(), [](const IcodeLabel& l) { return l.eas(); }))});
     }},
};

std::optional<ReaderReply> run_icode(ReaderState& s, Request r) {
  if (r.empty()) return std::nullopt;
  for (const IcodeCommand& c : kIcodeCommands) {
    if (c.sub != r[0]) continue;
    if (r.size() < c.min || r.size() > c.max) return std::nullopt;
    return c.run(field(s), r);
  }
  return std::nullopt;
}

}  // namespace

void add_label_commands(CommandTable& t) {
  t.add(code::icode, run_icode);
  t.add(code::iso15693, run_iso15693);
}

bool insert_label_card(ReaderState& s, const std::string& kind, uint32_t uid) {
  if (kind == "iso15693" || kind == "iso15693x2") {
    LabelField& f = field(s);
    f.labels.emplace_back(label_uid(uid));
    if (kind == "iso15693x2") f.labels.emplace_back(label_uid(uid + 1));
    return true;
  }
  if (kind == "icode" || kind == "icodex2") {
    LabelField& f = field(s);
    f.icode.emplace_back(icode_serial(uid));
    if (kind == "icodex2") f.icode.emplace_back(icode_serial(uid + 1));
    return true;
  }
  return false;
}

}  // namespace kelvo::emu
