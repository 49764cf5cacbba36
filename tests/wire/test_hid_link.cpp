// SPDX-License-Identifier: MIT
// The HID link byte for byte: finding the reader, request reports, reply
// reports, busy polling and the link's failures, through the HID seam.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "kelvo_L.h"
#include "library/link/exchange.h"
#include "protocol/frame.h"
#include "library/link/platform/platform.h"
#include "library/link/state.h"
#include "reader_fixture.h"

namespace kelvo::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Makes library calls against an emulated HID reader and compares the feature reports that pass
// with reports built here. A test plugs devices into the fake bus, opens a reader through OpenUSB,
// then queues replies in the scripted firmware or sets a fault on the emulated side before it
// calls the library. Opening already sends a status request, so tests either measure the side's
// counters as differences or count that request in. The library's link state outlives a test,
// which is why the fixture, and loops that need a fresh start, reset it.
constexpr uint16_t kVendor = 0x10C4;
constexpr uint16_t kProduct = 0x82CD;

// The bytes a request report carries: report id 6, STX, sequence, code,
// length, data, check, DLE, ETX, zeros up to the report length.
Bytes request_report(size_t length, uint8_t sequence, uint8_t code, const Bytes& data) {
  // The check covers sequence, code, length and data, but not the report id, STX or the closing
  // DLE ETX. For rf_request at sequence 0 the covered bytes are 00 41 01 00.
  Bytes covered = {sequence, code, static_cast<uint8_t>(data.size())};
  covered.insert(covered.end(), data.begin(), data.end());
  Bytes report = {0x06, 0x02};
  report.insert(report.end(), covered.begin(), covered.end());
  report.push_back(hid_check(covered));
  report.push_back(0x10);
  report.push_back(0x03);
  // Eight bytes surround the data, so a 64-byte report holds at most 56 data bytes. With more than
  // that, this resize would cut the frame instead of padding it.
  report.resize(length, 0);
  return report;
}

// A reply frame as it follows the report id: STX, sequence, status, length,
// data, check.
Bytes reply_frame(uint8_t sequence, uint8_t status, const Bytes& data) {
  // The check again starts after the STX, but no DLE ETX follows it: the length byte tells where
  // the data end.
  Bytes covered = {sequence, status, static_cast<uint8_t>(data.size())};
  covered.insert(covered.end(), data.begin(), data.end());
  Bytes frame = {0x02};
  frame.insert(frame.end(), covered.begin(), covered.end());
  frame.push_back(hid_check(covered));
  return frame;
}

class HidWire : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_link_state();
    // No serial reader to fall back on unless a test starts one.
    ::setenv("KELVO_COM1", "/nonexistent/kelvo-com1", 1);
  }
  void TearDown() override {
    // Catches a handle left open when an ASSERT ends a test early. Tests that close the handle
    // themselves must set handle_ to 0, or it would be closed a second time here.
    if (handle_ > 0) CloseUSB(handle_);
  }

  void plug(std::vector<FakeHidBus::Device> devices) {
    // Destroys the old bus before its successor is constructed; a plain assignment of the new bus
    // would run the two in the opposite order.
    bus_.reset();
    bus_ = std::make_unique<FakeHidBus>(std::move(devices));
  }

  // Opens `side` as the only device through OpenUSB, then starts the
  // sequence numbers from 0 and forgets the opening request.
  void open(emu::HidSide& side) {
    plug({{kVendor, kProduct, &side}});
    handle_ = OpenUSB();
    ASSERT_GT(handle_, 0);
    // Clears only the fixture's own firmware_. The counters of `side` keep the opening request,
    // and a test that passes a side with a local firmware still has that request on record there.
    firmware_.clear();
    link_state().sequence = 0;
  }

  void close() {
    EXPECT_EQ(CloseUSB(handle_), 0);
    handle_ = 0;
  }

  // The order of these members matters: side_ is built on firmware_, and bus_, which is given
  // pointers to sides, is declared later and so destroyed before them.
  ScriptedFirmware firmware_;
  emu::HidSide side_{firmware_, 64};
  std::unique_ptr<FakeHidBus> bus_;
  int32_t handle_ = 0;
};

