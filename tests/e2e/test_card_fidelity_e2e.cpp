// SPDX-License-Identifier: MIT
// The emulated card is as strict as a real one, through the library: a
// trailer with access bits that disagree blocks its sector for good, and
// card commands fail on demand (kelvo-emu --fail).
#include "e2e_fixture.h"
#include "kelvo_L.h"

namespace kelvo::e2e {
namespace {

const uint8_t kFactoryKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

class CardFidelity : public E2eTest {
 protected:
  int16_t open_sector(int block, uint8_t mode = 0) {
    uint32_t snr = 0;
    if (const int16_t r = rf_card(handle_, 1, &snr); r != 0) return r;
    return rf_authentication_key(handle_, mode, static_cast<uint8_t>(block), kFactoryKey);
  }
};

TEST_F(CardFidelity, InconsistentAccessBitsAreWrittenAndBlockTheSector) {
  ASSERT_NO_FATAL_FAILURE(open({"--card", "mf1k"}));
  ASSERT_EQ(open_sector(4), 0);
  const uint8_t bad[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x17,
                           0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(rf_write(handle_, 7, bad), 0) << "a card stores what it is given";
  uint8_t data[16];
  EXPECT_EQ(rf_read(handle_, 4, data), 6);
  for (uint8_t mode : {0, 4}) EXPECT_EQ(open_sector(5, mode), 4) << int(mode);
  ASSERT_EQ(open_sector(8), 0) << "the other sectors keep working";
  EXPECT_EQ(rf_read(handle_, 8, data), 0);
}

TEST_F(CardFidelity, CardCommandsFailOnDemand) {
  ASSERT_NO_FATAL_FAILURE(open({"--card", "mf1k", "--fail", "anticoll", "--fail", "select:1:8", "--fail", "auth:2:4"}));
  uint16_t type = 0;
  uint32_t snr = 0;
  uint8_t size = 0;
  // A card that fell out of an exchange waits, idle, for a new request.
  ASSERT_EQ(rf_request(handle_, 1, &type), 0);
  EXPECT_EQ(rf_anticoll(handle_, 0, &snr), 1) << "no answer: no card";
  ASSERT_EQ(rf_request(handle_, 1, &type), 0);
  ASSERT_EQ(rf_anticoll(handle_, 0, &snr), 0);
  EXPECT_EQ(rf_select(handle_, snr, &size), 8);
  ASSERT_EQ(rf_card(handle_, 1, &snr), 0);
  EXPECT_EQ(rf_authentication_key(handle_, 0, 4, kFactoryKey), 0);
  EXPECT_EQ(rf_authentication_key(handle_, 0, 4, kFactoryKey), 4);
  EXPECT_EQ(open_sector(4), 0) << "each failure once";
}

}  // namespace
}  // namespace kelvo::e2e
