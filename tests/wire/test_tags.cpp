// SPDX-License-Identifier: MIT
// AT88RF020, SRIX4K and at080 exports: the request each sends, the checks of
// the tag's answer, and what reaches the caller's buffers.
#include <cstring>
#include <functional>

#include "protocol/frame.h"
#include "serial_fixture.h"

namespace kelvo::test {
namespace {

// Runs the tag exports against a firmware whose next reply is scripted, then checks the return
// value and, depending on the test, the request that went out or the bytes left in the caller's
// buffer. Apart from the null-handle test, each test opens the link once and walks a table,
// scripting a reply before every call because the call waits for it. Two layers can refuse: the
// reader's status byte comes back unchanged, while a reply with status 0 must still satisfy the
// export's own rule, such as an echoed command or a minimum size.
const uint8_t k4[4] = {0xA1, 0xA2, 0xA3, 0xA4};
const uint8_t k6[6] = {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6};
// The last byte equals DLE, so a request carrying this key also has a byte doubled on the wire;
// the expected data lists it once.
const uint8_t k8[8] = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0x10};
const uint8_t k16[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

Bytes of(const uint8_t* p, size_t n) { return Bytes(p, p + n); }

// The transfer block of an AT88RF020 frame, as rf_apdu_trn sends it.
Bytes apdu(Bytes frame) { return concat({{0, 0, 0, 10}, frame}); }
// A reply block carrying the tag's answer.
Bytes answer(Bytes a) { return concat({{0, 0, 0, static_cast<uint8_t>(a.size())}, a}); }

// One export call with its arguments bound, and the request it must produce. The code and data are
// compared as the reader sees them, without framing or stuffing.
struct Case {
  const char* name;
  std::function<int16_t(int32_t)> call;
  uint8_t code;
  Bytes data;
  Bytes reply;  // a reply the export takes as success
};

TEST_F(SerialWire, EachTagExportSendsItsRequest) {
  // Shared by the exports that return data. The lambdas capture it by reference, and its contents
  // are not compared here, since this table is about what goes out.
  uint8_t buf[64];
  // The AT88RF020 command byte holds the tag number's low nibble above the command: tag 1 with
  // command 4 gives 0x14, and tag 0x13 gives 0x34, the same as tag 3. Every such frame is 10
  // bytes, zeros filling what the command does not use. Two-byte numbers of the at080 exports go
  // low byte first, so 0x1234 is sent as 34 12.
  const Case cases[] = {
      {"at88rf020_read", [&](int32_t h) { return at88rf020_read(h, 1, 5, buf); }, 0x64,
       apdu({0x14, 0x05, 0, 0, 0, 0, 0, 0, 0, 0}), answer({0x14, 0x05})},
      {"at88rf020_read tag 0x13", [&](int32_t h) { return at88rf020_read(h, 0x13, 31, buf); }, 0x64,
       apdu({0x34, 31, 0, 0, 0, 0, 0, 0, 0, 0}), answer({0x34, 31})},
      {"at88rf020_write", [](int32_t h) { return at88rf020_write(h, 2, 7, k8); }, 0x64,
       apdu(concat({{0x23, 7}, of(k8, 8)})), answer({0x23, 0})},
      {"at88rf020_lock", [](int32_t h) { return at88rf020_lock(h, 2, k4); }, 0x64,
       apdu(concat({{0x22, 0, 0, 0, 0, 0}, of(k4, 4)})), answer({0x22, 0})},
      {"at88rf020_check", [](int32_t h) { return at88rf020_check(h, 2, k8); }, 0x64,
       apdu(concat({{0x26, 0}, of(k8, 8)})), answer({0x26, 0})},
      {"at88rf020_deselect", [](int32_t h) { return at88rf020_deselect(h, 15); }, 0x64,
       apdu({0xFA, 0, 0, 0, 0, 0, 0, 0, 0, 0}), answer({0xFA, 0})},
      {"at88rf020_count", [](int32_t h) { return at88rf020_count(h, 2, k6); }, 0x64,
       apdu(concat({{0x2E, 0, 0, 0}, of(k6, 6)})), answer({0x2E, 0})},
      {"srix4k_poll", [&](int32_t h) { return srix4k_poll(h, buf); }, 0x67, {}, {0x2A}},
      {"srix4k_select", [](int32_t h) { return srix4k_select(h, 0x2A); }, 0x68, {0x0E, 0x2A}, {0x2A}},
      {"srix4k_completion", [](int32_t h) { return srix4k_completion(h); }, 0x68, {0x0F}, {}},
      {"srix4k_reset_to_inventory", [](int32_t h) { return srix4k_reset_to_inventory(h); }, 0x68, {0x0C}, {}},
      {"srix4k_read", [&](int32_t h) { return srix4k_read(h, 9, buf); }, 0x68, {0x08, 0x09}, Bytes(4)},
      {"srix4k_write", [](int32_t h) { return srix4k_write(h, 7, k4); }, 0x68, concat({{0x09, 0x07}, of(k4, 4)}), {}},
      {"srix4k_getuid", [&](int32_t h) { return srix4k_getuid(h, buf); }, 0x68, {0x0B}, Bytes(8)},
      {"at080_request", [&](int32_t h) { return at080_request(h, buf); }, 0x70, {}, Bytes(4)},
      {"at080_authen", [](int32_t h) { return at080_authen(h, 0x1234, 2, k8); }, 0x73,
       concat({{0x34, 0x12, 0x02}, of(k8, 8)}), {0x73}},
      {"at080_read", [&](int32_t h) { return at080_read(h, 6, buf); }, 0x74, {6}, Bytes(16)},
      {"at080_write", [](int32_t h) { return at080_write(h, 6, k16); }, 0x75, concat({{6}, of(k16, 16)}), {0x75}},
      {"at080_write_val", [](int32_t h) { return at080_write_val(h, 1, 2, k4); }, 0x76, concat({{1, 2}, of(k4, 4)}),
       {0x76}},
      {"at080_read_val", [&](int32_t h) { return at080_read_val(h, 1, 2, buf); }, 0x77, {1, 2}, Bytes(4)},
      {"at080_decrement", [](int32_t h) { return at080_decrement(h, 1, 2, k4); }, 0x78, concat({{1, 2}, of(k4, 4)}),
       {0x78}},
      {"at080_increment", [](int32_t h) { return at080_increment(h, 1, 2, k4); }, 0x79, concat({{1, 2}, of(k4, 4)}),
       {0x79}},
      {"at080_common_decrement", [&](int32_t h) { return at080_common_decrement(h, 1, 2, k4, buf); }, 0x7A,
       concat({{1, 2}, of(k4, 4)}), Bytes(4)},
      {"at080_commit", [](int32_t h) { return at080_commit(h); }, 0x7B, {}, {0x7B}},
      {"at080_halt", [](int32_t h) { return at080_halt(h); }, 0x7C, {}, {0x7C}},
      {"at080_write_key", [](int32_t h) { return at080_write_key(h, 3, k4); }, 0x7D, concat({{3}, of(k4, 4)}), {0x7D}},
      {"at080_write_afi", [](int32_t h) { return at080_write_afi(h, 0xABCD, 5, 6); }, 0x7E, {0xCD, 0xAB, 5, 6},
       {0x7E}},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the traffic of the earlier cases, so that the check below sees this call's request
    // alone.
    forget();
    firmware_.reply(0, c.reply);
    EXPECT_EQ(expect_one_request(c.call, c.code, c.data), 0);
  }
}

// at88rf020_read(tag 1, page 5): command byte 0x14.
TEST_F(SerialWire, At88rf020ReadCopiesOnlyAConfirmedPage) {
  // Eight different values, so a copy that starts at the wrong offset shows up.
  const Bytes page = {1, 2, 3, 4, 5, 6, 7, 8};
  // The status is the reader's own; the tag's status travels inside the reply as the byte after
  // the echo.
  struct ReadCase {
    const char* name;
    uint8_t status;
    Bytes reply;
    int16_t result;
    Bytes copied;  // the first bytes of the buffer afterwards; the rest untouched
  };
  // A good answer repeats the command byte and then the page number, here 5. The data copied is
  // the smaller of the stated length and what came, less those two bytes, and at most 8: a length
  // of 200 with five bytes present copies three, and a length of 4 with six present copies two. A
  // stated length of 1 copies nothing yet succeeds, because echo and page did arrive. Any other
  // nonzero second byte is returned as the tag's status, even 0x20, while zero is a wrong answer.
  const ReadCase cases[] = {
      {"page", 0, answer(concat({{0x14, 5}, page})), 0, page},
      {"answer longer than a page", 0, answer(concat({{0x14, 5}, page, {9, 10}})), 0, page},
      {"answer length beyond what came", 0, {0, 0, 0, 200, 0x14, 5, 1, 2, 3}, 0, {1, 2, 3}},
      {"bytes after the answer", 0, concat({answer({0x14, 5, 1, 2}), {3, 4}}), 0, {1, 2}},
      {"answer of one byte", 0, {0, 0, 0, 1, 0x14, 5, 1, 2}, 0, {}},
      {"tag status", 0, answer({0x14, 0x02}), 2, {}},
      {"tag status with a zero low nibble", 0, answer({0x14, 0x20}), 0x20, {}},
      {"zero instead of the page", 0, answer(concat({{0x14, 0}, page})), KL_E_TAG_ANSWER, {}},
      {"another command echoed", 0, answer(concat({{0x24, 5}, page})), KL_E_TAG_ANSWER, {}},
      {"echo without status", 0, answer({0x14}), KL_E_TAG_ANSWER, {}},
      {"empty reply", 0, {}, KL_E_TAG_ANSWER, {}},
      {"reader status", 3, {}, 3, {}},
  };
  open();
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    firmware_.reply(c.status, c.reply);
    // Four bytes more than a page, so a copy running past the eighth byte is seen.
    uint8_t buf[12];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(at88rf020_read(handle_, 1, 5, buf), c.result);
    // Padding the expected bytes with the fill value lets one comparison cover both what was
    // copied and what had to stay untouched.
    Bytes expected = c.copied;
    expected.resize(sizeof buf, 0xEE);
    EXPECT_EQ(Bytes(buf, buf + sizeof buf), expected);
  }
}

// The rule for commands that return no page, shown with at88rf020_write. Unlike in a read, zero in
// the second byte means success here.
TEST_F(SerialWire, At88rf020StatusRule) {
  struct StatusCase {
    const char* name;
    uint8_t status;
    Bytes reply;
    int16_t result;
  };
  // The low nibble decides, but the whole byte is returned: 0x10 has a zero low nibble and counts
  // as success, 0x21 comes back as 0x21 and not as 1. The echo 0x23 is tag 2 with command 3, so
  // 0x24 belongs to another command.
  const StatusCase cases[] = {
      {"status 0", 0, answer({0x23, 0x00}), 0},
      {"status 1", 0, answer({0x23, 0x01}), 1},
      {"status 0x10", 0, answer({0x23, 0x10}), 0},
      {"status 0x21", 0, answer({0x23, 0x21}), 0x21},
      {"another command echoed", 0, answer({0x24, 0x00}), KL_E_TAG_ANSWER},
      {"echo without status", 0, answer({0x23}), KL_E_TAG_ANSWER},
      {"empty reply", 0, {}, KL_E_TAG_ANSWER},
      {"reader status", 6, {}, 6},
  };
  open();
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    firmware_.reply(c.status, c.reply);
    EXPECT_EQ(at88rf020_write(handle_, 2, 3, k8), c.result);
  }
}