TEST_F(HidWire, OpeningKeepsTheFirstReaderWithFeatureReport6) {
  emu::HidSide other(firmware_, 32);
  emu::HidSide later(firmware_, 32);
  plug({{kVendor, kProduct, nullptr},  // no feature report 6
        {0x10C5, kProduct, &other},
        {kVendor, 0x82CE, &other},
        {kVendor, kProduct, &side_},
        {kVendor, kProduct, &later}});
  // Set before opening to show that OpenUSB puts its own 5000 ms in place of an earlier 100 ms.
  usb_set_timeouts(100);
  handle_ = OpenUSB();
  ASSERT_GT(handle_, 0);
  // The search opens the device without the feature report, the two with a wrong vendor or
  // product, and then side_. It closes the first three and stops, so `later` is never opened
  // although its ids match.
  EXPECT_EQ(bus_->opened(), 4);
  EXPECT_EQ(bus_->closed(), 3);
  const LinkState& s = link_state();
  EXPECT_TRUE(s.hid);
  EXPECT_EQ(s.hid_report_length, 64);
  EXPECT_EQ(s.hid_timeout_ms, 5000u);
  EXPECT_EQ(s.hid_poll_ms, 10u);
  // The status command went to the kept reader alone.
  EXPECT_EQ(side_.reports_set(), std::vector<Bytes>{request_report(64, 0, 0x4F, {})});
  EXPECT_EQ(other.sets() + later.sets(), 0);
  ASSERT_EQ(firmware_.received().size(), 1u);
  EXPECT_EQ(firmware_.received()[0].code, 0x4F);
}

