// SPDX-License-Identifier: MIT
#include "library/link/exchange.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "library/diag/trace.h"
#include "kelvo_L.h"
#include "protocol/frame.h"
#include "library/link/platform/platform.h"
#include "library/link/reader.h"
#include "library/link/state.h"

namespace kelvo {
namespace {

constexpr int kAttempts = 3;
// Serial time-outs: the handshake byte comes quickly; frame bytes may lag.
constexpr int kHandshakeMs = 20;
// A handshake answer later than that (a slow USB-serial adapter) still
// belongs to the STX already sent: it is waited for this much longer before
// the STX goes out again, so that the reader, which took the first STX, never
// gets a second one as the first byte of the frame.
constexpr int kLateHandshakeMs = 150;
constexpr int kReadMs = 2000;
constexpr int kWriteMs = 700;
// After a broken frame the line counts as quiet again once no byte has come
// for this long (plus a few character times): a USB-serial adapter passes
// bytes on in bursts up to 16 ms apart.
constexpr int kQuietMs = 20;

// Milliseconds the line needs for `bytes` bytes (ten bits each), rounded up.
uint64_t line_ms(size_t bytes) {
  const uint32_t baud = std::max<uint32_t>(link_state().baud, 1);
  return (bytes * 10u * 1000u + baud - 1) / baud;
}

// Drops what arrives until the line has been quiet for a while (for at
// most one read time-out), so that the rest of a broken frame, a resent
// reply or a burst of noise is not taken for the next frame. Returns the
// number of bytes dropped.
size_t drain_until_quiet(int fd) {
  const auto& port = platform::serial();
  const int quiet = kQuietMs + static_cast<int>(line_ms(4));
  const uint64_t end = platform::now_ms() + kReadMs;
  size_t dropped = 0;
  while (port.read_byte(fd, quiet) >= 0) {
    ++dropped;
    if (platform::now_ms() >= end) break;
  }
  if (dropped) trace::event("%zu bytes dropped until the line was quiet", dropped);
  return dropped;
}

int16_t send_serial(int fd, uint8_t sequence, uint8_t code, std::span<const uint8_t> data) {
  const auto& port = platform::serial();
  uint8_t frame[kMaxFrame];
  uint8_t wire[2 * kMaxFrame + 2];
  const size_t n = build_serial_frame(link_state().check_mode, sequence, code, data, frame);
  const size_t w = stuff(std::span<const uint8_t>(frame, n), wire);
  trace::request(std::span<const uint8_t>(frame, n), 3, code, data);

  LinkState& s = link_state();
  s.reply_started = false;
  // What is left of an exchange that went wrong would be taken for this
  // one's answers: the line is let go quiet first.
  if (s.out_of_step) {
    drain_until_quiet(fd);
    s.out_of_step = false;
  }
  bool handshake = false;
  for (int attempt = 0; attempt < kAttempts && !handshake; ++attempt) {
    if (attempt) trace::event("no answer to STX, STX again");
    port.purge(fd);
    const uint8_t stx = kStx;
    if (port.write(fd, &stx, 1, kHandshakeMs) != 0) continue;
    // Any byte back means the reader is listening; its value is not examined.
    handshake = port.read_byte(fd, kHandshakeMs) >= 0 || port.read_byte(fd, kLateHandshakeMs) >= 0;
  }
  if (!handshake) {
    trace::event("no answer to STX: %d (time-out)", KL_E_TIMEOUT);
    s.out_of_step = true;
    return KL_E_TIMEOUT;
  }
  if (port.write(fd, wire, w, kWriteMs) != 0) trace::event("frame not written in %d ms", kWriteMs);
  // The acknowledgement's value is not examined, but where it was lost the
  // byte read is the reply's STX: the reply has begun.
  const int ack = port.read_byte(fd, kReadMs);
  if (ack < 0) trace::event("no acknowledgement of the frame");
  if (ack == kStx) {
    trace::event("STX in place of the acknowledgement: the reply has begun");
    s.reply_started = true;
  }
  return 0;
}

// Reads one stuffed frame up to DLE and the byte after it, counting the
// bytes it took on the wire. false on a time-out inside the frame or a frame
// that is too long. The whole frame has the per-byte time-out plus the line
// time of the longest stuffed frame: a reader that trickles bytes cannot
// hold the exchange longer.
// `initial`, when not -1, is the frame's first byte, already read.
bool read_serial_frame(int fd, uint8_t* frame, size_t& length, size_t& wire, int initial = -1) {
  const auto& port = platform::serial();
  const uint64_t deadline = platform::now_ms() + kReadMs + line_ms(2 * kSerialRxLimit + 2);
  auto wait_ms = [deadline] {
    const uint64_t now = platform::now_ms();
    return now >= deadline ? 0 : static_cast<int>(std::min<uint64_t>(kReadMs, deadline - now));
  };
  length = 0;
  wire = 0;
  for (;;) {
    int b = initial >= 0 ? std::exchange(initial, -1) : port.read_byte(fd, wait_ms());
    if (b < 0) return false;
    ++wire;
    if (b == kDle) {
      b = port.read_byte(fd, wait_ms());
      if (b < 0) return false;
      ++wire;
      if (b != kDle) return true;  // DLE ETX (or any other byte) ends the frame
    }
    frame[length++] = static_cast<uint8_t>(b);
    if (length >= kSerialRxLimit) return false;
    // The first byte is waited for; then the rest of the header (sequence,
    // status, length) unless it came with it, and the length byte tells what
    // is still to come: data, check, DLE ETX.
    if (length == 1) port.await_bytes(fd, 2);
    if (length == 3) port.await_bytes(fd, frame[2] + check_length(link_state().check_mode) + 2);
  }
}

// What a reply frame came to, for the trace.
std::string result_text(int16_t rc, size_t data_length) {
  if (rc == 0) return "status 0, " + std::to_string(data_length) + " data bytes";
  return kelvo_strerror(rc);
}

int16_t deliver(uint8_t status, std::span<const uint8_t> data, uint8_t* out, size_t capacity) {
  if (status != 0) return status;
  if (out && capacity) std::memcpy(out, data.data(), std::min(capacity, data.size()));
  link_state().last_reply_length = static_cast<uint8_t>(data.size());
  return 0;
}

int16_t receive_serial(int fd, uint8_t* out, size_t capacity) {
  const auto& port = platform::serial();
  const uint8_t dle = kDle, nak = kNak;
  LinkState& s = link_state();
  bool started = s.reply_started;
  s.reply_started = false;
  bool probed = false;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const bool last = attempt + 1 == kAttempts;
    int first = started ? kStx : port.read_byte(fd, kReadMs);
    started = false;
    bool answered = false;
    int initial = -1;  // a byte of the frame already read
    if (first < 0 && !probed) {
      // The reply's STX may have been lost while the reader waits for the
      // answer to it: answered once, it sends its frame. A reader that was
      // only slow sends its STX now, and takes this DLE as the answer.
      probed = answered = true;
      trace::event("no reply in %d ms: DLE as if to a lost STX", kReadMs);
      port.write(fd, &dle, 1, kWriteMs);
      first = port.read_byte(fd, kReadMs);
      if (first >= 0 && first != kStx) initial = first;
      if (first >= 0) first = kStx;
    }
    if (first < 0) {
      trace::event("no reply in %d ms: %d (time-out)", kReadMs, KL_E_TIMEOUT);
      s.out_of_step = true;
      return KL_E_TIMEOUT;
    }
    if (first != kStx) {
      // A garbled STX is one byte and then a quiet line (the reader waits
      // for the answer to it); more bytes are the rest of a frame or noise,
      // dropped before the frame is asked for again.
      trace::event("byte %02X instead of STX", first);
      if (drain_until_quiet(fd) > 0) {
        if (!last) port.write(fd, &nak, 1, kWriteMs);
        continue;
      }
    }
    if (!answered) port.write(fd, &dle, 1, kWriteMs);
    // When the last two replies to this command were as long, this one is
    // waited for whole and comes in one wake-up (a block read's); otherwise
    // only its first bytes are, and its header tells the rest (an APDU's
    // reply varies: it is never overslept).
    LinkState::ReplyHistory& history = s.replies[s.request_code];
    if (history.repeated) port.await_bytes(fd, history.wire_bytes);
    uint8_t frame[kSerialRxLimit];
    size_t n = 0, wire = 0;
    const bool whole = read_serial_frame(fd, frame, n, wire, initial);
    std::span<const uint8_t> f(frame, n);
    // The STX of a reader slower than the DLE sent for it leads the frame;
    // the frame is tried without it only when it fails as it stands (a
    // sequence number may be 2).
    if (whole && !serial_frame_ok(s.check_mode, f) && n > 1 && frame[0] == kStx &&
        serial_frame_ok(s.check_mode, f.subspan(1))) {
      f = f.subspan(1);
    }
    if (!whole || !serial_frame_ok(s.check_mode, f)) {
      trace::reply(f, 3,
                   !whole ? (n >= kSerialRxLimit ? "frame too long" : "cut off: time-out inside the frame")
                          : "check failed");
      // The rest of a frame that a garbled DLE ended early is dropped, not
      // read as the next try. After the last try no NAK: a reader that
      // would send the frame once more would meet the next exchange.
      drain_until_quiet(fd);
      if (!last) {
        trace::event("NAK");
        port.write(fd, &nak, 1, kWriteMs);
      }
      continue;
    }
    port.write(fd, &dle, 1, kWriteMs);
    history.repeated = history.length == f[2];
    history.length = f[2];
    history.wire_bytes = static_cast<uint16_t>(wire);
    const int16_t rc = deliver(f[1], f.subspan(3, f[2]), out, capacity);
    if (trace::on()) trace::reply(f, 3, result_text(rc, f[2]).c_str());
    return rc;
  }
  trace::event("three failed tries: %d (check)", KL_E_CHECK);
  s.out_of_step = true;
  return KL_E_CHECK;
}

int16_t receive_hid(int32_t handle, uint8_t* out, size_t capacity) {
  const size_t report = link_state().hid_report_length;
  const size_t available = std::min<size_t>(256, report > 0 ? report - 1 : 0);
  uint8_t frame[256];
  int16_t rc = KL_E_CHECK;
  bool got = false;
  for (int attempt = 0; attempt < kAttempts && !got; ++attempt) {
    rc = hid_get_report(handle, frame, sizeof frame);
    got = rc == 0 && frame[0] == kStx;
    if (rc == 0 && !got) {
      rc = KL_E_CHECK;  // a report that is not a frame
      trace::event("report byte %02X instead of STX", frame[0]);
    } else if (rc != 0) {
      trace::event("reply report not read: %d (%s)", rc, kelvo_strerror(rc));
    }
  }
  if (!got) return rc;
  // The frame as far as its length byte says: STX, b0, b1, length, data, check, DLE, ETX.
  const std::span<const uint8_t> f(frame, std::min<size_t>(available, 4u + frame[3] + 3u));
  ParsedReply reply{};
  if (!parse_hid_frame(std::span<const uint8_t>(frame, available), reply)) {
    trace::reply(f, 4, "check failed");
    return KL_E_CHECK;
  }
  const int16_t result = deliver(reply.status, reply.data, out, capacity);
  if (trace::on()) trace::reply(f, 4, result_text(result, reply.data.size()).c_str());
  return result;
}

// The HID report buffer, at least `length` bytes and zeroed. A thread runs
// one exchange at a time, so one buffer per thread serves; it is allocated
// only when a reader with longer reports than any before is used.
std::span<uint8_t> report_buffer(size_t length) {
  thread_local std::vector<uint8_t> buffer;
  if (buffer.size() < length) buffer.resize(length);
  std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length), 0);
  return {buffer.data(), length};
}

}  // namespace

