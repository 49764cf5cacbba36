// SPDX-License-Identifier: MIT
// kelvo-emu: a software reader on a pseudo-terminal.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "firmware/device.h"
#include "firmware/reader.h"
#include "transport/pty.h"
#include "transport/serial_side.h"

using namespace kelvo::emu;

namespace {

SerialSide* g_side = nullptr;

void on_signal(int) {
  if (g_side) g_side->stop();
}

void usage() {
  std::fprintf(stderr,
               "usage: kelvo-emu [options]\n"
               "  --link PATH         also make PATH a symlink to the pseudo-terminal\n"
               "  --card KIND         card in the field (default mf1k):\n"
               "                        mf1k, mf4k     Mifare Classic 1K, 4K\n"
               "                        ml, ul, token  Mifare Light, Ultralight, Token\n"
               "                        cpu, typeb     contactless ISO 14443-4 type A, type B\n"
               "                        iso15693, iso15693x2, icode, icodex2  one or two labels\n"
               "                        srix4k, at88rf020, at080, none\n"
               "                      SAM slots 0..3 and the contact CPU slot always hold a card\n"
               "  --uid HEX           the card's serial number (default 12345678)\n"
               "  --status TEXT       the reader's status text (\"TQLX...\" is the older family)\n"
               "  --baud N            pace the bytes sent at N baud (default: unpaced)\n"
               "  --lose P            drop each byte sent with chance P (0..1)\n"
               "  --corrupt P         flip a bit of each byte sent with chance P\n"
               "  --delay P:MS        hold each byte sent back by MS ms with chance P\n"
               "  --corrupt-replies N give the first N reply frames a wrong check\n"
               "  --silent            never answer\n"
               "  --seed N            seed of the fault generator\n"
               "  --keys HEX,HEX,...  keypad codes (hex) waiting in the keypad queue\n"
               "  --inputs HEX        state of the input lines\n"
               "  --card-unit STATE   card unit: holding (default) or empty\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string link, card = "mf1k", status = "KV-R30 USB V3.20";
  uint32_t uid = 0x12345678;
  int baud = 0;
  FaultPlan faults;
  std::vector<std::pair<std::string, std::string>> device_options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    auto value = [&]() { return std::string(argv[++i]); };
    if (a == "--silent") faults.silent = true;
    else if (a == "--help" || a == "-h") { usage(); return 0; }
    else if (!has_value) { usage(); return 2; }
    else if (a == "--link") link = value();
    else if (a == "--card") card = value();
    else if (a == "--uid") uid = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 16));
    else if (a == "--status") status = value();
    else if (a == "--baud") baud = std::atoi(value().c_str());
    else if (a == "--lose") faults.lose = std::atof(value().c_str());
    else if (a == "--corrupt") faults.corrupt = std::atof(value().c_str());
    else if (a == "--delay") {
      const std::string v = value();
      faults.delay = std::atof(v.c_str());
      if (const auto colon = v.find(':'); colon != std::string::npos) faults.delay_ms = std::atoi(v.c_str() + colon + 1);
    }
    else if (a == "--corrupt-replies") faults.corrupt_replies = std::atoi(value().c_str());
    else if (a == "--seed") faults.seed = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
    else if (is_device_option(a)) device_options.emplace_back(a, value());
    else { usage(); return 2; }
  }

  ReaderModel reader(status);
  if (!reader.insert(card, uid)) {
    std::fprintf(stderr, "kelvo-emu: unknown card kind %s\n", card.c_str());
    return 2;
  }
  for (const auto& [name, value] : device_options) {
    if (!apply_device_option(reader.state(), name, value)) {
      std::fprintf(stderr, "kelvo-emu: bad value for %s: %s\n", name.c_str(), value.c_str());
      return 2;
    }
  }

  Pty pty;
  if (!open_pty(pty)) {
    std::perror("kelvo-emu: pseudo-terminal");
    return 1;
  }
  SerialSide side(reader, pty.master, baud, faults);
  g_side = &side;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  if (!link.empty()) {
    ::unlink(link.c_str());
    if (::symlink(pty.path.c_str(), link.c_str()) != 0) {
      std::perror("kelvo-emu: symlink");
      return 1;
    }
  }
  std::printf("%s\n", pty.path.c_str());
  std::fflush(stdout);

  side.run();
  if (!link.empty()) ::unlink(link.c_str());
  close_pty(pty);
  return 0;
}
