// SPDX-License-Identifier: MIT
#include "emulator/transport/hid_side.h"

#include <algorithm>
#include <cstring>

#include "protocol/frame.h"

namespace kelvo::emu {

// Plays the device end of the feature-report exchange. set_feature runs the request through the
// firmware at once and stores the reply frame; get_feature hands that frame out, after the busy
// answers the test controls ask for. One mutex guards the stored reply, the counters and the
// report log. The firmware is held by reference and must outlive this object.
HidSide::HidSide(Firmware& firmware, size_t report_length)
    : firmware_(firmware), report_length_(report_length) {}

std::vector<uint8_t> HidSide::report_descriptor() const {
  // The report id byte is not part of the declared count: a length of 256 gives 255, sent as FF
  // 00.
  const size_t count = report_length_ - 1;
  return {0x06, 0x00, 0xFF,  // usage page: vendor defined
          0x09, 0x01,        // usage
          0xA1, 0x01,        // collection: application
          0x85, kHidReportId,
          0x15, 0x00, 0x26, 0xFF, 0x00,  // logical 0..255
          0x75, 0x08,                    // 8-bit fields
          0x96, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
          0x09, 0x01, 0xB1, 0x02,  // feature
          0xC0};
}

std::vector<std::vector<uint8_t>> HidSide::reports_set() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

int HidSide::sets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sets_;
}

int HidSide::fetches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fetches_;
}

bool HidSide::set_feature(const uint8_t* report, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++sets_;
  if (refuse_set) return false;
  // Logged before the checks below, so malformed reports show up in reports_set(), but those
  // turned away by refuse_set do not.
  reports_.emplace_back(report, report + length);
  if (length < 2 || report[0] != kHidReportId) return false;
  const std::span<const uint8_t> frame(report + 1, length - 1);
  ParsedReply request{};
  uint8_t out[kMaxFrame];
  if (!parse_hid_frame(frame, request)) {
    // A frame that does not parse never reaches the firmware; its second byte, or 0 if there is
    // none, is still echoed.
    const size_t n = build_hid_frame(frame.size() > 1 ? frame[1] : 0, reader_status::kFrameCheck, {}, out);
    reply_.assign(out, out + n - 2);
  } else {
    // In a request the byte after the sequence number is the command code.
    const ReaderReply r = firmware_.execute(request.status, request.data);
    const size_t n = build_hid_frame(frame[1], r.status, r.data, out);
    reply_.assign(out, out + n - 2);  // replies end with the check byte
  }
  // The replacement comes before the corruption, so corrupt_check also alters the last byte of
  // raw_reply.
  if (!raw_reply.empty()) reply_ = raw_reply;
  if (corrupt_check) reply_.back() ^= 0x5A;
  // With busy_polls at 2, two fetches see the marker and the third gets the reply.
  busy_left_ = busy_polls;
  return true;
}

bool HidSide::get_feature(uint8_t* report, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++fetches_;
  std::memset(report, 0, length);
  report[0] = wrong_report_id ? 7 : kHidReportId;
  if (never_ready || busy_left_ > 0 || reply_.empty()) {
    if (busy_left_ > 0) --busy_left_;
    if (length > 1) report[1] = kHidBusy;
    return true;
  }
  // A short reply is padded by the zeros set above and a long one is cut to the report. The reply
  // is kept, so a repeated fetch returns it again.
  std::memcpy(report + 1, reply_.data(), std::min(reply_.size(), length - 1));
  return true;
}

}  // namespace kelvo::emu
