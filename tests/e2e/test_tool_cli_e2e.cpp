// SPDX-License-Identifier: MIT
// The tool as scripts use it: global options anywhere, --json on every
// command in one key style, errors as JSON, messages that name the port.
#include <nlohmann/json.hpp>
#include <csignal>
#include <regex>

#include "tool_fixture.h"

namespace kelvo::e2e {
namespace {

using nlohmann::json;

// Every key of the object, at any depth, is snake_case (or a sector number).
void expect_snake_case(const json& j, const std::string& where) {
  static const std::regex kSnake("[a-z0-9]+(_[a-z0-9]+)*");
  if (j.is_array())
    for (const json& e : j) expect_snake_case(e, where);
  if (!j.is_object()) return;
  for (const auto& [key, value] : j.items()) {
    EXPECT_TRUE(std::regex_match(key, kSnake)) << where << ": key " << key;
    expect_snake_case(value, where);
  }
}

// The same command with the global options before and after it.
TEST_F(ToolTest, GlobalOptionsAreTakenAfterTheCommandToo) {
  ASSERT_NO_FATAL_FAILURE(start({"--card", "mf1k"}));
  const std::string port = emu_->link();
  const struct {
    std::vector<std::string> args;
    const char* out;  // the start of standard output
  } cases[] = {
      {{"read", "4", "--json", "--port", port}, "{\"block\":4,"},
      {{"read", "--port", port, "4", "--key", "FFFFFFFFFFFF", "--json"}, "{\"block\":4,"},
      {{"--port", port, "read", "4", "--json"}, "{\"block\":4,"},
      {{"dump", "-o", path("x.json"), "--port", port, "-q"}, ""},
      {{"keys", "check", "--keys", path("x.json"), "--port", port, "--json"}, "{"},
      {{"acl", "decode", "FF078069", "--json"}, "{"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ToolRun r = run(KELVO_TOOL_PATH, c.args);  // the port where each case puts it
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, std::string(c.out).size()), c.out) << r.out;
  }
  EXPECT_EQ(slurp(path("x.json")).substr(0, 1), "{") << "dump -o ... --port ... -q wrote its file";
}

// Each command's --json output parses, holds the keys a script reads, and
// names them all in snake_case.
TEST_F(ToolTest, EveryCommandPrintsJsonInOneKeyStyle) {
  ASSERT_NO_FATAL_FAILURE(start({"--card", "mf1k"}));
  const struct {
    std::vector<std::string> args;
    const char* pointer;  // a key that must be there
  } cases[] = {
      {{"info"}, "/transport"},
      {{"list"}, "/readers"},
      {{"card"}, "/uid"},
      {{"read", "4"}, "/data"},
      {{"write", "4", "00112233445566778899AABBCCDDEEFF"}, "/data"},
      {{"value", "set", "5", "7"}, "/value"},
      {{"dump", "-o", path("card.json")}, "/unread_sectors"},
      {{"dump", "-o", path("card.bin"), "--format", "eml"}, "/format"},
      {{"keys", "check", "--keys", path("card.json")}, "/15/key_b"},
      {{"restore", path("card.json")}, "/blocks_written"},
      {{"restore", "--dry-run", path("card.json")}, "/writes/0/block"},
      {{"convert", path("card.json"), path("card.mct")}, "/output"},
      {{"acl", "decode", "FF078069"}, "/conditions/block_0/c1c2c3"},
      {{"acl", "encode", "--block0", "0", "--block1", "0", "--block2", "0", "--trailer", "1"}, "/bytes"},
      {{"apdu", "0084000004"}, "/0/answer"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.push_back("--json");
    SCOPED_TRACE(args[0]);
    const ToolRun r = kelvo(args);
    if (args[0] == "apdu") {
      EXPECT_EQ(r.exit, 2) << "no CPU card: " << r.err;  // the APDU itself is checked in the CPU card's test
      continue;
    }
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "") << "no notes besides the JSON";
    const json j = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    EXPECT_TRUE(j.contains(json::json_pointer(c.pointer))) << r.out;
    expect_snake_case(j, args[0]);
  }
  ASSERT_NO_FATAL_FAILURE(start({"--card", "cpu"}));
  const ToolRun apdu = kelvo({"apdu", "0084000004", "--json"});
  ASSERT_EQ(apdu.exit, 0) << apdu.err;
  EXPECT_TRUE(json::parse(apdu.out).contains(json::json_pointer("/0/answer"))) << apdu.out;
}

// With --json every failure is one JSON object on stderr holding the
// message and the exit status; without it, one "kelvo: " line that does
// not repeat itself.
TEST_F(ToolTest, FailuresAreJsonWithJsonAndPlainLinesWithout) {
  ASSERT_NO_FATAL_FAILURE(start({"--card", "none"}));
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string message;  // a part of the message
  } cases[] = {
      {{"card"}, 2, "no card"},
      {{"read", "300"}, 1, "block 300 is not 0..255"},
      {{"read", "4", "--key", "FFFF"}, 1, "a key is 12 hex digits"},
      {{"convert", path("missing.bin"), path("x.json")}, 1, "missing.bin"},
      {{"acl", "decode", "FF178069"}, 1, "the inverted copies disagree"},
      {{"read"}, 1, "BLOCK is required"},
      {{"--port", path("no-such-tty"), "info"}, 5, "cannot open " + path("no-such-tty") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto args = c.args;
    args.push_back("--json");
    const ToolRun r = c.args[0] == "--port" ? run(KELVO_TOOL_PATH, args) : kelvo(args);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    const json j = json::parse(r.err, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.err;
    EXPECT_EQ(j["exit"], c.exit);
    EXPECT_NE(j["error"].get<std::string>().find(c.message), std::string::npos) << r.err;

    const ToolRun plain = c.args[0] == "--port" ? run(KELVO_TOOL_PATH, c.args) : kelvo(c.args);
    EXPECT_EQ(plain.exit, c.exit);
    EXPECT_NE(plain.err.find(c.message), std::string::npos) << plain.err;
    EXPECT_EQ(plain.err.find("no reader: no reader"), std::string::npos) << plain.err;
    EXPECT_EQ(plain.err.find("kelvo_last_os_error"), std::string::npos) << plain.err;
  }
}

// The usage line names the program as a user types it, not its path.
TEST_F(ToolTest, UsageNamesTheProgramNotItsPath) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"read", "--help"}}) {
    const ToolRun r = run(KELVO_TOOL_PATH, args);
    EXPECT_EQ(r.exit, 0);
    EXPECT_NE(r.out.find("Usage: kelvo "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(KELVO_TOOL_PATH), std::string::npos) << r.out;
  }
}

