// SPDX-License-Identifier: MIT
// A library talking over a pseudo-terminal to scripted reader firmware.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

#include "kelvo_L.h"
#include "protocol/frame.h"
#include "library/link/platform/platform.h"
#include "library/link/state.h"
#include "reader_fixture.h"

namespace kelvo::test {

using Bytes = std::vector<uint8_t>;

// One export call and the request it must send.
struct ExportRequest {
  const char* name;
  std::function<int16_t(int32_t)> call;
  uint8_t code;
  Bytes data;
  Bytes reply = {};  // the reply's data (status 0), where the export needs some
};

// A raw peer's side of a pseudo-terminal: one byte within `ms` (-1 when
// none came), and bytes written as they are.
inline int peer_read_byte(int master, int ms) {
  pollfd p{master, POLLIN, 0};
  uint8_t b;
  if (::poll(&p, 1, ms) <= 0 || ::read(master, &b, 1) != 1) return -1;
  return static_cast<int>(b);
}
inline void peer_write(int master, const Bytes& bytes) { (void)!::write(master, bytes.data(), bytes.size()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class SerialWire : public ::testing::Test {
 protected:
  void SetUp() override { reset_link_state(); }
  void TearDown() override {
    if (handle_ > 0) CloseUSB(handle_);
  }

  // Opens the reader through OpenUSB, then forgets the opening exchanges.
  // A reader with a baud rate paces its line at it.
  void open(emu::FaultPlan faults = {}, int baud = 0) {
    reader_ = std::make_unique<PtyReader>(firmware_, faults, baud);
    handle_ = OpenUSB();
    ASSERT_GT(handle_, 0);
    forget();
    link_state().sequence = 0;
  }

  // Starts the reader and opens its port straight through the platform
  // layer, with none of OpenUSB's exchanges; the descriptor, or <= 0.
  int32_t open_port() {
    reader_ = std::make_unique<PtyReader>(firmware_);
    return platform::serial().open(0, 115200);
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
  // Runs `call` and checks that it sent exactly one request, `code` with
  // `data`, framed as the wire carries it. Returns the call's result.
  int16_t expect_one_request(const std::function<int16_t(int32_t)>& call, uint8_t code, const Bytes& data) {
    const uint8_t sequence = link_state().sequence;
    const int16_t rc = call(handle_);
    const auto r = requests();
    EXPECT_EQ(r.size(), 1u);
    if (!r.empty()) {
      EXPECT_EQ(r[0].code, code);
      EXPECT_EQ(r[0].data, data);
    }
    EXPECT_EQ(sent(), host_bytes(kCheckXor, sequence, code, data));
    return rc;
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
