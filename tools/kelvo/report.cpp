// SPDX-License-Identifier: MIT
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"

namespace kelvo::tool {

namespace {
bool json_errors = false;
}  // namespace

void report_as_json(bool json) { json_errors = json; }

std::string json_line(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int report(const Failure& f) {
  if (json_errors)
    std::cerr << json_line({{"error", f.message}, {"exit", f.exit}}) << "\n";
  else
    std::cerr << "kelvo: " << printable(f.message) << "\n";
  return f.exit;
}

}  // namespace kelvo::tool
