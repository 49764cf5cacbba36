// SPDX-License-Identifier: MIT
#include "emulator/firmware/command_table.h"

namespace kelvo::emu {

// Keeps the handlers of each code in the order they were added and asks them in that order until
// one returns a reply, so registration order decides who answers a shared code.
void CommandTable::add(uint8_t code, Handler handler) { handlers_[code].push_back(std::move(handler)); }

void CommandTable::add(uint8_t code, size_t min, size_t max,
                       std::function<ReaderReply(ReaderState&, Request)> handler) {
  add(code, [min, max, handler = std::move(handler)](ReaderState& s, Request r) -> std::optional<ReaderReply> {
    if (r.size() < min || r.size() > max) return std::nullopt;
    return handler(s, r);
  });
}

ReaderReply CommandTable::run(uint8_t code, ReaderState& state, Request request) const {
  const auto it = handlers_.find(code);
  if (it == handlers_.end()) return fail(reader_status::kUnknown);
  for (const Handler& h : it->second) {
    if (auto reply = h(state, request)) return *reply;
  }
  // A handler's own fail(...) is a reply and ends the search; only nullopt from each leads here.
  return fail(reader_status::kBadLength);
}

}  // namespace kelvo::emu
