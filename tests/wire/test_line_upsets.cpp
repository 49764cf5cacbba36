// SPDX-License-Identifier: MIT
// After an upset on the serial line (a reply resent once too often, a
// garbled stuffing DLE, a late duplicate of a reply, a burst of NAKs at the
// handshake, a lost STX or acknowledgement) the link is back in step: a call
// that fails is followed by one that succeeds, and no call returns wrong data.
// A garbled DLE, a lost STX and a lost acknowledgement fail no call at all.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "serial_fixture.h"

namespace kelvo::test {
namespace {

// A scripted reader on the master side of a pseudo-terminal, one script per
// exchange, on its own thread.
class RawReader {
 public:
  using Script = std::function<void(RawReader&)>;
  RawReader(int master, std::vector<Script> scripts) : master_(master) {
    thread_ = std::thread([this, scripts] {
      for (const Script& s : scripts) s(*this);
    });
  }
  ~RawReader() {
    stop_ = true;
    thread_.join();
  }

  int read(int ms) { return peer_read_byte(master_, ms); }
  void write(const Bytes& bytes) { peer_write(master_, bytes); }

  // Waits for the host's STX, answers it (DLE unless told otherwise), reads
  // its frame up to DLE ETX and, unless told not to, acknowledges it.
  bool take_request(const Bytes& handshake = {kDle}, bool acknowledge = true) {
    int b = -1;
    for (int waited = 0; !stop_ && waited < 5000 && b != kStx; waited += 50) b = read(50);
    if (b != kStx) return false;
    write(handshake);
    int prev = -1;
    for (; (b = read(1000)) >= 0; prev = b)
      if (prev == kDle && b == kEtx) break;
    if (b < 0) return false;
    if (acknowledge) write({kDle});
    return true;
  }
  // STX; on the host's DLE the frame's bytes as given. Returns the host's
  // answer to the frame (-1: none, -2: no DLE to the STX).
  int offer(const Bytes& wire) {
    write({kStx});
    if (read(1000) != kDle) return -2;
    write(wire);
    return read(300);
  }

 private:
  int master_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The reply to a block read: 16 data bytes, one of them DLE (doubled on the
// wire).
const Bytes kData = {0x00, 0x11, 0x22, 0x10, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

Bytes reply_wire(const Bytes& data = kData) {
  uint8_t frame[kMaxFrame], wire[2 * kMaxFrame + 2];
  const size_t n = build_serial_frame(kCheckXor, 0, 0, data, frame);
  const size_t w = stuff(std::span<const uint8_t>(frame, n), wire);
  return Bytes(wire, wire + w);
}

// The reply with its check byte spoiled.
Bytes bad_reply_wire() {
  Bytes wire = reply_wire();
  wire[wire.size() - 3] ^= 0x01;
  return wire;
}

void normal(RawReader& r) {
  if (r.take_request()) r.offer(reply_wire());
}

struct Upset {
  const char* what;
  int most_failures;  // calls that may fail before the link is in step
  RawReader::Script script;
};

const Upset kUpsets[] = {
    {"a bad reply resent on every NAK, four times", 1,
     [](RawReader& r) {
       if (!r.take_request()) return;
       for (int i = 0; i < 4 && r.offer(bad_reply_wire()) == kNak; ++i) {
       }
     }},
    {"the first DLE of a doubled data DLE garbled", 0,
     [](RawReader& r) {
       if (!r.take_request()) return;
       Bytes garbled = reply_wire();
       const auto dle = std::find(garbled.begin() + 1, garbled.end(), kDle);
       *dle ^= 0x01;  // DLE DLE becomes 11 DLE: the frame seems to end there
       if (r.offer(garbled) == kNak) r.offer(reply_wire());
     }},
    {"the reply sent again 50 ms after it was taken", 1,
     [](RawReader& r) {
       if (!r.take_request() || r.offer(reply_wire()) != kDle) return;
       std::this_thread::sleep_for(std::chrono::milliseconds(50));
       r.offer(reply_wire());
     }},
    {"NAKs in answer to the handshake", 1,
     [](RawReader& r) {
       if (r.take_request({kNak, kNak, kNak})) r.offer(reply_wire());
     }},
    {"the reply's STX lost", 0,
     [](RawReader& r) {
       if (!r.take_request()) return;
       if (r.read(3000) != kDle) return;  // the host's answer to the STX it never saw
       r.write(reply_wire());
       r.read(300);
     }},
    {"the acknowledgement of the request lost", 0,
     [](RawReader& r) {
       if (r.take_request({kDle}, false)) r.offer(reply_wire());
     }},
};

TEST_F(SerialWire, AfterAnUpsetTheLinkIsBackInStepAndNoWrongDataComesBack) {
  for (const Upset& u : kUpsets) {
    SCOPED_TRACE(u.what);
    reset_link_state();
    PtyPort port;
    const int32_t fd = platform::serial().open(0, 115200);
    ASSERT_GT(fd, 0);
    {
      RawReader reader(port.master(), {u.script, normal, normal});
      std::vector<int16_t> results;
      bool right = false;
      // Calls until one succeeds after the upset's exchange: at most one
      // fails, and the one after a failure succeeds.
      for (int call = 0; call < 3; ++call) {
        uint8_t out[16] = {};
        const int16_t rc = rf_read(fd, 1, out);
        results.push_back(rc);
        if (rc == 0) {
          EXPECT_EQ(Bytes(out, out + 16), kData) << "call " << call;
        }
        if (rc == 0 && call > 0) {
          right = true;
          break;
        }
      }
      int failures = 0;
      for (const int16_t rc : results) failures += rc != 0;
      EXPECT_LE(failures, u.most_failures) << "results " << ::testing::PrintToString(results);
      EXPECT_TRUE(right) << "results " << ::testing::PrintToString(results);
      // The reader's scripts run out: the host leaves the line.
      platform::serial().close(fd);
    }
  }
}

}  // namespace
}  // namespace kelvo::test
