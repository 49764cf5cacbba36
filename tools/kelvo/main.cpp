// SPDX-License-Identifier: MIT
// kelvo: everyday card work from the shell (see kelvo(1)).
#include <CLI/CLI.hpp>
#include <csignal>

#include "commands.h"
#include "kelvo_L.h"

using namespace kelvo::tool;

namespace {

void add_key_options(CLI::App* cmd, KeyChoice* k) {
  cmd->add_option("--key", k->key, "key as 12 hex digits (default FFFFFFFFFFFF)");
  cmd->add_flag("-b,--key-b", k->key_b, "authenticate with key B instead of key A");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kelvo: read, write, dump and restore contactless cards through a kelvo reader"};
  app.set_version_flag("--version", std::string("kelvo ") + kelvo_version());
  app.require_subcommand(1);
  Options o;
  app.add_option("--port", o.port, "the reader's device, serial or hidraw, and no other (default: USB, then COM1)");
  app.add_option("--trace", o.trace, "write the library's trace to FILE (keys are masked)");
  app.add_flag("--json", o.json, "print results as JSON");
  app.add_flag("-q,--quiet", o.quiet, "no progress and no notes on stderr");
  app.add_flag("-v,--verbose", o.verbose, "note on stderr each exchange the link lost and that is tried again");

  int result = kOk;
  app.add_subcommand("list", "the USB readers present, one device path a line")->callback([&] {
    result = run_list(o);
  });
  app.add_subcommand("info", "the reader: status text, serial number, library version")->callback([&] {
    result = run_info(o);
  });
  app.add_subcommand("card", "the card in the field: kind, UID, ATQA, SAK (exit 2: none)")->callback([&] {
    result = run_card(o);
  });

  int block = 0;
  KeyChoice key;
  auto* read = app.add_subcommand("read", "read a Mifare Classic block");
  read->add_option("BLOCK", block, "block number")->required();
  add_key_options(read, &key);
  read->callback([&] { result = run_read(o, block, key); });

  std::string data;
  auto* write = app.add_subcommand("write", "write a Mifare Classic data block and read it back");
  write->add_option("BLOCK", block, "block number")->required();
  write->add_option("DATA", data, "32 hex digits")->required();
  add_key_options(write, &key);
  write->callback([&] { result = run_write(o, block, data, key); });

  std::string op, amount;
  auto* value = app.add_subcommand("value", "value blocks: get, set, inc, dec");
  value->add_option("OP", op, "get, set, inc or dec")->required()->check(CLI::IsMember({"get", "set", "inc", "dec"}));
  value->add_option("BLOCK", block, "block number")->required();
  value->add_option("AMOUNT", amount, "the value to set, or the amount to add or subtract");
  add_key_options(value, &key);
  value->callback([&] {
    if (op != "get" && amount.empty()) throw CLI::ValidationError("AMOUNT", "value " + op + " needs an amount");
    result = run_value(o, op, block, amount, key);
  });

  std::string file, format, keys;
  std::optional<uint8_t> fill;
  const auto add_format_options = [&](CLI::App* c, const char* format_help) {
    c->add_option("--format", format, format_help)
        ->check(CLI::IsMember({"bin", "mfd", "raw", "eml", "json", "mct", "nfc"}));
    c->add_option_function<std::string>(
         "--fill",
         [&](const std::string& hex_byte) {
           const auto b = parse_hex(hex_byte, 1);
           if (!b) throw CLI::ValidationError("--fill", "a byte is 2 hex digits: " + hex_byte);
           fill = (*b)[0];
         },
         "the byte (2 hex digits) written for bytes nobody read, in .bin, .mfd, .raw and .eml files, "
         "which cannot mark them (.json, .mct and .nfc do)");
  };
  auto* dump = app.add_subcommand("dump", "the whole card into a file");
  dump->add_option("-o,--output", file, "the dump file (.bin, .mfd, .raw, .eml, .json, .mct or .nfc)")->required();
  add_format_options(dump, "bin, mfd, raw, eml, json, mct (MIFARE Classic Tool) or nfc (Flipper) "
                           "(default: by the file's extension)");
  dump->add_option("--keys", keys, "key file, or a dump whose keys to use: the keys to try on each sector (default: the factory key)");
  dump->callback([&] { result = run_dump(o, file, format, keys, fill); });

  RestoreChoice restore_choice;
  auto* restore = app.add_subcommand(
      "restore",
      "a dump file back onto the card, every block read back (never a page card's serial, lock and one-time pages "
      "0..3, nor an Ultralight EV1's or NTAG's configuration pages at the end)");
  restore->add_option("FILE", file, "the dump file")->required();
  restore->add_option("--keys", restore_choice.keys, "key file, or a dump: keys that open the card's sectors, after the dump's own");
  restore->add_flag("--trailers", restore_choice.trailers, "write the sector trailers (keys and access bits) too");
  restore->add_flag("--block0", restore_choice.block0, "write block 0 too (cards that allow it)");
  restore->add_flag("--dry-run", restore_choice.dry_run, "print what would be written, write nothing");
  restore->callback([&] { result = run_restore(o, file, restore_choice); });

  auto* keys_cmd = app.add_subcommand("keys", "key files against the card");
  keys_cmd->require_subcommand(1);
  auto* check = keys_cmd->add_subcommand("check", "which key (A, B) opens which sector");
  check->add_option("--keys", keys, "key file, or a dump whose keys to try")->required();
  check->callback([&] { result = run_keys_check(o, keys); });

  auto* acl = app.add_subcommand("acl", "access bits of a sector trailer (no reader needed)");
  acl->require_subcommand(1);
  std::string acl_bytes;
  auto* decode = acl->add_subcommand("decode", "what the access bytes allow");
  decode->add_option("HEX", acl_bytes, "trailer bytes 6..8 or 6..9, e.g. FF078069")->required();
  decode->callback([&] { result = run_acl_decode(o, acl_bytes); });
  std::vector<int> conditions(4, 0);
  auto* encode = acl->add_subcommand("encode", "the access bytes for the conditions C1C2C3 (0..7)");
  encode->add_option("--block0", conditions[0], "condition of block 0")->required()->check(CLI::Range(0, 7));
  encode->add_option("--block1", conditions[1], "condition of block 1")->required()->check(CLI::Range(0, 7));
  encode->add_option("--block2", conditions[2], "condition of block 2")->required()->check(CLI::Range(0, 7));
  encode->add_option("--trailer", conditions[3], "condition of the trailer")->required()->check(CLI::Range(0, 7));
  encode->callback([&] { result = run_acl_encode(o, conditions); });

  std::vector<std::string> apdus;
  std::string slot = "cpu";
  auto* apdu = app.add_subcommand("apdu", "APDUs to a CPU card; prints SW1SW2 DATA per APDU");
  apdu->add_option("HEX", apdus, "the APDUs")->required();
  apdu->add_option("--slot", slot, "cpu (contactless, default), contact, sam0..sam3")
      ->check(CLI::IsMember({"cpu", "contact", "sam0", "sam1", "sam2", "sam3"}));
  apdu->callback([&] { result = run_apdu(o, apdus, slot); });

  std::string in, out;
  auto* convert = app.add_subcommand(
      "convert", "between dump formats: by the files' extensions (a file of another name is read by its content)");
  convert->add_option("IN", in, "the dump to read")->required();
  convert->add_option("OUT", out, "the dump to write")->required();
  add_format_options(convert, "the format of OUT (default: by its extension)");
  convert->callback([&] { result = run_convert(o, in, out, format, fill); });

  // A write past a file-size limit fails (and the file is left as it was)
  // instead of killing the tool.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help, --version
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kUsage;
  } catch (const std::exception& e) {
    return report(Failure{kInternal, std::string("unexpected failure: ") + e.what()});
  }
  return result;
}