TEST_F(HidWire, ReaderWhoseStatusExchangeFailsIsClosedAgain) {
  struct Case {
    const char* what;
    bool corrupt_check;
    uint8_t status;
  };
  const Case cases[] = {{"reply fails its check", true, 0}, {"reader status 1", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_link_state();
    ScriptedFirmware firmware;
    emu::HidSide side(firmware, 64);
    side.corrupt_check = c.corrupt_check;
    firmware.reply(c.status);
    plug({{kVendor, kProduct, &side}});
    // The result is 0, not the KL_E_OPEN of a search that finds no reader. One request was sent,
    // so neither a bad check nor a reader status makes OpenUSB repeat it.
    EXPECT_EQ(OpenUSB(), 0);
    EXPECT_EQ(side.sets(), 1);
    EXPECT_EQ(bus_->opened(), 1);
    EXPECT_EQ(bus_->closed(), 1);
    // The bus holds a pointer to the local `side`, so it has to go before this pass of the loop
    // ends.
    bus_.reset();
  }
}

TEST_F(HidWire, SearchCoversInterfaces0To63Only) {
  struct Case {
    size_t others_before;
    bool found;
  };
  // With 63 other devices the reader sits at index 63, the last one searched: 64 opened, 63
  // closed. With 64 others it sits at index 64 and is not reached, so the 64 opened are all closed
  // again.
  for (const Case c : {Case{63, true}, Case{64, false}}) {
    SCOPED_TRACE(c.others_before);
    reset_link_state();
    std::vector<FakeHidBus::Device> devices(c.others_before, {0x1234, 0x5678, nullptr});
    devices.push_back({kVendor, kProduct, &side_});
    plug(devices);
    const int32_t handle = OpenUSB();
    EXPECT_EQ(bus_->opened(), 64);
    EXPECT_EQ(link_state().hid, c.found);
    if (c.found) {
      EXPECT_GT(handle, 0);
      EXPECT_EQ(bus_->closed(), 63);
      EXPECT_EQ(CloseUSB(handle), 0);
    } else {
      // Nothing on COM1 either.
      EXPECT_EQ(handle, KL_E_OPEN);
      EXPECT_EQ(bus_->closed(), 64);
    }
  }
}

TEST_F(HidWire, WithoutAHidReaderTheSerialPortIsUsed) {
  plug({{kVendor, 0x0001, &side_}});
  ScriptedFirmware serial_firmware;
  PtyReader reader(serial_firmware);
  handle_ = OpenUSB();
  ASSERT_GT(handle_, 0);
  EXPECT_FALSE(link_state().hid);
  EXPECT_EQ(bus_->closed(), 1);
  EXPECT_EQ(side_.sets(), 0);
  const auto received = serial_firmware.received();
  ASSERT_FALSE(received.empty());
  // Only the code is checked, not how many status commands the serial opening sends.
  for (const auto& r : received) EXPECT_EQ(r.code, 0x4F);
  // Closes while the local PtyReader still exists; TearDown would run only after it is gone.
  close();
}

TEST_F(HidWire, CloseUsbClosesTheHandleOnce) {
  open(side_);
  EXPECT_EQ(bus_->closed(), 0);
  EXPECT_EQ(CloseUSB(handle_), 0);
  EXPECT_EQ(bus_->closed(), 1);
  EXPECT_EQ(CloseUSB(handle_), -1);
  EXPECT_EQ(bus_->closed(), 1);
  handle_ = 0;
}

TEST_F(HidWire, RequestIsOneFeatureReport) {
  struct Case {
    const char* what;
    uint8_t sequence;
    std::function<int16_t(int32_t)> call;
    Bytes report;  // up to the ETX; zeros follow
  };
  uint16_t tag = 0;
  // The check bytes are computed over sequence, code, length and data, the same span as in
  // request_report, while the rest of each expected report is spelled out by hand.
  const uint8_t c1 = hid_check(Bytes{0x00, 0x41, 0x01, 0x00});
  const uint8_t c2 = hid_check(Bytes{0x10, 0x36, 0x02, 0x10, 0x10});
  const Case cases[] = {
      {"rf_request", 0x00, [&](int32_t h) { return rf_request(h, 0, &tag); },
       {0x06, 0x02, 0x00, 0x41, 0x01, 0x00, c1, 0x10, 0x03}},
      {"DLE is not doubled", 0x10, [](int32_t h) { return rf_beep(h, 0x1010); },
       {0x06, 0x02, 0x10, 0x36, 0x02, 0x10, 0x10, c2, 0x10, 0x03}},
  };
  open(side_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The second case sets the sequence to 0x10, the value of DLE, so a DLE stands in the sequence
    // byte as well as in the data, and neither is doubled.
    link_state().sequence = c.sequence;
    const size_t before = side_.reports_set().size();
    firmware_.reply(0, {0x04, 0x00});
    EXPECT_EQ(c.call(handle_), 0);
    const auto reports = side_.reports_set();
    ASSERT_EQ(reports.size(), before + 1);
    Bytes want = c.report;
    want.resize(64, 0);
    EXPECT_EQ(reports.back(), want);
  }
  // The reply bytes 04 00 are taken low byte first.
  EXPECT_EQ(tag, 0x0004);
  ASSERT_EQ(firmware_.received().size(), 2u);
  EXPECT_EQ(firmware_.received()[1].data, (Bytes{0x10, 0x10}));
}

TEST_F(HidWire, ReplyReportIsReadAsItArrives) {
  struct Case {
    const char* what;
    Bytes raw;  // the bytes after the report id
    int16_t rc;
    Bytes copied;
    int fetches;
  };
  Bytes bad_check = reply_frame(0, 0, {0xAA});
  // One flipped bit in the check is enough to fail the reply. It is not fetched again, unlike a
  // reply without its STX.
  bad_check.back() ^= 0x01;
  Bytes no_stx = reply_frame(0, 0, {0xAA});
  // The check does not cover the STX, so it stays valid and only the missing STX can fail this
  // reply.
  no_stx[0] = 0x03;
  const Case cases[] = {
      {"data with a DLE taken once", reply_frame(0, 0, {0xAA, 0x10, 0xCC}), 0, {0xAA, 0x10, 0xCC}, 1},
      {"reader status passed on", reply_frame(0, 5, {0xAA, 0xBB}), 5, {}, 1},
      {"wrong check fails at once", bad_check, KL_E_CHECK, {}, 1},
      {"no STX, three times", no_stx, KL_E_CHECK, {}, 3},
  };
  open(side_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    side_.raw_reply = c.raw;
    // A marker for rf_get_datalen: the first case replaces it with 3, and the failing cases must
    // leave 0x77 in place, even when the reader's status came with two data bytes.
    link_state().last_reply_length = 0x77;
    const int fetches = side_.fetches();
    uint8_t out[32];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(rf_anticoll_level(handle_, 1, out), c.rc);
    EXPECT_EQ(side_.fetches() - fetches, c.fetches);
    Bytes want = c.copied;
    // The expected buffer is filled up with 0xEE, so a byte written past the copied data, or
    // written at all on failure, shows as a difference.
    want.resize(sizeof out, 0xEE);
    EXPECT_EQ(Bytes(out, out + sizeof out), want);
    EXPECT_EQ(rf_get_datalen(), c.rc == 0 ? c.copied.size() : 0x77);
  }
}

TEST_F(HidWire, BusyReaderIsPolledUntilItAnswers) {
  open(side_);
  side_.busy_polls = 3;
  firmware_.reply(0, {0x04, 0x00});
  const int fetches = side_.fetches();
  uint16_t tag = 0;
  EXPECT_EQ(rf_request(handle_, 0, &tag), 0);
  EXPECT_EQ(tag, 0x0004);
  // Three fetches find the reader busy and the fourth brings the reply.
  EXPECT_EQ(side_.fetches() - fetches, 4);
}

TEST_F(HidWire, BusyPastTheTimeoutGivesTimeoutAfterThreePollingCycles) {
  open(side_);
  // Must follow open(), because OpenUSB sets the time-out back to 5000 ms.
  usb_set_timeouts(100);
  side_.never_ready = true;
  const int fetches = side_.fetches();
  const uint64_t start = platform::now_ms();
  EXPECT_EQ(rf_beep(handle_, 1), KL_E_TIMEOUT);
  const uint64_t elapsed = platform::now_ms() - start;
  // Three cycles of 100 ms make 300; the bound leaves 10 ms for clock rounding. The request is not
  // sent again between cycles, as the count of sets below shows.
  EXPECT_GE(elapsed, 290u);
  EXPECT_LT(elapsed, 800u);  // three cycles of 100 ms, not of 5000
  EXPECT_GT(side_.fetches() - fetches, 3);  // more than one poll per cycle
  EXPECT_EQ(side_.sets(), 2);               // the status request and this one
}

TEST_F(HidWire, LinkFailuresAfterThreeAttempts) {
  struct Case {
    const char* what;
    // A pointer to member lets the table name the fault that the loop switches on in a fresh side.
    // A wrong report id repeats only the fetch (one set, three fetches); a refused set repeats the
    // set and never gets to a fetch.
    bool emu::HidSide::*fault;
    int16_t rc;
    int sets;
    int fetches;
  };
  const Case cases[] = {
      {"report id 7", &emu::HidSide::wrong_report_id, KL_E_HID_REPORT_ID, 1, 3},
      {"set-feature refused", &emu::HidSide::refuse_set, KL_E_HID_REFUSED, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_link_state();
    ScriptedFirmware firmware;
    emu::HidSide side(firmware, 64);
    open(side);
    // Switched on only after open(), whose status exchange needs a working side.
    side.*c.fault = true;
    const int sets = side.sets();
    const int fetches = side.fetches();
    EXPECT_EQ(rf_beep(handle_, 1), c.rc);
    EXPECT_EQ(side.sets() - sets, c.sets);
    EXPECT_EQ(side.fetches() - fetches, c.fetches);
    close();
  }
}

TEST_F(HidWire, RequestTooLongForTheReportSendsNothing) {
  struct Case {
    size_t report_length;
    uint8_t longest;  // the most data one report carries
  };
  // In a 64-byte report the limit is the report itself: 64 less 8 framing bytes is 56. A 300-byte
  // report would have room for 292, yet the limit there is 249, so a longer report does not raise
  // it further.
  for (const Case c : {Case{64, 56}, Case{300, 249}}) {
    SCOPED_TRACE(c.report_length);
    reset_link_state();
    ScriptedFirmware firmware;
    emu::HidSide side(firmware, c.report_length);
    open(side);
    ASSERT_EQ(link_state().hid_report_length, c.report_length);
    const Bytes data(c.longest + 1, 0x5A);
    const int sets = side.sets();
    EXPECT_EQ(send_frame(handle_, 0x47, c.longest + 1, data.data()), KL_E_RANGE);
    EXPECT_EQ(side.sets(), sets);
    // The refused frame uses up no sequence number, so the next one still goes out with 0.
    EXPECT_EQ(link_state().sequence, 0);
    // One byte less fits.
    ASSERT_EQ(send_frame(handle_, 0x47, c.longest, data.data()), 0);
    EXPECT_EQ(side.reports_set().back(),
              request_report(c.report_length, 0, 0x47, Bytes(data.begin(), data.end() - 1)));
    close();
  }
}

}  // namespace
}  // namespace kelvo::test
