// SPDX-License-Identifier: MIT
// Diagnostics of the real library: status texts and names from the one
// status table, the wire trace with its keys hidden, and the system error
// behind a refused open.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "e2e_fixture.h"
#include "kelvo_L.h"

namespace kelvo::e2e {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// KL_E_* name -> value, as the header defines them (aliases resolved).
std::map<std::string, int> header_codes() {
  const std::string header = read_file(KELVO_HEADER);
  std::map<std::string, int> codes;
  const std::regex value(R"(#define (KL_E_\w+) \((-\d+)\))");
  for (std::sregex_iterator it(header.begin(), header.end(), value), end; it != end; ++it)
    codes[(*it)[1]] = std::stoi((*it)[2]);
  const std::regex alias(R"(#define (KL_E_\w+) (KL_E_\w+)\s)");
  for (std::sregex_iterator it(header.begin(), header.end(), alias), end; it != end; ++it)
    codes[(*it)[1]] = codes.at((*it)[2]);
  return codes;
}

TEST(StatusTable, EveryHeaderCodeHasItsOneNameAndText) {
  const std::string header = read_file(KELVO_HEADER);
  const std::regex row(R"(#define (KL_E_\w+) \((-\d+)\) +/\*\*< (.*[^ ]) \*/)");
  int rows = 0;
  for (std::sregex_iterator it(header.begin(), header.end(), row), end; it != end; ++it, ++rows) {
    const auto code = static_cast<int16_t>(std::stoi((*it)[2]));
    SCOPED_TRACE((*it)[1].str());
    ASSERT_NE(kelvo_status_name(code), nullptr);
    EXPECT_EQ(std::string(kelvo_status_name(code)), (*it)[1].str());
    EXPECT_EQ(std::string(kelvo_strerror(code)), (*it)[3].str());
  }
  EXPECT_EQ(rows, static_cast<int>(header_codes().size()) - 2) << "every code once, two aliases";
}

TEST(StatusTable, EveryNamedReaderStatusHasItsNameAndText) {
  const std::string header = read_file(KELVO_HEADER);
  const std::regex row(R"(#define (KL_R_\w+) +(0x[0-9A-F]{2}) +/\*\*< (.*[^ ]) \*/)");
  int rows = 0;
  for (std::sregex_iterator it(header.begin(), header.end(), row), end; it != end; ++it, ++rows) {
    const auto status = static_cast<int16_t>(std::stoi((*it)[2], nullptr, 16));
    SCOPED_TRACE((*it)[1].str());
    EXPECT_STREQ(kelvo_status_name(status), (*it)[1].str().c_str());
    EXPECT_EQ(std::string(kelvo_strerror(status)),
              "reader refused the command (status " + std::to_string(status) + ": " + (*it)[3].str() + ")");
  }
  EXPECT_EQ(rows, 12);
}

// The kind a caller reacts by; the tool's exit status and Python's
// exception classes follow it.
TEST(StatusTable, KindOfEachStatus) {
  const struct {
    int16_t status;
    int kind;
  } cases[] = {
      {KL_OK, KL_KIND_OK},
      {KL_E_TIMEOUT, KL_KIND_LINK},
      {KL_E_NULL_HANDLE, KL_KIND_LINK},
      {KL_E_NOT_OPEN, KL_KIND_LINK},
      {KL_R_NO_CARD, KL_KIND_NO_CARD},
      {KL_R_SERIAL_ERROR, KL_KIND_NO_CARD},
      {KL_R_AUTH_ERROR, KL_KIND_AUTH},
      {KL_R_NOT_AUTHENTICATED, KL_KIND_AUTH},
      {KL_R_REFUSED, KL_KIND_REFUSED},
      {KL_E_VALUE_READ, KL_KIND_REFUSED},
      {KL_E_UNDERFLOW, KL_KIND_REFUSED},
      {KL_E_MISMATCH, KL_KIND_MISMATCH},
      {KL_E_RANGE, KL_KIND_ARGUMENT},
      {KL_E_TAG_ANSWER, KL_KIND_OTHER},
      {KL_R_UNKNOWN, KL_KIND_OTHER},
      {200, KL_KIND_OTHER},
      {-3, KL_KIND_OTHER},
  };
  for (const auto& c : cases) EXPECT_EQ(kelvo_status_kind(c.status), c.kind) << c.status;
}

// Every status the library's sources name is in the table, and no status
// is written as a bare number.
TEST(StatusTable, TheSourcesReturnOnlyTabledCodes) {
  const auto codes = header_codes();
  const std::regex name(R"(\bKL_E_\w+)");
  // A negative number returned, or chosen as a result, outside the system
  // backends (whose -1 is the system's own convention).
  const std::regex literal(R"((return|\?|:)\s*-[0-9]+\s*[;:])");
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(KELVO_SOURCE_DIR) / "library")) {
    const auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    ++files;
    const std::string text = read_file(entry.path());
    for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it) {
      SCOPED_TRACE(entry.path().string() + ": " + it->str());
      ASSERT_TRUE(codes.count(it->str()));
      EXPECT_NE(kelvo_status_name(static_cast<int16_t>(codes.at(it->str()))), nullptr);
    }
    if (entry.path().parent_path().filename() == "platform") continue;
    std::smatch m;
    EXPECT_FALSE(std::regex_search(text, m, literal)) << entry.path() << ": " << m.str();
  }
  EXPECT_GT(files, 20);
}

