// SPDX-License-Identifier: MIT
// acl decode and encode: the access bits of a sector trailer (no reader).
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "commands.h"
#include "formats/access_text.h"

namespace kelvo::tool {
namespace {

// Translates between a sector trailer's access bytes and four C1C2C3 conditions, indexed 0 to 2
// for the data blocks and 3 for the trailer. Parsing the command line runs nothing:
// add_acl_command has the chosen subcommand store an action in the Context, and that action calls
// run_acl_decode or run_acl_encode. Both print text or JSON and return kOk, or pass a Failure to
// report. In a condition C1 is the highest bit, so 6 is written as 110.
std::string bits(int condition) {
  return std::string{static_cast<char>('0' + (condition >> 2 & 1)), static_cast<char>('0' + (condition >> 1 & 1)),
                     static_cast<char>('0' + (condition & 1))};
}

int run_acl_decode(const Options& o, const std::string& text) {
  auto bytes = parse_hex(text, text.size() / 2);
  // The size must be settled first, since decode_access gets a bare pointer and cannot tell how
  // many bytes follow.
  if (!bytes || (bytes->size() != 3 && bytes->size() != 4))
    return report(Failure{kUsage, "access bytes are 6 or 8 hex digits (trailer bytes 6..8 or 6..9): " + text});
  const auto c = decode_access(bytes->data());
  if (!c) {
    // With JSON asked for, the verdict is still printed before the failure is returned, so a
    // script can read it.
    if (o.json) std::cout << nlohmann::json{{"bytes", hex(*bytes)}, {"consistent", false}}.dump(2) << "\n";
    return report(Failure{kUsage, hex(*bytes) +
                                      ": the inverted copies disagree; a card given these bytes blocks the sector for good"});
  }
  const char* rows[4] = {"block 0", "block 1", "block 2", "trailer"};
  const char* keys[4] = {"block_0", "block_1", "block_2", "trailer"};
  if (o.json) {
    nlohmann::json j{{"bytes", hex(*bytes)}, {"consistent", true}};
    // The same three bits mean different rights in a data block and in the trailer, hence the two
    // text functions.
    for (int b = 0; b < 4; ++b)
      j["conditions"][keys[b]] = {{"c1c2c3", bits((*c)[b])},
                                  {"rights", b < 3 ? data_condition_text((*c)[b]) : trailer_condition_text((*c)[b])}};
    std::cout << j.dump(2) << "\n";
    return kOk;
  }
  std::cout << hex(*bytes) << ": consistent (4K sectors 32..39: block n stands for blocks 5n..5n+4)\n";
  for (int b = 0; b < 4; ++b)
    std::cout << rows[b] << "  C1C2C3 " << bits((*c)[b]) << "  "
              << (b < 3 ? data_condition_text((*c)[b]) : trailer_condition_text((*c)[b])) << "\n";
  if (key_b_readable((*c)[3])) std::cout << "key B is readable: it is data, and no key for the sector's blocks\n";
  return kOk;
}

// Expects at least four conditions, as it indexes 0 to 3 without looking at the size.
int run_acl_encode(const Options& o, const std::vector<int>& conditions) {
  Conditions c{};
  for (int i = 0; i < 4; ++i) {
    if (conditions[static_cast<std::size_t>(i)] < 0 || conditions[static_cast<std::size_t>(i)] > 7)
      return report(Failure{kUsage, "a condition is 0..7"});
    c[static_cast<std::size_t>(i)] = conditions[static_cast<std::size_t>(i)];
  }
  const auto b = encode_access(c);
  // The fourth byte is fixed, which makes the output trailer bytes 6..9, a form decode accepts.
  // Conditions 0, 0, 0 and 1 give FF 07 80 69.
  const uint8_t bytes[4] = {b[0], b[1], b[2], 0x69};
  if (o.json)
    std::cout << nlohmann::json{{"bytes", hex(bytes, 4)}}.dump() << "\n";
  else
    std::cout << hex(bytes, 4) << "\n";
  return kOk;
}

}  // namespace

void add_acl_command(CLI::App& app, Context& c) {
  struct Choice {
    std::string bytes;
    // Must keep its four elements: the options below are bound to them by reference, and a resize
    // could move them.
    std::vector<int> conditions = std::vector<int>(4, 0);
  };
  // Shared with the callbacks, because parsing and the stored action happen after this function
  // has returned.
  auto ch = std::make_shared<Choice>();
  auto* acl = app.add_subcommand("acl", "access bits of a sector trailer (no reader needed)");
  acl->require_subcommand(1);
  auto* decode = acl->add_subcommand("decode", "what the access bytes allow");
  decode->add_option("HEX", ch->bytes, "trailer bytes 6..8 or 6..9, e.g. FF078069")->required();
  decode->callback([&c, ch] { c.action = [&c, ch] { return run_acl_decode(c.options, ch->bytes); }; });
  auto* encode = acl->add_subcommand("encode", "the access bytes for the conditions C1C2C3 (0..7)");
  std::vector<int>& cond = ch->conditions;
  encode->add_option("--block0", cond[0], "condition of block 0")->required()->check(CLI::Range(0, 7));
  encode->add_option("--block1", cond[1], "condition of block 1")->required()->check(CLI::Range(0, 7));
  encode->add_option("--block2", cond[2], "condition of block 2")->required()->check(CLI::Range(0, 7));
  encode->add_option("--trailer", cond[3], "condition of the trailer")->required()->check(CLI::Range(0, 7));
  encode->callback([&c, ch] { c.action = [&c, ch] { return run_acl_encode(c.options, ch->conditions); }; });
}

}  // namespace kelvo::tool
