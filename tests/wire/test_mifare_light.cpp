// SPDX-License-Identifier: MIT
// High-level, check and Mifare Light exports: the whole exchange sequence
// each sends against a scripted reader, what they make of the replies, and
// the checks that send nothing.
#include <cstring>
#include <functional>

#include "library/mifare/value_block.h"
#include "serial_fixture.h"

namespace kelvo::test {
namespace {

// One exchange: the request expected, and the reply the reader gives.
struct Step {
  // Compared exactly with the code of the request the library sent.
  uint8_t code;
  // The payload expected, also compared byte for byte, so block numbers and byte order in it
  // matter.
  Bytes data;
  // Zero is success. In the high-level cases a non-zero status is also what the call under test
  // returns.
  uint8_t status = 0;
  // Together with the status default, a two-item step such as {0x4B, {9}} is an exchange that
  // succeeds and returns no data.
  Bytes reply = {};
};
using Steps = std::vector<Step>;

// One row of a table: a call, the result it must give and the exact exchanges it must cause.
// MifareLightWire::run plays it.
struct Script {
  const char* name;
  // Takes the open handle. The lambdas capture the test's locals by reference, so output variables
  // are shared between rows.
  std::function<int16_t(int32_t)> call;
  int16_t result;
  Steps steps;  // empty: nothing is sent
};

constexpr uint32_t kFound = 0x12345678;  // what anticollision finds
// kFound as it travels, low byte first; kGivenBytes stands in the same relation to kGiven.
const Bytes kFoundBytes = {0x78, 0x56, 0x34, 0x12};
constexpr uint32_t kGiven = 0xA1B2C3D4;  // the caller's serial number
const Bytes kGivenBytes = {0xD4, 0xC3, 0xB2, 0xA1};
// Serves as plain block data, and in the failure table also as a block that is not a well-formed
// value block.
const Bytes kData = {0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xF0};
// Mixed case on purpose of coverage: the writing calls must take both "0a" and "F0", while
// rf_HL_readhex gives capitals only.
const char kDataHex[] = "100102030405060708090a0b0c0d0eF0";
const uint8_t kKeyA[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
const uint8_t kKeyB[6] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};

// Flattens the parts in order, so a table row can be put together from an opening, a body and a
// halt.
Steps join(std::initializer_list<Steps> parts) {
  Steps out;
  for (const Steps& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Request, anticollision when it runs, select, authentication.
Steps opening(uint8_t request, bool anticoll, uint8_t key_mode, uint8_t sector) {
  Steps s = {{0x41, {request}, 0, {0x04, 0x00}}};
  // The request carries five zero bytes and the reply gives the four serial bytes that the select
  // must then repeat.
  if (anticoll) s.push_back({0x42, {0, 0, 0, 0, 0}, 0, kFoundBytes});
  // Without anticollision no serial is found, so the card selected is the one the caller named.
  s.push_back({0x43, anticoll ? kFoundBytes : kGivenBytes, 0, {0x08}});
  s.push_back({0x44, {key_mode, sector}});
  return s;
}

// Built with the library's own make_value_block, so these tests check which blocks are sent and in
// what order, not the layout of a value block. The block number goes into the making, so the
// copies for blocks 9 and 10 are made separately.
Bytes value(uint32_t v, uint8_t block) {
  const ValueBlock b = make_value_block(v, block);
  return Bytes(b.begin(), b.end());
}

Step read(uint8_t block, Bytes reply) { return {0x46, {block}, 0, std::move(reply)}; }
const Step kHalt = {0x45, {}};

// The reads and writes of a value change in sector 2 (blocks 9 and 10).
Steps value_change(uint8_t code, uint32_t before, uint32_t amount, uint32_t after, uint32_t after_backup) {
  // The amount goes out as four bytes, low byte first: 30 becomes 1E 00 00 00.
  Bytes amount_bytes(4);
  for (int i = 0; i < 4; ++i) amount_bytes[i] = static_cast<uint8_t>(amount >> (8 * i));
  // Both copies are read and must agree before anything on the card changes; both are read again
  // at the end. The backup's final value is a separate parameter so that a case can make the
  // copies disagree (70 against 71). The halt is not included, because it follows only when the
  // final copies agree.
  return {read(9, value(before, 9)),
          read(10, value(before, 10)),
          read(9, value(before, 9)),  // the core increment or decrement reads too
          {code, concat({{9}, amount_bytes})},
          {0x4B, {9}},
          {0x4A, {9}},
          {0x4B, {10}},
          read(9, value(after, 9)),
          read(10, value(after_backup, 10))};
}

// Block 4 of a Mifare Light card.
Bytes light(Bytes first, Bytes backup) {
  // Each copy is a 16-bit value, low byte first, followed by its complement: 0x1234 is 34 12 and
  // its complement 0xEDCB is CB ED.
  Bytes b = concat({first, backup});
  // Pads to a full block. With an empty backup the backup's place holds FF FF FF FF, which is not
  // an intact copy, since the complement of FFFF is 0000.
  b.resize(16, 0xFF);
  return b;
}
// The value 0x1234 with 00 00 where its complement CB ED belongs, so the copy must be rejected.
const Bytes kBroken = {0x34, 0x12, 0x00, 0x00};

class MifareLightWire : public SerialWire {
 protected:
  // Queues one reply per step, makes the call, then compares what was sent with the steps. The
  // fixture must be open already, as the handle is used directly.
  void run(const Script& c) {
    SCOPED_TRACE(c.name);
    // The rows of a table share one link, so the requests of the row before must not count in this
    // one.
    forget();
    // All replies are queued beforehand, because the call runs its whole sequence before it
    // returns.
    for (const Step& s : c.steps) firmware_.reply(s.status, s.reply);
    EXPECT_EQ(c.call(handle_), c.result);
    const auto r = requests();
    // An extra or a missing exchange fails here, and for a row with no steps this is the proof
    // that nothing was sent. It has to be an ASSERT: the loop below indexes both lists by the same
    // number. It leaves only run, so the rows after it are still tried.
    ASSERT_EQ(r.size(), c.steps.size());
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].code, c.steps[i].code) << "exchange " << i;
      EXPECT_EQ(r[i].data, c.steps[i].data) << "exchange " << i;
    }
  }
};

TEST_F(MifareLightWire, HighLevelSequences) {
  // Room for the 16 block bytes and the 4 serial bytes that rf_HL_read puts after them.
  uint8_t data[20];
  // 32 hex digits and the terminating zero.
  char text[33];
  uint32_t snr = kGiven, nsnr = 0, nvalue = 0;
  // The block is read twice and the two results compared; the card is halted only after they
  // match.
  const Steps read_twice = {read(9, kData), read(9, kData), kHalt};
  const Steps write_back = {{0x47, concat({{9}, kData})}, read(9, kData), kHalt};
  // The mode byte can be traced through the rows. Bit 0 goes into the request byte, bit 1 leaves
  // out anticollision, and bits 2 to 4 are the key mode: 0x0B is 01011 in binary, so request 1,
  // the given serial and key mode 2. Bit 7 goes into the request byte too: 0xFD gives 0x81 and key
  // mode 7, and there anticollision is left out although bit 1 is clear. The sector follows from
  // the block: 9 / 4 = 2, and from block 128 on 32 + (132 - 128) / 16 = 32.
  const Script cases[] = {
      {"rf_HL_read mode 0", [&](int32_t h) { return rf_HL_read(h, 0, 9, kGiven, data, &nsnr); }, 0,
       join({opening(0x00, true, 0, 2), read_twice})},
      {"rf_HL_read mode 2 selects the serial given",
       [&](int32_t h) { return rf_HL_read(h, 2, 9, kGiven, data, &nsnr); }, 0,
       join({opening(0x00, false, 0, 2), read_twice})},
      {"rf_HL_read mode 0x04 uses key mode 1",
       [&](int32_t h) { return rf_HL_read(h, 0x04, 9, kGiven, data, &nsnr); }, 0,
       join({opening(0x00, true, 1, 2), read_twice})},
      {"rf_HL_read mode 0xFD: request 0x81, key mode 7, no anticollision",
       [&](int32_t h) { return rf_HL_read(h, 0xFD, 9, kGiven, data, &nsnr); }, 0,
       join({opening(0x81, false, 7, 2), read_twice})},
      {"rf_HL_read block 132 authenticates its 16-block sector 32",
       [&](int32_t h) { return rf_HL_read(h, 0x03, 132, kGiven, data, &nsnr); }, 0,
       join({opening(0x01, false, 0, 32), {read(132, kData), read(132, kData), kHalt}})},
      {"rf_HL_readhex", [&](int32_t h) { return rf_HL_readhex(h, 1, 9, kGiven, text, &nsnr); }, 0,
       join({opening(0x01, true, 0, 2), read_twice})},
      {"rf_HL_authentication", [](int32_t h) { return rf_HL_authentication(h, 0xFF, kGiven, 5, 3); }, 0,
       opening(0x81, false, 5, 3)},
      {"rf_HL_write", [&](int32_t h) { return rf_HL_write(h, 1, 9, &snr, kData.data()); }, 0,
       join({opening(0x01, true, 0, 2), write_back})},
      {"rf_HL_writehex",
       [&](int32_t h) {
         // The rf_HL_write row ran anticollision and left kFound in snr. Mode 0x0B selects the
         // serial in snr, so without this reset the select would carry the wrong bytes.
         snr = kGiven;
         return rf_HL_writehex(h, 0x0B, 9, &snr, kDataHex);
       },
       0,
       join({opening(0x01, false, 2, 2), write_back})},
      {"rf_HL_initval",
       [&](int32_t h) {
         // Mode 1 runs anticollision, so this value is not what gets selected; setting it keeps
         // the row independent of the ones before.
         snr = kGiven;
         return rf_HL_initval(h, 1, 2, 100, &snr);
       },
       0,
       join({opening(0x01, true, 0, 2),
             {{0x47, concat({{9}, value(100, 9)})}, {0x47, concat({{10}, value(100, 10)})},
              read(9, value(100, 9)), read(10, value(100, 10)), kHalt}})},
      {"rf_HL_decrement",
       [&](int32_t h) { return rf_HL_decrement(h, 1, 2, 30, kGiven, &nvalue, &nsnr); }, 0,
       join({opening(0x01, true, 0, 2), value_change(0x49, 100, 30, 70, 70), {kHalt}})},
      {"rf_HL_increment",
       [&](int32_t h) { return rf_HL_increment(h, 0x07, 2, 30, kGiven, &nvalue, &nsnr); }, 0,
       join({opening(0x01, false, 1, 2), value_change(0x48, 100, 30, 130, 130), {kHalt}})},
      {"rf_check_write", [](int32_t h) { return rf_check_write(h, kGiven, 4, 9, kData.data()); }, 0,
       join({opening(0x01, false, 4, 2), {read(9, kData)}})},
      {"rf_check_writehex", [](int32_t h) { return rf_check_writehex(h, kGiven, 4, 9, kDataHex); }, 0,
       join({opening(0x01, false, 4, 2), {read(9, kData)}})},
  };
  open();
  for (const Script& c : cases) run(c);
}

// No row here ends in a halt. Since run compares the number of exchanges, a failed call must send
// nothing further, not even the halt.
TEST_F(MifareLightWire, HighLevelFailuresStopTheSequence) {
  uint8_t data[20];
  uint32_t snr = kGiven, nsnr = 0, nvalue = 0;
  Bytes other = kData;
  // Only the lowest bit of the last byte differs (F0 becomes F1), so a comparison that stopped
  // short of 16 bytes would be caught.
  other[15] ^= 1;
  // The limits are checked on the first copy alone: 100 - 101 and 4294967294 + 1 end after one
  // read, before the backup is looked at. The largest value allowed is 4294967294, which is why
  // rf_HL_initval refuses 4294967295 without sending anything. The text with a G has the full 32
  // characters, so it is the digit that fails it, while "1001" fails by its length.
  const Script cases[] = {
      {"select refused", [&](int32_t h) { return rf_HL_read(h, 0, 9, kGiven, data, &nsnr); }, 8,
       {{0x41, {0x00}, 0, {0x04, 0x00}}, {0x42, {0, 0, 0, 0, 0}, 0, kFoundBytes}, {0x43, kFoundBytes, 8}}},
      {"rf_HL_read: the two reads differ", [&](int32_t h) { return rf_HL_read(h, 0, 9, kGiven, data, &nsnr); },
       KL_E_MISMATCH, join({opening(0x00, true, 0, 2), {read(9, kData), read(9, other)}})},
      {"rf_HL_write: read back differs", [&](int32_t h) { return rf_HL_write(h, 2, 9, &snr, kData.data()); },
       KL_E_MISMATCH, join({opening(0x00, false, 0, 2), {{0x47, concat({{9}, kData})}, read(9, other)}})},
      {"rf_HL_initval: the copies read back differ",
       [&](int32_t h) { return rf_HL_initval(h, 2, 2, 100, &snr); }, KL_E_MISMATCH,
       join({opening(0x00, false, 0, 2),
             {{0x47, concat({{9}, value(100, 9)})}, {0x47, concat({{10}, value(100, 10)})},
              read(9, value(100, 9)), read(10, value(99, 10))}})},
      {"rf_HL_decrement: backup differs, the card is left alone",
       [&](int32_t h) { return rf_HL_decrement(h, 2, 2, 30, kGiven, &nvalue, &nsnr); }, KL_E_MISMATCH,
       join({opening(0x00, false, 0, 2), {read(9, value(100, 9)), read(10, value(90, 10))}})},
      {"rf_HL_decrement below zero",
       [&](int32_t h) { return rf_HL_decrement(h, 2, 2, 101, kGiven, &nvalue, &nsnr); }, KL_E_UNDERFLOW,
       join({opening(0x00, false, 0, 2), {read(9, value(100, 9))}})},
      {"rf_HL_increment above 4294967294",
       [&](int32_t h) { return rf_HL_increment(h, 2, 2, 1, kGiven, &nvalue, &nsnr); }, KL_E_OVERFLOW,
       join({opening(0x00, false, 0, 2), {read(9, value(4294967294u, 9))}})},
      {"rf_HL_decrement: malformed value block",
       [&](int32_t h) { return rf_HL_decrement(h, 2, 2, 1, kGiven, &nvalue, &nsnr); }, KL_E_VALUE,
       join({opening(0x00, false, 0, 2), {read(9, kData)}})},
      {"rf_HL_decrement: new backup differs",
       [&](int32_t h) { return rf_HL_decrement(h, 2, 2, 30, kGiven, &nvalue, &nsnr); }, KL_E_MISMATCH,
       join({opening(0x00, false, 0, 2), value_change(0x49, 100, 30, 70, 71)})},
      {"rf_check_write: the block differs",
       [](int32_t h) { return rf_check_write(h, kGiven, 0, 9, kData.data()); }, KL_E_MISMATCH,
       join({opening(0x01, false, 0, 2), {read(9, other)}})},
      {"rf_HL_initval 4294967295", [&](int32_t h) { return rf_HL_initval(h, 0, 2, 0xFFFFFFFFu, &snr); },
       KL_E_VALUE, {}},
      {"rf_HL_writehex not hex", [&](int32_t h) { return rf_HL_writehex(h, 0, 9, &snr, "1001020304050607080G0A0B0C0D0EF0"); },
       KL_E_RANGE, {}},
      {"rf_check_writehex short", [](int32_t h) { return rf_check_writehex(h, kGiven, 0, 9, "1001"); }, KL_E_RANGE,
       {}},
  };
  open();
  for (const Script& c : cases) run(c);
}

TEST_F(MifareLightWire, TrailerAndLightSequences) {
  uint16_t v = 0;
  // Key A, three access bytes, the caller's 0x69, key B. Settings 0, 0, 0 and 1 set a single
  // access bit, for the trailer itself: it shows as 80 in the third byte and inverted as 07 in the
  // second.
  const Bytes trailer = concat({Bytes(kKeyA, kKeyA + 6), {0xFF, 0x07, 0x80, 0x69}, Bytes(kKeyB, kKeyB + 6)});
  // Settings are cut to three bits, so F8, 08, 10, F9 act as 0, 0, 0, 1. Sector 33 has 16 blocks,
  // and its last is 128 + 16 + 15 = 159; sector 64 counts as sector 0. For rf_decrement_ml the
  // answer to 0x55 picks the path: status 0 leads to the single command 0x57, while status 0x16
  // leads to a read of block 4 and then 0x49 on block 4 if the value is intact, or on block 5 if
  // only the backup is.
  const Script cases[] = {
      {"rf_changeb3 sector 1", [](int32_t h) { return rf_changeb3(h, 1, kKeyA, 0, 0, 0, 1, 0x69, kKeyB); }, 0,
       {{0x47, concat({{7}, trailer})}}},
      {"rf_changeb3 uses the low three bits",
       [](int32_t h) { return rf_changeb3(h, 1, kKeyA, 0xF8, 0x08, 0x10, 0xF9, 0x69, kKeyB); }, 0,
       {{0x47, concat({{7}, trailer})}}},
      {"rf_changeb3 sector 64 wraps to block 3",
       [](int32_t h) { return rf_changeb3(h, 64, kKeyA, 0, 0, 0, 1, 0x69, kKeyB); }, 0,
       {{0x47, concat({{3}, trailer})}}},
      {"rf_changeb3 sector 33 writes its last block",
       [](int32_t h) { return rf_changeb3(h, 33, kKeyA, 0, 0, 0, 1, 0x69, kKeyB); }, 0,
       {{0x47, concat({{159}, trailer})}}},
      {"rf_decrement_transfer", [](int32_t h) { return rf_decrement_transfer(h, 6, 0x01020304); }, 0,
       {{0x57, {6, 0x04, 0x03, 0x02, 0x01}}}},
      {"rf_initval_ml", [](int32_t h) { return rf_initval_ml(h, 0x1234); }, 0,
       {{0x47, concat({{4, 0x34, 0x12, 0xCB, 0xED}, Bytes(12, 0xFF)})}}},
      {"rf_readval_ml", [&](int32_t h) { return rf_readval_ml(h, &v); }, 0,
       {read(4, light({0x34, 0x12, 0xCB, 0xED}, {}))}},
      {"rf_decrement_ml: the port answers, one combined command",
       [](int32_t h) { return rf_decrement_ml(h, 0x0234); }, 0,
       {{0x55, {}, 0, {0x00}}, {0x57, {4, 0x34, 0x02, 0x00, 0x00}}}},
      {"rf_decrement_ml from the value", [](int32_t h) { return rf_decrement_ml(h, 0x0234); }, 0,
       {{0x55, {}, 0x16}, read(4, light({0x34, 0x12, 0xCB, 0xED}, kBroken)), {0x49, {4, 0x34, 0x02, 0, 0}}}},
      {"rf_decrement_ml from the backup", [](int32_t h) { return rf_decrement_ml(h, 0x0234); }, 0,
       {{0x55, {}, 0x16}, read(4, light(kBroken, {0x10, 0x00, 0xEF, 0xFF})), {0x49, {5, 0x34, 0x02, 0, 0}}}},
      {"rf_decrement_ml: neither copy intact", [](int32_t h) { return rf_decrement_ml(h, 1); }, KL_E_RANGE,
       {{0x55, {}, 0x16}, read(4, light(kBroken, kBroken))}},
      {"rf_decrement_ml: the read fails", [](int32_t h) { return rf_decrement_ml(h, 1); }, KL_E_VALUE_READ,
       {{0x55, {}, 0x16}, {0x46, {4}, 1}}},
  };
  open();
  for (const Script& c : cases) run(c);
}

TEST_F(MifareLightWire, HighLevelReadFillsTwentyBytesOnSuccessOnly) {
  open();
  // No reply is queued for the halt, and the scripted reader then answers it with success. Only a
  // halt that must fail needs a reply of its own.
  for (const Step& s : join({opening(0x00, true, 0, 2), {read(9, kData), read(9, kData)}})) firmware_.reply(s.status, s.reply);
  // Four bytes more than the call may fill; they must still hold 0xEE afterwards.
  uint8_t data[24];
  std::memset(data, 0xEE, sizeof data);
  uint32_t nsnr = 0;
  ASSERT_EQ(rf_HL_read(handle_, 0, 9, kGiven, data, &nsnr), 0);
  EXPECT_EQ(Bytes(data, data + 24), concat({kData, kFoundBytes, Bytes(4, 0xEE)}));
  EXPECT_EQ(nsnr, kFound);

  forget();
  char text[36];
  std::memset(text, 'x', sizeof text);
  for (const Step& s : join({opening(0x00, false, 0, 2), {read(9, kData), read(9, kData)}})) firmware_.reply(s.status, s.reply);
  ASSERT_EQ(rf_HL_readhex(handle_, 2, 9, kGiven, text, &nsnr), 0);
  EXPECT_STREQ(text, "100102030405060708090A0B0C0D0EF0");
  // The 32 digits and the zero take up indexes 0 to 32, so this is the first character past the
  // text. The serial is not appended here as it is in the binary form.
  EXPECT_EQ(text[33], 'x');
  EXPECT_EQ(nsnr, kGiven);

  // The halt fails: nothing is copied.
  forget();
  // The first call filled twenty of these bytes, so they are set again to make any copying
  // visible.
  std::memset(data, 0xEE, sizeof data);
  nsnr = 7;
  for (const Step& s : join({opening(0x00, true, 0, 2), {read(9, kData), read(9, kData), {0x45, {}, 1}}}))
    firmware_.reply(s.status, s.reply);
  // Both reads matched, yet the halt's status 1 is the result. The outputs are therefore written
  // only once the whole sequence has succeeded.
  EXPECT_EQ(rf_HL_read(handle_, 0, 9, kGiven, data, &nsnr), 1);
  EXPECT_EQ(Bytes(data, data + 24), Bytes(24, 0xEE));
  EXPECT_EQ(nsnr, 7u);
}

TEST_F(MifareLightWire, InAndOutSerialIsSetByAnticollisionAlone) {
  open();
  struct Case {
    uint8_t mode;
    // What the caller's variable must hold after the call, which fails in both cases.
    uint32_t after;
  };
  const Case cases[] = {{0x00, kFound}, {0x02, kGiven}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    forget();
    // The write is refused after the opening.
    for (const Step& s : opening(0x00, c.mode == 0, 0, 2)) firmware_.reply(s.status, s.reply);
    // Answers the write command, the first exchange after the opening, and comes back as the
    // call's result.
    firmware_.reply(6);
    uint32_t snr = kGiven;
    EXPECT_EQ(rf_HL_write(handle_, c.mode, 9, &snr, kData.data()), 6);
    // The serial found is stored even though the write failed, unlike the separate output of
    // rf_HL_read, which stays untouched on failure.
    EXPECT_EQ(snr, c.after);
  }
}

TEST_F(MifareLightWire, ValueOutputs) {
  open();
  uint32_t nvalue = 0, nsnr = 0;
  for (const Step& s : join({opening(0x00, true, 0, 2), value_change(0x49, 100, 30, 70, 70)})) firmware_.reply(s.status, s.reply);
  ASSERT_EQ(rf_HL_decrement(handle_, 0, 2, 30, kGiven, &nvalue, &nsnr), 0);
  EXPECT_EQ(nvalue, 70u);
  EXPECT_EQ(nsnr, kFound);

  // The new value is kept even when its backup disagrees; the serial is not.
  forget();
  // The decrement above left kFound here, which would hide whether the failing call writes it.
  nsnr = 0;
  // The increment itself goes through (100 + 30 = 130); only the backup read at the very end, 129,
  // disagrees.
  for (const Step& s : join({opening(0x00, true, 0, 2), value_change(0x48, 100, 30, 130, 129)})) firmware_.reply(s.status, s.reply);
  EXPECT_EQ(rf_HL_increment(handle_, 0, 2, 30, kGiven, &nvalue, &nsnr), KL_E_MISMATCH);
  EXPECT_EQ(nvalue, 130u);
  EXPECT_EQ(nsnr, 0u);
}

TEST_F(MifareLightWire, LightValueTakesTheFirstIntactCopy) {
  struct Case {
    const char* name;
    uint8_t status;
    Bytes block;
    int16_t result;
    uint16_t value;
  };
  // In the first row both copies are intact but differ, 0x1234 and 16, which shows that the value
  // comes before the backup. The backup 10 00 EF FF reads as 0x0010 with complement 0xFFEF. A
  // refused read gives KL_E_VALUE_READ and not the reader's own status 4.
  const Case cases[] = {
      {"value intact", 0, light({0x34, 0x12, 0xCB, 0xED}, {0x10, 0x00, 0xEF, 0xFF}), 0, 0x1234},
      {"backup 10 00 EF FF", 0, light(kBroken, {0x10, 0x00, 0xEF, 0xFF}), 0, 16},
      {"neither intact", 0, light(kBroken, kBroken), KL_E_RANGE, 0xEEEE},
      {"read fails", 4, {}, KL_E_VALUE_READ, 0xEEEE},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    firmware_.reply(c.status, c.block);
    // Set anew for each row, so a failing row can show that the output was not written.
    uint16_t v = 0xEEEE;
    EXPECT_EQ(rf_readval_ml(handle_, &v), c.result);
    EXPECT_EQ(v, c.value);
  }
}

}  // namespace
}  // namespace kelvo::test