int16_t hid_set_report(int32_t handle, const uint8_t* frame, size_t count) {
  const size_t length = link_state().hid_report_length;
  if (count + 1 > length) return KL_E_HID_REFUSED;
  const std::span<uint8_t> report = report_buffer(length);
  report[0] = kHidReportId;
  std::memcpy(report.data() + 1, frame, count);
  return platform::hid().set_feature(handle, report.data(), length) ? 0 : KL_E_HID_REFUSED;
}

int16_t hid_get_report(int32_t handle, uint8_t* out, size_t count) {
  const LinkState& s = link_state();
  const size_t length = s.hid_report_length;
  const uint64_t start = platform::now_ms();
  uint64_t next = start + s.hid_poll_ms;
  platform::sleep_until_ms(next);
  for (;;) {
    const std::span<uint8_t> report = report_buffer(std::max<size_t>(length, 2));
    std::memset(out, 0, count);
    report[0] = kHidReportId;
    if (!platform::hid().get_feature(handle, report.data(), length)) return KL_E_HID_REFUSED;
    if (report[0] != kHidReportId) return KL_E_HID_REPORT_ID;
    if (report[1] != kHidBusy) {
      std::memcpy(out, report.data() + 1, std::min(count, length > 0 ? length - 1 : 0));
      return 0;
    }
    next += s.hid_poll_ms;
    platform::sleep_until_ms(next);
    if (platform::now_ms() - start >= s.hid_timeout_ms) return KL_E_TIMEOUT;
  }
}

