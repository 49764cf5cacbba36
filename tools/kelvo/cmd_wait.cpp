// SPDX-License-Identifier: MIT
// wait: for a card in the field; with --watch, each arrival and removal
// until interrupted.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <thread>

#include "commands.h"
#include "field.h"
#include "system.h"

namespace kelvo::tool {
namespace {

using Clock = std::chrono::steady_clock;

// How often the field is looked at.
constexpr auto kPoll = std::chrono::milliseconds(150);

volatile std::sig_atomic_t interrupted = 0;
void interrupt(int) { interrupted = 1; }

// Local time to the millisecond, ISO 8601 with the zone's offset.
std::string timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const long ms =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  const std::tm tm = sys::local_time(t);
  char date[32], zone[8];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  std::strftime(zone, sizeof zone, "%z", &tm);
  char text[48];
  std::snprintf(text, sizeof text, "%s.%03ld%s", date, ms, zone);
  return text;
}

void event(const Options& o, const char* what, const FieldCard& card) {
  if (o.json) {
    nlohmann::json j{{"time", timestamp()}, {"event", what}};
    j.update(card_json(card));
    std::cout << json_line(j) << std::endl;
  } else {
    std::cout << timestamp() << " " << what << " " << card.kind << ", " << card.id().label << " " << card.id().value
              << std::endl;
  }
}

// timeout_s < 0: no time limit.
int run_wait(const Options& o, double timeout_s, bool watch) {
  std::signal(SIGINT, interrupt);
  std::signal(SIGTERM, interrupt);
  Session s;
  if (auto f = s.open(o)) return report(*f);
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
  std::optional<FieldCard> present;
  while (!interrupted) {
    const auto next = Clock::now() + kPoll;
    std::optional<FieldCard> card;
    if (auto f = find_card(s, &card)) return report(*f);
    if (!watch && card) {
      if (o.json)
        std::cout << card_json(*card).dump(2) << "\n";
      else
        std::cout << card_text(*card);
      return kOk;
    }
    if (watch && !(card && present && card->same_card(*present))) {
      if (present) event(o, "removed", *present);
      if (card) event(o, "arrived", *card);
      present = card;
    }
    if (timeout_s >= 0 && Clock::now() >= end) break;
    std::this_thread::sleep_until(next);
  }
  if (watch || interrupted) return kOk;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", timeout_s);
  return report(Failure{kNoCard, std::string("no card within ") + seconds + " s"});
}

}  // namespace

void add_wait_command(CLI::App& app, Context& c) {
  struct Choice {
    double timeout = -1;
    bool watch = false;
  };
  auto ch = std::make_shared<Choice>();
  auto* wait = app.add_subcommand("wait", "wait for a card in the field and print it as card does (exit 2: none in time)");
  wait->add_option("--timeout", ch->timeout, "give up after SECONDS (default: wait for ever); with --watch, stop then")
      ->check(CLI::NonNegativeNumber);
  wait->add_flag("--watch", ch->watch,
                 "print each arrival and removal, one line each with the time, until interrupted (JSON: one object a line)");
  wait->callback([&c, ch] { c.action = [&c, ch] { return run_wait(c.options, ch->timeout, ch->watch); }; });
}

}  // namespace kelvo::tool
