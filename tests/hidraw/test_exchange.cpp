// SPDX-License-Identifier: MIT
// Exchanges through real hidraw ioctls: the request report as it went out,
// busy reply reports, a reader that never answers, report lengths, the trace.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "hidraw_fixture.h"
#include "protocol/codes.h"
#include "protocol/frame.h"

namespace kelvo::test {
namespace {

using Bytes = std::vector<uint8_t>;

TEST_F(Hidraw, ARequestGoesOutAsOneFeatureReportAndBusyRepliesAreWaitedOut) {
  EmulatedReader reader(0x11223344);
  FakeHidraw& node = tree().add_reader(0, reader.side);
  const int32_t handle = open_reader();
  ASSERT_GT(handle, 0);

  reader.side.busy_polls = 4;
  node.gets = 0;
  EXPECT_EQ(rf_beep(handle, 10), 0);
  EXPECT_EQ(node.gets, 5);  // four busy reports, then the reply

  // Report id 6, STX, sequence, the beep code, length 2, 10 ms, check,
  // DLE, ETX, zeros to the report's length.
  const Bytes sent = reader.side.reports_set().back();
  ASSERT_EQ(sent.size(), 256u);
  const Bytes covered = {sent[2], code::kBeep, 2, 10, 0};
  Bytes expected = {kHidReportId, kStx};
  expected.insert(expected.end(), covered.begin(), covered.end());
  expected.push_back(hid_check(covered));
  expected.push_back(kDle);
  expected.push_back(kEtx);
  expected.resize(256, 0);
  EXPECT_EQ(sent, expected);
}

TEST_F(Hidraw, AReaderThatStaysBusyEndsInATimeOutWithinItsBound) {
  EmulatedReader reader(0x11223344);
  FakeHidraw& node = tree().add_reader(0, reader.side);
  const int32_t handle = open_reader();
  ASSERT_GT(handle, 0);

  usb_set_timeouts(100);
  reader.side.never_ready = true;
  node.gets = 0;
  uint8_t status[256] = {};
  EXPECT_EQ(rf_get_status(handle, status), KL_E_TIMEOUT);
  // 100 ms of 10 ms polls, for each of three reply tries: about 30 fetches.
  EXPECT_GE(node.gets, 3);
  EXPECT_LE(node.gets, 3 * (100 / 10 + 2));
}

// Each length in a tree of its own (one testbed at a time).
class HidrawReportLength : public ::testing::TestWithParam<size_t> {};

TEST_P(HidrawReportLength, CarriesRequestsAndReplies) {
  const size_t length = GetParam();
  reset_link_state();
  ::setenv("KELVO_COM1", "/nonexistent/kelvo-com1", 1);
  FakeHidTree tree;
  const uint32_t uid = 0x01020304 + static_cast<uint32_t>(length);
  EmulatedReader reader(uid, length);
  tree.add_reader(0, reader.side);
  const int32_t handle = OpenUSB();
  ASSERT_GT(handle, 0);
  EXPECT_EQ(card_uid(handle), uid);
  uint8_t status[256] = {};
  EXPECT_EQ(rf_get_status(handle, status), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(status), "KV-R30 USB V3.20");
  for (const Bytes& report : reader.side.reports_set()) EXPECT_EQ(report.size(), length);
  EXPECT_EQ(CloseUSB(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, HidrawReportLength, ::testing::Values(64u, 65u, 128u, 256u, 512u));

TEST_F(Hidraw, TheTraceShowsTheNodeAndTheFramesButNoKey) {
  EmulatedReader reader(0x11223344);
  tree().add_reader(0, reader.side);
  char dir[] = "/tmp/kelvo-hidraw-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string trace = std::string(dir) + "/trace.log";
  ::setenv("KELVO_TRACE", trace.c_str(), 1);
  const int32_t handle = open_reader();
  ::unsetenv("KELVO_TRACE");
  ASSERT_GT(handle, 0);
  const uint8_t key[6] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
  EXPECT_EQ(rf_load_key(handle, 0, 1, key), 0);
  OpenUSB();  // turns the trace off; no second reader to open

  // The key reached the reader ...
  const Bytes sent = reader.side.reports_set().back();
  EXPECT_NE(std::search(sent.begin(), sent.end(), key, key + 6), sent.end());
  // ... and not the trace.
  std::stringstream text;
  text << std::ifstream(trace).rdbuf();
  const std::string log = text.str();
  EXPECT_NE(log.find("opened /dev/hidraw0, feature report length 256"), std::string::npos) << log;
  EXPECT_NE(log.find("->"), std::string::npos) << log;
  EXPECT_NE(log.find("<-"), std::string::npos) << log;
  EXPECT_NE(log.find("**"), std::string::npos) << log;
  EXPECT_EQ(log.find("A1 B2 C3"), std::string::npos) << log;
  std::remove(trace.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace kelvo::test
