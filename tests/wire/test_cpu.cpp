// SPDX-License-Identifier: MIT
// SAM and contact CPU slots, ISO 14443-4 and type B: the request each export
// sends, what it makes of the reply, and the checks that send nothing.
#include <cstring>
#include <functional>

#include "library/cards/iso14443_4.h"
#include "protocol/frame.h"
#include "serial_fixture.h"

namespace kelvo::test {
namespace {

using Bytes = std::vector<uint8_t>;

// GET CHALLENGE as a T=1 block with its LRC, which is not sent.
const uint8_t kT1Block[] = {0x00, 0x40, 0x05, 0x00, 0x84, 0x00, 0x00, 0x08, 0xC9};
// Three leading bytes plus the 5 counted by the third make 8. The ninth, 0xC9, is the XOR of those
// eight.
const Bytes kT1Sent(kT1Block, kT1Block + 8);
// GET CHALLENGE as a transfer block, followed by a byte that is not sent.
const uint8_t kProBlock[] = {0x00, 0x00, 0x00, 0x05, 0x00, 0x84, 0x00, 0x00, 0x08, 0xEE};
// Four leading bytes plus the 5 counted by the fourth make 9.
const Bytes kProSent(kProBlock, kProBlock + 9);
const uint8_t kData[] = {0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kPps[] = {0x11, 0x13};
const uint8_t kDesBlock[] = {1, 2, 3, 4, 5, 6, 7, 8};

// The parameter that rf_desfile_ats remembers is shared state outside the fixture, so it is zeroed
// before and after each test. Otherwise a test could inherit the value that an earlier one left,
// and rf_desfile_pps would then judge its answer by it.
class CpuWire : public SerialWire {
 protected:
  void SetUp() override {
    SerialWire::SetUp();
    remembered_ats_parameter() = 0;
  }
  void TearDown() override {
    remembered_ats_parameter() = 0;
    SerialWire::TearDown();
  }
};

TEST_F(CpuWire, EachExportSendsItsRequest) {
  uint8_t buf[256], len = 0;
  // Arguments are not always sent in the order they are passed. rf_attrib sends its 32-bit value
  // low byte first, then 2, 3, 4 and only then the 1 that came before them. rf_sam_sel_trans puts
  // both lengths, 2 and 10, ahead of the data. rf_haltb has no code of its own: it goes out under
  // 0x64, as rf_apdu_trn does, with a length of 5 for 0x50 and the four bytes of its argument.
  const ExportRequest cases[] = {
      {"rf_sam_rst", [&](int32_t h) { return rf_sam_rst(h, 3, buf); }, 0x3C, {3}},
      {"rf_sam_trn", [&](int32_t h) { return rf_sam_trn(h, kT1Block, buf); }, 0x3D, kT1Sent},
      {"rf_sam_off", [](int32_t h) { return rf_sam_off(h); }, 0x3E, {}},
      {"rf_cpu_rst", [&](int32_t h) { return rf_cpu_rst(h, 1, buf); }, 0x5D, {1}},
      {"rf_cpu_trn", [&](int32_t h) { return rf_cpu_trn(h, kT1Block, buf); }, 0x5E, kT1Sent},
      {"rf_sam_sel_rst", [&](int32_t h) { return rf_sam_sel_rst(h, 2, 1, buf); }, 0x0C, {1}},
      {"rf_sam_sel_trn", [&](int32_t h) { return rf_sam_sel_trn(h, 3, kT1Block, buf); }, 0x0F, kT1Sent},
      {"rf_sam_sel_pps", [](int32_t h) { return rf_sam_sel_pps(h, 1, kPps); }, 0x11, {0x11, 0x13}},
      {"rf_sam_sel_trans", [&](int32_t h) { return rf_sam_sel_trans(h, 0, 2, kData, 10, buf); }, 0x20,
       {0x02, 0x0A, 0x11, 0x22}},
      {"ARM_sam_sel_rst", [&](int32_t h) { return ARM_sam_sel_rst(h, 2, 5, buf); }, 0x18, {5}},
      {"ARM_sam_sel_trn", [&](int32_t h) { return ARM_sam_sel_trn(h, 1, 3, kData, buf); }, 0x0C,
       {0x03, 0x11, 0x22, 0x33}},
      {"ARM_sam_sel_pps", [](int32_t h) { return ARM_sam_sel_pps(h, 3, kPps); }, 0x1D, {0x11, 0x13}},
      {"rf_pro_rst", [&](int32_t h) { return rf_pro_rst(h, buf); }, 0x5A, {}},
      {"rf_pro_trn", [&](int32_t h) { return rf_pro_trn(h, kProBlock, buf); }, 0x5B, kProSent},
      {"rf_pro_halt", [](int32_t h) { return rf_pro_halt(h); }, 0x5C, {}},
      {"SeekCard", [&](int32_t h) { return SeekCard(h, buf); }, 0x58, {}},
      {"TCL_Command_PPS", [](int32_t h) { return TCL_Command_PPS(h, 0x13); }, 0x59, {0x13}},
      {"rf_desfile_ats", [&](int32_t h) { return rf_desfile_ats(h, 0x02, buf); }, 0x6A, {0x02}},
      {"rf_desfile_pps", [](int32_t h) { return rf_desfile_pps(h, 0x05); }, 0x6B, {0x05}},
      {"rf_desfile_trn", [&](int32_t h) { return rf_desfile_trn(h, 0x0A, kData, 5, buf, &len); }, 0x6C,
       {0x0A, 0x11, 0x22, 0x33, 0x44, 0x55}},
      {"des_op", [&](int32_t h) { return des_op(h, 0, kDesBlock, buf); }, 0xF0, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"des_op mode not read", [&](int32_t h) { return des_op(h, 7, kDesBlock, buf); }, 0xF0,
       {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"rf_select_protocal", [](int32_t h) { return rf_select_protocal(h, 0x42); }, 0x60, {0x42}},
      {"rf_requestb", [&](int32_t h) { return rf_requestb(h, 1, 2, 3, buf); }, 0x61, {1, 2, 3}},
      {"rf_attrib", [](int32_t h) { return rf_attrib(h, 0x12345678, 1, 2, 3, 4); }, 0x63,
       {0x78, 0x56, 0x34, 0x12, 2, 3, 4, 1}},
      {"rf_apdu_trn", [&](int32_t h) { return rf_apdu_trn(h, 7, 8, 9, 2, kData, buf); }, 0x64,
       {7, 8, 9, 2, 0x11, 0x22}},
      {"rf_apdu_trn empty", [&](int32_t h) { return rf_apdu_trn(h, 0, 0, 0, 0, nullptr, buf); }, 0x64, {0, 0, 0, 0}},
      {"rf_haltb", [](int32_t h) { return rf_haltb(h, 0x12345678); }, 0x64,
       {0, 0, 0, 5, 0x50, 0x78, 0x56, 0x34, 0x12}},
  };
  open();
  for (const ExportRequest& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the log of the previous case, since expect_one_request counts every request since the
    // last clear.
    forget();
    expect_one_request(c.call, c.code, c.data);  // results: see the reply tests
  }
}

// The slot picks the request code, not a data byte, and the same code can mean different things in
// two families: 0x0C is slot 2 of rf_sam_sel_rst but slot 1 of ARM_sam_sel_trn. In the ARM
// families slots 2 and 3 are slots 0 and 1 plus 0x10, while the rf reset, trn and trans codes rise
// by 2 a slot.
TEST_F(CpuWire, SlotCodesFollowTheSlotTable) {
  constexpr uint8_t kNone = 0;  // the family has no such slot: -48, nothing sent
  const struct {
    const char* name;
    std::function<int16_t(int32_t, uint8_t)> call;
    uint8_t codes[5];  // slots 0..4
  } families[] = {
      {"rf_sam_sel_rst", [](int32_t h, uint8_t s) { uint8_t b[256]; return rf_sam_sel_rst(h, s, 1, b); },
       {0x08, 0x0A, 0x0C, 0x0E, kNone}},
      {"rf_sam_sel_trn", [](int32_t h, uint8_t s) { uint8_t b[256]; return rf_sam_sel_trn(h, s, kT1Block, b); },
       {0x09, 0x0B, 0x0D, 0x0F, kNone}},
      {"rf_sam_sel_pps", [](int32_t h, uint8_t s) { return rf_sam_sel_pps(h, s, kPps); },
       {0x10, 0x11, kNone, kNone, kNone}},
      {"rf_sam_sel_trans",
       [](int32_t h, uint8_t s) { uint8_t b[256]; return rf_sam_sel_trans(h, s, 1, kData, 2, b); },
       {0x20, 0x22, 0x24, 0x26, kNone}},
      {"ARM_sam_sel_rst", [](int32_t h, uint8_t s) { uint8_t b[256]; return ARM_sam_sel_rst(h, s, 1, b); },
       {0x08, 0x0B, 0x18, 0x1B, kNone}},
      {"ARM_sam_sel_trn",
       [](int32_t h, uint8_t s) { uint8_t b[256]; return ARM_sam_sel_trn(h, s, 1, kData, b); },
       {0x09, 0x0C, 0x19, 0x1C, kNone}},
      {"ARM_sam_sel_pps", [](int32_t h, uint8_t s) { return ARM_sam_sel_pps(h, s, kPps); },
       {0x0A, 0x0D, 0x1A, 0x1D, kNone}},
  };
  open();
  for (const auto& family : families) {
    for (uint8_t slot = 0; slot < 5; ++slot) {
      SCOPED_TRACE(std::string(family.name) + " slot " + std::to_string(slot));
      forget();
      const int16_t rc = family.call(handle_, slot);
      const auto r = requests();
      if (family.codes[slot] == kNone) {
        EXPECT_EQ(rc, KL_E_RANGE);
        EXPECT_TRUE(r.empty());
        // A refused slot has no request to look at, so r[0] must not be touched.
        continue;
      }
      EXPECT_EQ(rc, 0);
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0].code, family.codes[slot]);
    }
  }
  forget();
  // The slot is checked before the output pointer is used, so the null pointer does no harm here.
  EXPECT_EQ(rf_sam_sel_rst(handle_, 255, 1, nullptr), KL_E_RANGE);
  EXPECT_TRUE(requests().empty());
}

TEST_F(CpuWire, RefusedArgumentsSendNothing) {
  uint8_t buf[256] = {}, len = 0;
  // A length of 253 after three leading bytes makes 256, one more than a byte can count. The
  // refused rf_sam_sel_trans (2 + 254), ARM_sam_sel_trn (1 + 255), rf_apdu_trn (4 + 252) and
  // rf_desfile_trn (1 + 255) requests reach the same 256.
  uint8_t long_t1[256] = {0x00, 0x00, 253};
  // rf_pro_trn has a tighter limit: 4 + 247 is only 251 and is still refused.
  uint8_t long_pro[256] = {0, 0, 0, 247};
  // As long as the largest length passed below, so each case names bytes that exist.
  const Bytes data(255, 0x42);
  const struct {
    const char* name;
    std::function<int16_t(int32_t)> call;
    int16_t result;
  } cases[] = {
      {"rf_sam_trn LEN 253", [&](int32_t h) { return rf_sam_trn(h, long_t1, buf); }, KL_E_RANGE},
      {"rf_cpu_trn LEN 253", [&](int32_t h) { return rf_cpu_trn(h, long_t1, buf); }, KL_E_RANGE},
      {"rf_sam_sel_trn LEN 253", [&](int32_t h) { return rf_sam_sel_trn(h, 0, long_t1, buf); }, KL_E_RANGE},
      {"rf_sam_sel_trans 254 bytes",
       [&](int32_t h) { return rf_sam_sel_trans(h, 0, 254, data.data(), 1, buf); }, KL_E_RANGE},
      {"ARM_sam_sel_trn 255 bytes", [&](int32_t h) { return ARM_sam_sel_trn(h, 0, 255, data.data(), buf); },
       KL_E_RANGE},
      {"rf_pro_trn 247 bytes", [&](int32_t h) { return rf_pro_trn(h, long_pro, buf); }, KL_E_RANGE},
      {"rf_apdu_trn 252 bytes", [&](int32_t h) { return rf_apdu_trn(h, 0, 0, 0, 252, data.data(), buf); },
       KL_E_RANGE},
      {"rf_desfile_trn 255 bytes",
       [&](int32_t h) { return rf_desfile_trn(h, 0x02, data.data(), 255, buf, &len); }, KL_E_RANGE},
      {"null handle", [&](int32_t) { return rf_pro_rst(0, buf); }, KL_E_NULL_HANDLE},
      {"null handle, answer to select", [&](int32_t) { return rf_desfile_ats(0, 0x07, buf); }, KL_E_NULL_HANDLE},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(handle_), c.result);
  }
  // open() set the sequence to 0, so this shows that no refused call used up a number. One check
  // after the loop covers all the cases.
  EXPECT_EQ(link_state().sequence, 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(remembered_ats_parameter(), 0) << "nothing went out, so nothing is remembered";
}

// Buffers are filled with 0xAA first, so a byte written past the answer, or written at all on
// failure, shows up. Each scripted reply has to be set before the call that consumes it.
TEST_F(CpuWire, AnswersAreCopiedWholeAndOnlyOnSuccess) {
  open();
  uint8_t atr[64];
  std::memset(atr, 0xAA, sizeof atr);
  firmware_.reply(0, {0x3B, 0x86, 0x81, 0x31, 0xFE});
  ASSERT_EQ(rf_sam_sel_rst(handle_, 1, 1, atr), 0);
  // The sixth byte keeps its filler: the export adds no terminator or padding.
  EXPECT_EQ(Bytes(atr, atr + 6), (Bytes{0x3B, 0x86, 0x81, 0x31, 0xFE, 0xAA}));
  EXPECT_EQ(rf_get_datalen(), 5);

  std::memset(atr, 0xAA, sizeof atr);
  firmware_.reply(0x21);
  EXPECT_EQ(rf_cpu_rst(handle_, 1, atr), 0x21);
  EXPECT_EQ(atr[0], 0xAA);
  // A failed exchange leaves the length of the last good answer in place.
  EXPECT_EQ(rf_get_datalen(), 5);

  uint8_t reply[128];
  std::memset(reply, 0xAA, sizeof reply);
  // Three leading bytes and the 0x0A = 10 they announce make 13. The caller gets the leading bytes
  // too, and no LRC is appended behind them.
  const Bytes block = {0x00, 0x00, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0x00};
  firmware_.reply(0, block);
  ASSERT_EQ(rf_sam_trn(handle_, kT1Block, reply), 0);
  EXPECT_EQ(Bytes(reply, reply + block.size()), block);
  EXPECT_EQ(reply[block.size()], 0xAA);

  std::memset(reply, 0xAA, sizeof reply);
  firmware_.reply(0, {0, 0, 0, 2, 0x90, 0x00});
  ASSERT_EQ(rf_apdu_trn(handle_, 0, 0, 0, 5, kData, reply), 0);
  EXPECT_EQ(Bytes(reply, reply + 7), (Bytes{0, 0, 0, 2, 0x90, 0x00, 0xAA}));
}

// The fifth argument fixes how many bytes are written, whatever the card sends. Three bytes
// received for a requested 10 are filled up with seven zeros, and out[10] stays untouched.
TEST_F(CpuWire, TransCopiesExactlyTheAnswerLength) {
  open();
  uint8_t out[16];
  std::memset(out, 0xEE, sizeof out);
  firmware_.reply(0, {0x90, 0x00, 0x55});
  ASSERT_EQ(rf_sam_sel_trans(handle_, 0, 2, kData, 10, out), 0);
  EXPECT_EQ(Bytes(out, out + 11), (Bytes{0x90, 0x00, 0x55, 0, 0, 0, 0, 0, 0, 0, 0xEE}));

  std::memset(out, 0xEE, sizeof out);
  firmware_.reply(0, Bytes(12, 0x77));
  ASSERT_EQ(rf_sam_sel_trans(handle_, 2, 2, kData, 4, out), 0);
  EXPECT_EQ(Bytes(out, out + 5), (Bytes{0x77, 0x77, 0x77, 0x77, 0xEE}));
  // Only 4 of the 12 bytes were copied, yet rf_get_datalen reports what arrived, which lets a
  // caller notice the cut.
  EXPECT_EQ(rf_get_datalen(), 12);

  std::memset(out, 0xEE, sizeof out);
  // With a nonzero status nothing is written, not even the zero padding.
  firmware_.reply(6);
  EXPECT_EQ(rf_sam_sel_trans(handle_, 0, 2, kData, 4, out), 6);
  EXPECT_EQ(out[0], 0xEE);
}

TEST_F(CpuWire, PpsAnswersAreChecked) {
  open();
  struct Case {
    const char* name;
    uint8_t status;
    Bytes reply;
    int16_t result;
  };
  // TCL_Command_PPS wants 0xD0 as the first answer byte and accepts bytes after it. A nonzero
  // reader status is returned as it is, ahead of the check that gives -95.
  const Case tcl[] = {
      {"D0", 0, {0xD0, 0x00}, 0},
      {"D1", 0, {0xD1}, -95},
      {"empty", 0, {}, -95},
      {"reader status", 3, {}, 3},
  };
  for (const Case& c : tcl) {
    SCOPED_TRACE(std::string("TCL_Command_PPS ") + c.name);
    firmware_.reply(c.status, c.reply);
    EXPECT_EQ(TCL_Command_PPS(handle_, 0x11), c.result);
  }

  uint8_t ats[64];
  firmware_.reply(0, {0x05, 0x78});
  // This call has to come first: rf_desfile_pps expects 0xD0 plus the parameter remembered here,
  // so with 0x02 the right answer is 0xD2 and a plain 0xD0 gives -84.
  ASSERT_EQ(rf_desfile_ats(handle_, 0x02, ats), 0);
  const Case desfile[] = {
      {"D2", 0, {0xD2}, 0},
      {"D0", 0, {0xD0}, -84},
      {"empty", 0, {}, -84},
      {"reader status", 5, {}, 5},
  };
  for (const Case& c : desfile) {
    SCOPED_TRACE(std::string("rf_desfile_pps ") + c.name);
    firmware_.reply(c.status, c.reply);
    EXPECT_EQ(rf_desfile_pps(handle_, 0x11), c.result);
  }
}

// The parameter is stored even when the reply reports failure 7. The following rf_desfile_pps
// shows that it is in use, since it accepts 0xD5, which is 0xD0 plus 0x05.
TEST_F(CpuWire, AnswerToSelectParameterIsRememberedOnceSent) {
  open();
  uint8_t ats[64];
  firmware_.reply(7);  // the request went out; the reply failed
  EXPECT_EQ(rf_desfile_ats(handle_, 0x05, ats), 7);
  EXPECT_EQ(remembered_ats_parameter(), 0x05);
  firmware_.reply(0, {0xD5});
  EXPECT_EQ(rf_desfile_pps(handle_, 0x11), 0);
}

// The first reply byte must repeat the 0x0A that was sent. It is then stripped, so a reply of
// three bytes gives a length of 2, and a reply of that byte alone is a success with length 0.
TEST_F(CpuWire, DesfileTrnChecksAndSplitsTheReply) {
  open();
  uint8_t answer[16], len = 0xEE;
  std::memset(answer, 0xEE, sizeof answer);
  firmware_.reply(0, {0x0A, 0x90, 0x00});
  ASSERT_EQ(rf_desfile_trn(handle_, 0x0A, kData, 5, answer, &len), 0);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(Bytes(answer, answer + 3), (Bytes{0x90, 0x00, 0xEE}));

  firmware_.reply(0, {0x0A});
  ASSERT_EQ(rf_desfile_trn(handle_, 0x0A, kData, 5, answer, &len), 0);
  EXPECT_EQ(len, 0);

  std::memset(answer, 0xEE, sizeof answer);
  // The call before set len to 0, so it gets its marker back; the loop can then show that a
  // refused reply changes neither len nor answer.
  len = 0xEE;
  // A wrong first byte and an empty reply are refused alike, with -85.
  for (const Bytes& bad : {Bytes{0x0B, 0x90, 0x00}, Bytes{}}) {
    firmware_.reply(0, bad);
    EXPECT_EQ(rf_desfile_trn(handle_, 0x0A, kData, 5, answer, &len), -85);
    EXPECT_EQ(len, 0xEE);
    EXPECT_EQ(answer[0], 0xEE);
  }
  firmware_.reply(2);
  EXPECT_EQ(rf_desfile_trn(handle_, 0x0A, kData, 5, answer, &len), 2);
}

// The reply is laid out as a transfer block, and its first data byte becomes the result: {0, 0, 0,
// 1, 0x05} returns 5. A reply without that byte gives KL_E_CHECK, so a missing answer does not
// pass for the success value 0. A nonzero reader status is returned directly.
TEST_F(CpuWire, HaltBReturnsTheCardsAnswer) {
  open();
  const struct {
    const char* name;
    uint8_t status;
    Bytes reply;
    int16_t result;
  } cases[] = {
      {"answer 00", 0, {0, 0, 0, 1, 0x00}, 0},
      {"answer 05", 0, {0, 0, 0, 1, 0x05}, 5},
      {"no answer byte", 0, {0, 0, 0, 0}, KL_E_CHECK},
      {"empty reply", 0, {}, KL_E_CHECK},
      {"reader status", 1, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    firmware_.reply(c.status, c.reply);
    EXPECT_EQ(rf_haltb(handle_, 0x12345678), c.result);
  }
}

}  // namespace
}  // namespace kelvo::test
