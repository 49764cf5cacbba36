// SPDX-License-Identifier: MIT
// The reader's own exports: LED display and clock, EEPROM, serial numbers,
// I/O port and attached peripherals.
#include <cstring>
#include <functional>
#include <string>

#include "serial_fixture.h"

namespace kelvo::test {
namespace {

// Runs the reader's device exports against a scripted reader and checks both the requests that go
// out and the values that come back. Tables of Case entries go through expect_requests, which
// queues the replies, makes the call and compares the recorded requests one by one. The other
// tests queue replies by hand in the order the library will ask for them, so the order of those
// lines is part of the test. Output buffers under scrutiny are first filled with a marker such as
// kUntouched, so that a byte written past the promised size shows up.
constexpr uint8_t kUntouched = 0xEE;
// The older family is recognised by how the status text begins: the same bytes with a hundred more
// behind them still select the older layout.
const Bytes kOlderStatus = {'T', 'Q', 'L', 'X', '-', '1'};
// Two decimal digits per byte, so the text form of the same moment is "24030115093045".
// rf_settimehex packs that text into these seven bytes and rf_gettimehex unpacks them again.
const Bytes kClock = {0x24, 0x03, 0x01, 0x15, 0x09, 0x30, 0x45};

// Consecutive values let a comparison catch a shifted or repeated chunk, which a constant fill
// would hide. The cast wraps at 256: count_up(3, 0xFF) gives 0xFF, 0x00, 0x01.
Bytes count_up(size_t n, uint8_t from = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

// There is no bounds check: from + n must not exceed b.size(), or the iterators run past the end.
Bytes slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

// One expected request. The data is compared in full, so an empty list means the request must
// carry no data at all.
struct Exchange {
  uint8_t code;
  Bytes data;
};

// The tables fill this by position, so the order of the fields matters: a case with replies has to
// spell out false for older first.
struct Case {
  const char* name;
  std::function<int16_t(int32_t)> call;
  // Both the order and the number of requests count; the list for a display call starts with
  // kStatus.
  std::vector<Exchange> sent;
  bool older = false;  // the reader's status text names the older display family
  std::vector<Bytes> replies = {};  // status-0 reply data in order, where an export needs some
};

class DeviceWire : public SerialWire {
 protected:
  // Runs each case on a reader that answers status 0 (and, for the older
  // family, its status text first) and checks every request it sent.
  void expect_requests(const std::vector<Case>& cases, int16_t result = 0) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Drops what the previous case recorded, so that requests() holds this case's traffic alone.
      forget();
      // Goes in ahead of c.replies because the status request is the first one a display call
      // sends. Without it that request gets the default status 0 answer and the eight-byte layout
      // is expected.
      if (c.older) firmware_.reply(0, kOlderStatus);
      for (const Bytes& data : c.replies) firmware_.reply(0, data);
      EXPECT_EQ(c.call(handle_), result);
      const auto r = requests();
      // The loop below uses r's size to index c.sent, so a wrong count has to stop here. Inside a
      // helper, ASSERT returns from the helper alone: the remaining cases are skipped, but the
      // calling test carries on.
      ASSERT_EQ(r.size(), c.sent.size());
      for (size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i].code, c.sent[i].code);
        EXPECT_EQ(r[i].data, c.sent[i].data);
      }
    }
  }
};

// Opens each display call that passes its argument checks; the text in the reply decides between
// the eight-byte and the three-byte layout.
const Exchange kStatus = {0x4F, {}};

