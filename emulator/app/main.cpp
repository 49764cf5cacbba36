// kelvo-emu: a software reader on a pseudo-terminal.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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
               "  --card KIND         card in the field: mf1k (default), mf4k, none\n"
               "  --uid HEX           the card's serial number (default 12345678)\n"
               "  --status TEXT       the reader's status text (\"TQLX...\" is the older family)\n"
               "  --baud N            pace the bytes sent at N baud (default: unpaced)\n"
               "  --lose P            drop each byte sent with chance P (0..1)\n"
               "  --corrupt P         flip a bit of each byte sent with chance P\n"
               "  --delay P:MS        hold each byte sent back by MS ms with chance P\n"
               "  --corrupt-replies N give the first N reply frames a wrong check\n"
               "  --silent            never answer\n"
               "  --seed N            seed of the fault generator\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string link, card = "mf1k", status = "KV-R30 USB V3.20";
  uint32_t uid = 0x12345678;
  int baud = 0;
  FaultPlan faults;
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
    else { usage(); return 2; }
  }

  ReaderModel reader(status);
  if (!reader.insert(card, uid)) {
    std::fprintf(stderr, "kelvo-emu: unknown card kind %s\n", card.c_str());
    return 2;
  }

  Pty pty;
  if (!open_pty(pty)) {
    std::perror("kelvo-emu: pseudo-terminal");
    return 1;
  }
  if (!link.empty()) {
    ::unlink(link.c_str());
    if (::symlink(pty.path.c_str(), link.c_str()) != 0) {
      std::perror("kelvo-emu: symlink");
      return 1;
    }
  }
  std::printf("%s\n", pty.path.c_str());
  std::fflush(stdout);

  SerialSide side(reader, pty.master, baud, faults);
  g_side = &side;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  side.run();
  if (!link.empty()) ::unlink(link.c_str());
  close_pty(pty);
  return 0;
}
