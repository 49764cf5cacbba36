// SPDX-License-Identifier: MIT
// kelvo-emu: a software reader on a pseudo-terminal. While it runs, lines
// on its standard input change the field ("remove", "insert KIND [--image
// FILE]", "save FILE", "fail COMMAND[:N[:STATUS]]"); each is answered on
// standard output with "ok" or "error: ...".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "emulator/app/card_image.h"
#include "emulator/firmware/device.h"
#include "emulator/firmware/failures.h"
#include "emulator/firmware/reader.h"
#include "formats/file_io.h"
#include "emulator/transport/pty.h"
#include "emulator/transport/serial_side.h"

using namespace kelvo::emu;
using kelvo::formats::printable;

namespace {

constexpr const char* kVersion = "kelvo-emu 1.0.0";

SerialSide* g_side = nullptr;

void on_signal(int) {
  if (g_side) g_side->stop();
}

// The firmware behind a lock: the serial side and the standard-input
// commands take turns with the reader's state.
class LockedFirmware : public Firmware {
 public:
  explicit LockedFirmware(ReaderModel& reader) : reader_(reader) {}
  ReaderReply execute(uint8_t code, std::span<const uint8_t> request) override {
    std::lock_guard lock(mutex_);
    return reader_.execute(code, request);
  }
  uint8_t check_mode() const override {
    std::lock_guard lock(mutex_);
    return reader_.check_mode();
  }
  void set_check_mode(uint8_t mode) override {
    std::lock_guard lock(mutex_);
    reader_.set_check_mode(mode);
  }
  template <class F>
  auto with_state(F f) {
    std::lock_guard lock(mutex_);
    return f(reader_.state());
  }

