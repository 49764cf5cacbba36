// SPDX-License-Identifier: MIT
// The serial link byte for byte: frames, checks, stuffing, acknowledgements.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "library/link/exchange.h"
#include "protocol/frame.h"
#include "serial_fixture.h"

namespace kelvo::test {
namespace {

using Bytes = std::vector<uint8_t>;

TEST_F(SerialWire, RequestFrameInEachCheckMode) {
  struct Case {
    uint8_t mode;
    Bytes wire;
  };
  const Case cases[] = {
      {kCheckXor, {0x02, 0x00, 0x41, 0x01, 0x00, 0x40, 0x10, 0x03, 0x10, 0x10}},
      {kCheckCrc16, {0x02, 0x00, 0x41, 0x01, 0x00, 0xB5, 0x1E, 0x10, 0x03, 0x10, 0x10}},
      {kCheckCrc8, {0x02, 0x00, 0x41, 0x01, 0x00, 0xF6, 0x10, 0x03, 0x10, 0x10}},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    ASSERT_EQ(set_host_check(c.mode), 0);
    firmware_.set_check_mode(c.mode);
    link_state().sequence = 0;
    forget();
    firmware_.reply(0, {0x04, 0x00});
    uint16_t tag = 0;
    EXPECT_EQ(rf_request(handle_, 0, &tag), 0);
    EXPECT_EQ(tag, 0x0004);
    EXPECT_EQ(sent(), c.wire);
  }
}

TEST_F(SerialWire, DleIsDoubledOnTheWireButCountedOnce) {
  open();
  link_state().sequence = 0x10;
  EXPECT_EQ(rf_beep(handle_, 0x1010), 0);
  EXPECT_EQ(sent(), host_bytes(kCheckXor, 0x10, 0x36, {0x10, 0x10}));
  const Bytes wire = reader_->side().from_host();
  // STX, seq 10 10, code, length 2, 10 10 10 10, check, DLE ETX
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 9), (Bytes{0x02, 0x10, 0x10, 0x36, 0x02, 0x10, 0x10, 0x10, 0x10}));
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].data, (Bytes{0x10, 0x10}));
}

TEST_F(SerialWire, ReplyDataWithDleArrivesOnce) {
  open();
  Bytes block(16, 0x10);
  firmware_.reply(0, block);
  uint8_t out[16] = {};
  ASSERT_EQ(rf_read(handle_, 1, out), 0);
  EXPECT_EQ(Bytes(out, out + 16), block);
  EXPECT_EQ(rf_get_datalen(), 16);
}

TEST_F(SerialWire, ReaderStatusIsPassedOnAndTouchesNothing) {
  open();
  firmware_.reply(0, Bytes(5, 0xAA));
  uint8_t out[255];
  ASSERT_EQ(rf_select_2(handle_, 0x12345678, out), 0);  // a reply of any length
  ASSERT_EQ(rf_get_datalen(), 5);
  std::memset(out, 0x5C, sizeof out);
  firmware_.reply(0x04, Bytes(16, 0x11));
  EXPECT_EQ(rf_read(handle_, 1, out), 4);
  EXPECT_EQ(out[0], 0x5C);
  EXPECT_EQ(rf_get_datalen(), 5);
}

TEST_F(SerialWire, WrongCheckDrawsNakAndTheResentFrameIsTaken) {
  emu::FaultPlan faults;
  faults.corrupt_replies = 1;
  reader_ = std::make_unique<PtyReader>(firmware_, faults);
  // OpenUSB's first status exchange meets the corrupted reply.
  handle_ = OpenUSB();
  ASSERT_GT(handle_, 0);
  settle();
  const Bytes wire = reader_->side().from_host();
  // STX, the 6-byte frame, DLE ETX; DLE to the reply's STX, then NAK; DLE, DLE.
  const Bytes first = host_bytes(kCheckXor, 0, 0x4F, {});
  ASSERT_GE(wire.size(), first.size() + 2);
  EXPECT_EQ(wire[first.size() - 1], kNak);
  EXPECT_EQ(wire[first.size()], kDle);
  EXPECT_EQ(wire[first.size() + 1], kDle);
}

