// SPDX-License-Identifier: MIT
#include "fuzz_support.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "library/cards/icode.h"
#include "library/cards/iso14443_4.h"
#include "kelvo_L.h"
#include "protocol/frame.h"
#include "library/link/open.h"
#include "library/link/platform/platform.h"
#include "library/link/state.h"

namespace kelvo::fuzz {

// Clamping n to what is left keeps pos_ from passing size_, so left() cannot wrap: with 3 bytes
// left, take(10) returns 3 and the next take returns an empty span. The span points into the fuzz
// input itself; nothing is copied.
std::span<const uint8_t> Input::take(size_t n) {
  const size_t k = std::min(n, left());
  const std::span<const uint8_t> s(data_ + pos_, k);
  pos_ += k;
  return s;
}

// One allocation holds guard, buffer and guard: a 16-byte buffer takes 32 + 16 + 32 = 80 bytes.
// The pattern has to be written before the guards are poisoned, since a write to a poisoned area
// would itself be reported.
Guarded::Guarded(size_t size, uint8_t fill) : size_(size), bytes_(new uint8_t[kGuard + size + kGuard]) {
  std::memset(bytes_, kPattern, kGuard);
  std::memset(bytes_ + kGuard, fill, size);
  std::memset(bytes_ + kGuard + size, kPattern, kGuard);
  ASAN_POISON_MEMORY_REGION(bytes_, kGuard);
  ASAN_POISON_MEMORY_REGION(bytes_ + kGuard + size, kGuard);
}

// The delegated constructor has already zeroed the buffer, so shorter content leaves zeros behind
// it; longer content is cut at size.
Guarded::Guarded(size_t size, std::span<const uint8_t> content) : Guarded(size) {
  std::memcpy(data(), content.data(), std::min(size, content.size()));
}

Guarded::~Guarded() {
  // The guards must be readable again before the loop inspects them. The pattern check catches
  // writes from code that AddressSanitizer does not instrument.
  ASAN_UNPOISON_MEMORY_REGION(bytes_, kGuard);
  ASAN_UNPOISON_MEMORY_REGION(bytes_ + kGuard + size_, kGuard);
  for (size_t i = 0; i < kGuard; ++i)
    if (bytes_[i] != kPattern || bytes_[kGuard + size_ + i] != kPattern) std::abort();
  delete[] bytes_;
}

void reset_library() {
  // The two assignments below write through references into the link state, so they have to follow
  // this one, which replaces it whole.
  link_state() = LinkState{};
  remembered_ats_parameter() = 0;
  icode_time_slots() = 1;
}

// Each buffer lives in its own block, so its guards are checked right after the one call that used
// it. The results are ignored, because a failing call is a normal outcome for random bytes.
void common_replies(int32_t handle) {
  {
    Guarded block(16);
    rf_read(handle, 4, block.data());
  }
  {
    Guarded status(256);
    rf_get_status(handle, status.data());
  }
  {
    Guarded snr(4);
    rf_anticoll(handle, 0, snr.u32());
  }
  {
    Guarded tagtype(2);
    rf_request(handle, 1, tagtype.u16());
  }
}

// ---- Serial ----------------------------------------------------------------

namespace {

constexpr int kSerialFd = kHandle;

int port_open(int, int) { return kSerialFd; }
// Leaves the queue alone: a target may load its bytes before the first call into the library, and
// emptying it here would lose them.
void port_purge(int) {}
int port_write(int, const uint8_t* bytes, size_t count, int) {
  // The hook runs inside the write, so an answer it queues is in place before the library's next
  // read.
  if (serial_port().on_write) serial_port().on_write(std::span<const uint8_t>(bytes, count));
  return 0;
}
int port_read_byte(int, int) {
  SerialPort& p = serial_port();
  if (p.pos >= p.incoming.size()) return KL_E_TIMEOUT;
  return p.incoming[p.pos++];
}
void port_await(int, size_t) {}
int port_close(int) { return 0; }

const platform::SerialOps kSerial{port_open, port_purge, port_write, port_read_byte, port_await, port_close, nullptr, nullptr};

}  // namespace

SerialPort& serial_port() {
  static SerialPort port;
  return port;
}

void use_serial_port() {
  platform::set_serial_ops(&kSerial);
  // A fresh port also has no write hook, which is why answer_from sets its hook after this call.
  serial_port() = SerialPort{};
}

// ---- HID -------------------------------------------------------------------

namespace {

constexpr int kHidFd = kHandle;

bool dev_path(int index, char* path, size_t capacity) {
  // Index 0 is the one device there is. The five bytes copied are "fuzz" and its terminating zero.
  if (index != 0 || capacity < 5) return false;
  std::memcpy(path, "fuzz", 5);
  return true;
}
int dev_open(const char*) { return kHidFd; }
bool dev_ids(int, uint16_t* vendor, uint16_t* product) {
  *vendor = kReaderVendorId;
  *product = kReaderProductId;
  return true;
}
int dev_descriptor(int, uint8_t* out, size_t capacity) {
  const auto& d = hid_device().descriptor;
  const size_t n = std::min(capacity, d.size());
  // An empty descriptor may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n) std::memcpy(out, d.data(), n);
  return static_cast<int>(n);
}
bool dev_set_feature(int, const uint8_t* report, size_t length) {
  // The hook sees the report even when set_ok then makes the call fail.
  if (hid_device().on_set_feature) hid_device().on_set_feature(std::span<const uint8_t>(report, length));
  return hid_device().set_ok;
}
bool dev_get_feature(int, uint8_t* report, size_t length) {
  return hid_device().get_feature && hid_device().get_feature(report, length);
}
int dev_close(int) { return 0; }

const platform::HidOps kHid{dev_path, dev_open, dev_ids, dev_descriptor, dev_set_feature, dev_get_feature, dev_close, nullptr, nullptr, nullptr};

}  // namespace

HidDevice& hid_device() {
  static HidDevice device;
  return device;
}

void use_hid_device() {
  platform::set_hid_ops(&kHid);
  hid_device() = HidDevice{};
}

std::vector<uint8_t> descriptor_for(size_t length) {
  // The count leaves out the report id and is stored low byte first: length 65 gives 64, stored as
  // 0x40 0x00, and length 513 gives 512, stored as 0x00 0x02.
  const size_t count = length > 0 ? length - 1 : 0;
  return {0x06, 0x00, 0xFF,  // usage page (vendor)
          0x09, 0x01,        // usage
          0xA1, 0x01,        // collection (application)
          0x85, 0x06,        // report id 6
          0x75, 0x08,        // report size 8
          0x96, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),  // report count
          0x09, 0x01,        // usage
          0xB1, 0x02,        // feature (data, variable, absolute)
          0xC0};             // end collection
}

