// SPDX-License-Identifier: MIT
// A reader, or a descriptor, that does not behave: end of file, a number
// reused for another file, a failed second open, signals during a write.
#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/transport/hid_side.h"
#include "protocol/frame.h"
#include "library/link/platform/platform.h"
#include "serial_fixture.h"

namespace kelvo::test {
namespace {

// A temporary file, removed with this object.
struct TempFile {
  TempFile() {
    char name[] = "/tmp/kelvo-hostile-XXXXXX";
    fd = ::mkstemp(name);
    path = name;
  }
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
  }
  off_t size() const {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_size;
  }
  int fd = -1;
  std::string path;
};

// End of file ends the wait at once with the link failure: a descriptor
// that always polls readable must not keep the read spinning.
TEST(HostileDescriptor, EndOfFileEndsAReadAtOnce) {
  TempFile file;
  ASSERT_GE(file.fd, 0);
  EXPECT_EQ(platform::serial().read_byte(file.fd, 60000), KL_E_TIMEOUT);

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::close(pair[1]);  // the peer is gone
  EXPECT_EQ(platform::serial().read_byte(pair[0], 60000), KL_E_TIMEOUT);
  ::close(pair[0]);
}

// A signal during a write that has to wait is not a failure: the write
// goes on once the line takes bytes again.
TEST(HostileDescriptor, ASignalDuringAWaitingWriteDoesNotFailIt) {
  PtyPort port;
  const int fd = platform::serial().open(0, 115200);
  ASSERT_GT(fd, 0);
  struct sigaction quiet {};
  quiet.sa_handler = [](int) {};
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGALRM, &quiet, &old), 0);  // no SA_RESTART: poll gets EINTR
  // More than the pseudo-terminal holds, so the write must wait; signals
  // come while it waits, and the far end drains the line after that.
  std::vector<uint8_t> bytes(1024 * 1024, 0x55);
  std::atomic<bool> done{false};
  const pthread_t writer = ::pthread_self();
  std::thread drain([&] {
    // Signals to the writing thread, every 2 ms while it waits for room.
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ::pthread_kill(writer, SIGALRM);
    }
    uint8_t sink[4096];
    while (!done) {
      if (::read(port.master(), sink, sizeof sink) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(platform::serial().write(fd, bytes.data(), bytes.size(), 5000), 0);
  done = true;
  drain.join();
  ::sigaction(SIGALRM, &old, nullptr);
  platform::serial().close(fd);
}

// A reader that answers the handshake and the acknowledgement, offers its
// reply, and then trickles one byte every 100 ms (never a frame's end)
// until the host stops listening.
void drip_reader(int master, const std::atomic<bool>& stop) {
  auto read_byte = [master](int ms) { return peer_read_byte(master, ms); };
  auto write_byte = [master](uint8_t b) { peer_write(master, {b}); };
  while (!stop && read_byte(100) != kStx) {
  }
  write_byte(kDle);
  for (int prev = -1, b = -1; !stop; prev = b) {
    b = read_byte(100);
    if (prev == kDle && b == kEtx) break;
  }
  write_byte(kDle);
  write_byte(kStx);
  while (!stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write_byte(0x01);
  }
}

// The whole reply has a deadline: a trickling reader cannot hold a command
// for the per-byte time-out of every byte (the bound is generous: the
// deadline ends this one in about 2 s; without it, it took 16 s).
TEST(HostileReader, ATricklingReaderIsCutOffByTheExchangeDeadline) {
  reset_link_state();
  PtyPort port;
  const int32_t fd = platform::serial().open(0, 115200);
  ASSERT_GT(fd, 0);
  std::atomic<bool> stop{false};
  std::thread peer(drip_reader, port.master(), std::cref(stop));
  uint8_t out[16];
  const auto start = std::chrono::steady_clock::now();
  const int16_t rc = rf_read(fd, 1, out);
  const auto took = std::chrono::steady_clock::now() - start;
  stop = true;
  peer.join();
  EXPECT_LT(rc, 0);
  EXPECT_LT(took, std::chrono::seconds(10));
  platform::serial().close(fd);
}

// A strict reader whose handshake answer comes 50 ms late, as through a
// slow USB-serial adapter: every byte after its answer is frame. It records
// the request frame it took and answers rf_read with `data`.
void late_reader(int master, const Bytes& data, Bytes& request) {
  auto read_byte = [master](int ms) { return peer_read_byte(master, ms); };
  auto write_bytes = [master](const Bytes& b) { peer_write(master, b); };
  if (read_byte(2000) != kStx) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  write_bytes({kDle});
  for (int prev = -1, b; (b = read_byte(2000)) >= 0; prev = b) {
    if (prev == kDle && b == kEtx) break;
    request.push_back(static_cast<uint8_t>(b));
  }
  Bytes frame = {0x00, 0x00, static_cast<uint8_t>(data.size())};
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(xor_check(frame));
  Bytes reply;
  for (uint8_t b : frame) {
    reply.push_back(b);
    if (b == kDle) reply.push_back(kDle);  // stuffed
  }
  reply.push_back(kDle);
  reply.push_back(kEtx);
  write_bytes({kDle, kStx});
  if (read_byte(2000) != kDle) return;
  write_bytes(reply);
  read_byte(2000);
}

// A late handshake answer belongs to the STX already sent: no second STX
// reaches the reader as the first byte of the frame.
TEST(HostileReader, ALateHandshakeKeepsTheFrameInStep) {
  reset_link_state();
  PtyPort port;
  const int32_t fd = platform::serial().open(0, 115200);
  ASSERT_GT(fd, 0);
  Bytes data;
  for (uint8_t b = 0x20; b < 0x30; ++b) data.push_back(b);
  Bytes request;
  std::thread peer(late_reader, port.master(), std::cref(data), std::ref(request));
  uint8_t out[16] = {};
  EXPECT_EQ(rf_read(fd, 1, out), 0);
  peer.join();
  const Bytes wire = host_bytes(kCheckXor, 0, 0x46, {1});
  // The frame between the STX and DLE ETX, as the host meant it.
  EXPECT_EQ(request, Bytes(wire.begin() + 1, wire.end() - 3));
  EXPECT_EQ(Bytes(out, out + 16), data);
  platform::serial().close(fd);
}

class ShortReply : public SerialWire {};

// Status 0 with fewer data bytes than the export needs is no success: a
// check failure, and the caller's buffer keeps what it held.
TEST_F(ShortReply, AnExportOfAKnownSizeFailsWithoutItsData) {
  alignas(8) uint8_t buf[300];
  uint32_t value = 0x5C5C5C5C;
  const struct {
    const char* name;
    std::vector<Bytes> replies;
    std::function<int16_t(int32_t)> call;
    int16_t result;
    size_t untouched;  // bytes of buf that must keep their 0x5C (after what earlier chunks wrote)
    size_t from;
  } cases[] = {
      {"rf_read 15 of 16", {Bytes(15, 0x11)}, [&](int32_t h) { return rf_read(h, 1, buf); }, KL_E_CHECK, 16, 0},
      {"rf_request 1 of 2", {Bytes(1, 0x11)},
       [&](int32_t h) { return rf_request(h, 1, reinterpret_cast<uint16_t*>(buf)); }, KL_E_CHECK, 2, 0},
      {"rf_anticoll 3 of 4", {Bytes(3, 0x11)},
       [&](int32_t h) { return rf_anticoll(h, 0, reinterpret_cast<uint32_t*>(buf)); }, KL_E_CHECK, 4, 0},
      {"rf_select none", {{}}, [&](int32_t h) { return rf_select(h, 0x12345678, buf); }, KL_E_CHECK, 1, 0},
      {"rf_getport none", {{}}, [&](int32_t h) { return rf_getport(h, buf); }, KL_E_CHECK, 1, 0},
      {"rf_gettime 6 of 7", {Bytes(6, 0x11)}, [&](int32_t h) { return rf_gettime(h, buf); }, KL_E_CHECK, 7, 0},
      {"rf_srd_snr 15 of 16", {Bytes(15, 0x11)}, [&](int32_t h) { return rf_srd_snr(h, 16, buf); }, KL_E_CHECK, 16, 0},
      // The first chunk arrives whole, the second short: the call fails and
      // the second chunk's bytes are not made up.
      {"rf_srd_eeprom 0 100", {Bytes(40, 0x11), Bytes(39, 0x11)},
       [&](int32_t h) { return rf_srd_eeprom(h, 0, 100, buf); }, KL_E_CHECK, 60, 40},
      {"rf_readval none", {{}}, [&](int32_t h) { return rf_readval(h, 1, &value); }, KL_E_VALUE_READ, 0, 0},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget();
    std::memset(buf, 0x5C, sizeof buf);
    for (const Bytes& data : c.replies) firmware_.reply(0, data);
    EXPECT_EQ(c.call(handle_), c.result);
    for (size_t i = c.from; i < c.from + c.untouched; ++i) ASSERT_EQ(buf[i], 0x5C) << i;
  }
  EXPECT_EQ(value, 0x5C5C5C5Cu);
}

class StaleHandle : public SerialWire {};

// A handle closed with CloseUSB whose number now names an application file:
// no byte goes into that file.
TEST_F(StaleHandle, ACommandOnAClosedHandleTouchesNothing) {
  open();
  const int32_t stale = handle_;
  ASSERT_EQ(CloseUSB(stale), 0);
  handle_ = 0;
  TempFile file;
  ASSERT_EQ(::dup2(file.fd, stale), stale);
  const uint8_t block[16] = {1, 2, 3};
  EXPECT_EQ(rf_write(stale, 4, block), KL_E_NULL_HANDLE);
  EXPECT_EQ(rf_beep(stale, 1), KL_E_NULL_HANDLE);
  EXPECT_EQ(file.size(), 0);
  ::close(stale);
}

// The application closed the reader's descriptor itself and opened a file
// that took its number: the library writes nothing there and CloseUSB does
// not close the application's file.
TEST_F(StaleHandle, ANumberReusedBehindTheLibrarysBackIsNotTheReader) {
  open();
  const int32_t h = handle_;
  ::close(h);
  TempFile file;
  ASSERT_EQ(::dup2(file.fd, h), h);
  EXPECT_EQ(rf_beep(h, 1), KL_E_NULL_HANDLE);
  EXPECT_EQ(file.size(), 0);
  EXPECT_EQ(CloseUSB(h), -1);
  handle_ = 0;
  EXPECT_NE(::fcntl(h, F_GETFD), -1);  // still open: the application's
  ::close(h);
}

// A number the library never opened.
TEST_F(StaleHandle, AHandleTheLibraryNeverOpenedTouchesNothing) {
  TempFile file;
  EXPECT_EQ(rf_beep(file.fd, 1), KL_E_NULL_HANDLE);
  EXPECT_EQ(file.size(), 0);
  EXPECT_EQ(CloseUSB(file.fd), -1);
  EXPECT_NE(::fcntl(file.fd, F_GETFD), -1);
}

// HID devices that disappear from the enumeration on demand, the rest as
// the fake bus has them.
const platform::HidOps* g_bus = nullptr;
bool g_hidden = false;
bool hideable_path(int index, char* path, size_t capacity) {
  return !g_hidden && g_bus->device_path(index, path, capacity);
}
int bus_open(const char* path) { return g_bus->open(path); }
bool bus_ids(int fd, uint16_t* v, uint16_t* p) { return g_bus->ids(fd, v, p); }
int bus_descriptor(int fd, uint8_t* out, size_t n) { return g_bus->report_descriptor(fd, out, n); }
bool bus_set(int fd, const uint8_t* r, size_t n) { return g_bus->set_feature(fd, r, n); }
bool bus_get(int fd, uint8_t* r, size_t n) { return g_bus->get_feature(fd, r, n); }
int bus_close(int fd) { return g_bus->close(fd); }
const platform::HidOps kHideable{hideable_path, bus_open, bus_ids, bus_descriptor, bus_set, bus_get, bus_close, nullptr, nullptr, nullptr};

// A second OpenUSB that finds no reader leaves the open HID reader working.
TEST(HostileOpen, AFailedSecondOpenLeavesAnOpenHidReaderWorking) {
  reset_link_state();
  ::setenv("KELVO_COM1", "/nonexistent/kelvo-com1", 1);
  ScriptedFirmware firmware;
  emu::HidSide side(firmware);
  FakeHidBus bus({{0x10C4, 0x82CD, &side}});
  g_bus = &platform::hid();
  platform::set_hid_ops(&kHideable);
  const int32_t hid = OpenUSB();
  ASSERT_GT(hid, 0);
  g_hidden = true;
  EXPECT_EQ(OpenUSB(), KL_E_OPEN);
  EXPECT_EQ(rf_beep(hid, 1), 0);
  ASSERT_FALSE(firmware.received().empty());
  EXPECT_EQ(firmware.received().back().code, 0x36);  // the beep reached the reader
  EXPECT_EQ(CloseUSB(hid), 0);
  g_hidden = false;
  platform::set_hid_ops(g_bus);
}

}  // namespace
}  // namespace kelvo::test