TEST_F(SerialWire, ThreeBadReplyFramesFailWithCheckError) {
  emu::FaultPlan faults;
  faults.corrupt_replies = 3;
  reader_ = std::make_unique<PtyReader>(firmware_, faults);
  const int32_t fd = platform::serial().open(0, 115200);
  ASSERT_GT(fd, 0);
  EXPECT_EQ(rf_beep(fd, 1), KL_E_CHECK);
  platform::serial().close(fd);
}

TEST_F(SerialWire, SilentReaderFailsTheHandshake) {
  emu::FaultPlan faults;
  faults.silent = true;
  reader_ = std::make_unique<PtyReader>(firmware_, faults);
  EXPECT_EQ(OpenUSB(), KL_E_OPEN);
  // The handshake went out three times and nothing else.
  EXPECT_EQ(reader_->side().from_host(), (Bytes{kStx, kStx, kStx}));
}

TEST_F(SerialWire, HandshakeAskedAgainIsAnsweredAgain) {
  const int32_t fd = open_port();
  ASSERT_GT(fd, 0);
  const auto& port = platform::serial();
  // A host that missed the answer sends STX again, and again: each one is
  // answered, and none is taken for a frame.
  const uint8_t stx = kStx;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(port.write(fd, &stx, 1, 20), 0);
    EXPECT_EQ(port.read_byte(fd, 200), kDle);
  }
  EXPECT_EQ(rf_halt(fd), 0);
  const auto r = requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 0x45);
  port.close(fd);
}

// Bytes a host puts on the line when it has moved on: the reader must not
// stay in the old exchange and take the next handshake for part of it.
TEST_F(SerialWire, ReaderDropsAFrameTheHostLeftAndAnswersItsNextHandshake) {
  const int32_t fd = open_port();
  ASSERT_GT(fd, 0);
  const auto& port = platform::serial();
  const uint8_t stx = kStx;
  ASSERT_EQ(port.write(fd, &stx, 1, 20), 0);
  ASSERT_EQ(port.read_byte(fd, 200), kDle);
  // The start of a frame, then nothing: this host gave up on it.
  const uint8_t part[] = {0x00, 0x45, 0x00};
  ASSERT_EQ(port.write(fd, part, sizeof part, 20), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(rf_halt(fd), 0);
  port.close(fd);
}

TEST_F(SerialWire, ReaderTakesAnStxInPlaceOfItsReplyAnswerForANewHandshake) {
  const int32_t fd = open_port();
  ASSERT_GT(fd, 0);
  const auto& port = platform::serial();
  // A whole request (rf_halt), up to the reader's offer of its reply.
  const Bytes request = host_bytes(kCheckXor, 0, 0x45, {});
  ASSERT_EQ(port.write(fd, request.data(), 1, 20), 0);
  ASSERT_EQ(port.read_byte(fd, 200), kDle);
  ASSERT_EQ(port.write(fd, request.data() + 1, request.size() - 3, 20), 0);
  ASSERT_EQ(port.read_byte(fd, 200), kDle);  // acknowledgement
  ASSERT_EQ(port.read_byte(fd, 200), kStx);  // the reply is ready
  // The host has given up on that reply and starts its next exchange.
  const uint8_t stx = kStx;
  ASSERT_EQ(port.write(fd, &stx, 1, 20), 0);
  EXPECT_EQ(port.read_byte(fd, 200), kDle);
  port.close(fd);
}

TEST_F(SerialWire, NullHandleSendsNothing) {
  open();
  EXPECT_EQ(rf_beep(0, 1), KL_E_NULL_HANDLE);
  EXPECT_EQ(receive_reply(0, nullptr, 0), KL_E_NULL_HANDLE);
  EXPECT_EQ(link_state().sequence, 0);
  EXPECT_TRUE(sent().empty());
}

TEST_F(SerialWire, SequenceNumberWrapsAfter256Frames) {
  open();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(rf_halt(handle_), 0);
  EXPECT_EQ(link_state().sequence, 0);
  forget();
  ASSERT_EQ(rf_halt(handle_), 0);
  EXPECT_EQ(sent(), host_bytes(kCheckXor, 0, 0x45, {}));
}

TEST_F(SerialWire, RequestTooLongForAFrameIsRefused) {
  open();
  const Bytes data(252, 1);
  EXPECT_EQ(send_frame(handle_, 0x47, 252, data.data()), KL_E_RANGE);
  EXPECT_EQ(link_state().sequence, 0);
  EXPECT_TRUE(sent().empty());
}

TEST_F(SerialWire, LongReplyNeverOverrunsTheCallersBuffer) {
  open();
  firmware_.reply(0, Bytes(100, 0x77));
  uint8_t out[24];
  std::memset(out, 0xEE, sizeof out);
  ASSERT_EQ(rf_read(handle_, 1, out), 0);
  EXPECT_EQ(out[15], 0x77);
  EXPECT_EQ(out[16], 0xEE);  // a block read copies 16 bytes at most
  EXPECT_EQ(rf_get_datalen(), 100);
}

// A peer that answers the handshake and acknowledgement, then sends `reply`
// (already stuffed) as often as the host asks for it.
void play_reader(int master, const Bytes& reply) {
  auto read_byte = [master](int ms) { return peer_read_byte(master, ms); };
  auto write_bytes = [master](const Bytes& b) { peer_write(master, b); };
  while (read_byte(1000) != kStx) {
  }
  write_bytes({kDle});
  int prev = -1;
  for (int b; (b = read_byte(1000)) >= 0; prev = b)
    if (prev == kDle && b == kEtx) break;
  write_bytes({kDle, kStx});
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (read_byte(1000) != kDle) return;
    write_bytes(reply);
    if (read_byte(1000) != kNak) return;
    write_bytes({kStx});
  }
}

