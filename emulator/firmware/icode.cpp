// SPDX-License-Identifier: MIT
// I-CODE labels (code 0x10): a sub-command byte, then its data.
#include <algorithm>

#include "emulator/firmware/labels.h"
#include "protocol/label_commands.h"

namespace kelvo::emu::labels {
namespace {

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
  if (!any) return fail(reader_status::kNoCard);
  Bytes reply = {static_cast<uint8_t>(labels.size())};
  for (const auto& [slot, l] : labels) {
    reply.push_back(static_cast<uint8_t>(slot));
    answer(*l, reply);
  }
  if (reply.size() > kMaxReply) return fail(reader_status::kBadParameter);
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
    {isub::kConfig, 3, 3,
     [](LabelField& f, Request r) -> std::optional<ReaderReply> {
       f.config[r[1]] = r[2];
       return ok({0});
     }},
    {isub::kGetInfo, 1, 1,
     [](LabelField& f, Request) -> std::optional<ReaderReply> {
       return ok({0x01, f.slot_code, f.port, static_cast<uint8_t>(f.icode.size())});
     }},
    {isub::kSetPort, 2, 2,
     [](LabelField& f, Request r) -> std::optional<ReaderReply> {
       f.port = r[1];
       return ok({f.port});
     }},
    {isub::kGetPort, 1, 1, [](LabelField& f, Request) -> std::optional<ReaderReply> { return ok({f.port}); }},
    // (slot code << 5) | 1, first block, block count.
    {isub::kReadUnselected, 4, 4,
     [](LabelField& f, Request r) -> std::optional<ReaderReply> {
       if ((r[1] & 0x1F) != 0x01) return std::nullopt;
       if (!blocks_ok(r[2], r[3])) return fail(reader_status::kBadParameter);
       return slot_answers(f, slots_of(r[1]), [&](IcodeLabel& l, Bytes& out) { append_blocks(l, r[2], r[3], out); });
     }},
    // (slot code << 5) | select: the labels heard become the selected ones.
    {isub::kAnticoll, 2, 2,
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
    {isub::kRead, 3, 3,
     [](LabelField& f, Request r) -> std::optional<ReaderReply> {
       if (r[1] >= IcodeLabel::kBlocks || !blocks_ok(r[1], r[2])) return fail(reader_status::kBadParameter);
       std::vector<IcodeLabel*> selected;
       for (IcodeLabel& l : f.icode)
         if (l.selected && !l.quiet()) selected.push_back(&l);
       if (selected.empty()) return fail(reader_status::kNoCard);
       if (selected.size() > 1) return fail(label_status::kCollision);
       Bytes data;
       append_blocks(*selected[0], r[1], r[2], data);
       return ok(std::move(data));
     }},
    // Mode, block, 4 bytes, one bit per time slot of the last anticollision:
    // the labels answering in the marked slots are written.
    {isub::kWrite, 7, 7 + 32,
     [](LabelField& f, Request r) -> std::optional<ReaderReply> {
       if (r[2] >= IcodeLabel::kBlocks) return fail(reader_status::kBadParameter);
       const Request bits = r.subspan(7);
       const int slots = kTimeSlots[f.slot_code];
       uint8_t written = 0, refused = 0;
       for (IcodeLabel& l : f.icode) {
         const size_t slot = static_cast<size_t>(l.slot(slots));
         if (l.quiet() || slot / 8 >= bits.size() || !(bits[slot / 8] >> (slot % 8) & 1)) continue;
         if (l.write(r[2], block_at(r, 3)) == 0) ++written;
         else ++refused;
       }
       if (written == 0) return fail(refused ? reader_status::kRefused : reader_status::kNoCard);
       return ok({written});
     }},
    // Mode, the first 4 bytes of a serial number: that label goes quiet.
    {isub::kHalt, 6, 6,
     [](LabelField& f, Request r) -> std::optional<ReaderReply> {
       uint8_t halted = 0;
       for (IcodeLabel& l : f.icode) {
         const Uid serial = l.serial();
         if (!std::equal(serial.begin(), serial.begin() + 4, r.begin() + 2)) continue;
         l.set_quiet(true);
         l.selected = false;
         ++halted;
       }
       if (halted == 0) return fail(reader_status::kNoCard);
       return ok({halted});
     }},
    {isub::kResetQuietBit, 1, 1,
     [](LabelField& f, Request) -> std::optional<ReaderReply> {
       for (IcodeLabel& l : f.icode) l.set_quiet(false);
       return ok({0});
     }},
    // The number of labels in the field with their EAS bit set.
    {isub::kEas, 1, 1,
     [](LabelField& f, Request) -> std::optional<ReaderReply> {
       return ok({static_cast<uint8_t>(std::count_if(f.icode.begin(), f.icode.end(), [](const IcodeLabel& l) { return l.eas(); }))});
     }},
};

}  // namespace

std::optional<ReaderReply> run_icode(ReaderState& s, Request r) {
  if (r.empty()) return std::nullopt;
  for (const IcodeCommand& c : kIcodeCommands) {
    if (c.sub != r[0]) continue;
    if (r.size() < c.min || r.size() > c.max) return std::nullopt;
    return c.run(field(s), r);
  }
  return std::nullopt;
}

}  // namespace kelvo::emu::labels
