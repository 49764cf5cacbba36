// SPDX-License-Identifier: MIT
// SRIX4K, AT88RF020 and at080 tags: the reader's commands for them. A tag
// that does not answer makes the reader report no_tag.
#include <array>

#include "emulator/cards/mifare_classic.h"
#include "emulator/cards/tags.h"
#include "protocol/transfer_block.h"
#include "emulator/firmware/command_table.h"
#include "protocol/codes.h"
#include "protocol/bytes.h"

namespace kelvo::emu {

namespace {

namespace c = kelvo::code;

// Turns command requests into calls on three tag models and wraps what they return as reader
// replies. Two constant tables hold a row for each SRIX4K sub-command and at080 operation;
// add_tag_commands makes a handler from each row, while the SRIX4K poll and the AT88RF020 exchange
// are registered by themselves. Handlers look the tag up in ReaderState when they run, so commands
// can be registered before a tag is inserted. insert_tag_card then replaces the whole tag field.
template <typename Tag>
using Run = ReaderReply (*)(Tag&, Request);

// One command of a tag family: the request's first byte (an SRIX4K command
// byte, or the code itself for at080), its exact length and what it does.
template <typename Tag>
struct TagCommand {
  uint8_t code;
  uint8_t first;  // the SRIX4K command byte; unused for at080
  size_t length;
  Run<Tag> run;
};

std::vector<uint8_t> le32(uint32_t v) {
  std::vector<uint8_t> out(4);
  put_le32(out.data(), v);
  return out;
}

// The braces pick the vector's iterator-range constructor, since iterators do not convert to
// uint8_t elements.
template <size_t N>
std::vector<uint8_t> bytes(const std::array<uint8_t, N>& a) {
  return {a.begin(), a.end()};
}

// For commands whose only result is whether the tag answered: success carries no data.
ReaderReply answer_or_no_tag(bool answered) { return answered ? ok() : fail(reader_status::kNoCard); }

// Null both when no tag field was made and when it holds another kind. The pointer belongs to
// s.tags and dies when insert_tag_card replaces the field, so handlers fetch it anew for each
// request.
Srix4k* srix4k(ReaderState& s) { return s.tags ? s.tags->srix4k.get() : nullptr; }
At88rf020* at88rf020(ReaderState& s) { return s.tags ? s.tags->at88rf020.get() : nullptr; }
At080* at080(ReaderState& s) { return s.tags ? s.tags->at080.get() : nullptr; }

// ---- SRIX4K: 0x68 carries the tag's command byte and its parameters ----------

constexpr TagCommand<Srix4k> kSrix4kCommands[] = {
    {c::kSrix4kCommand, c::srix4k::kSelect, 2,
     [](Srix4k& t, Request r) { return t.select(r[1]) ? ok({t.chip_id()}) : fail(reader_status::kNoCard); }},
    {c::kSrix4kCommand, c::srix4k::kCompletion, 1, [](Srix4k& t, Request) { return answer_or_no_tag(t.completion()); }},
    {c::kSrix4kCommand, c::srix4k::kResetToInventory, 1,
     [](Srix4k& t, Request) { return answer_or_no_tag(t.reset_to_inventory()); }},
    {c::kSrix4kCommand, c::srix4k::kReadBlock, 2,
     [](Srix4k& t, Request r) {
       const auto block = t.read_block(r[1]);
       return block ? ok(bytes(*block)) : fail(reader_status::kNoCard);
     }},
    {c::kSrix4kCommand, c::srix4k::kWriteBlock, 6,
     [](Srix4k& t, Request r) {
       Srix4k::Block b;
       // The row's length of 6 less the command byte and block number leaves four bytes for the
       // block.
       std::copy(r.begin() + 2, r.end(), b.begin());
       return answer_or_no_tag(t.write_block(r[1], b));
     }},
    {c::kSrix4kCommand, c::srix4k::kGetUid, 1,
     [](Srix4k& t, Request) {
       const auto uid = t.get_uid();
       return uid ? ok(bytes(*uid)) : fail(reader_status::kNoCard);
     }},
};

// ---- at080: one code per operation; values go least significant byte first ---

ReaderReply echo(uint8_t code, uint8_t status) { return status == reader_status::kOk ? ok({code}) : fail(status); }

// The lambdas capture nothing, so they convert to the plain function pointers of Run. They index
// the request without checks: the exact length in each row is what keeps r[0], &r[2] or subspan<1,
// 4> in range, so change both together. For example, length 6 is two single bytes plus a four-byte
// value at offset 2.
constexpr TagCommand<At080> kAt080Commands[] = {
    {c::kAt080Request, 0, 0,
     [](At080& t, Request) {
       const auto serial = t.request();
       return serial ? ok(bytes(*serial)) : fail(reader_status::kNoCard);
     }},
    {c::kAt080Authen, 0, 11,
     [](At080& t, Request r) {
       At080::Key key;
       // Bytes 3 to 10 are the key, eight of the eleven; the first three hold the 16-bit value and
       // r[2].
       std::copy(r.begin() + 3, r.end(), key.begin());
       // The shift binds tighter than the or, so bytes 34 12 give 0x1234.
       return echo(c::kAt080Authen, t.authen(static_cast<uint16_t>(r[0] | r[1] << 8), r[2], key));
     }},
    {c::kAt080Read, 0, 1,
     [](At080& t, Request r) {
       At080::Block b{};
       const uint8_t st = t.read(r[0], b);
       return st == reader_status::kOk ? ok(bytes(b)) : fail(st);
     }},
    {c::kAt080Write, 0, 17,
     [](At080& t, Request r) {
       At080::Block b;
       std::copy(r.begin() + 1, r.end(), b.begin());
       return echo(c::kAt080Write, t.write(r[0], b));
     }},
    {c::kAt080WriteVal, 0, 6,
     [](At080& t, Request r) { return echo(c::kAt080WriteVal, t.write_value(r[0], r[1], get_le32(&r[2]))); }},
    {c::kAt080ReadVal, 0, 2,
     [](At080& t, Request r) {
       uint32_t v = 0;
       const uint8_t st = t.read_value(r[0], r[1], v);
       return st == reader_status::kOk ? ok(le32(v)) : fail(st);
     }},
    {c::kAt080Decrement, 0, 6,
     [](At080& t, Request r) { return echo(c::kAt080Decrement, t.decrement(r[0], r[1], get_le32(&r[2]))); }},
    {c::kAt080Increment, 0, 6,
     [](At080& t, Request r) { return echo(c::kAt080Increment, t.increment(r[0], r[1], get_le32(&r[2]))); }},
    {c::kAt080CommonDecrement, 0, 6,
     [](At080& t, Request r) {
       // The tag hands its value back through v, which is sent only when the status is kOk;
       // otherwise the reply is the status alone.
       uint32_t v = 0;
       const uint8_t st = t.common_decrement(r[0], r[1], get_le32(&r[2]), v);
       return st == reader_status::kOk ? ok(le32(v)) : fail(st);
     }},
    {c::kAt080Commit, 0, 0, [](At080& t, Request) { return echo(c::kAt080Commit, t.commit()); }},
    {c::kAt080Halt, 0, 0, [](At080& t, Request) { return echo(c::kAt080Halt, t.halt()); }},
    {c::kAt080WriteKey, 0, 5,
     [](At080& t, Request r) { return echo(c::kAt080WriteKey, t.write_key(r[0], r.subspan<1, 4>())); }},
    {c::kAt080WriteAfi, 0, 4,
     [](At080& t, Request r) {
       return echo(c::kAt080WriteAfi, t.write_afi(static_cast<uint16_t>(r[0] | r[1] << 8), r[2], r[3]));
     }},
};

// ---- AT88RF020: ten-byte frames in the transfer block of code 0x64 -----------

// Taken only while an AT88RF020 is the card in the field; other transfer
// blocks are left to the contactless CPU card handler.
std::optional<ReaderReply> at88rf020_exchange(ReaderState& s, Request r) {
  At88rf020* tag = at88rf020(s);
  // nullopt declines the request so that another handler can take it. Past this line the request
  // counts as the tag's, and every failure is answered with kNoCard instead.
  if (!tag || !is_transfer_block(r)) return std::nullopt;
  const auto frame = transfer_data(r);
  if (frame.size() != 10) return fail(reader_status::kNoCard);  // not a frame the tag knows
  // first<10>() needs at least ten bytes, which the size check above guarantees.
  const auto answer = tag->command(frame.first<10>());
  if (!answer) return fail(reader_status::kNoCard);
  // The buffer starts with room for the prologue and the whole answer, then shrinks to the length
  // make_transfer_block returns. That call finishes before resize changes the vector it writes
  // into.
  std::vector<uint8_t> block(kTransferPrologue + answer->size());
  block.resize(make_transfer_block(r.data(), *answer, block));
  return ok(std::move(block));
}

}  // namespace

void add_tag_commands(CommandTable& t) {
  t.add(c::kSrix4kPoll, 0, 0, [](ReaderState& s, Request) {
    // A missing tag and a tag that does not answer initiate() end in the same kNoCard reply.
    Srix4k* tag = srix4k(s);
    const auto chip = tag ? tag->initiate() : std::nullopt;
    return chip ? ok({*chip}) : fail(reader_status::kNoCard);
  });
  for (const auto& command : kSrix4kCommands) {
    t.add(command.code, [command](ReaderState& s, Request r) -> std::optional<ReaderReply> {
      // The SRIX4K rows share one code, so each handler declines requests that are not its own by
      // first byte and exact length. A read request of three bytes, where the row says 2, is
      // declined even with a tag present. The empty test must come first because r[0] is read
      // next.
      if (r.empty() || r[0] != command.first || r.size() != command.length) return std::nullopt;
      Srix4k* tag = srix4k(s);
      return tag ? command.run(*tag, r) : fail(reader_status::kNoCard);
    });
  }
  for (const auto& command : kAt080Commands) {
    // Passing the length as both minimum and maximum limits the handler to the exact size its
    // row's lambda relies on.
    t.add(command.code, command.length, command.length, [command](ReaderState& s, Request r) {
      At080* tag = at080(s);
      return tag ? command.run(*tag, r) : fail(reader_status::kNoCard);
    });
  }
  t.add(c::kApduTrn, at88rf020_exchange);
}

bool insert_tag_card(ReaderState& s, const std::string& kind, uint32_t uid) {
  // The new field is built aside, so an unknown kind returns false with the tag in the field
  // untouched. A known kind replaces the field whole, which also removes a tag of another kind:
  // inserting at080 after srix4k leaves only the at080.
  auto field = std::make_shared<TagField>();
  if (kind == "srix4k") field->srix4k = std::make_unique<Srix4k>(uid);
  else if (kind == "at88rf020") field->at88rf020 = std::make_unique<At88rf020>(uid);
  else if (kind == "at080") field->at080 = std::make_unique<At080>(uid);
  else return false;
  s.tags = std::move(field);
  return true;
}

}  // namespace kelvo::emu