TEST_F(SerialWire, ReplyMalformedOnTheWireFailsWithCheckError) {
  struct Case {
    const char* what;
    Bytes reply;
  };
  // XOR mode. A length byte that claims more data than came, and a frame of
  // 160 bytes or more, fail even though the XOR of the bytes is right.
  Bytes overlong = {0x00, 0x00, 0xA0};
  overlong.resize(3 + 160, 0x21);
  overlong.push_back(xor_check(overlong));
  Bytes overlong_wire(overlong);
  overlong_wire.push_back(kDle);
  overlong_wire.push_back(kEtx);
  const Case cases[] = {
      {"length claims more", {0x00, 0x00, 0x05, 0x01, 0x02, 0x06, kDle, kEtx}},
      {"wrong check", {0x00, 0x00, 0x01, 0x01, 0x07, kDle, kEtx}},
      {"too long", overlong_wire},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_link_state();
    PtyPort port;
    const int32_t fd = platform::serial().open(0, 115200);
    ASSERT_GT(fd, 0);
    std::thread peer(play_reader, port.master(), c.reply);
    uint8_t out[256];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(rf_read(fd, 1, out), KL_E_CHECK);
    EXPECT_EQ(out[0], 0xEE);
    peer.join();
    platform::serial().close(fd);
  }
}

TEST_F(SerialWire, GoodFrameFromARawPeerIsTaken) {
  reset_link_state();
  PtyPort port;
  const int32_t fd = platform::serial().open(0, 115200);
  ASSERT_GT(fd, 0);
  // seq, status 0, length 2, 10 33, XOR check; DLE doubled on the wire.
  const Bytes frame = {0x00, 0x00, 0x02, 0x10, 0x33};
  Bytes wire = {0x00, 0x00, 0x02, 0x10, 0x10, 0x33, xor_check(frame), kDle, kEtx};
  std::thread peer(play_reader, port.master(), wire);
  uint16_t tag = 0;
  EXPECT_EQ(rf_request(fd, 1, &tag), 0);
  EXPECT_EQ(tag, 0x3310);
  peer.join();
  platform::serial().close(fd);
}

}  // namespace
}  // namespace kelvo::test