int16_t send_frame(int32_t handle, uint8_t code, uint8_t length, const uint8_t* data) {
  ReaderLock lock(handle);
  LinkState& s = link_state();
  const LinkDriver& driver = *s.hid.driver;
  // A handle the library did not open, has closed, or whose number now
  // names another file: no I/O at all.
  if (!lock.open() || handle == 0 || !driver.owns(handle)) return KL_E_NULL_HANDLE;
  if (length > driver.data_limit(s)) return KL_E_RANGE;
  lock.mark_used();
  const uint8_t sequence = s.sequence++;
  s.request_code = code;
  return driver.send(handle, sequence, code, std::span<const uint8_t>(data, length));
}

int16_t receive_reply(int32_t handle, uint8_t* out, size_t capacity) {
  ReaderLock lock(handle);
  if (!lock.open() || handle == 0) return KL_E_NULL_HANDLE;
  return link_state().hid.driver->receive(handle, out, capacity);
}

namespace {

int16_t send_hid(int32_t handle, uint8_t sequence, uint8_t code, std::span<const uint8_t> request) {
  uint8_t frame[kMaxFrame];
  const size_t n = build_hid_frame(sequence, code, request, frame);
  trace::request(std::span<const uint8_t>(frame, n), 4, code, request);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (hid_set_report(handle, frame, n) == 0) return 0;
    trace::event("request report refused");
  }
  return KL_E_HID_REFUSED;
}

size_t serial_data_limit(const LinkState&) { return kMaxSerialData; }
size_t hid_data_limit(const LinkState& s) {
  const size_t room = s.hid_report_length > 8 ? s.hid_report_length - 8u : 0;
  return std::min(kMaxHidData, room);
}

bool serial_owns(int32_t handle) {
  const auto owns = platform::serial().owns;
  return !owns || owns(handle);
}
bool hid_owns(int32_t handle) {
  const auto owns = platform::hid().owns;
  return !owns || owns(handle);
}
int serial_close(int32_t handle) { return platform::serial().close(handle); }
int hid_close(int32_t handle) { return platform::hid().close(handle); }

const LinkDriver kSerial{"serial", serial_data_limit, send_serial, receive_serial, serial_owns, serial_close};
const LinkDriver kHid{"HID", hid_data_limit, send_hid, receive_hid, hid_owns, hid_close};

}  // namespace

const LinkDriver& serial_driver() { return kSerial; }
const LinkDriver& hid_driver() { return kHid; }

}  // namespace kelvo
