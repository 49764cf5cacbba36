// SPDX-License-Identifier: MIT
// kelvo: everyday card work from the shell (see kelvo(1)).
#include <CLI/CLI.hpp>
#include <string>

#include "commands.h"
#include "kelvo_L.h"
#include "system.h"

using namespace kelvo::tool;

int main(int argc, char** argv) {
  // Named kelvo, not by argv[0]: the usage line shows the name a user types.
  CLI::App app{"kelvo: read, write, dump and restore contactless cards through a kelvo reader", "kelvo"};
  app.set_version_flag("--version", std::string("kelvo ") + kelvo_version());
  app.require_subcommand(1);
  // The global options are taken after the command too (kelvo read 4 --json).
  app.fallthrough();
  Context c;
  Options& o = c.options;
  app.add_option("--port", o.port, "the reader's device, serial or hidraw, and no other (default: USB, then COM1)");
  app.add_option("--trace", o.trace, "write the library's trace to FILE (keys are masked)");
  app.add_flag("--json", o.json, "print results as JSON");
  app.add_flag("-q,--quiet", o.quiet, "no progress and no notes on stderr");
  app.add_flag("-v,--verbose", o.verbose, "note on stderr each exchange the link lost and that is tried again");

  add_reader_commands(app, c);
  add_wait_command(app, c);
  add_block_commands(app, c);
  add_dump_command(app, c);
  add_restore_command(app, c);
  add_keys_command(app, c);
  add_acl_command(app, c);
  add_apdu_command(app, c);
  add_convert_command(app, c);

  // A write past a file-size limit fails (and the file is left as it was)
  // instead of killing the tool.
  sys::keep_running_past_file_size_limit();
  // --json holds for errors in the command line itself too.
  for (int i = 1; i < argc; ++i) o.json = o.json || std::string(argv[i]) == "--json";
  report_as_json(o.json);
  try {
    app.parse(argc, argv);
    return c.action ? c.action() : kUsage;
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help, --version
  } catch (const CLI::ParseError& e) {
    if (o.json) return report(Failure{kUsage, e.what()});
    app.exit(e);
    return kUsage;
  } catch (const std::exception& e) {
    return report(Failure{kInternal, std::string("unexpected failure: ") + e.what()});
  }
}
