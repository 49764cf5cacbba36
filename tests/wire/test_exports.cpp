// SPDX-License-Identifier: MIT
// Every export of the core families: the request it sends, what it makes of
// the reply, and the checks that send nothing.
#include <cstring>
#include <functional>

#include "protocol/frame.h"
#include "library/mifare/guard.h"
#include "serial_fixture.h"

namespace kelvo::test {
namespace {

// Checks the core exports at three points: the request each call sends, how the reply is turned
// into results, and which calls are turned down without sending. Replies queued on firmware_ are
// used in order, and a request with none queued is answered with status 0, so several tests script
// just the steps that matter. Check mode and reader mode live in link state shared between calls,
// which is why the tests that change them set them back at the end.
const uint8_t kKey[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
// Each byte equals its index, so a shifted or swapped byte shows up in the comparison.
const uint8_t kBlock[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Turns a guard row into Bytes so that concat can join it with the rest of a key-load request.
Bytes row(const GuardRow& g) { return Bytes(g.begin(), g.end()); }

// Numbers travel low byte first: a beep of 300 (0x012C) is sent as 0x2C, 0x01. rf_request turns
// mode 0x83 into 0x81, while rf_request_std passes its mode on. rf_initval builds the whole
// 16-byte value block: 100, its complement 0xFFFFFF9B, 100 again, then the address 5 and its
// complement 0xFA, twice.
TEST_F(SerialWire, EachExportSendsItsRequest) {
  uint16_t tag;
  uint32_t snr;
  uint8_t size, buf[256];
  // The rf_load_key rows expect reader mode 0. Their guard depends on that mode and the sector,
  // not on the first argument: modes 4 and 0 with sector 3 both send guard_code(0, 3).
  const ExportRequest cases[] = {
      {"rf_get_status", [&](int32_t h) { return rf_get_status(h, buf); }, 0x4F, {}},
      {"rf_reset", [](int32_t h) { return rf_reset(h, 10); }, 0x4E, {0x0A, 0x00}},
      {"rf_config", [](int32_t h) { return rf_config(h, 0x31, 0x07); }, 0x52, {0x31, 0x07}},
      {"rf_set_control_bit", [](int32_t h) { return rf_set_control_bit(h, 3); }, 0x50, {3}},
      {"rf_clr_control_bit", [](int32_t h) { return rf_clr_control_bit(h, 3); }, 0x51, {3}},
      {"rf_beep", [](int32_t h) { return rf_beep(h, 300); }, 0x36, {0x2C, 0x01}},
      {"rf_comm_check", [](int32_t h) { return rf_comm_check(h, 0); }, 0x4D, {0x00}},
      {"rf_set_485", [](int32_t h) { return rf_set_485(h, 1); }, 0x38, {0x8C, 0x01, 0x01, 0x01}},
      {"set_work_mode", [](int32_t h) { return set_work_mode(h, 0x41); }, 0x60, {0x41}},
      {"rf_config_mode 0", [](int32_t h) { return rf_config_mode(h, 0, 5); }, 0x10, {0x01, 0x02, 0x05}},
      {"rf_config_mode 1", [](int32_t h) { return rf_config_mode(h, 1, 7); }, 0x1A, {0x01, 0x07}},
      {"mf2_protocol", [](int32_t h) { const uint8_t d[3] = {7, 8, 9}; return mf2_protocol(h, 0x1234, 3, d); },
       0x58, {0x34, 0x12, 0x03, 7, 8, 9}},
      {"rf_request", [&](int32_t h) { return rf_request(h, 0x83, &tag); }, 0x41, {0x81}, Bytes(2)},
      {"rf_request_std", [&](int32_t h) { return rf_request_std(h, 0x01, &tag); }, 0x2F, {0x01}, Bytes(2)},
      {"rf_anticoll", [&](int32_t h) { return rf_anticoll(h, 0, &snr); }, 0x42, {0, 0, 0, 0, 0}, Bytes(4)},
      {"rf_anticoll_level", [&](int32_t h) { return rf_anticoll_level(h, 2, buf); }, 0x58, {0x02}},
      {"rf_select", [&](int32_t h) { return rf_select(h, 0x12345678, &size); }, 0x43, {0x78, 0x56, 0x34, 0x12},
       Bytes(1)},
      {"rf_select_2", [&](int32_t h) { return rf_select_2(h, 0x12345678, buf); }, 0x59, {0x78, 0x56, 0x34, 0x12}},
      {"rf_authentication", [](int32_t h) { return rf_authentication(h, 4, 3); }, 0x44, {4, 3}},
      {"rf_authentication_2", [](int32_t h) { return rf_authentication_2(h, 8, 2, 9); }, 0x56, {8, 2, 9}},
      {"rf_authentication_key", [](int32_t h) { return rf_authentication_key(h, 4, 7, kKey); }, 0x5F,
       {4, 7, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}},
      {"rf_halt", [](int32_t h) { return rf_halt(h); }, 0x45, {}},
      {"rf_read", [&](int32_t h) { return rf_read(h, 5, buf); }, 0x46, {5}, Bytes(16)},
      {"rf_write", [](int32_t h) { return rf_write(h, 5, kBlock); }, 0x47, concat({{5}, Bytes(kBlock, kBlock + 16)})},
      {"rf_write_hex", [](int32_t h) { return rf_write_hex(h, 5, "000102030405060708090a0B0C0D0E0F"); }, 0x47,
       concat({{5}, Bytes(kBlock, kBlock + 16)})},
      {"rf_restore", [](int32_t h) { return rf_restore(h, 6); }, 0x4A, {6}},
      {"rf_transfer", [](int32_t h) { return rf_transfer(h, 6); }, 0x4B, {6}},
      {"rf_initval", [](int32_t h) { return rf_initval(h, 5, 100); }, 0x47,
       {5, 0x64, 0, 0, 0, 0x9B, 0xFF, 0xFF, 0xFF, 0x64, 0, 0, 0, 0x05, 0xFA, 0x05, 0xFA}},
      {"rf_load_key", [](int32_t h) { return rf_load_key(h, 4, 3, kKey); }, 0x4C,
       concat({{4, 3}, row(guard_code(0, 3)), {0, 0}, Bytes(kKey, kKey + 6), {0, 0}})},
      {"rf_load_key_hex", [](int32_t h) { return rf_load_key_hex(h, 0, 3, "a0a1A2A3a4a5"); }, 0x4C,
       concat({{0, 3}, row(guard_code(0, 3)), {0, 0}, Bytes(kKey, kKey + 6), {0, 0}})},
  };
  open();
  for (const ExportRequest& c : cases) {
    SCOPED_TRACE(c.name);
    forget();
    // Cases without reply data rely on the default answer. The others read data from the reply, so
    // they are given as many bytes as they need.
    if (!c.reply.empty()) firmware_.reply(0, c.reply);
    EXPECT_EQ(expect_one_request(c.call, c.code, c.data), 0);
  }
}

// A guard row is sent for reader modes 0 and 1 and sectors up to 15. Mode 2, or a sector from 16
// on, sends six zero bytes in its place, and the key is still loaded.
TEST_F(SerialWire, KeyLoadGuardFollowsTheReaderMode) {
  struct Case {
    int32_t reader_mode;
    uint8_t sector;
    Bytes guard;
  };
  const Case cases[] = {
      {1, 3, row(guard_code(1, 3))},
      {0, 15, row(guard_code(0, 15))},
      {2, 3, Bytes(6, 0)},
      {0, 16, Bytes(6, 0)},
      {1, 39, Bytes(6, 0)},
  };
  open();
  // If both modes had the same row for sector 3, the cases below could not tell whether the reader
  // mode was used.
  EXPECT_NE(guard_code(0, 3), guard_code(1, 3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sector);
    forget();
    Set_Reader_Mode(c.reader_mode);
    ASSERT_EQ(rf_load_key(handle_, 0, c.sector, kKey), 0);
    const auto r = requests();
    ASSERT_EQ(r.size(), 1u);
    // Bytes 0 and 1 are the mode and the sector; the guard fills 2 to 7.
    EXPECT_EQ(Bytes(r[0].data.begin() + 2, r[0].data.begin() + 8), c.guard);
  }
  // The mode is kept in link state, and key loads elsewhere expect the row for mode 0.
  Set_Reader_Mode(0);
}

// The error code differs by kind: bad modes, lengths and hex text give KL_E_RANGE, while an
// unknown config type or an initial value of all ones gives KL_E_VALUE. Mode 8 is refused by
// rf_authentication and rf_authentication_key, though rf_authentication_2 accepts it. The last
// case ignores the handle it is given and passes 0.
TEST_F(SerialWire, RefusedArgumentsSendNothing) {
  const struct {
    const char* name;
    std::function<int16_t(int32_t)> call;
    int16_t result;
  } cases[] = {
      {"rf_authentication mode 8", [](int32_t h) { return rf_authentication(h, 8, 1); }, KL_E_RANGE},
      {"rf_authentication_key mode 8", [](int32_t h) { return rf_authentication_key(h, 8, 1, kKey); }, KL_E_RANGE},
      {"rf_comm_check 2", [](int32_t h) { return rf_comm_check(h, 2); }, KL_E_RANGE},
      {"rf_config_mode type 2", [](int32_t h) { return rf_config_mode(h, 2, 0); }, KL_E_VALUE},
      {"mf2_protocol 18 bytes", [](int32_t h) { uint8_t d[18] = {}; return mf2_protocol(h, 1, 18, d); }, KL_E_RANGE},
      {"rf_write_hex with G", [](int32_t h) { return rf_write_hex(h, 1, "00010203040506070809G00000000000"); }, KL_E_RANGE},
      {"rf_load_key_hex short", [](int32_t h) { return rf_load_key_hex(h, 0, 1, "FFFFFF"); }, KL_E_RANGE},
      {"rf_initval all ones", [](int32_t h) { return rf_initval(h, 5, 0xFFFFFFFFu); }, KL_E_VALUE},
      {"null handle", [](int32_t) { return rf_beep(0, 10); }, KL_E_NULL_HANDLE},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(handle_), c.result);
  }
  EXPECT_EQ(link_state().sequence, 0);
  EXPECT_TRUE(sent().empty());
}

TEST_F(SerialWire, RepliesAreCopiedAsTheirExportsSay) {
  open();
  uint16_t tag = 0;
  firmware_.reply(0, {0x04, 0x00, 0xEE});
  ASSERT_EQ(rf_request(handle_, 1, &tag), 0);
  // Low byte first: 0x04, 0x00 is 0x0004. The third reply byte is dropped, as it would not fit the
  // 16-bit value.
  EXPECT_EQ(tag, 0x0004);

  uint32_t snr = 0;
  firmware_.reply(0, {0x78, 0x56, 0x34, 0x12, 0x08});
  ASSERT_EQ(rf_anticoll(handle_, 0, &snr), 0);
  // The first four bytes, low byte first, make the number; the fifth, 0x08, is left out.
  EXPECT_EQ(snr, 0x12345678u);

  uint8_t size[2] = {0, 0xEE};
  firmware_.reply(0, {0x08, 0x99});
  ASSERT_EQ(rf_select(handle_, snr, size), 0);
  EXPECT_EQ(size[0], 0x08);
  EXPECT_EQ(size[1], 0xEE);

  char text[40];
  std::memset(text, 'x', sizeof text);
  firmware_.reply(0, Bytes(kBlock, kBlock + 16));
  ASSERT_EQ(rf_read_hex(handle_, 1, text), 0);
  // Upper-case digits with a terminating zero. The buffer was filled with 'x', so the zero must
  // come from the export.
  EXPECT_STREQ(text, "000102030405060708090A0B0C0D0E0F");

  uint8_t status[64];
  std::memset(status, 0xEE, sizeof status);
  firmware_.reply(0, {'A', 'B', 'C'});
  ASSERT_EQ(rf_get_status(handle_, status), 0);
  // Eleven bytes are written: the three of the text, then zeros. The twelfth keeps its marker, so
  // a caller needs room for eleven.
  EXPECT_EQ(Bytes(status, status + 12), (Bytes{'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0xEE}));
  firmware_.reply(3);
  std::memset(status, 0xEE, sizeof status);
  EXPECT_EQ(rf_get_status(handle_, status), 3);
  // The area is cleared even when the request fails, so no old text remains in it.
  EXPECT_EQ(Bytes(status, status + 12), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE}));

  firmware_.reply(0, {3});
  // The reader answered with status 0, yet the call returns 3: the first data byte of the reply
  // becomes the result. With no data the result is 0, as the next call shows.
  EXPECT_EQ(rf_config_mode(handle_, 0, 5), 3);
  firmware_.reply(0, {});
  EXPECT_EQ(rf_config_mode(handle_, 0, 5), 0);
}

// rf_card runs request, anticollision and select, and hands out the serial number only once select
// has succeeded. In the first run select fails with 8, so snr keeps its marker although the number
// had already arrived.
TEST_F(SerialWire, CardStopsAtTheFirstFailingStep) {
  open();
  firmware_.reply(0, {0x04, 0x00});
  firmware_.reply(0, {0x78, 0x56, 0x34, 0x12});
  firmware_.reply(8);
  uint32_t snr = 0xCAFE;
  EXPECT_EQ(rf_card(handle_, 1, &snr), 8);
  EXPECT_EQ(snr, 0xCAFEu);
  firmware_.reply(0, {0x04, 0x00});
  firmware_.reply(0, {0x78, 0x56, 0x34, 0x12});
  firmware_.reply(0, {0x08});
  EXPECT_EQ(rf_card(handle_, 1, &snr), 0);
  EXPECT_EQ(snr, 0x12345678u);
  const auto r = requests();
  // Three requests per run, which makes index 5 the select of the second run.
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[5].data, (Bytes{0x78, 0x56, 0x34, 0x12}));
}

// Builds the block a value read expects: the value low byte first, its complement, the value
// again, then the address and its complement, twice. For 1234 (0x04D2) at address 5 this gives D2
// 04 00 00, 2D FB FF FF, D2 04 00 00, 05 FA 05 FA.
Bytes value_block(uint32_t v, uint8_t adr) {
  Bytes b(16);
  for (int i = 0; i < 4; ++i) {
    b[i] = b[8 + i] = static_cast<uint8_t>(v >> (8 * i));
    // ~ works on int, so the cast is needed to get back to one byte.
    b[4 + i] = static_cast<uint8_t>(~b[i]);
  }
  b[12] = b[14] = adr;
  b[13] = b[15] = static_cast<uint8_t>(~adr);
  return b;
}

TEST_F(SerialWire, ReadvalChecksTheCopiesItRelies) {
  open();
  uint32_t v = 0;
  firmware_.reply(0, value_block(1234, 5));
  EXPECT_EQ(rf_readval(handle_, 5, &v), 0);
  EXPECT_EQ(v, 1234u);

  Bytes no_complement = value_block(77, 5);
  no_complement[5] = 0;  // the complement copy is not examined
  firmware_.reply(0, no_complement);
  EXPECT_EQ(rf_readval(handle_, 5, &v), 0);
  EXPECT_EQ(v, 77u);

  Bytes bad_address = value_block(77, 5);
  // Byte 12 still says 5, so the two address copies now disagree.
  bad_address[14] = 6;
  firmware_.reply(0, bad_address);
  EXPECT_EQ(rf_readval(handle_, 5, &v), KL_E_VALUE);

  Bytes bad_value = value_block(77, 5);
  // Byte 9 belongs to the second copy of the value, which no longer matches the first.
  bad_value[9] = 1;
  firmware_.reply(0, bad_value);
  EXPECT_EQ(rf_readval(handle_, 5, &v), KL_E_VALUE);

  firmware_.reply(4);
  // The reader's own status 4 is not passed on; a failed read gives KL_E_VALUE_READ.
  EXPECT_EQ(rf_readval(handle_, 5, &v), KL_E_VALUE_READ);
  EXPECT_EQ(v, 77u);
}

// The current value is read first, and the change is sent only if the result stays between 0 and
// 4294967294. Adding 1 to 4294967294 would give all ones, the value rf_initval refuses too, so it
// is an overflow here although it fits 32 bits. Taking 9 off 9 leaves 0 and is allowed.
TEST_F(SerialWire, IncrementAndDecrementCheckBeforeTheySend) {
  struct Case {
    const char* name;
    bool increment;
    uint32_t current;
    uint32_t change;
    int16_t result;
  };
  const Case cases[] = {
      {"1 on 4294967294", true, 4294967294u, 1, KL_E_OVERFLOW},
      {"2 on 4294967293", true, 4294967293u, 2, KL_E_OVERFLOW},
      {"1 on 4294967293", true, 4294967293u, 1, 0},
      {"10 off 9", false, 9, 10, KL_E_UNDERFLOW},
      {"9 off 9", false, 9, 9, 0},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget();
    // Answers the read; the two requests after it get the default status 0.
    firmware_.reply(0, value_block(c.current, 9));
    const int16_t rc = c.increment ? rf_increment(handle_, 9, c.change) : rf_decrement(handle_, 9, c.change);
    EXPECT_EQ(rc, c.result);
    const auto r = requests();
    if (c.result != 0) {
      ASSERT_EQ(r.size(), 1u);  // only the read
      continue;
    }
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].code, 0x46);
    EXPECT_EQ(r[1].code, c.increment ? 0x48 : 0x49);
    // The block address, then the change, low byte first: a change of 9 is sent as 9, 9, 0, 0, 0.
    Bytes expected = {9, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) expected[1 + i] = static_cast<uint8_t>(c.change >> (8 * i));
    EXPECT_EQ(r[1].data, expected);
    // The transfer stores the new value in the same block; without it the change would not be
    // written back.
    EXPECT_EQ(r[2].code, 0x4B);
    EXPECT_EQ(r[2].data, Bytes{9});
  }
  forget();
  firmware_.reply(2);
  EXPECT_EQ(rf_increment(handle_, 9, 1), KL_E_VALUE_READ);
}

// The host changes its check mode only after the reader has answered with status 0. If it switched
// on a refusal, the two sides would frame their messages differently and no longer understand each
// other.
TEST_F(SerialWire, CheckModeChangesOnlyWhenTheReaderAgrees) {
  open();
  firmware_.reply(5);
  EXPECT_EQ(rf_comm_check(handle_, kCheckCrc16), 5);
  EXPECT_EQ(link_state().check_mode, kCheckXor);
  EXPECT_EQ(rf_comm_check(handle_, kCheckCrc16), 0);
  EXPECT_EQ(link_state().check_mode, kCheckCrc16);
  firmware_.set_check_mode(kCheckCrc16);  // the scripted reader switches too
  forget();
  // Taken before the call, because the expected bytes must carry the number rf_halt is sent with.
  const uint8_t sequence = link_state().sequence;
  EXPECT_EQ(rf_halt(handle_), 0);
  EXPECT_EQ(sent(), host_bytes(kCheckCrc16, sequence, 0x45, {}));
  EXPECT_EQ(set_host_check(2), KL_E_RANGE);
  EXPECT_EQ(link_state().check_mode, kCheckCrc16);
  // Sets the host back to XOR, since the mode outlasts a single call.
  EXPECT_EQ(set_host_check(kCheckXor), 0);
}

// These settings need no open reader, so plain link state is reset before and after to keep the
// tests independent of each other.
TEST(LibraryOnly, SettingsWithoutAReader) {
  reset_link_state();
  char version[20];
  std::memset(version, 'x', sizeof version);
  EXPECT_EQ(lib_ver(version), 0);
  EXPECT_STREQ(version, "QDX##DRVSFT-V1.0L");
  // The text has 17 characters and its terminator at index 17; index 18 is zeroed as well. lib_ver
  // therefore writes 19 bytes, and a caller's buffer must hold that many.
  EXPECT_EQ(version[18], 0);
  EXPECT_EQ(version[19], 'x');
  // Only the low byte of the mode counts: 0x101 is stored and returned as 1.
  EXPECT_EQ(Set_Reader_Mode(0x101), 1);
  EXPECT_EQ(link_state().reader_mode, 1u);
  int only_high_byte_set = 0x100;
  EXPECT_EQ(set_host_485(only_high_byte_set), 0);
  EXPECT_EQ(link_state().rs485, 0);
  // Any nonzero low byte is stored as 1, so 7 becomes 1, while 0x100 above counted as off.
  EXPECT_EQ(set_host_485(7), 0);
  EXPECT_EQ(link_state().rs485, 1);
  EXPECT_EQ(usb_set_timeouts(2000), 2000u);
  EXPECT_EQ(link_state().hid_timeout_ms, 2000u);
  EXPECT_EQ(rf_get_datalen(), 0);
  reset_link_state();
}

}  // namespace
}  // namespace kelvo::test
