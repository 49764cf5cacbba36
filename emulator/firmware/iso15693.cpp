// SPDX-License-Identifier: MIT
// ISO 15693 labels (code 0x20): a sub-command byte, then its data.
#include <algorithm>

#include "emulator/firmware/labels.h"
#include "protocol/label_commands.h"

namespace kelvo::emu::labels {
namespace {

using Labels = std::vector<Iso15693Label*>;

// ---- ISO 15693 -------------------------------------------------------------
//
// Reply: two result bytes of the reader (byte 0: no label answered, or a
// collision), then the label's response flags and its error code or answer.
// For the commands whose answer is data (system information, block reads,
// block security) the reader drops the response flags: an error code then
// stands in byte 1.

ReaderReply no_label() { return ok({label_status::kNoLabel, 0}); }
ReaderReply collision() { return ok({label_status::kCollision, 0}); }

bool matches(const Iso15693Label& l, Request uid) { return std::equal(uid.begin(), uid.end(), l.uid().begin()); }

// The labels a request reaches by its flags: the addressed one in any state,
// the selected one, or every label that is not quiet.
Labels reached(LabelField& f, uint8_t flags, Request uid) {
  Labels out;
  const bool select = flags & iso_flag::kSelect, address = flags & iso_flag::kAddress;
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
  if (count == 0) return label_error::kBlockUnavailable;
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


// Inventory and inventory read: which labels answer, and where.
bool answers_inventory(const Iso15693Label& l, uint8_t flags, uint8_t afi) {
  if (l.state() == Iso15693Label::State::quiet) return false;
  return !(flags & iso_flag::kSelect) || afi == 0 || l.afi() == afi;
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
      reply.insert(reply.end(), {slots[s].empty() ? label_status::kNoLabel : label_status::kCollision, 0});
    } else {
      reply.push_back(slots[s].empty() ? label_status::kNoLabel : label_status::kCollision);
    }
  }
  if (reply.size() > kMaxReply) return fail(reader_status::kBadParameter);
  return ok(std::move(reply));
}

ReaderReply inventory(LabelField& f, Request r, const Labels&) {
  const uint8_t flags = r[1], afi = r[2];
  return inventory_reply(f, flags & iso_flag::kAddress, [&](Iso15693Label& l) -> std::optional<Bytes> {
    if (!answers_inventory(l, flags, afi)) return std::nullopt;
    Bytes a = {l.dsfid()};
    a.insert(a.end(), l.uid().begin(), l.uid().end());
    return a;
  });
}

// Flags, manufacturer, AFI, mask length, first block, block count.
ReaderReply inventory_read(LabelField& f, Request r, const Labels&) {
  const uint8_t flags = r[1], manufacturer = r[2], afi = r[3], first = r[5], count = r[6];
  return inventory_reply(f, flags & iso_flag::kAddress, [&](Iso15693Label& l) -> std::optional<Bytes> {
    if (l.manufacturer() != manufacturer || !answers_inventory(l, flags, afi)) return std::nullopt;
    Bytes a;
    if (flags & iso_flag::kOption) a.assign(l.uid().begin(), l.uid().end());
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
    {sub::kInventory, 4, 0, 0, inventory},
    {sub::kSelect, 10, 0, 2,
     [](LabelField& f, Request, const Labels& ls) {
       return each_label(ls, [&](Iso15693Label& l) {
         for (Iso15693Label& other : f.labels)
           if (other.state() == Iso15693Label::State::selected) other.set_state(Iso15693Label::State::ready);
         l.set_state(Iso15693Label::State::selected);
         return uint8_t{0};
       });
     }},
    {sub::kResetToReady, 10, 0, 2,
     [](LabelField&, Request, const Labels& ls) {
       return each_label(ls, [](Iso15693Label& l) {
         l.set_state(Iso15693Label::State::ready);
         return uint8_t{0};
       });
     }},
    // A quiet label does not answer: the reader reports only itself.
    {sub::kStayQuiet, 10, 0, 2,
     [](LabelField&, Request, const Labels& ls) {
       for (Iso15693Label* l : ls) l->set_state(Iso15693Label::State::quiet);
       return ok({0, 0});
     }},
    {sub::kGetSysinfo, 10, 0, 2,
     [](LabelField&, Request, const Labels& ls) {
       return label_data(ls, [](Iso15693Label& l, Bytes& out) {
         const Bytes info = l.system_info();
         out.insert(out.end(), info.begin(), info.end());
         return uint8_t{0};
       });
     }},
    {sub::kReadBlocks, 12, 0, 4,
     [](LabelField&, Request r, const Labels& ls) {
       return label_data(ls, [&](Iso15693Label& l, Bytes& out) {
         return read_blocks(l, r[2], r[3], r[1] & iso_flag::kOption, out);
       });
     }},
    {sub::kWriteBlocks, 12, 4, 4,
     [](LabelField&, Request r, const Labels& ls) {
       return each_label(ls, [&](Iso15693Label& l) {
         if (r[3] == 0) return label_error::kBlockUnavailable;
         for (int i = 0; i < r[3]; ++i)
           if (const uint8_t e = l.write(r[2] + i, block_at(r, 12 + 4 * static_cast<size_t>(i)))) return e;
         return uint8_t{0};
       });
     }},
    {sub::kLockBlock, 11, 0, 3,
     [](LabelField&, Request r, const Labels& ls) { return each_label(ls, [&](Iso15693Label& l) { return l.lock(r[2]); }); }},
    {sub::kWriteAfi, 11, 0, 3,
     [](LabelField&, Request r, const Labels& ls) {
       return each_label(ls, [&](Iso15693Label& l) { return l.write_afi(r[2]); });
     }},
    {sub::kWriteDsfid, 11, 0, 3,
     [](LabelField&, Request r, const Labels& ls) {
       return each_label(ls, [&](Iso15693Label& l) { return l.write_dsfid(r[2]); });
     }},
    {sub::kLockDsfid, 10, 0, 2,
     [](LabelField&, Request, const Labels& ls) { return each_label(ls, [](Iso15693Label& l) { return l.lock_dsfid(); }); }},
    {sub::kBlockSecurity, 12, 0, 4,
     [](LabelField&, Request r, const Labels& ls) {
       return label_data(ls, [&](Iso15693Label& l, Bytes& out) {
         if (r[3] == 0) return label_error::kBlockUnavailable;
         for (int b = r[2]; b < r[2] + r[3]; ++b) {
           uint8_t status = 0;
           if (const uint8_t e = l.security(b, status)) return e;
           out.push_back(status);
         }
         return uint8_t{0};
       });
     }},
    {sub::kInventoryRead, 7, 0, 0, inventory_read},
    {sub::kFastInventoryRead, 7, 0, 0, inventory_read},
    {sub::kLockAfi, 10, 0, 2,
     [](LabelField&, Request, const Labels& ls) { return each_label(ls, [](Iso15693Label& l) { return l.lock_afi(); }); }},
    {sub::kSetEas, 3, 0, 0,
     [](LabelField& f, Request r, const Labels&) {
       return each_label(eas_labels(f, r), [](Iso15693Label& l) { return l.set_eas(true); });
     }},
    {sub::kClearEas, 3, 0, 0,
     [](LabelField& f, Request r, const Labels&) {
       return each_label(eas_labels(f, r), [](Iso15693Label& l) { return l.set_eas(false); });
     }},
    // Only labels with EAS on answer the alarm.
    {sub::kAlarmEas, 3, 0, 0,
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
    {sub::kLockEas, 3, 0, 0,
     [](LabelField& f, Request r, const Labels&) {
       return each_label(eas_labels(f, r), [](Iso15693Label& l) { return l.lock_eas(); });
     }},
    {sub::kWrite2Blocks, 19, 0, 3,
     [](LabelField&, Request r, const Labels& ls) {
       return each_label(ls, [&](Iso15693Label& l) {
         if (r[2] & 0x01) return label_error::kBlockUnavailable;
         uint8_t status = 0;
         for (int b = r[2]; b < r[2] + 2; ++b) {
           if (const uint8_t e = l.security(b, status)) return e;
           if (status) return label_error::kLocked;
         }
         l.write(r[2], block_at(r, 11));
         return l.write(r[2] + 1, block_at(r, 15));
       });
     }},
    {sub::kLock2Blocks, 11, 0, 3,
     [](LabelField&, Request r, const Labels& ls) {
       return each_label(ls, [&](Iso15693Label& l) {
         LabelBlock unused;
         if (const uint8_t e = l.read(r[2] + 1, unused)) return e;
         if (const uint8_t e = l.lock(r[2])) return e;
         return l.lock(r[2] + 1);
       });
     }},
};

}  // namespace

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

}  // namespace kelvo::emu::labels
