// SPDX-License-Identifier: MIT
// The example programs of each card family, as a reader of the reference
// runs them: built against the library, given the emulator's port.
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "kelvo_L.h"

namespace kelvo::e2e {
namespace {

// Each row drives one run: `card` goes to start(), `program` and `args` make up the command line,
// and `status` and `output` are what must come back. The patterns are searched for one at a time,
// so a row pins the whole output only where a single pattern runs from ^ to $.
struct ExampleCase {
  const char* program;              // in the build's examples folder
  std::vector<std::string> card;    // kelvo-emu options
  // Pasted into the command unquoted: an empty string adds no argument at all, and words with
  // spaces between them would arrive as several.
  std::string args;                 // after the port
  int status;                       // exit status
  std::vector<std::string> output;  // patterns the output (both streams) must hold
};

// Upper-case digits only, so a program that printed lower-case hex would fail. It has to stand
// above kCases, whose patterns are built from it when the file's globals are initialised in order.
const std::string kByte = "[0-9A-F]{2}";

// The rows cover three exit statuses: 0 for success, 1 when the reader or card refuses, and 64
// with the usage line for an argument the program does not take, such as the two-byte key FFFF. An
// empty field is an error to example_mifare but a plain answer, status 0, to example_iso15693.
const ExampleCase kCases[] = {
    {"example_mifare", {"--card", "mf1k", "--uid", "12345678"}, "", 0,
     {"^card 12345678 block 4:( 00){16}\n$"}},
    {"example_mifare", {"--card", "mf1k"}, "A0A1A2A3A4A5", 1,
     {"^authenticate: reader refused the command \\(status 4: authentication failed\\)\n$"}},
    {"example_mifare", {"--card", "none"}, "", 1,
     {"^find a card: reader refused the command \\(status 1: no card\\)\n$"}},
    {"example_mifare", {"--card", "mf1k"}, "FFFF", 64, {"^usage: example_mifare PORT \\[KEY\\]\n$"}},
    {"example_ultralight", {"--card", "ul"}, "", 0,
     {"^serial number:( " + kByte + "){7}\n", "\npage  0:( " + kByte + "){4}\n", "\npage 15:( " + kByte + "){4}\n$"}},
    {"example_ultralight", {"--card", "mf1k"}, "", 1, {"^find a card: "}},
    {"example_cpu", {"--card", "cpu", "--uid", "A1B2C3D4"}, "", 0,
     {"^card A1B2C3D4 answer:( " + kByte + "){8}\nstatus word: 9000\n$"}},
    {"example_cpu", {"--card", "cpu"}, "0084", 64, {"^usage: example_cpu PORT \\[APDU\\]\n$"}},
    {"example_iso15693", {"--card", "iso15693x2", "--uid", "12345678"}, "", 0,
     {"^label E0 04 01 00 12 34 56 78 DSFID 00\n(  block [0-3]:( " + kByte + "){4}\n){4}"
      "label E0 04 01 00 12 34 56 79 DSFID 00\n(  block [0-3]:( " + kByte + "){4}\n){4}$"}},
    {"example_iso15693", {"--card", "none"}, "", 0, {"^no label in the field\n$"}},
    {"example_reader", {"--status", "KV-R30 USB V3.20"}, "", 0,
     {"^reader: KV-R30 USB V3.20\nclock: 20[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\n$"}},
};

class ExamplesE2e : public E2eTest, public ::testing::WithParamInterface<ExampleCase> {
 protected:
  // Runs the program on `port` with args; its exit status, output in `out`.
  static int run(const std::string& program, const std::string& port, const std::string& args, std::string& out) {
    // The port is quoted so that the shell passes it as one word; args is left bare so that the
    // shell can split it or drop it.
    return run_command(std::string(KELVO_EXAMPLES_DIR) + "/" + program + " '" + port + "' " + args, out);
  }
};

TEST_P(ExamplesE2e, RunsOnTheEmulator) {
  const ExampleCase& c = GetParam();
  // A fatal failure inside start() only leaves start() itself; the wrapper ends the test here,
  // before emu_ is used.
  ASSERT_NO_FATAL_FAILURE(start(c.card));
  std::string out;
  EXPECT_EQ(run(c.program, emu_->link(), c.args, out), c.status) << out;
  // Every pattern is tried even after one has failed, so a single run reports all the mismatches
  // along with the output.
  for (const std::string& pattern : c.output) EXPECT_TRUE(std::regex_search(out, std::regex(pattern))) << pattern << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Families, ExamplesE2e, ::testing::ValuesIn(kCases));

// No emulator is needed, since each program has to fail before it talks to a reader.
TEST(ExamplesE2eOpen, SaysWhyThePortDoesNotOpen) {
  std::string out;
  const std::string missing = "/nonexistent/ttyKELVO";
  for (const char* program : {"example_mifare", "example_ultralight", "example_cpu", "example_iso15693", "example_reader"}) {
    // popen hands over standard output only; 2>&1 adds the error stream, so the message is caught
    // on either.
    FILE* pipe = ::popen((std::string(KELVO_EXAMPLES_DIR) + "/" + program + " " + missing + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char chunk[256];
    // The string is shared by all the rounds. Without this the second program's output would be
    // compared with the first one's message still in front.
    out.clear();
    while (std::fgets(chunk, sizeof chunk, pipe)) out += chunk;
    // This is a wait status, not the exit code: WIFEXITED has to hold before WEXITSTATUS means
    // anything, and a program ended by a signal fails the check.
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << program;
    // The whole output is compared, so an extra line from the program fails too. The reason comes
    // from kelvo_strerror, which keeps the test in step with the library's wording.
    EXPECT_EQ(out, "open " + missing + ": " + kelvo_strerror(KL_E_OPEN) + "\n") << program;
  }
}

}  // namespace
}  // namespace kelvo::e2e