// Selecting succeeds when the reply repeats the chip number that was asked for.
TEST_F(SerialWire, Srix4kSelectNeedsTheEchoThatArrived) {
  struct SelectCase {
    uint8_t chip;
    uint8_t status;
    Bytes reply;
    int16_t result;
  };
  // Chip 0 with an empty reply is the case to keep: an export comparing against a zeroed buffer
  // without looking at the reply's length would take it for a match.
  const SelectCase cases[] = {
      {0x2A, 0, {0x2A}, 0},
      {0x2A, 0, {0x2B}, KL_E_SRIX4K_SELECT},
      {0x2A, 0, {}, KL_E_SRIX4K_SELECT},
      {0x00, 0, {0x00}, 0},
      {0x00, 0, {}, KL_E_SRIX4K_SELECT},
      {0x2A, 1, {}, 1},
  };
  open();
  for (const SelectCase& c : cases) {
    // The cast prints the chip as a number, 0x2A as 42; a uint8_t would be streamed as a
    // character.
    SCOPED_TRACE(testing::Message() << int(c.chip) << " answered " << c.reply.size() << " bytes");
    firmware_.reply(c.status, c.reply);
    EXPECT_EQ(srix4k_select(handle_, c.chip), c.result);
  }
}

TEST_F(SerialWire, At080EchoChecks) {
  // Here the code is the byte the reply must begin with, and failure is the error for a missing or
  // different one.
  struct EchoCase {
    const char* name;
    std::function<int16_t(int32_t)> call;
    uint8_t code;
    int16_t failure;
  };
  // Most of these exports have an error of their own; at080_write reports the general
  // KL_E_TAG_ANSWER.
  const EchoCase cases[] = {
      {"at080_authen", [](int32_t h) { return at080_authen(h, 1, 0, k8); }, 0x73, KL_E_AT080_AUTHEN},
      {"at080_write", [](int32_t h) { return at080_write(h, 1, k16); }, 0x75, KL_E_TAG_ANSWER},
      {"at080_write_val", [](int32_t h) { return at080_write_val(h, 1, 0, k4); }, 0x76, KL_E_AT080_WRITE_VAL},
      {"at080_decrement", [](int32_t h) { return at080_decrement(h, 1, 0, k4); }, 0x78, KL_E_AT080_DECREMENT},
      {"at080_increment", [](int32_t h) { return at080_increment(h, 1, 0, k4); }, 0x79, KL_E_AT080_INCREMENT},
      {"at080_commit", [](int32_t h) { return at080_commit(h); }, 0x7B, KL_E_AT080_COMMIT},
      {"at080_halt", [](int32_t h) { return at080_halt(h); }, 0x7C, KL_E_AT080_HALT},
      {"at080_write_key", [](int32_t h) { return at080_write_key(h, 1, k4); }, 0x7D, KL_E_AT080_WRITE_KEY},
      {"at080_write_afi", [](int32_t h) { return at080_write_afi(h, 1, 2, 3); }, 0x7E, KL_E_AT080_WRITE_AFI},
  };
  open();
  for (const EchoCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Just the first byte is compared, so the extra 0x55 does no harm. The next two replies are
    // the neighbouring code, for example 0x74 for at080_authen, and nothing at all; both give the
    // export's error.
    firmware_.reply(0, {c.code, 0x55});
    EXPECT_EQ(c.call(handle_), 0);
    firmware_.reply(0, {static_cast<uint8_t>(c.code + 1)});
    EXPECT_EQ(c.call(handle_), c.failure);
    firmware_.reply(0, {});
    EXPECT_EQ(c.call(handle_), c.failure);
    // A nonzero reader status is returned as it is and wins over the echo check.
    firmware_.reply(4);
    EXPECT_EQ(c.call(handle_), 4);
  }
  // The echo is each command's own code.
  firmware_.reply(0, {0x7C});
  // 0x7C is a valid echo for at080_halt, yet at080_commit must refuse it.
  EXPECT_EQ(at080_commit(handle_), KL_E_AT080_COMMIT);
}

