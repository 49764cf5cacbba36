// SPDX-License-Identifier: MIT
// Card-level failures on demand: how they are written, and the run that fails.
#include <gtest/gtest.h>

#include "emulator/firmware/failures.h"
#include "emulator/firmware/reader.h"
#include "protocol/codes.h"

namespace kelvo::emu {
namespace {

TEST(Failures, TextsNameACommandItsRunAndItsStatus) {
  const struct {
    const char* text;
    bool ok;
    int nth;
    uint8_t status;
  } cases[] = {
      {"anticoll", true, 1, reader_status::kNoCard},
      {"select:2", true, 2, reader_status::kNoCard},
      {"auth:1:4", true, 1, 4},
      {"read:3:0x0A", true, 3, 0x0A},
      {"tesla", false, 0, 0},
      {"select:0", false, 0, 0},
      {"select:x", false, 0, 0},
      {"select:1:256", false, 0, 0},
      {"select:1:", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto f = parse_failure(c.text);
    ASSERT_EQ(f.has_value(), c.ok) << c.text;
    if (!f) continue;
    EXPECT_EQ(f->nth, c.nth) << c.text;
    EXPECT_EQ(f->status, c.status) << c.text;
  }
}

// The second select answers 8 and the plan is used up; other commands and
// the other runs go through to the card.
TEST(Failures, TheNthRunAnswersTheStatusOnce) {
  ReaderModel reader;
  ASSERT_TRUE(reader.insert("mf1k", 0x12345678));
  reader.state().failures.push_back(*parse_failure("select:2:8"));
  const uint8_t uid[4] = {0x78, 0x56, 0x34, 0x12};
  const auto select = [&] { return reader.execute(code::kSelect, uid).status; };
  const uint8_t all[1] = {1};
  const uint8_t none[5] = {0, 0, 0, 0, 0};
  auto wake = [&] {
    reader.execute(code::kRequest, all);
    reader.execute(code::kAnticoll, none);
  };
  wake();
  EXPECT_EQ(select(), 0);
  wake();
  EXPECT_EQ(select(), 8);
  wake();
  EXPECT_EQ(select(), 0);
  EXPECT_TRUE(reader.state().failures.empty());
}

}  // namespace
}  // namespace kelvo::emu
