// SPDX-License-Identifier: MIT
// A fake hidraw tree per test, emulated readers to put in it, and no serial
// port to fall back on.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fake_hidraw.h"
#include "emulator/firmware/reader.h"
#include "kelvo_L.h"
#include "reader_fixture.h"
#include "emulator/transport/hid_side.h"

namespace kelvo::test {

// An emulated reader with a Mifare 1K card, and its HID side.
struct EmulatedReader {
  explicit EmulatedReader(uint32_t uid, size_t report_length = 256) : side(firmware, report_length) {
    firmware.insert("mf1k", uid);
  }
  emu::ReaderModel firmware;
  emu::HidSide side;
};

// The serial number of the card in the reader's field.
inline uint32_t card_uid(int32_t handle) {
  uint32_t uid = 0;
  EXPECT_EQ(rf_card(handle, 1, &uid), 0);
  return uid;
}

class Hidraw : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_link_state();
    ::setenv("KELVO_COM1", "/nonexistent/kelvo-com1", 1);
    tree_ = std::make_unique<FakeHidTree>();
  }
  void TearDown() override {
    for (const int32_t h : handles_) CloseUSB(h);
    usb_set_timeouts(5000);
    tree_.reset();
  }
  // OpenUSB, closed again after the test.
  int32_t open_reader() {
    const int32_t h = OpenUSB();
    if (h > 0) handles_.push_back(h);
    return h;
  }
  void closed(int32_t handle) { std::erase(handles_, handle); }

  FakeHidTree& tree() { return *tree_; }

 private:
  std::unique_ptr<FakeHidTree> tree_;
  std::vector<int32_t> handles_;
};

}  // namespace kelvo::test