 private:
  ReaderModel& reader_;
  mutable std::mutex mutex_;
};

// One standard-input line; the answer for standard output.
std::string run_line(LockedFirmware& firmware, const std::string& line, uint32_t uid) {
  std::istringstream words(line);
  std::string command, kind, option, file;
  words >> command;
  if (command.empty()) return "";
  std::string error;
  if (command == "remove") {
    firmware.with_state([](ReaderState& s) { remove_cards(s); });
    return "ok";
  }
  if (command == "insert") {
    words >> kind >> option >> file;
    if (kind.empty()) return "error: insert KIND [--image FILE]";
    const bool ok = firmware.with_state([&](ReaderState& s) {
      if (kind == "image" || option == "--image") return insert_image(s, option == "--image" ? file : option, &error);
      ReaderState probe;  // an unknown kind leaves the field as it is
      if (!insert_card(probe, kind, uid)) {
        error = "unknown card kind " + kind;
        return false;
      }
      remove_cards(s);
      return insert_card(s, kind, uid);
    });
    return ok ? "ok" : "error: " + error;
  }
  if (command == "fail") {
    words >> option;
    const auto failure = parse_failure(option);
    if (!failure)
      return "error: fail COMMAND[:N[:STATUS]], COMMAND one of request, anticoll, select, auth, read, write, "
             "increment, decrement, restore, transfer, halt";
    firmware.with_state([&](ReaderState& s) { s.failures.push_back(*failure); });
    return "ok";
  }
  if (command == "save") {
    words >> file;
    const bool ok = firmware.with_state([&](ReaderState& s) { return save_image(s, file, &error); });
    return ok ? "ok" : "error: " + error;
  }
  return "error: unknown command " + command + " (remove, insert KIND [--image FILE], save FILE, fail COMMAND[:N[:STATUS]])";
}

// Hex of 4 bytes: the card's serial number as kelvo-emu has always taken it.
uint32_t parse_uid(const std::string& text) {
  if (text.size() == 14 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
    throw CLI::ValidationError("--uid", "7-byte serial numbers are not emulated; give 4 bytes (8 hex digits)");
  if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw CLI::ValidationError("--uid", "the serial number is 4 bytes in hex (8 digits): " + text);
  return static_cast<uint32_t>(std::stoul(text, nullptr, 16));
}

int run(int argc, char** argv) {
  CLI::App app{
      "kelvo-emu: a software kelvo reader on a pseudo-terminal; it prints the terminal's name.\n"
      "SAM slots 0..3 and the contact CPU slot always hold a card."};
  app.set_version_flag("--version", kVersion);
  std::string link, card = "mf1k", status = "KV-R30 USB V3.20", uid_text = "12345678", image, save, delay;
  int baud = 0;
  FaultPlan faults;
  std::vector<std::pair<std::string, std::string>> device_options;
  app.add_option("--link", link, "also make PATH a symlink to the pseudo-terminal");
  app.add_option("--card", card,
                 "card in the field (default mf1k): mf1k, mf4k, mini, mf2k, ml, ul, ulev1 (20 pages), ulev1-41, "
                 "ntag213, ntag215, ntag216 (READ and WRITE only: the reader has no GET VERSION), token, cpu, "
                 "typeb, iso15693, iso15693x2, icode, icodex2, srix4k, at88rf020, at080, none");
  app.add_option("--uid", uid_text, "the card's serial number, 4 bytes in hex (default 12345678)");
  app.add_option("--image", image, "put a card with this dump's content in the field (.bin, .mfd, .raw, .eml, .json, .mct, .nfc)");
  app.add_option("--save", save, "write the card's content to this dump file on exit");
  app.add_option("--status", status, "the reader's status text (\"TQLX...\" is the older family)");
  app.add_option("--baud", baud, "pace the line at N baud (default: unpaced)")->check(CLI::Range(0, 4000000));
  app.add_option("--lose", faults.lose, "drop each byte sent with chance P")->check(CLI::Range(0.0, 1.0));
  app.add_option("--corrupt", faults.corrupt, "flip a bit of each byte sent with chance P")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--delay", delay, "P:MS: hold each byte sent back by MS ms with chance P");
  app.add_option("--corrupt-replies", faults.corrupt_replies, "give the first N reply frames a wrong check")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--silent", faults.silent, "never answer");
  std::vector<std::string> fails;
  app.add_option("--fail", fails,
                 "COMMAND[:N[:STATUS]]: the N-th run (default 1) of a card command (request, anticoll, select, auth, "
                 "read, write, increment, decrement, restore, transfer, halt) answers STATUS, or no card (1)");
  app.add_option("--seed", faults.seed, "seed of the fault generator");
  for (const char* name : {"--keys", "--inputs", "--card-unit"}) {
    app.add_option_function<std::string>(
        name, [&device_options, name](const std::string& v) { device_options.emplace_back(name, v); },
        std::string(name) == "--keys"     ? "keypad codes (hex, comma-separated) waiting in the keypad queue"
        : std::string(name) == "--inputs" ? "state of the input lines (hex)"
                                          : "card unit: holding (default) or empty");
  }
  uint32_t uid = 0;
  try {
    app.parse(argc, argv);
    uid = parse_uid(uid_text);
    if (!delay.empty()) {
      const auto colon = delay.find(':');
      std::size_t used = 0;
      faults.delay = std::stod(delay.substr(0, colon), &used);
      if (used != delay.substr(0, colon).size() || faults.delay < 0 || faults.delay > 1)
        throw std::invalid_argument("");
      if (colon != std::string::npos) {
        faults.delay_ms = std::stoi(delay.substr(colon + 1), &used);
        if (used != delay.size() - colon - 1 || faults.delay_ms < 0) throw std::invalid_argument("");
      }
    }
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const std::exception&) {
    std::cerr << "kelvo-emu: --delay is P:MS, a chance 0..1 and milliseconds: " << delay << "\n";
    return 2;
  }

  ReaderModel reader(status);
  std::string error;
  if (!image.empty() ? !insert_image(reader.state(), image, &error) : !reader.insert(card, uid)) {
    std::cerr << "kelvo-emu: " << printable(image.empty() ? "unknown card kind " + card : error) << "\n";
    return 2;
  }
  // The changes made to the card while it runs are saved at exit: a place
  // they cannot go is refused now.
  if (!save.empty() && !can_save(save, &error)) {
    std::cerr << "kelvo-emu: --save " << printable(error) << "\n";
    return 1;
  }
  for (const std::string& text : fails) {
    const auto failure = parse_failure(text);
    if (!failure) {
      std::cerr << "kelvo-emu: --fail is COMMAND[:N[:STATUS]]: " << text << "\n";
      return 2;
    }
    reader.state().failures.push_back(*failure);
  }
  for (const auto& [name, value] : device_options) {
    if (!apply_device_option(reader.state(), name, value)) {
      std::cerr << "kelvo-emu: bad value for " << name << ": " << value << "\n";
      return 2;
    }
  }

  Pty pty;
  if (!open_pty(pty)) {
    std::perror("kelvo-emu: pseudo-terminal");
    return 1;
  }
  LockedFirmware firmware(reader);
  SerialSide side(firmware, pty.master, baud, faults);
  g_side = &side;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  if (!link.empty() && !link_pty(pty, link, &error)) {
    std::cerr << "kelvo-emu: --link " << printable(error) << "\n";
    return 1;
  }
  std::cout << pty.path << std::endl;

  // Standard input: field changes while the reader runs (it ends with the
  // program; a blocked read does not hold the exit up). Started in the
  // background of a shell (kelvo-emu ... &), a read of the terminal would
  // stop the whole reader; with SIGTTIN ignored it fails and the thread ends.
  ::signal(SIGTTIN, SIG_IGN);
  std::thread([&firmware, uid] {
    for (std::string line; std::getline(std::cin, line);) {
      std::string answer;
      try {
        answer = run_line(firmware, line, uid);
      } catch (const std::exception& e) {  // the reader runs on; the line fails
        answer = std::string("error: unexpected failure: ") + e.what();
      }
      if (!answer.empty()) std::cout << printable(answer) << std::endl;  // one line, no raw bytes
    }
  }).detach();

  side.run();
  int rc = 0;
  if (!save.empty() && !firmware.with_state([&](ReaderState& s) { return save_image(s, save, &error); })) {
    std::cerr << "kelvo-emu: " << printable(error) << "\n";
    rc = 1;
  }
  if (!link.empty()) unlink_pty(pty, link);
  close_pty(pty);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // A save past a file-size limit fails (the old file is left as it was)
  // instead of killing the reader.
  ::signal(SIGXFSZ, SIG_IGN);
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "kelvo-emu: unexpected failure: " << printable(e.what()) << "\n";
    return 70;
  }
}
