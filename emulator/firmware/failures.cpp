// SPDX-License-Identifier: MIT
#include "emulator/firmware/failures.h"

#include <algorithm>
#include <cstdlib>

#include "protocol/codes.h"

namespace kelvo::emu {
namespace {

namespace c = kelvo::code;

struct Named {
  const char* name;
  std::vector<uint8_t> codes;
};

const std::vector<Named>& commands() {
  static const std::vector<Named> kCommands = {
      {"request", {c::kRequest, c::kRequestStd}},
      {"anticoll", {c::kAnticoll, c::kAnticollLevel}},
      {"select", {c::kSelect, c::kSelect2}},
      {"auth", {c::kAuthentication, c::kAuthentication2, c::kAuthenticationKey}},
      {"read", {c::kRead}},
      {"write", {c::kWrite}},
      {"increment", {c::kIncrement}},
      {"decrement", {c::kDecrement}},
      {"restore", {c::kRestore}},
      {"transfer", {c::kTransfer}},
      {"halt", {c::kHalt}},
  };
  return kCommands;
}

std::optional<long> number(const std::string& text, long low, long high) {
  // strtol would read empty text as 0 with nothing left over, so it is refused first.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  // Trailing characters fail the whole number. On overflow strtol returns the limit of long, which
  // the callers' ranges exclude.
  if (*end != '\0' || v < low || v > high) return std::nullopt;
  return v;
}

}  // namespace

std::optional<InjectedFailure> parse_failure(const std::string& text) {
  const auto first = text.find(':');
  const std::string name = text.substr(0, first);
  const auto known = std::find_if(commands().begin(), commands().end(), [&](const Named& n) { return name == n.name; });
  if (known == commands().end()) return std::nullopt;
  InjectedFailure f;
  f.codes = known->codes;
  if (first == std::string::npos) return f;
  const auto second = text.find(':', first + 1);
  // For "select:2:8" the colons are at 6 and 8, leaving one character, "2". Without a second colon
  // the length is huge and substr stops at the end of the text.
  const auto nth = number(text.substr(first + 1, second - first - 1), 1, 1000000);
  if (!nth) return std::nullopt;
  f.nth = static_cast<int>(*nth);
  if (second == std::string::npos) return f;
  // A third colon stays in this text and makes it malformed.
  const auto status = number(text.substr(second + 1), 1, 255);
  if (!status) return std::nullopt;
  f.status = static_cast<uint8_t>(*status);
  return f;
}

std::optional<uint8_t> take_failure(std::vector<InjectedFailure>& plan, uint8_t code) {
  for (auto it = plan.begin(); it != plan.end(); ++it) {
    if (std::find(it->codes.begin(), it->codes.end(), code) == it->codes.end()) continue;
    // All codes of one entry share its count. With nth 2 the first matching run makes seen 1 and
    // goes on; the second is due.
    if (++it->seen < it->nth) continue;
    const uint8_t status = it->status;
    // Erasing invalidates the iterator, so the status is copied before and the loop is left at
    // once. Entries further back do not count this run.
    plan.erase(it);
    return status;
  }
  return std::nullopt;
}

}  // namespace kelvo::emu