// card names each kind of card the reader sees, by its identifier.
TEST_F(ToolTest, CardNamesEveryKindInTheField) {
  const struct {
    const char* card;
    const char* out;
  } cases[] = {
      {"mf1k", "Mifare Classic 1K\nUID:  78563412\nATQA: 0004\nSAK:  08\n"},
      {"token", "Mifare Token\nUID:  78563412\n"},
      {"cpu", "ISO 14443-4 CPU card\nUID:  78563412\n"},
      {"typeb", "ISO 14443-4 type B card\nPUPI: 78563412\n"},
      {"iso15693x2", "ISO 15693 label\nUID:  E004010012345678\n"},
      {"icode", "I-CODE label\nUID:  0000000012345678\n"},
      {"srix4k", "SRIX4K tag\nUID:  D0020C0012345678\n"},
      {"at080", "at080 tag\nserial: 78563412\n"},
      {"at88rf020", "AT88RF020 tag\nserial: 78563412\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.card);
    ASSERT_NO_FATAL_FAILURE(start({"--card", c.card}));
    const ToolRun r = kelvo({"card"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, std::string(c.out).size()), c.out);
    EXPECT_EQ(kelvo({"card"}).out, r.out) << "the card answers again";
  }
  ASSERT_NO_FATAL_FAILURE(start({"--card", "typeb", "--uid", "0BADCAFE"}));
  EXPECT_EQ(json::parse(kelvo({"card", "--json"}).out)["pupi"], "FECAAD0B");
  ASSERT_NO_FATAL_FAILURE(start({"--card", "none"}));
  const ToolRun none = kelvo({"card"});
  EXPECT_EQ(none.exit, 2);
  EXPECT_EQ(none.err, "kelvo: no card\n");
}

// wait returns at once when a card is there, ends with exit 2 when its
// time is up; --watch prints each arrival and removal, with its time, until
// it is interrupted.
TEST_F(ToolTest, WaitForACardAndWatchTheField) {
  ASSERT_NO_FATAL_FAILURE(start({"--card", "none"}));
  const ToolRun late = kelvo({"wait", "--timeout", "0.3"});
  EXPECT_EQ(late.exit, 2);
  EXPECT_EQ(late.err, "kelvo: no card within 0.3 s\n");

  const pid_t waiting = spawn_kelvo({"wait", "--json"});
  ASSERT_EQ(emu_->command("insert srix4k"), "ok");
  const ToolRun found = finish(waiting);
  EXPECT_EQ(found.exit, 0) << found.err;
  EXPECT_EQ(json::parse(found.out)["kind"], "SRIX4K tag") << found.out;

  ASSERT_EQ(emu_->command("remove"), "ok");
  for (const bool as_json : {false, true}) {
    SCOPED_TRACE(as_json ? "json" : "text");
    std::vector<std::string> args = {"wait", "--watch"};
    if (as_json) args.push_back("--json");
    const pid_t watch = spawn_kelvo(args);
    ASSERT_EQ(emu_->command("insert mf1k"), "ok");
    output_lines(1);
    ASSERT_EQ(emu_->command("insert typeb"), "ok");  // one card taken out, another put in
    output_lines(3);
    ASSERT_EQ(emu_->command("remove"), "ok");
    output_lines(4);
    const ToolRun r = finish(watch, SIGINT);
    EXPECT_EQ(r.exit, 0) << r.err;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(r.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 4u) << r.out;
    const char* expected[4][2] = {{"arrived", "Mifare Classic 1K"},
                                  {"removed", "Mifare Classic 1K"},
                                  {"arrived", "ISO 14443-4 type B card"},
                                  {"removed", "ISO 14443-4 type B card"}};
    static const std::regex kTime("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}[+-][0-9]{4}");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (as_json) {
        const json j = json::parse(lines[i]);
        EXPECT_TRUE(std::regex_match(j["time"].get<std::string>(), kTime)) << lines[i];
        EXPECT_EQ(j["event"], expected[i][0]);
        EXPECT_EQ(j["kind"], expected[i][1]);
        expect_snake_case(j, "wait");
      } else {
        EXPECT_TRUE(std::regex_match(lines[i].substr(0, 28), kTime)) << lines[i];
        EXPECT_EQ(lines[i].substr(29), std::string(expected[i][0]) + " " + expected[i][1] + ", " +
                                             (i < 2 ? "UID 78563412" : "PUPI 78563412"));
      }
    }
  }
}

// Each shell's completion offers every command the tool has.
TEST_F(ToolTest, CompletionsOfferEveryCommand) {
  const std::string help = run(KELVO_TOOL_PATH, {"--help"}).out;
  std::vector<std::string> commands;
  static const std::regex kCommand("\n  ([a-z]+) {2,}");
  for (std::sregex_iterator at(help.begin(), help.end(), kCommand), end; at != end; ++at) commands.push_back((*at)[1]);
  ASSERT_GE(commands.size(), 13u) << help;
  for (const char* file : {"kelvo.bash", "_kelvo", "kelvo.fish"}) {
    SCOPED_TRACE(file);
    const std::string script = slurp(std::string(KELVO_SOURCE_DIR) + "/tools/kelvo/completions/" + file);
    ASSERT_FALSE(script.empty());
    for (const std::string& c : commands) {
      EXPECT_TRUE(std::regex_search(script, std::regex("[ '\"(]" + c + "[ :)\"]"))) << c;
    }
    for (const char* option : {"--port", "--json", "--watch", "--timeout", "--format"})
      EXPECT_NE(script.find(option + 2), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace kelvo::e2e
