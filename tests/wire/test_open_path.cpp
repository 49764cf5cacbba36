// SPDX-License-Identifier: MIT
// kelvo_open and kelvo_list through the serial and HID seams: the reader at
// the given path and no other, a link state of its own, and the list of
// USB readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "library/cards/icode.h"
#include "library/cards/iso14443_4.h"
#include "kelvo_L.h"
#include "library/link/state.h"
#include "protocol/codes.h"
#include "reader_fixture.h"

namespace kelvo::test {
namespace {

constexpr uint16_t kVendor = 0x10C4;
constexpr uint16_t kProduct = 0x82CD;

class OpenPath : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_link_state();
    ::setenv("KELVO_COM1", "/nonexistent/kelvo-com1", 1);
  }
  ScriptedFirmware hid_firmware_;
  emu::HidSide hid_side_{hid_firmware_, 64};
};

// A port given by path is the one used, though a USB reader is present
// (which OpenUSB would take).
TEST_F(OpenPath, ASerialPathIsOpenedWithAUsbReaderPresent) {
  FakeHidBus bus({{kVendor, kProduct, &hid_side_}});
  ScriptedFirmware firmware;
  PtyReader reader(firmware);
  const int32_t handle = kelvo_open(reader.path().c_str());
  ASSERT_GT(handle, 0);
  ASSERT_NE(kelvo_link_name(handle), nullptr);
  EXPECT_STREQ(kelvo_link_name(handle), "serial");
  EXPECT_EQ(rf_beep(handle, 10), 0);
  const auto received = firmware.received();
  ASSERT_EQ(received.size(), 2u);  // the status command once, then the beep
  EXPECT_EQ(received[0].code, code::kGetStatus);
  EXPECT_EQ(received[1].code, code::kBeep);
  EXPECT_EQ(bus.opened(), 0);
  EXPECT_EQ(hid_side_.sets(), 0);
  EXPECT_EQ(CloseUSB(handle), 0);
}

// A hidraw path gives the HID link, with sequence numbers of its own: the
// process-wide ones of OpenUSB's readers are neither used nor advanced.
TEST_F(OpenPath, AHidPathGivesTheHidLinkWithStateOfItsOwn) {
  emu::HidSide other(hid_firmware_, 32);
  FakeHidBus bus({{kVendor, kProduct, &other}, {kVendor, kProduct, &hid_side_}});
  link_state().sequence = 0x40;
  const int32_t handle = kelvo_open("fake-hid-1");
  ASSERT_GT(handle, 0);
  EXPECT_STREQ(kelvo_link_name(handle), "HID");
  EXPECT_EQ(rf_beep(handle, 10), 0);
  const auto reports = hid_side_.reports_set();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].size(), 64u);
  EXPECT_EQ(reports[0][2], 0);  // report id, STX, sequence
  EXPECT_EQ(reports[1][2], 1);
  EXPECT_EQ(other.sets(), 0);
  EXPECT_EQ(link_state().sequence, 0x40);
  EXPECT_FALSE(link_state().hid);
  EXPECT_EQ(CloseUSB(handle), 0);
  EXPECT_EQ(CloseUSB(handle), KL_E_NOT_OPEN);
  EXPECT_EQ(kelvo_link_name(handle), nullptr);
  EXPECT_EQ(rf_beep(handle, 10), KL_E_NULL_HANDLE);
  EXPECT_EQ(hid_side_.sets(), 2);
}

// The I-CODE time slots and the answer-to-select parameter are each
// reader's own; the handle-less getter reports the calling thread's last
// reader.
TEST_F(OpenPath, EachReaderKeepsItsOwnCardState) {
  ScriptedFirmware fa, fb;
  PtyReader ra(fa), rb(fb);
  const int32_t a = kelvo_open(ra.path().c_str());
  const int32_t b = kelvo_open(rb.path().c_str());
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  uint8_t buffer[256];
  const uint8_t data[4] = {1, 2, 3, 4};
  const uint8_t slots[32] = {};
  ASSERT_EQ(rf_icode_anticoll(a, 0, 3, buffer), 0);  // 16 time slots
  EXPECT_EQ(rf_get_timeslots(), 16);
  ASSERT_EQ(rf_icode_write(b, 0, 1, data, slots, buffer), 0);
  EXPECT_EQ(rf_get_timeslots(), 1);
  ASSERT_EQ(rf_icode_write(a, 0, 1, data, slots, buffer), 0);
  ASSERT_EQ(fb.received().size(), 2u);
  ASSERT_EQ(fa.received().size(), 3u);
  EXPECT_EQ(fa.received()[2].data.size(), fb.received()[1].data.size() + 1);  // 2 slot bytes, 1

  ASSERT_EQ(rf_desfile_ats(a, 0x05, buffer), 0);
  fb.reply(0, {0xD0});
  EXPECT_EQ(rf_desfile_pps(b, 0x11), 0);
  fa.reply(0, {0xD5});
  EXPECT_EQ(rf_desfile_pps(a, 0x11), 0);
  // The process-wide state of OpenUSB's readers saw none of it.
  EXPECT_EQ(icode_time_slots(), 1);
  EXPECT_EQ(remembered_ats_parameter(), 0);
  EXPECT_EQ(CloseUSB(a), 0);
  EXPECT_EQ(CloseUSB(b), 0);
}

TEST_F(OpenPath, NoOtherReaderIsEverTaken) {
  ScriptedFirmware refusing;
  refusing.reply(1);
  emu::HidSide refuses(refusing, 64);
  FakeHidBus bus({{0x10C4, 0x82CE, &hid_side_}, {kVendor, kProduct, &refuses}, {kVendor, kProduct, &hid_side_}});
  PtyPort silent;  // a port where nothing answers
  struct Case {
    const char* what;
    const char* path;
    int32_t result;
  };
  const std::string silent_path = silent.path();
  const Case cases[] = {
      {"no path", nullptr, KL_E_RANGE},
      {"empty path", "", KL_E_RANGE},
      {"no such device", "/nonexistent/ttyKELVO", KL_E_OPEN},
      {"a HID device of another product", "fake-hid-0", KL_E_OPEN},
      {"a HID reader refusing the status command", "fake-hid-1", KL_E_OPEN},
      {"a port where nothing answers", silent_path.c_str(), KL_E_OPEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kelvo_open(c.path), c.result);
  }
  EXPECT_EQ(hid_side_.sets(), 0);
  EXPECT_EQ(bus.opened(), bus.closed());
}

TEST_F(OpenPath, TheListNamesUsbReadersByTheirIds) {
  FakeHidBus bus({{kVendor, kProduct, &hid_side_}, {0x1234, 0x5678, nullptr}, {kVendor, kProduct, nullptr}});
  char buffer[64];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(kelvo_list(buffer, sizeof buffer), 2);
  EXPECT_STREQ(buffer, "fake-hid-0\nfake-hid-2\n");
  const int exact = static_cast<int>(std::strlen("fake-hid-0\nfake-hid-2\n")) + 1;
  EXPECT_EQ(kelvo_list(buffer, exact), 2);
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(kelvo_list(buffer, exact - 1), KL_E_RANGE);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(kelvo_list(nullptr, 64), KL_E_RANGE);
  EXPECT_EQ(bus.opened(), 0);
}

TEST_F(OpenPath, AnEmptyListIsAnEmptyText) {
  NoHid none;
  char buffer[4] = "xyz";
  EXPECT_EQ(kelvo_list(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
}  // namespace kelvo::test