// ---- Answering reader --------------------------------------------------------

namespace {

// The device hooks are plain function pointers without a context argument, so what they need is
// kept here. The input is only borrowed and must outlive the calls that use this reader.
struct Answers {
  Input* input = nullptr;
  size_t report_length = 0;
  std::vector<uint8_t> report;  // the HID reply waiting to be fetched
  bool pending = false;
} g_answers;

// The next answer from the input: status and data.
void next_answer(uint8_t& status, std::vector<uint8_t>& data) {
  // The bytes 00 02 AA BB give status 0 and data AA BB. A length beyond the end of the input gives
  // just the bytes that are left.
  Input& in = *g_answers.input;
  status = in.byte();
  const auto d = in.take(in.byte());
  data.assign(d.begin(), d.end());
}

void serial_request(std::span<const uint8_t> bytes) {
  SerialPort& p = serial_port();
  if (bytes.size() == 1) {
    // The handshake STX gets one byte back; DLE and NAK get nothing.
    if (bytes[0] == kStx && !g_answers.input->empty()) {
      p.incoming.assign(1, kDle);
      p.pos = 0;
    }
    return;
  }
  // A request frame: its acknowledgement, STX, then the stuffed reply.
  if (g_answers.input->empty()) return;
  uint8_t status;
  std::vector<uint8_t> data;
  next_answer(status, data);
  // Read anew for each request, so the reply's check follows a change of mode between two
  // requests.
  const uint8_t mode = link_state().check_mode;
  uint8_t frame[kMaxFrame];
  const size_t n = build_serial_frame(mode, bytes.size() > 0 ? bytes[0] : 0, status, data, frame);
  // Stuffing at worst doubles every byte, and the closing DLE ETX takes two more.
  uint8_t wire[2 * kMaxFrame + 2];
  const size_t w = stuff(std::span<const uint8_t>(frame, n), wire);
  // This replaces anything still unread from an earlier answer, so the read position has to return
  // to 0 with it.
  p.incoming.assign({kDle, kStx});
  p.incoming.insert(p.incoming.end(), wire, wire + w);
  p.pos = 0;
}

void hid_request(std::span<const uint8_t> report) {
  // Cleared before anything else, so that a request without an answer cannot be served the reply
  // to the one before.
  g_answers.pending = false;
  if (g_answers.input->empty()) return;
  uint8_t status;
  std::vector<uint8_t> data;
  next_answer(status, data);
  uint8_t frame[kMaxFrame];
  const uint8_t sequence = report.size() > 2 ? report[2] : 0;
  const size_t n = build_hid_frame(sequence, status, data, frame);
  // The frame without its closing DLE ETX, as the reader's reply report holds it.
  g_answers.report.assign(g_answers.report_length, 0);
  if (!g_answers.report.empty()) g_answers.report[0] = kHidReportId;
  // Frame bytes move up by one because byte 0 holds the report id. With n = 12 and a 65-byte
  // report, frame[0..9] lands in report[1..10] and the rest stays zero; a shorter report cuts the
  // frame. Writing i + 2 < n instead of i < n - 2 avoids wrapping for a tiny n.
  for (size_t i = 0; i + 2 < n && i + 1 < g_answers.report.size(); ++i) g_answers.report[i + 1] = frame[i];
  g_answers.pending = true;
}

bool hid_reply(uint8_t* report, size_t length) {
  if (!g_answers.pending) return false;
  // Each reply is handed out once; a second fetch without a new request is refused.
  g_answers.pending = false;
  std::memcpy(report, g_answers.report.data(), std::min(length, g_answers.report.size()));
  return true;
}

}  // namespace

void answer_from(Input& input, bool hid, size_t report_length) {
  // Call this after reset_library, which would wipe the driver and report length set below. The
  // report length must fit 16 bits, as the link state stores it in that width.
  g_answers = Answers{};
  g_answers.input = &input;
  g_answers.report_length = report_length;
  LinkState& s = link_state();
  if (hid) {
    use_hid_device();
    hid_device().on_set_feature = hid_request;
    hid_device().get_feature = hid_reply;
    s.hid.driver = &hid_driver();
    s.hid_report_length = static_cast<uint16_t>(report_length);
  } else {
    use_serial_port();
    serial_port().on_write = serial_request;
    s.hid.driver = &serial_driver();
  }
}

}  // namespace kelvo::fuzz
