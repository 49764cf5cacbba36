// SPDX-License-Identifier: MIT
// Commands that open no reader: list, acl decode and encode, convert.
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "formats/access_text.h"
#include "formats/file_io.h"
#include "kelvo_L.h"

namespace kelvo::tool {
namespace {

std::string bits(int condition) {
  return std::string{static_cast<char>('0' + (condition >> 2 & 1)), static_cast<char>('0' + (condition >> 1 & 1)),
                     static_cast<char>('0' + (condition & 1))};
}

}  // namespace

int run_list(const Options& o) {
  std::vector<char> buffer(4096);
  int count = 0;
  while ((count = kelvo_list(buffer.data(), static_cast<int>(buffer.size()))) == KL_E_RANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 4);
  if (count < 0) return report(failure(static_cast<int16_t>(count), "list"));
  std::vector<std::string> paths;
  std::string text(buffer.data());
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    paths.push_back(text.substr(at, end - at));
  if (o.json) {
    std::cout << nlohmann::json{{"readers", paths}}.dump(2) << "\n";
  } else {
    for (const std::string& p : paths) std::cout << printable(p) << "\n";
    if (paths.empty() && !o.quiet) std::cerr << "kelvo: no USB reader (serial readers are not listed; use --port)\n";
  }
  return kOk;
}

int run_acl_decode(const Options& o, const std::string& text) {
  auto bytes = parse_hex(text, text.size() / 2);
  if (!bytes || (bytes->size() != 3 && bytes->size() != 4))
    return report(Failure{kUsage, "access bytes are 6 or 8 hex digits (trailer bytes 6..8 or 6..9): " + text});
  const auto c = decode_access(bytes->data());
  if (!c) {
    if (o.json) std::cout << nlohmann::json{{"bytes", hex(*bytes)}, {"consistent", false}}.dump(2) << "\n";
    std::cerr << "kelvo: " << hex(*bytes)
              << ": the inverted copies disagree; a card given these bytes blocks the sector for good\n";
    return kUsage;
  }
  const char* rows[4] = {"block 0", "block 1", "block 2", "trailer"};
  if (o.json) {
    nlohmann::json j{{"bytes", hex(*bytes)}, {"consistent", true}};
    for (int b = 0; b < 4; ++b)
      j["conditions"][rows[b]] = {{"C1C2C3", bits((*c)[b])},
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

int run_acl_encode(const Options& o, const std::vector<int>& conditions) {
  Conditions c{};
  for (int i = 0; i < 4; ++i) {
    if (conditions[static_cast<std::size_t>(i)] < 0 || conditions[static_cast<std::size_t>(i)] > 7)
      return report(Failure{kUsage, "a condition is 0..7"});
    c[static_cast<std::size_t>(i)] = conditions[static_cast<std::size_t>(i)];
  }
  const auto b = encode_access(c);
  const uint8_t bytes[4] = {b[0], b[1], b[2], 0x69};
  if (o.json)
    std::cout << nlohmann::json{{"bytes", hex(bytes, 4)}}.dump() << "\n";
  else
    std::cout << hex(bytes, 4) << "\n";
  return kOk;
}

int run_convert(const Options& o, const std::string& in, const std::string& out, const std::string& format_name,
                std::optional<uint8_t> fill) {
  auto read = read_dump(in);
  if (auto* e = std::get_if<FileError>(&read)) return report(Failure{kUsage, e->text()});
  const auto format = format_name.empty() ? format_for(out) : format_named(format_name);
  if (!format) return report(Failure{kUsage, out + ": unknown dump format (use " + kFormatList + ", or --format)"});
  const Dump& d = std::get<Dump>(read);
  if (auto why = cannot_hold(d, *format, fill)) return report(Failure{kUsage, out + ": " + *why + " (--fill)"});
  if (auto e = write_dump(out, d, *format, fill)) return report(Failure{kUsage, e->text()});
  if (!o.quiet) std::cerr << in << " -> " << out << "\n";
  return kOk;
}

}  // namespace kelvo::tool