// The current layout is eight bytes, right-aligned, with 0x80 added to the digit that carries the
// point: 1234 with point 2 ends in 1, 2, 0x83, 4. rf_disp uses just the last four places, so 10000
// puts 10 in the thousands place. The older layout is a point mask and four packed digits. Its
// mask counts from the right, bit 0 being the last digit: point 3 gives 0x04, so 1234 is sent as
// 0x04, 0x12, 0x34.
TEST_F(DeviceWire, DisplayAsksForTheFamilyThenSendsItsLayout) {
  // The 0x80 in the first byte marks a point on the first digit. The current family gets it
  // unchanged; for the older one it becomes mask 0x08, and the digits after the fourth are
  // dropped.
  const uint8_t eight[8] = {0x81, 2, 3, 4, 5, 6, 7, 8};
  open();
  // rf_disp_val pads with 16 where rf_disp pads with 15, and sends the minus sign as 17. On the
  // older family "1234.5678" keeps its first four digits, and the point behind the 4 gives mask
  // 0x01.
  expect_requests({
      {"rf_disp 0", [](int32_t h) { return rf_disp(h, 0, 0); }, {kStatus, {0x35, {15, 15, 15, 15, 15, 15, 15, 0}}}},
      {"rf_disp 2 1234", [](int32_t h) { return rf_disp(h, 2, 1234); },
       {kStatus, {0x35, {15, 15, 15, 15, 1, 2, 0x83, 4}}}},
      {"rf_disp 0 10000", [](int32_t h) { return rf_disp(h, 0, 10000); },
       {kStatus, {0x35, {15, 15, 15, 15, 10, 0, 0, 0}}}},
      {"older rf_disp 3 1234", [](int32_t h) { return rf_disp(h, 3, 1234); }, {kStatus, {0x35, {0x04, 0x12, 0x34}}},
       true},
      {"older rf_disp 0 7", [](int32_t h) { return rf_disp(h, 0, 7); }, {kStatus, {0x35, {0x00, 0x00, 0x07}}}, true},
      {"rf_disp8", [&](int32_t h) { return rf_disp8(h, 8, eight); }, {kStatus, {0x35, Bytes(eight, eight + 8)}}},
      {"older rf_disp8 length 7", [&](int32_t h) { return rf_disp8(h, 7, eight); },
       {kStatus, {0x35, {0x08, 0x12, 0x34}}}, true},
      {"rf_disp_val", [](int32_t h) { return rf_disp_val(h, 5, "-12.5"); },
       {kStatus, {0x35, {16, 16, 16, 16, 17, 1, 0x82, 5}}}},
      {"older rf_disp_val", [](int32_t h) { return rf_disp_val(h, 9, "1234.5678"); },
       {kStatus, {0x35, {0x01, 0x12, 0x34}}}, true},
  });
}

