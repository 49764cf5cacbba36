// SPDX-License-Identifier: MIT
// convert: a dump file into another format (no reader); the format options
// dump shares.
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "formats/file_io.h"

namespace kelvo::tool {
namespace {

int run_convert(const Options& o, const std::string& in, const std::string& out, const FormatChoice& f) {
  auto read = read_dump(in);
  if (auto* e = std::get_if<FileError>(&read)) return report(Failure{kUsage, e->text()});
  const auto format = f.format.empty() ? format_for(out) : format_named(f.format);
  if (!format) return report(Failure{kUsage, out + ": unknown dump format (use " + kFormatList + ", or --format)"});
  const Dump& d = std::get<Dump>(read);
  if (auto why = cannot_hold(d, *format, f.fill)) return report(Failure{kUsage, out + ": " + *why + " (--fill)"});
  if (auto e = write_dump(out, d, *format, f.fill)) return report(Failure{kUsage, e->text()});
  if (o.json)
    std::cout << json_line({{"input", in}, {"output", out}, {"format", format_name(*format)}}) << "\n";
  else if (!o.quiet)
    std::cerr << in << " -> " << out << "\n";
  return kOk;
}

}  // namespace

void add_format_options(CLI::App* cmd, FormatChoice* choice, const char* format_help) {
  cmd->add_option("--format", choice->format, format_help)
      ->check(CLI::IsMember({"bin", "mfd", "raw", "eml", "json", "mct", "nfc"}));
  cmd->add_option_function<std::string>(
      "--fill",
      [choice](const std::string& hex_byte) {
        const auto b = parse_hex(hex_byte, 1);
        if (!b) throw CLI::ValidationError("--fill", "a byte is 2 hex digits: " + hex_byte);
        choice->fill = (*b)[0];
      },
      "the byte (2 hex digits) written for bytes nobody read, in .bin, .mfd, .raw and .eml files, "
      "which cannot mark them (.json, .mct and .nfc do)");
}

void add_convert_command(CLI::App& app, Context& c) {
  struct Choice {
    std::string in, out;
    FormatChoice format;
  };
  auto ch = std::make_shared<Choice>();
  auto* convert = app.add_subcommand(
      "convert", "between dump formats: by the files' extensions (a file of another name is read by its content)");
  convert->add_option("IN", ch->in, "the dump to read")->required();
  convert->add_option("OUT", ch->out, "the dump to write")->required();
  add_format_options(convert, &ch->format, "the format of OUT (default: by its extension)");
  convert->callback([&c, ch] { c.action = [&c, ch] { return run_convert(c.options, ch->in, ch->out, ch->format); }; });
}

}  // namespace kelvo::tool