// Every tag output of a fixed size, and the two of the CPU family (SeekCard's
// serial number, des_op's block): exactly that size or a check failure.
TEST_F(SerialWire, FixedSizeRepliesFillTheirBuffersExactly) {
  // The buffer is a parameter here, so that the loop can refill and inspect it around each call.
  struct FillCase {
    const char* name;
    std::function<int16_t(int32_t, uint8_t*)> call;
    size_t size;
  };
  const FillCase cases[] = {
      {"srix4k_poll", [](int32_t h, uint8_t* b) { return srix4k_poll(h, b); }, 1},
      {"srix4k_read", [](int32_t h, uint8_t* b) { return srix4k_read(h, 1, b); }, 4},
      {"srix4k_getuid", [](int32_t h, uint8_t* b) { return srix4k_getuid(h, b); }, 8},
      {"at080_request", [](int32_t h, uint8_t* b) { return at080_request(h, b); }, 4},
      {"at080_read", [](int32_t h, uint8_t* b) { return at080_read(h, 1, b); }, 16},
      {"at080_read_val", [](int32_t h, uint8_t* b) { return at080_read_val(h, 1, 0, b); }, 4},
      {"at080_common_decrement", [](int32_t h, uint8_t* b) { return at080_common_decrement(h, 1, 0, k4, b); }, 4},
      {"SeekCard", [](int32_t h, uint8_t* b) { return SeekCard(h, b); }, 4},
      {"des_op", [](int32_t h, uint8_t* b) { return des_op(h, 0, k8, b); }, 8},
  };
  // Twenty bytes exceed the largest size in the table, 16, and still fit the 24-byte buffer. The
  // values 0x80 to 0x93 differ from each other and from the fill value 0xEE.
  Bytes longer(20);
  for (size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<uint8_t>(0x80 + i);
  open();
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buf[24];
    auto filled = [&]() { return Bytes(buf, buf + sizeof buf); };
    // Builds the whole expected buffer from its first bytes; an empty head means nothing was
    // written.
    auto expect = [&](Bytes head) {
      head.resize(sizeof buf, 0xEE);
      return head;
    };
    // A longer reply fills the buffer's size and no more.
    std::memset(buf, 0xEE, sizeof buf);
    firmware_.reply(0, longer);
    ASSERT_EQ(c.call(handle_, buf), 0);
    EXPECT_EQ(filled(), expect(Bytes(longer.begin(), longer.begin() + c.size)));
    // A shorter one, down to none, is no success and makes up nothing.
    for (const Bytes& short_reply : {Bytes(longer.begin(), longer.begin() + c.size - 1), Bytes{}}) {
      // Filled again for each length, or bytes of the previous call could hide a partial copy. For
      // srix4k_poll, whose size is 1, both short replies are empty.
      std::memset(buf, 0xEE, sizeof buf);
      firmware_.reply(0, short_reply);
      EXPECT_EQ(c.call(handle_, buf), KL_E_CHECK);
      EXPECT_EQ(filled(), expect({}));
    }
    // A refusal copies nothing.
    std::memset(buf, 0xEE, sizeof buf);
    firmware_.reply(2);
    EXPECT_EQ(c.call(handle_, buf), 2);
    EXPECT_EQ(filled(), expect({}));
  }
}

// One export of each family. The port is opened first, so an empty record means that nothing was
// sent and not that there was no line; the sequence number staying at 0 shows that no frame was
// counted either.
TEST_F(SerialWire, TagExportsOnANullHandleSendNothing) {
  uint8_t buf[16];
  open();
  EXPECT_EQ(at88rf020_read(0, 1, 1, buf), KL_E_NULL_HANDLE);
  EXPECT_EQ(srix4k_poll(0, buf), KL_E_NULL_HANDLE);
  EXPECT_EQ(at080_commit(0), KL_E_NULL_HANDLE);
  EXPECT_EQ(link_state().sequence, 0);
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace kelvo::test