// EEPROM addresses travel low byte first, while the FM24C16 and AT45DB161B addresses travel high
// byte first. Brightness, control mode, display mode and the 16-byte serial number share the
// EEPROM write command 0x38, at 0x0189, 0x018A, 0x0188 and 0x0190. These lie above 383, the last
// address rf_swr_eeprom accepts, so a plain EEPROM write cannot reach them.
TEST_F(DeviceWire, EachExportSendsItsRequests) {
  const Bytes data = count_up(100, 0x10);
  const Bytes serial = count_up(16, 0x40);
  // Sized for the largest read in the table, 300 bytes.
  uint8_t buf[300];
  char text[16];
  uint16_t key;
  uint8_t state;
  // A 300-byte read is split into chunks of at most 40: seven full ones at 0 to 240, then 20 bytes
  // at 280.
  std::vector<Exchange> read_300;
  for (int at = 0; at < 280; at += 40) read_300.push_back({0x37, {static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8), 40}});
  // 280 is 0x0118, sent as 0x18, 0x01. It is the one chunk here whose high address byte is not
  // zero, so it shows that the address is not cut to eight bits.
  read_300.push_back({0x37, {0x18, 0x01, 20}});
  open();
  expect_requests({
      {"rf_setbright", [](int32_t h) { return rf_setbright(h, 12); }, {{0x38, {0x89, 0x01, 0x01, 12}}}},
      {"rf_ctl_mode", [](int32_t h) { return rf_ctl_mode(h, 1); }, {{0x38, {0x8A, 0x01, 0x01, 1}}}},
      {"rf_disp_mode", [](int32_t h) { return rf_disp_mode(h, 0); }, {{0x38, {0x88, 0x01, 0x01, 0}}}},
      {"rf_gettime", [&](int32_t h) { return rf_gettime(h, buf); }, {{0x3A, {}}}, false, {kClock}},
      {"rf_settime", [&](int32_t h) { return rf_settime(h, kClock.data()); }, {{0x39, kClock}}},
      {"rf_gettimehex", [&](int32_t h) { return rf_gettimehex(h, text); }, {{0x3A, {}}}, false, {kClock}},
      {"rf_settimehex", [](int32_t h) { return rf_settimehex(h, "24030115093045"); }, {{0x39, kClock}}},
      {"rf_srd_eeprom 0 300", [&](int32_t h) { return rf_srd_eeprom(h, 0, 300, buf); }, read_300, false,
       {Bytes(40), Bytes(40), Bytes(40), Bytes(40), Bytes(40), Bytes(40), Bytes(40), Bytes(20)}},
      {"rf_srd_eeprom 299 1", [&](int32_t h) { return rf_srd_eeprom(h, 299, 1, buf); }, {{0x37, {0x2B, 0x01, 1}}},
       false, {Bytes(1)}},
      {"rf_swr_eeprom 10 100", [&](int32_t h) { return rf_swr_eeprom(h, 10, 100, data.data()); },
       {{0x38, concat({{10, 0, 40}, slice(data, 0, 40)})},
        {0x38, concat({{50, 0, 40}, slice(data, 40, 40)})},
        {0x38, concat({{90, 0, 20}, slice(data, 80, 20)})}}},
      {"rf_swr_eeprom 383 1", [&](int32_t h) { return rf_swr_eeprom(h, 383, 1, data.data()); },
       {{0x38, {0x7F, 0x01, 1, 0x10}}}},
      {"rf_srd_snr", [&](int32_t h) { return rf_srd_snr(h, 16, buf); }, {{0x37, {0x90, 0x01, 0x10}}}, false,
       {Bytes(16)}},
      {"rf_swr_snr", [&](int32_t h) { return rf_swr_snr(h, 16, serial.data()); },
       {{0x38, concat({{0x90, 0x01, 0x10}, serial})}}},
      {"rf_setport", [](int32_t h) { return rf_setport(h, 0x5A); }, {{0x54, {0x5A}}}},
      {"rf_getport", [&](int32_t h) { return rf_getport(h, buf); }, {{0x55, {}}}, false, {Bytes(1)}},
      {"rf_get_snr", [&](int32_t h) { return rf_get_snr(h, buf); },
       {{0x41, {0x01}}, {0x42, {0, 0, 0, 0, 0}}, {0x43, {0, 0, 0, 0}}, {0x46, {0}}, {0x46, {1}}}, false,
       {Bytes(2), Bytes(4), Bytes(1), Bytes(16), Bytes(16)}},
      {"LCD_On", [](int32_t h) { return LCD_On(h); }, {{0xC0, {}}}},
      {"LCD_Off", [](int32_t h) { return LCD_Off(h); }, {{0xC1, {}}}},
      {"LCD_Clear", [](int32_t h) { return LCD_Clear(h); }, {{0xC2, {}}}},
      {"LCD_move_cursor 15", [](int32_t h) { return LCD_move_cursor(h, 15); }, {{0xC3, {15}}}},
      {"LCD_move_cursor 64", [](int32_t h) { return LCD_move_cursor(h, 64); }, {{0xC3, {64}}}},
      {"LCD_move_cursor 79", [](int32_t h) { return LCD_move_cursor(h, 79); }, {{0xC3, {79}}}},
      {"LCD_Line 2", [](int32_t h) { return LCD_Line(h, 2, 10, 6, "ABCDEF"); },
       {{0xC5, {10, 6, 'A', 'B', 'C', 'D', 'E', 'F'}}}},
      {"LCD_Line 1 full", [](int32_t h) { return LCD_Line(h, 1, 0, 16, "0123456789abcdef"); },
       {{0xC4, concat({{0, 16}, Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'}})}}},
      {"FM24C16_Read", [&](int32_t h) { return FM24C16_Read(h, 0x0123, 16, buf); }, {{0xC6, {0x01, 0x23, 0x10}}},
       false, {Bytes(16)}},
      {"FM24C16_Write", [&](int32_t h) { return FM24C16_Write(h, 0x0123, 64, data.data()); },
       {{0xC7, concat({{0x01, 0x23, 64}, slice(data, 0, 64)})}}},
      {"AT45DB161B_Read", [&](int32_t h) { return AT45DB161B_Read(h, 0x00012345, 64, buf); },
       {{0xC8, {0x00, 0x01, 0x23, 0x45, 0x00, 0x40}}}, false, {Bytes(64)}},
      {"AT45DB161B_Write", [&](int32_t h) { return AT45DB161B_Write(h, 0x00012345, 2, data.data()); },
       {{0xC9, {0x00, 0x01, 0x23, 0x45, 0x00, 0x02, 0x10, 0x11}}}},
      {"Get_Keyboard", [&](int32_t h) { return Get_Keyboard(h, &key); }, {{0xCA, {}}}, false, {Bytes(2)}},
      {"IO_Input_Control", [&](int32_t h) { return IO_Input_Control(h, &state); }, {{0xCB, {}}}, false, {Bytes(1)}},
      {"IO_Output_Control", [](int32_t h) { return IO_Output_Control(h, 0xA5); }, {{0xCC, {0xA5}}}},
      {"open_card", [&](int32_t h) { return open_card(h, &state, buf); }, {{0x90, {}}}, false, {Bytes(5)}},
      {"FNK_CheckCard", [&](int32_t h) { return FNK_CheckCard(h, &state); }, {{0xD0, {}}}, false, {Bytes(1)}},
      {"FNK_PushCard", [](int32_t h) { return FNK_PushCard(h); }, {{0xD1, {}}}},
  });
}

// The cases sit right at the limits. A read must end by 300 and a write by 384: 300 + 85 is 385
// and is refused. 32767 + 32767 would wrap to -2 in a signed 16-bit sum and slip under the limit,
// so the sum needs a wider type. Cursor positions 0x10 to 0x3F lie between the two accepted
// ranges, and an LCD line may end at column 16 (10 + 6) but not at 17 (11 + 6).
TEST_F(DeviceWire, RefusedArgumentsSendNothing) {
  // Smaller than some of the counts passed with it, such as 32767, so the refusal has to come
  // before the buffer is touched.
  uint8_t buf[300] = {};
  const struct {
    const char* name;
    std::function<int16_t(int32_t)> call;
  } cases[] = {
      {"rf_srd_eeprom 299 2", [&](int32_t h) { return rf_srd_eeprom(h, 299, 2, buf); }},
      {"rf_srd_eeprom 300 1", [&](int32_t h) { return rf_srd_eeprom(h, 300, 1, buf); }},
      {"rf_srd_eeprom count 0", [&](int32_t h) { return rf_srd_eeprom(h, 0, 0, buf); }},
      {"rf_srd_eeprom address -1", [&](int32_t h) { return rf_srd_eeprom(h, -1, 5, buf); }},
      {"rf_srd_eeprom count -1", [&](int32_t h) { return rf_srd_eeprom(h, 10, -1, buf); }},
      {"rf_swr_eeprom 384 1", [&](int32_t h) { return rf_swr_eeprom(h, 384, 1, buf); }},
      {"rf_swr_eeprom 300 85", [&](int32_t h) { return rf_swr_eeprom(h, 300, 85, buf); }},
      {"rf_swr_eeprom count 0", [&](int32_t h) { return rf_swr_eeprom(h, 0, 0, buf); }},
      {"rf_swr_eeprom address -1", [&](int32_t h) { return rf_swr_eeprom(h, -1, 1, buf); }},
      {"rf_swr_eeprom 32767 32767", [&](int32_t h) { return rf_swr_eeprom(h, 32767, 32767, buf); }},
      {"rf_srd_snr 15", [&](int32_t h) { return rf_srd_snr(h, 15, buf); }},
      {"rf_swr_snr 17", [&](int32_t h) { return rf_swr_snr(h, 17, buf); }},
      {"rf_settimehex letter", [](int32_t h) { return rf_settimehex(h, "2403011509304A"); }},
      {"rf_settimehex short", [](int32_t h) { return rf_settimehex(h, "240301"); }},
      {"rf_disp_val leading dot", [](int32_t h) { return rf_disp_val(h, 2, ".5"); }},
      {"rf_disp_val two dots", [](int32_t h) { return rf_disp_val(h, 5, "1.2.3"); }},
      {"rf_disp_val nine digits", [](int32_t h) { return rf_disp_val(h, 9, "123456789"); }},
      {"rf_disp_val negative length", [](int32_t h) { return rf_disp_val(h, -1, "1"); }},
      {"LCD_move_cursor 16", [](int32_t h) { return LCD_move_cursor(h, 16); }},
      {"LCD_move_cursor 63", [](int32_t h) { return LCD_move_cursor(h, 63); }},
      {"LCD_move_cursor 80", [](int32_t h) { return LCD_move_cursor(h, 80); }},
      {"LCD_Line past column 16", [](int32_t h) { return LCD_Line(h, 1, 11, 6, "ABCDEF"); }},
      {"LCD_Line 3", [](int32_t h) { return LCD_Line(h, 3, 0, 1, "A"); }},
      {"LCD_Line 0", [](int32_t h) { return LCD_Line(h, 0, 0, 1, "A"); }},
      {"FM24C16_Read 65", [&](int32_t h) { return FM24C16_Read(h, 0, 65, buf); }},
      {"FM24C16_Write 65", [&](int32_t h) { return FM24C16_Write(h, 0, 65, buf); }},
      {"AT45DB161B_Read 65", [&](int32_t h) { return AT45DB161B_Read(h, 0, 65, buf); }},
      {"AT45DB161B_Write 256", [&](int32_t h) { return AT45DB161B_Write(h, 0, 256, buf); }},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(handle_), KL_E_RANGE);
  }
  // The sequence number is still 0 and no bytes went out, so a refused call leaves the link as it
  // was. For rf_disp_val this means the text is checked even before the status exchange.
  EXPECT_EQ(link_state().sequence, 0);
  EXPECT_TRUE(sent().empty());
}

// These limits depend on the layout, so the status request is sent before the refusal and no
// display command follows it. The older family's four packed digits cannot hold 10000, which the
// current family accepts; a length of 7 is refused by the current family and accepted by the older
// one. Point 5 is refused by both.
TEST_F(DeviceWire, FamilyChecksComeAfterTheStatusExchange) {
  const uint8_t seven[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  open();
  expect_requests(
      {
          {"rf_disp point 5", [](int32_t h) { return rf_disp(h, 5, 1); }, {kStatus}},
          {"older rf_disp point 5", [](int32_t h) { return rf_disp(h, 5, 1); }, {kStatus}, true},
          {"older rf_disp 10000", [](int32_t h) { return rf_disp(h, 0, 10000); }, {kStatus}, true},
          {"rf_disp8 length 7", [&](int32_t h) { return rf_disp8(h, 7, seven); }, {kStatus}},
      },
      KL_E_RANGE);
}

TEST_F(DeviceWire, FamilyTestToleratesAFailedOrLongStatus) {
  open();
  // A failed status exchange is not reported: the current layout is used.
  firmware_.reply(5);
  EXPECT_EQ(rf_disp(handle_, 0, 7), 0);
  // A text longer than the area the library reads it into.
  const Bytes long_status = concat({kOlderStatus, Bytes(100, 'x')});
  // The text is 106 bytes long: it must be cut to fit, yet its beginning still has to identify the
  // older family.
  firmware_.reply(0, long_status);
  EXPECT_EQ(rf_disp(handle_, 0, 7), 0);
  // The display command's own status is the result.
  firmware_.reply(0, kOlderStatus);
  // The first reply answers the status request, so this 9 belongs to the display command.
  firmware_.reply(9);
  EXPECT_EQ(rf_disp(handle_, 0, 7), 9);
  const auto r = requests();
  // Three calls with two requests each: the family is asked for again on each call and not
  // remembered. The odd indexes are therefore the display commands.
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[1].data, (Bytes{15, 15, 15, 15, 15, 15, 15, 7}));
  EXPECT_EQ(r[3].data, (Bytes{0, 0, 7}));
  EXPECT_EQ(r[5].data, (Bytes{0, 0, 7}));
}

TEST_F(DeviceWire, ClockRepliesAreCopiedWithinTheirSize) {
  open();
  // Two bytes more than the seven the export writes, to catch the surplus of the nine-byte reply.
  uint8_t clock[9];
  std::memset(clock, kUntouched, sizeof clock);
  firmware_.reply(0, concat({kClock, {0x77, 0x77}}));
  ASSERT_EQ(rf_gettime(handle_, clock), 0);
  EXPECT_EQ(Bytes(clock, clock + 9), concat({kClock, {kUntouched, kUntouched}}));
  // Reports the full length of the reply, not the seven bytes that were copied.
  EXPECT_EQ(rf_get_datalen(), 9);

  char text[16];
  std::memset(text, 'x', sizeof text);
  firmware_.reply(0, kClock);
  ASSERT_EQ(rf_gettimehex(handle_, text), 0);
  // Fourteen digits and no terminator: the two marker characters behind them survive. Callers who
  // want a C string must add the zero themselves.
  EXPECT_EQ(std::string(text, 16), "24030115093045xx");
  firmware_.reply(3);
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(rf_gettimehex(handle_, text), 3);
  EXPECT_EQ(std::string(text, 16), std::string(16, 'x'));
}

TEST_F(DeviceWire, EepromReadsFillTheBufferChunkByChunk) {
  open();
  Bytes buf(60, kUntouched);
  const Bytes stored = count_up(50, 0x80);
  // Replies longer than the chunk asked for never spill past it.
  firmware_.reply(0, concat({slice(stored, 0, 40), {1, 2, 3}}));
  // The surplus of the first reply would land at 40 to 42, where this chunk would write over it.
  // The surplus of this last reply would land at 50 to 52, on bytes still holding the marker.
  firmware_.reply(0, concat({slice(stored, 40, 10), {4, 5, 6}}));
  ASSERT_EQ(rf_srd_eeprom(handle_, 30, 50, buf.data()), 0);
  EXPECT_EQ(slice(buf, 0, 50), stored);
  EXPECT_EQ(slice(buf, 50, 10), Bytes(10, kUntouched));

  // A failed chunk ends the transfer; what came before stays.
  forget();
  buf.assign(60, kUntouched);
  firmware_.reply(0, slice(stored, 0, 40));
  firmware_.reply(3);
  EXPECT_EQ(rf_srd_eeprom(handle_, 0, 60, buf.data()), 3);
  EXPECT_EQ(slice(buf, 0, 40), slice(stored, 0, 40));
  EXPECT_EQ(slice(buf, 40, 20), Bytes(20, kUntouched));
  EXPECT_EQ(requests().size(), 2u);

  forget();
  firmware_.reply(0);
  // 100 bytes need chunks of 40, 40 and 20. The second one fails, so the third must not be sent
  // and the reader's 4 is returned.
  firmware_.reply(4);
  const Bytes source = count_up(100);
  EXPECT_EQ(rf_swr_eeprom(handle_, 0, 100, source.data()), 4);
  EXPECT_EQ(requests().size(), 2u);

  uint8_t port[2] = {kUntouched, kUntouched};
  firmware_.reply(0, {0x5A, 0x77});
  ASSERT_EQ(rf_getport(handle_, port), 0);
  // One byte is copied even though the reply holds two.
  EXPECT_EQ(Bytes(port, port + 2), (Bytes{0x5A, kUntouched}));
}

TEST_F(DeviceWire, CardSerialNumberComesFromBlocksZeroAndOne) {
  open();
  // One byte longer than the seven-byte serial number, so that an eighth write would show.
  Bytes serial(8, kUntouched);
  firmware_.reply(0, {0x44, 0x00});
  firmware_.reply(0, {0x78, 0x56, 0x34, 0x12});
  firmware_.reply(0, {0x00});
  // The first three bytes of block 0 are used and the fourth, 0x33, is skipped; the first four
  // bytes of block 1 follow. The 0x99 filler must not appear in the result.
  firmware_.reply(0, concat({{0x04, 0x11, 0x22, 0x33}, Bytes(12, 0x99)}));
  firmware_.reply(0, concat({{0x44, 0x55, 0x66, 0x77}, Bytes(12, 0x99)}));
  ASSERT_EQ(rf_get_snr(handle_, serial.data()), 0);
  EXPECT_EQ(serial, (Bytes{0x04, 0x11, 0x22, 0x44, 0x55, 0x66, 0x77, kUntouched}));
  const auto r = requests();
  ASSERT_EQ(r.size(), 5u);
  // The third request selects the card with the four bytes from the anticollision reply, in the
  // order they arrived.
  EXPECT_EQ(r[2].data, (Bytes{0x78, 0x56, 0x34, 0x12}));

  // No card: the request's status, nothing written, nothing more sent.
  forget();
  serial.assign(8, kUntouched);
  firmware_.reply(1);
  EXPECT_EQ(rf_get_snr(handle_, serial.data()), 1);
  EXPECT_EQ(serial, Bytes(8, kUntouched));
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(DeviceWire, PeripheralRepliesFillTheirOutValues) {
  open();
  Bytes out(6, kUntouched);
  // A short reply is no success and makes up nothing; a long one is cut at the count.
  firmware_.reply(0, {1, 2});
  ASSERT_EQ(FM24C16_Read(handle_, 0, 4, out.data()), KL_E_CHECK);
  EXPECT_EQ(out, Bytes(6, kUntouched));
  out.assign(6, kUntouched);
  firmware_.reply(0, count_up(10, 1));
  ASSERT_EQ(AT45DB161B_Read(handle_, 0, 4, out.data()), 0);
  EXPECT_EQ(out, (Bytes{1, 2, 3, 4, kUntouched, kUntouched}));
  out.assign(6, kUntouched);
  firmware_.reply(2);
  EXPECT_EQ(FM24C16_Read(handle_, 0, 4, out.data()), 2);
  EXPECT_EQ(out, Bytes(6, kUntouched));

  uint16_t key = 0xEEEE;
  firmware_.reply(0, {0x12, 0x34});
  ASSERT_EQ(Get_Keyboard(handle_, &key), 0);
  // The key code arrives high byte first, so 0x12, 0x34 reads as 0x1234.
  EXPECT_EQ(key, 0x1234);
  firmware_.reply(0, {0x12});  // half a key code: no success, nothing made up
  ASSERT_EQ(Get_Keyboard(handle_, &key), KL_E_CHECK);
  EXPECT_EQ(key, 0x1234);
  firmware_.reply(7);
  EXPECT_EQ(Get_Keyboard(handle_, &key), 7);
  EXPECT_EQ(key, 0x1234);

  uint8_t state = kUntouched;
  firmware_.reply(0, {0x5A, 0x01});
  ASSERT_EQ(IO_Input_Control(handle_, &state), 0);
  // The first byte is the state; the second is ignored.
  EXPECT_EQ(state, 0x5A);
  firmware_.reply(0, {3});
  ASSERT_EQ(FNK_CheckCard(handle_, &state), 0);
  EXPECT_EQ(state, 3);
  firmware_.reply(1);
  EXPECT_EQ(FNK_CheckCard(handle_, &state), 1);
  EXPECT_EQ(state, 3);

  out.assign(6, kUntouched);
  // The state comes first, then four data bytes. The 0xE is surplus and must not reach out[4].
  firmware_.reply(0, {1, 0xA, 0xB, 0xC, 0xD, 0xE});
  ASSERT_EQ(open_card(handle_, &state, out.data()), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(out, (Bytes{0xA, 0xB, 0xC, 0xD, kUntouched, kUntouched}));
  firmware_.reply(0, {2});  // the state without its four data bytes
  out.assign(6, kUntouched);
  ASSERT_EQ(open_card(handle_, &state, out.data()), KL_E_CHECK);
  // The length is checked before anything is stored: the reply did hold a state of 2, but the
  // earlier 1 stays.
  EXPECT_EQ(state, 1);
  EXPECT_EQ(out, Bytes(6, kUntouched));
}

}  // namespace
}  // namespace kelvo::test
