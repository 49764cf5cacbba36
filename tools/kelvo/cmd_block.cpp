// SPDX-License-Identifier: MIT
// Commands on one Mifare Classic block: read, write, value.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "kelvo_L.h"

namespace kelvo::tool {
namespace {

using nlohmann::json;

struct KeyChoice {
  std::string key = "FFFFFFFFFFFF";
  bool key_b = false;
};

// The block given for a Classic command, within a 4K card's 256.
std::optional<Failure> check_block(int block) {
  if (block < 0 || block > 255) return Failure{kUsage, "block " + std::to_string(block) + " is not 0..255"};
  return std::nullopt;
}

// Opens the reader, selects the card, checks that the block is one of the
// card's, and authenticates the block's sector.
std::optional<Failure> open_block(Session& s, const Options& o, int block, const KeyChoice& k) {
  if (auto f = check_block(block)) return f;
  const auto key = parse_key(k.key);
  if (!key) return Failure{kUsage, "a key is 12 hex digits: " + k.key};
  CardIdentity id;
  if (auto f = s.open_card(o, &id)) return f;
  if (const auto kind = card_kind(id)) {  // a card of unknown size is left to answer for itself
    if (!is_classic(*kind)) return Failure{kUsage, "blocks are Mifare Classic's; the card is a " + card_kind_text(id)};
    if (block >= unit_count(*kind))
      return Failure{kUsage, "block " + std::to_string(block) + " is not on a " + kind_name(*kind) + " (blocks 0.." +
                                 std::to_string(unit_count(*kind) - 1) + ")"};
  }
  return s.authenticate(block, k.key_b, *key);
}

// The value of a value block, read from the card; a failure when the block
// is no value block.
std::optional<Failure> read_value(Session& s, int block, uint32_t* value) {
  uint8_t data[16] = {};
  if (auto f = s.read(block, data)) return f;
  const auto v = value_of_block(data);
  if (!v)
    return Failure{kRefused, "block " + std::to_string(block) + " is not a value block (" + hex(data, 16) +
                                 ": the value or address bytes disagree with their copies)"};
  *value = *v;
  return std::nullopt;
}

int run_read(const Options& o, int block, const KeyChoice& k) {
  Session s;
  if (auto f = open_block(s, o, block, k)) return report(*f);
  uint8_t data[16] = {};
  if (auto f = s.read(block, data)) return report(*f);
  if (o.json)
    std::cout << json{{"block", block}, {"data", hex(data, 16)}}.dump() << "\n";
  else
    std::cout << hex(data, 16) << "\n";
  return kOk;
}

int run_write(const Options& o, int block, const std::string& text, const KeyChoice& k) {
  const auto data = parse_hex(text, 16);
  if (!data) return report(Failure{kUsage, "block data is 32 hex digits: " + text});
  if (block == 0)
    return report(Failure{kUsage, "block 0 holds the card's serial number: write it with restore --block0"});
  if (is_trailer(block))
    return report(Failure{
        kUsage, "block " + std::to_string(block) + " is a sector trailer: write trailers with restore --trailers"});
  Session s;
  if (auto f = open_block(s, o, block, k)) return report(*f);
  if (auto f = s.write(block, data->data())) return report(*f);
  uint8_t back[16] = {};
  if (auto f = s.read(block, back)) return report(*f);
  if (!std::equal(back, back + 16, data->begin()))
    return report(Failure{kMismatch, "block " + std::to_string(block) + " reads back " + hex(back, 16)});
  if (o.json)
    std::cout << json{{"block", block}, {"data", hex(back, 16)}}.dump() << "\n";
  else if (!o.quiet)
    std::cerr << "block " << block << " written and read back\n";
  return kOk;
}

int run_value(const Options& o, const std::string& op, int block, const std::string& amount_text, const KeyChoice& k) {
  uint32_t amount = 0;
  if (op != "get") {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(amount_text.c_str(), &end, 10);
    if (amount_text.empty() || *end != '\0' || v > 0xFFFFFFFEull)
      return report(Failure{kUsage, "the amount is a number 0..4294967294: " + amount_text});
    amount = static_cast<uint32_t>(v);
  }
  if (block == 0 || is_trailer(block))
    return report(Failure{kUsage, "block " + std::to_string(block) + " cannot be a value block"});
  Session s;
  if (auto f = open_block(s, o, block, k)) return report(*f);
  const int32_t h = s.handle();
  const uint8_t b = static_cast<uint8_t>(block);
  uint32_t before = 0;
  if (op != "set") {
    if (auto f = read_value(s, block, &before)) return report(*f);
  }
  uint32_t expected = before;
  int16_t r = 0;
  if (op == "set")
    r = rf_initval(h, b, amount), expected = amount;
  else if (op == "inc")
    r = rf_increment(h, b, amount), expected = before + amount;
  else if (op == "dec")
    r = rf_decrement(h, b, amount), expected = before - amount;
  if (r != 0) return report(failure(r, op + " block " + std::to_string(block)));
  uint32_t now = 0;
  if (auto f = read_value(s, block, &now)) return report(*f);
  if (now != expected)
    return report(Failure{kMismatch, "block " + std::to_string(block) + " holds " + std::to_string(now) + ", not " +
                                         std::to_string(expected)});
  if (o.json)
    std::cout << json{{"block", block}, {"value", now}}.dump() << "\n";
  else
    std::cout << now << "\n";
  return kOk;
}

void add_key_options(CLI::App* cmd, KeyChoice* k) {
  cmd->add_option("--key", k->key, "key as 12 hex digits (default FFFFFFFFFFFF)");
  cmd->add_flag("-b,--key-b", k->key_b, "authenticate with key B instead of key A");
}

}  // namespace

void add_block_commands(CLI::App& app, Context& c) {
  struct Choice {
    int block = 0;
    KeyChoice key;
    std::string data, op, amount;
  };
  auto ch = std::make_shared<Choice>();
  auto* read = app.add_subcommand("read", "read a Mifare Classic block");
  read->add_option("BLOCK", ch->block, "block number")->required();
  add_key_options(read, &ch->key);
  read->callback([&c, ch] { c.action = [&c, ch] { return run_read(c.options, ch->block, ch->key); }; });

  auto* write = app.add_subcommand("write", "write a Mifare Classic data block and read it back");
  write->add_option("BLOCK", ch->block, "block number")->required();
  write->add_option("DATA", ch->data, "32 hex digits")->required();
  add_key_options(write, &ch->key);
  write->callback([&c, ch] { c.action = [&c, ch] { return run_write(c.options, ch->block, ch->data, ch->key); }; });

  auto* value = app.add_subcommand("value", "value blocks: get, set, inc, dec");
  value->add_option("OP", ch->op, "get, set, inc or dec")->required()->check(CLI::IsMember({"get", "set", "inc", "dec"}));
  value->add_option("BLOCK", ch->block, "block number")->required();
  value->add_option("AMOUNT", ch->amount, "the value to set, or the amount to add or subtract");
  add_key_options(value, &ch->key);
  value->callback([&c, ch] {
    if (ch->op != "get" && ch->amount.empty()) throw CLI::ValidationError("AMOUNT", "value " + ch->op + " needs an amount");
    c.action = [&c, ch] { return run_value(c.options, ch->op, ch->block, ch->amount, ch->key); };
  });
}

}  // namespace kelvo::tool
