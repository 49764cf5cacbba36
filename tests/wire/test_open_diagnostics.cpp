// SPDX-License-Identifier: MIT
// Why OpenUSB found no reader: a HID reader the user may not open is
// recorded, not skipped in silence.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kelvo_L.h"
#include "library/link/platform/platform.h"
#include "reader_fixture.h"

namespace kelvo::test {
namespace {

// One hidraw node with the reader's ids that refuses to open.
bool one_path(int index, char* path, size_t capacity) {
  return index == 0 && std::snprintf(path, capacity, "/dev/hidraw7") > 0;
}
int refuse_open(const char*) {
  errno = EACCES;
  return -1;
}
bool reader_ids(const char*, uint16_t* vendor, uint16_t* product) {
  *vendor = 0x10C4;
  *product = 0x82CD;
  return true;
}
const platform::HidOps kLockedReader{one_path, refuse_open, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     reader_ids, nullptr};

TEST(OpenDiagnostics, AHidReaderWithoutPermissionIsRecordedAndTraced) {
  reset_link_state();
  char dir[] = "/tmp/kelvo-open-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string trace = std::string(dir) + "/trace.log";
  ::setenv("KELVO_TRACE", trace.c_str(), 1);
  ::setenv("KELVO_COM1", "/nonexistent/kelvo-com1", 1);
  platform::set_hid_ops(&kLockedReader);
  EXPECT_EQ(OpenUSB(), KL_E_OPEN);
  // The serial fallback failed too (no such port), but the reader's own
  // error is the one that tells the user what to fix.
  EXPECT_EQ(kelvo_last_os_error(), EACCES);
  ::unsetenv("KELVO_TRACE");
  OpenUSB();  // turns the trace off again
  platform::set_hid_ops(nullptr);
  ::unsetenv("KELVO_COM1");
  std::stringstream text;
  text << std::ifstream(trace).rdbuf();
  EXPECT_NE(text.str().find("open reader /dev/hidraw7: " + std::string(std::strerror(EACCES))), std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("open /nonexistent/kelvo-com1: " + std::string(std::strerror(ENOENT))),
            std::string::npos)
      << text.str();
  std::remove(trace.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace kelvo::test
