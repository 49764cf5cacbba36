// SPDX-License-Identifier: MIT
#include "reader_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "library/link/state.h"
#include "protocol/frame.h"

namespace kelvo::test {

// Gives tests a reader without hardware, over either of two transports. On the serial side,
// PtyReader runs an emulated reader on its own thread behind a pseudo-terminal, and
// ScriptedFirmware can serve as its firmware, recording requests and playing back queued replies.
// On the HID side, FakeHidBus and NoHid install a table of functions that look devices up in a
// global list. That list and its counters are shared, so only one of those two objects should be
// alive at a time.
void reset_link_state() { link_state() = LinkState{}; }

void ScriptedFirmware::reply(uint8_t status, std::vector<uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_.push_back({status, std::move(data)});
}

std::vector<ScriptedFirmware::Received> ScriptedFirmware::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void ScriptedFirmware::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
  replies_.clear();
}

// Recording the request and taking the reply happen under one lock, because the test's thread may
// queue or read meanwhile. Replies go out in the order queued; with none left, a default
// ReaderReply is returned.
emu::ReaderReply ScriptedFirmware::execute(uint8_t code, std::span<const uint8_t> request) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back({code, std::vector<uint8_t>(request.begin(), request.end())});
  if (replies_.empty()) return {};
  emu::ReaderReply r = std::move(replies_.front());
  replies_.pop_front();
  return r;
}

PtyPort::PtyPort() {
  if (!emu::open_pty(pty_)) throw std::runtime_error("no pseudo-terminal");
  ::setenv("KELVO_COM1", pty_.path.c_str(), 1);
}

PtyPort::~PtyPort() { emu::close_pty(pty_); }

// The thread starts inside the initializer list and uses side_ at once, so port_ and side_ must be
// declared before thread_.
PtyReader::PtyReader(emu::Firmware& firmware, emu::FaultPlan faults, int baud)
    : side_(firmware, port_.master(), baud, faults), thread_([this] {
        // A thread's kernel id can be asked for only from within that thread.
        reader_thread_ = ::gettid();
        side_.run();
      }) {}

// stop() has to come before join(), which waits for run() to return.
PtyReader::~PtyReader() {
  side_.stop();
  thread_.join();
}

// Builds the host's half of an exchange in one piece. With 10 stuffed bytes the result has 13: STX
// at 0, the frame at 1 to 10, DLE at 11 and 12.
std::vector<uint8_t> host_bytes(uint8_t mode, uint8_t sequence, uint8_t code, std::vector<uint8_t> data) {
  uint8_t frame[kMaxFrame];
  uint8_t wire[2 * kMaxFrame + 2];
  const size_t n = build_serial_frame(mode, sequence, code, data, frame);
  const size_t w = stuff(std::span<const uint8_t>(frame, n), wire);
  std::vector<uint8_t> out(w + 3);
  out[0] = kStx;
  std::memcpy(out.data() + 1, wire, w);
  out[w + 1] = kDle;  // answer to the reader's STX
  out[w + 2] = kDle;  // the reply was taken
  return out;
}

namespace {

// A fake descriptor is this base plus the device's index, so device 2 is 7002. A number below the
// base finds no device in side_of.
constexpr int kFdBase = 7000;
std::vector<FakeHidBus::Device> g_devices;
int g_opened = 0;
int g_closed = 0;

emu::HidSide* side_of(int fd) {
  const int i = fd - kFdBase;
  if (i < 0 || static_cast<size_t>(i) >= g_devices.size()) return nullptr;
  return g_devices[static_cast<size_t>(i)].side;
}

// False past the last device tells a caller counting up from 0 where to end.
bool fake_path(int index, char* path, size_t capacity) {
  if (index < 0 || static_cast<size_t>(index) >= g_devices.size()) return false;
  std::snprintf(path, capacity, "fake-hid-%d", index);
  return true;
}

int fake_open(const char* path) {
  int index = -1;
  if (std::sscanf(path, "fake-hid-%d", &index) != 1) return -1;
  ++g_opened;
  return kFdBase + index;
}

bool fake_ids(int fd, uint16_t* vendor, uint16_t* product) {
  const auto& d = g_devices.at(static_cast<size_t>(fd - kFdBase));
  *vendor = d.vendor;
  *product = d.product;
  return true;
}

// Returns the bytes copied, cut to the capacity, or 0 for a device without a side.
int fake_descriptor(int fd, uint8_t* out, size_t capacity) {
  emu::HidSide* side = side_of(fd);
  if (!side) return 0;
  const std::vector<uint8_t> d = side->report_descriptor();
  const size_t n = std::min(capacity, d.size());
  std::memcpy(out, d.data(), n);
  return static_cast<int>(n);
}

bool fake_set(int fd, const uint8_t* report, size_t length) {
  emu::HidSide* side = side_of(fd);
  return side && side->set_feature(report, length);
}

bool fake_get(int fd, uint8_t* report, size_t length) {
  emu::HidSide* side = side_of(fd);
  return side && side->get_feature(report, length);
}

int fake_close(int) {
  ++g_closed;
  return 0;
}

// The names must keep the form fake_open parses. If devices 0 and 2 match, the result is
// "fake-hid-0" and "fake-hid-2".
std::vector<std::string> fake_list(uint16_t vendor, uint16_t product) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < g_devices.size(); ++i)
    if (g_devices[i].vendor == vendor && g_devices[i].product == product)
      paths.push_back("fake-hid-" + std::to_string(i));
  return paths;
}

// Filled by position, so the entries must follow the member order of HidOps.
const platform::HidOps kFakeOps{fake_path, fake_open,  fake_ids, fake_descriptor, fake_set,
                                fake_get,  fake_close, nullptr,  nullptr,         fake_list};

}  // namespace

// The list and counters are set before the table is installed, so the first call through it
// already sees these devices.
FakeHidBus::FakeHidBus(std::vector<Device> devices) {
  g_devices = std::move(devices);
  g_opened = g_closed = 0;
  platform::set_hid_ops(&kFakeOps);
}

FakeHidBus::~FakeHidBus() {
  platform::set_hid_ops(nullptr);
  g_devices.clear();
}

int FakeHidBus::opened() const { return g_opened; }
int FakeHidBus::closed() const { return g_closed; }

// Installs the same table over an empty list, so enumeration finds nothing, even on a machine with
// a real reader.
NoHid::NoHid() {
  g_devices.clear();
  platform::set_hid_ops(&kFakeOps);
}

NoHid::~NoHid() { platform::set_hid_ops(nullptr); }

}  // namespace kelvo::test
