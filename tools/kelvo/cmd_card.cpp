// SPDX-License-Identifier: MIT
// Commands on the reader and the card in the field: list, info, card.
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "field.h"
#include "kelvo_L.h"

namespace kelvo::tool {

namespace {

using nlohmann::json;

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

int run_info(const Options& o) {
  Session s;
  if (auto f = s.open(o)) return report(*f);
  uint8_t status[256] = {};
  if (const int16_t r = rf_get_status(s.handle(), status); r != 0) return report(failure(r, "status"));
  uint8_t serial[17] = {};
  const int16_t sr = rf_srd_snr(s.handle(), 16, serial);
  const std::string status_text(reinterpret_cast<const char*>(status));
  const std::string serial_text = sr == 0 ? std::string(reinterpret_cast<const char*>(serial)) : std::string();
  // The link the library opened, as it says: a search may end on either.
  const char* link = kelvo_link_name(s.handle());
  const std::string transport = link ? link : "unknown";
  if (o.json) {
    // The reader's texts may hold bytes that are not UTF-8.
    std::cout << json{{"status", status_text},
                      {"serial", serial_text},
                      {"library", kelvo_version()},
                      {"port", o.port},
                      {"transport", transport}}
                     .dump(2, ' ', false, json::error_handler_t::replace)
              << "\n";
  } else {
    std::cout << "reader:    " << status_text << "\nserial:    " << serial_text << "\nlibrary:   " << kelvo_version()
              << "\ntransport: " << transport << (o.port.empty() ? "" : " " + o.port) << "\n";
  }
  return kOk;
}

int run_card(const Options& o) {
  Session s;
  if (auto f = s.open(o)) return report(*f);
  std::optional<FieldCard> card;
  if (auto f = find_card(s, &card)) return report(*f);
  if (!card) return report(Failure{kNoCard, "no card"});
  if (o.json)
    std::cout << card_json(*card).dump(2) << "\n";
  else
    std::cout << card_text(*card);
  return kOk;
}

}  // namespace

void add_reader_commands(CLI::App& app, Context& c) {
  app.add_subcommand("list", "the USB readers present, one device path a line")->callback([&c] {
    c.action = [&c] { return run_list(c.options); };
  });
  app.add_subcommand("info", "the reader: status text, serial number, library version")->callback([&c] {
    c.action = [&c] { return run_info(c.options); };
  });
  app.add_subcommand("card", "the card in the field: its kind and identifier (type A, type B, ISO 15693, I-CODE, SRIX4K, at080, AT88RF020; exit 2: none)")->callback([&c] {
    c.action = [&c] { return run_card(c.options); };
  });
}

}  // namespace kelvo::tool