TEST(StatusTable, TextsOfEveryKindOfStatus) {
  const struct {
    int16_t status;
    const char* text;
    const char* name;
  } cases[] = {
      {0, "success", "KL_OK"},
      {KL_E_RANGE, "argument out of range, or hex text that does not convert", "KL_E_RANGE"},
      {KL_E_TCL_PPS, "TCL_Command_PPS: the card did not confirm with 0xD0", "KL_E_TCL_PPS"},
      {4, "reader refused the command (status 4: authentication failed)", "KL_R_AUTH_ERROR"},
      {1, "reader refused the command (status 1: no card)", "KL_R_NO_CARD"},
      {200, "reader refused the command (status 200)", nullptr},
      {-3, "unknown status -3", nullptr},
      {256, "unknown status 256", nullptr},
      {-32768, "unknown status -32768", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_STREQ(kelvo_strerror(c.status), c.text);
    if (c.name) {
      EXPECT_STREQ(kelvo_status_name(c.status), c.name);
    } else {
      EXPECT_EQ(kelvo_status_name(c.status), nullptr);
    }
  }
  // Known texts are static: the same pointer each time.
  EXPECT_EQ(kelvo_strerror(4), kelvo_strerror(4));
  EXPECT_EQ(KL_E_LABEL_READ_BACK, KL_E_TAG_ANSWER);
}

TEST(Version, HeaderLibraryAndProjectAgree) {
  EXPECT_STREQ(kelvo_version(), KELVO_L_VERSION_STRING);
  EXPECT_STREQ(kelvo_version(), KELVO_PROJECT_VERSION);
  EXPECT_EQ(std::to_string(KELVO_L_VERSION_MAJOR) + "." + std::to_string(KELVO_L_VERSION_MINOR) + "." +
                std::to_string(KELVO_L_VERSION_PATCH),
            KELVO_L_VERSION_STRING);
}

// The trace goes to a file for the test's length; the next OpenUSB without
// KELVO_TRACE turns it off again.
class TraceE2e : public E2eTest {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/kelvo-trace-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    trace_ = dir_ / "trace.log";
    ::setenv("KELVO_TRACE", trace_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KELVO_TRACE");
    E2eTest::TearDown();
    fs::remove_all(dir_);
  }
  fs::path dir_, trace_;
};

TEST_F(TraceE2e, AReadShowsBothFramesAndNoKeyIsWritten) {
  ASSERT_NO_FATAL_FAILURE(open({"--card", "mf1k", "--uid", "12345678"}));
  const uint8_t factory[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t key_a[6] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
  const uint8_t key_b[6] = {0x1B, 0x2B, 0x3B, 0x4B, 0x5B, 0x6B};
  uint32_t serial = 0;
  ASSERT_EQ(rf_card(handle_, 0, &serial), 0);
  ASSERT_EQ(rf_load_key(handle_, 0, 1, factory), 0);
  ASSERT_EQ(rf_authentication(handle_, 0, 1), 0);
  // Sector 1 gets the keys; the trailer is written and read back.
  uint8_t trailer[16] = {0, 0, 0, 0, 0, 0, 0xFF, 0x07, 0x80, 0x69};
  std::memcpy(trailer, key_a, 6);
  std::memcpy(trailer + 10, key_b, 6);
  ASSERT_EQ(rf_write(handle_, 7, trailer), 0);
  ASSERT_EQ(rf_load_key(handle_, 4, 1, key_b), 0);
  ASSERT_EQ(rf_authentication_key(handle_, 0, 4, key_a), 0);
  const uint8_t data[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  ASSERT_EQ(rf_write(handle_, 4, data), 0);
  uint8_t block[16];
  ASSERT_EQ(rf_read(handle_, 4, block), 0);
  ASSERT_EQ(rf_read(handle_, 7, block), 0);
  EXPECT_EQ(rf_authentication(handle_, 0, 1), 4) << "key set 0 still holds the old key A";

  const std::string trace = read_file(trace_);
  // Request: sequence, code 46, length 1, block 4, check. Reply: sequence,
  // status 0, length 16, the block, check.
  EXPECT_TRUE(std::regex_search(trace, std::regex(R"(\n\d+ -> rf_read [0-9A-F]{2} 46 01 04 [0-9A-F]{2}\n)"))) << trace;
  EXPECT_TRUE(std::regex_search(
      trace, std::regex(R"(\n\d+ <- rf_read [0-9A-F]{2} 00 10 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF [0-9A-F]{2}  status 0, 16 data bytes\n)")))
      << trace;
  EXPECT_TRUE(std::regex_search(trace, std::regex(R"(-> rf_authentication_key [0-9A-F]{2} 5F 08 00 04 \*\* \*\* \*\* \*\* \*\* \*\* \*\*\n)")))
      << trace;
  EXPECT_NE(trace.find("<- rf_authentication "), std::string::npos);
  EXPECT_NE(trace.find("  reader refused the command (status 4: authentication failed)"), std::string::npos);
  EXPECT_NE(trace.find("-- OpenUSB opened " + emu_->link()), std::string::npos) << trace;
  // No key, in any spelling, anywhere: neither the factory key loaded, nor
  // the keys written, given or read back.
  for (const uint8_t* key : {key_a, key_b}) {
    char spaced[24], joined[16];
    std::snprintf(spaced, sizeof spaced, "%02X %02X %02X", key[0], key[1], key[2]);
    std::snprintf(joined, sizeof joined, "%02X%02X%02X", key[0], key[1], key[2]);
    EXPECT_EQ(trace.find(spaced), std::string::npos) << spaced << "\n" << trace;
    EXPECT_EQ(trace.find(joined), std::string::npos) << joined;
  }
  EXPECT_EQ(trace.find("FF FF FF FF FF FF"), std::string::npos) << trace;
}

TEST_F(TraceE2e, GoesToStandardErrorAndStopsWhenUnset) {
  ::setenv("KELVO_TRACE", "stderr", 1);
  testing::internal::CaptureStderr();
  ASSERT_NO_FATAL_FAILURE(open());
  uint8_t port = 0;
  EXPECT_EQ(rf_getport(handle_, &port), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("-> rf_getport "), std::string::npos) << err;
  EXPECT_EQ(err.find(" ? "), std::string::npos) << "every line names its export\n" << err;
  EXPECT_FALSE(fs::exists(trace_));
  // Off again at the next OpenUSB: nothing more is written.
  ::unsetenv("KELVO_TRACE");
  EXPECT_EQ(CloseUSB(handle_), 0);
  handle_ = OpenUSB();
  ASSERT_GT(handle_, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(rf_getport(handle_, &port), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A port the user may not open: OpenUSB keeps its status, -36, and
// kelvo_last_os_error and the trace say EACCES. As root, the open runs in a
// child that has given up root (root would pass the permission check); as
// anyone else, the port's node is made unreadable for the test.
TEST_F(TraceE2e, APortWithoutPermissionIsToldApartFromOneInUse) {
  ASSERT_NO_FATAL_FAILURE(start());
  const fs::path device = fs::canonical(emu_->link());
  ::setenv("KELVO_COM1", device.c_str(), 1);
  const bool root = ::geteuid() == 0;
  struct stat before {};
  ASSERT_EQ(::stat(device.c_str(), &before), 0);
  // Not root: the node itself refuses. Root: the unprivileged child must
  // be able to write the trace.
  ASSERT_EQ(root ? ::chmod(dir_.c_str(), 0777) : ::chmod(device.c_str(), 0), 0);
  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(results[0]);
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const int32_t handle = OpenUSB();
    const int report[2] = {handle, kelvo_last_os_error()};
    const bool sent = ::write(results[1], report, sizeof report) == static_cast<ssize_t>(sizeof report);
    ::_exit(sent ? 0 : 4);
  }
  ::close(results[1]);
  int report[2] = {0, 0};
  const ssize_t got = ::read(results[0], report, sizeof report);
  ::close(results[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!root) ::chmod(device.c_str(), before.st_mode & 07777);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof report));
  EXPECT_EQ(report[0], KL_E_IN_USE);
  EXPECT_EQ(report[1], EACCES);
  const std::string trace = read_file(trace_);
  EXPECT_NE(trace.find("open " + device.string() + ": " + std::strerror(EACCES)), std::string::npos) << trace;
}

// The example program, as a new user runs it: against a reader whose status
// text (150 characters) is longer than the buffers examples used to pass.
class ExampleE2e : public E2eTest {
 protected:
  // Runs read_card with args; returns its exit status, output in `out`.
  int run(const std::string& args, std::string& out) {
    return run_command(std::string(KELVO_READ_CARD_PATH) + " " + args, out);
  }
};

TEST_F(ExampleE2e, ReadCardPrintsTheReaderCardAndBlock) {
  const std::string text(150, 'S');
  ASSERT_NO_FATAL_FAILURE(start({"--card", "mf1k", "--uid", "12345678", "--status", text}));
  std::string out;
  EXPECT_EQ(run("", out), 0) << out;
  EXPECT_NE(out.find("reader: " + text + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("card serial number: 12345678\n"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("block 0: 78563412[0-9A-F]{24}\n"))) << out;
  // A wrong key: the reader's refusal in words.
  EXPECT_EQ(run("A0A1A2A3A4A5", out), 3) << out;
  EXPECT_NE(out.find("block 0 could not be read: reader refused the command (status 4: authentication failed)"),
            std::string::npos)
      << out;
  EXPECT_EQ(run("XYZ", out), 64) << out;
}

TEST_F(ExampleE2e, ReadCardSaysWhyThereIsNoCard) {
  ASSERT_NO_FATAL_FAILURE(start({"--card", "none"}));
  std::string out;
  EXPECT_EQ(run("", out), 2) << out;
  EXPECT_NE(out.find("no card in the field: reader refused the command (status 1: no card)"), std::string::npos)
      << out;
}

}  // namespace
}  // namespace kelvo::e2e
