// SPDX-License-Identifier: MIT
// A reader pacing its line at a baud rate: it never answers before the
// bytes could have crossed the line, and the library reads every reply
// whole however long the ones before it were.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "serial_fixture.h"

namespace kelvo::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBaud = 9600;
constexpr auto kByte = std::chrono::microseconds(10'000'000 / kBaud);

// Reads until `count` bytes have come or 2 s have passed; the reads' sizes
// go to `reads`.
Bytes read_bytes(int fd, size_t count, std::vector<size_t>* reads = nullptr) {
  Bytes got;
  while (got.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    uint8_t buffer[64];
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
    if (reads) reads->push_back(static_cast<size_t>(n));
  }
  return got;
}

TEST_F(SerialWire, PacedReaderNeverAnswersBeforeTheLineCarriedTheBytes) {
  firmware_.reply(0, Bytes(15, 0x5A));  // no byte to stuff
  reader_ = std::make_unique<PtyReader>(firmware_, emu::FaultPlan{}, kBaud);
  const int fd = ::open(std::getenv("KELVO_COM1"), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);
  const Bytes request = host_bytes(kCheckXor, 0, 0x47, {4});  // STX, frame, DLE, DLE
  const Bytes frame(request.begin() + 1, request.end() - 2);

  // STX and its DLE: two bytes on the line.
  auto start = Clock::now();
  ASSERT_EQ(::write(fd, request.data(), 1), 1);
  EXPECT_EQ(read_bytes(fd, 1), Bytes{kDle});
  EXPECT_GE(Clock::now() - start, 2 * kByte);

  // The frame, then the acknowledgement and the reply's STX, which the
  // reader sends back to back and the host's UART hands over together.
  start = Clock::now();
  ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  std::vector<size_t> reads;
  EXPECT_EQ(read_bytes(fd, 2, &reads), (Bytes{kDle, kStx}));
  EXPECT_EQ(reads, std::vector<size_t>{2});
  EXPECT_GE(Clock::now() - start, static_cast<int64_t>(frame.size() + 2) * kByte);

  // Our DLE and the reply: sequence, status, length, 15 data, check, DLE ETX.
  start = Clock::now();
  ASSERT_EQ(::write(fd, &request[request.size() - 2], 1), 1);
  const Bytes reply = read_bytes(fd, 21);
  ASSERT_EQ(reply.size(), 21u);
  EXPECT_EQ(Bytes(reply.end() - 2, reply.end()), (Bytes{kDle, kEtx}));
  EXPECT_GE(Clock::now() - start, 22 * kByte);
  ASSERT_EQ(::write(fd, &request.back(), 1), 1);
  ::close(fd);
}

// A reply is waited for as long as the last two to the same command when
// they were alike; one that then comes shorter or longer is still read
// whole, and what goes out is what goes to a prompt reader.
TEST_F(SerialWire, RepliesOfChangingLengthToOneCommandAreEachReadWhole) {
  open({}, kBaud);
  const std::vector<std::pair<uint8_t, Bytes>> replies = {
      {0, Bytes(16, 0x11)}, {0, Bytes(16, 0x22)}, {0, Bytes(16, 0x10)}, {0, Bytes(16, 0x33)}, {1, {}},
      {0, Bytes(40, 0x44)}, {0, Bytes(2, 0x55)},  {0, Bytes(2, 0x66)},  {0, Bytes(2, 0x77)}};
  Bytes expected_wire;
  for (size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(i);
    firmware_.reply(replies[i].first, replies[i].second);
    expected_wire =
        concat({expected_wire, host_bytes(kCheckXor, link_state().sequence, 0x59, {0x78, 0x56, 0x34, 0x12})});
    uint8_t out[255] = {};
    const int16_t rc = rf_select_2(handle_, 0x12345678, out);
    EXPECT_EQ(rc, replies[i].first);
    if (rc == 0) {
      EXPECT_EQ(rf_get_datalen(), static_cast<int>(replies[i].second.size()));
      EXPECT_EQ(Bytes(out, out + replies[i].second.size()), replies[i].second);
    }
  }
  EXPECT_EQ(sent(), expected_wire);
}

}  // namespace
}  // namespace kelvo::test
