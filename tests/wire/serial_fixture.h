// A library talking over a pseudo-terminal to scripted reader firmware.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "kelvo_L.h"
#include "link/state.h"
#include "reader_fixture.h"

namespace kelvo::test {

class SerialWire : public ::testing::Test {
 protected:
  void SetUp() override { reset_link_state(); }
  void TearDown() override {
    if (handle_ > 0) CloseUSB(handle_);
  }

  // Opens the reader through OpenUSB, then forgets the opening exchanges.
  void open(emu::FaultPlan faults = {}) {
    reader_ = std::make_unique<PtyReader>(firmware_, faults);
    handle_ = OpenUSB();
    ASSERT_GT(handle_, 0);
    forget();
    link_state().sequence = 0;
  }

  // Drops what the reader saw so far, once every exchange has ended.
  void forget() {
    settle();
    firmware_.clear();
    reader_->side().clear_log();
  }

  // Waits until the reader has seen the end of every exchange so far.
  void settle() { ASSERT_TRUE(reader_->side().wait_exchanges(reader_->side().frames_served())); }

  std::vector<uint8_t> sent() {
    settle();
    return reader_->side().from_host();
  }
  // (code, data) of every request the reader took since the last clear.
  std::vector<ScriptedFirmware::Received> requests() {
    settle();
    return firmware_.received();
  }

  NoHid no_hid_;
  ScriptedFirmware firmware_;
  std::unique_ptr<PtyReader> reader_;
  int32_t handle_ = 0;
};

}  // namespace kelvo::test
