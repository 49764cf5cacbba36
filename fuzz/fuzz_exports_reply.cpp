// SPDX-License-Identifier: MIT
// The exports that interpret reply bytes: whatever a well-framed reply says,
// each stays inside its own buffers and writes no more than its documented
// size to the caller's, and an export of a known reply size never reports
// success without the whole of it.
//
// Input: byte 0 picks the export; byte 1 the link (bit 0: HID, else serial)
// and its settings (serial: bits 1..2 the check mode; HID: bits 1..7 the
// report length). The export takes its arguments next, then every request
// it sends takes an answer (status, n, n data bytes) from what is left.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "kelvo_L.h"
#include "protocol/frame.h"

using namespace kelvo;
using namespace kelvo::fuzz;

namespace {

// An answer carries its data count in one byte, so no more than 255 data bytes can follow; a
// buffer of this size has room for any reply copied out whole.
constexpr size_t kAnswer = 255;  // "copied whole", "up to 255 bytes"

using Call = void (*)(Input&);

// A caller's input buffer of `size` bytes, filled from the fuzz input.
struct Arg : Guarded {
  // Building an Arg consumes `size` bytes of input at the point of declaration. The order of
  // declarations in a call is therefore part of the input layout: moving one changes what the
  // bytes after it mean, the answers included.
  Arg(Input& in, size_t size) : Guarded(size, in.take(size)) {}
};

// The first input byte indexes this table modulo its length, so adding, removing or reordering
// entries makes saved inputs exercise other exports. The lambdas capture nothing, which is what
// lets them convert to plain function pointers. Apart from the first three entries, return values
// are ignored: any status is acceptable there as long as memory is respected.
const Call kCalls[] = {
    // Exports of a known reply size: success only with the whole of it.
    [](Input& in) {
      const uint8_t adr = in.byte();
      Guarded block(16);
      // The length is looked at only after a return of 0, so a refused read may leave any length
      // behind. Success with 15 bytes aborts; success with 16 passes.
      if (rf_read(kHandle, adr, block.data()) == 0 && rf_get_datalen() < 16) std::abort();
    },
    [](Input&) {
      Guarded port(1);
      if (rf_getport(kHandle, port.data()) == 0 && rf_get_datalen() < 1) std::abort();
    },
    [](Input&) {
      Guarded serial(16);
      if (rf_srd_snr(kHandle, 16, serial.data()) == 0 && rf_get_datalen() < 16) std::abort();
    },
    // ISO 15693: inventory walks and the rules.
    [](Input& in) {
      // Separate declarators are evaluated left to right, so the first byte is surely flags and
      // the second afi. Arguments of a function call have no such fixed order.
      const uint8_t flags = in.byte(), afi = in.byte();
      Guarded result(145);
      rf_inventory(kHandle, flags, afi, result.data());
    },
    [](Input& in) {
      const uint8_t flags = in.byte(), afi = in.byte(), first = in.byte(), count = in.byte();
      // count runs from 0 to 255 while the buffer stays at 255 bytes, so the export cannot take
      // its output bound from count.
      Guarded result(kAnswer);
      rf_inventory_read(kHandle, flags, afi, first, count, result.data());
    },
    [](Input& in) {
      const uint8_t flags = in.byte(), afi = in.byte(), first = in.byte(), count = in.byte();
      Guarded result(kAnswer);
      rf_fast_inventory_read(kHandle, flags, afi, first, count, result.data());
    },
    [](Input& in) {
      const uint8_t flags = in.byte();
      Arg uid(in, 8);
      Guarded info(14);
      rf_get_sysinfo(kHandle, flags, uid.data(), info.data());
    },
    [](Input& in) {
      const uint8_t flags = in.byte(), first = in.byte(), count = in.byte();
      Arg uid(in, 8);
      Guarded out(kAnswer);
      rf_read_mulblock(kHandle, flags, first, count, uid.data(), out.data());
    },
    [](Input& in) {
      const uint8_t flags = in.byte(), first = in.byte(), count = in.byte();
      Arg uid(in, 8);
      Guarded out(kAnswer);
      rf_get_mulblock_security(kHandle, flags, first, count, uid.data(), out.data());
    },
    [](Input& in) {
      const uint8_t flags = in.byte(), block = in.byte();
      Arg uid(in, 8);
      // Declared after uid, so its four bytes follow the eight of uid in the input.
      Arg data(in, 4);
      rf_write_single_block(kHandle, flags, block, uid.data(), data.data());
    },
    [](Input& in) {
      const uint8_t mode = in.byte();
      Guarded alarm(32);
      rf_alarm_EAS(kHandle, mode, alarm.data());
    },
    [](Input& in) {
      const uint8_t flags = in.byte();
      Arg uid(in, 8);
      rf_reset_to_ready(kHandle, flags, uid.data());
      rf_stay_quiet(kHandle, uid.data());
      // This block number is read after the two exports above have run, so in the input it lies
      // behind whatever answers they consumed. The same uid buffer serves all three calls.
      rf_lock_block(kHandle, flags, in.byte(), uid.data());
    },
    // I-CODE: replies copied whole into 255-byte buffers.
    [](Input& in) {
      Guarded out(kAnswer);
      // The selector byte comes first, then the arguments of the chosen export. The masks bound
      // those arguments: & 7 gives 0 to 7, & 15 gives 0 to 15, and % 17 gives 0 to 16, with both
      // ends included.
      switch (in.byte() % 6) {
        case 0: rf_icode_get_info(kHandle, out.data()); break;
        case 1: rf_icode_read_unselected(kHandle, 0, in.byte() & 7, in.byte(), in.byte(), out.data()); break;
        case 2: rf_icode_anticoll(kHandle, in.byte(), in.byte() & 7, out.data()); break;
        case 3: rf_icode_read(kHandle, in.byte() & 15, in.byte() % 17, out.data()); break;
        case 4: rf_eas(kHandle, out.data()); break;
        default: {
          Arg data(in, 4);
          rf_icode_halt(kHandle, in.byte(), data.data(), out.data());
        }
      }
    },
    [](Input& in) {
      // The slot bits follow the time slots of an anticollision first.
      Guarded scratch(kAnswer);
      rf_icode_anticoll(kHandle, 0, in.byte() & 7, scratch.data());
      Arg data(in, 4);
      // One bit per slot, rounded up to whole bytes: 1 slot needs 1 byte, 8 need 1, 9 need 2. The
      // count is asked for here, after the anticollision, because a size computed earlier could
      // differ from the one rf_icode_write goes by.
      Arg slots(in, (rf_get_timeslots() + 7u) / 8u);
      Guarded answer(kAnswer);
      rf_icode_write(kHandle, in.byte(), in.byte() & 15, data.data(), slots.data(), answer.data());
    },
    [](Input& in) {
      Guarded port(1);
      rf_icode_get_port(kHandle, port.data());
      rf_icode_set_port(kHandle, in.byte());
      rf_icode_config(kHandle, in.byte(), in.byte());
      rf_reset_quiet_bit(kHandle);
    },
    // ISO 14443-4 and type B.
    [](Input& in) {
      const uint8_t control = in.byte(), len = in.byte();
      // The buffer holds exactly the len bytes announced to the export, so reading even one more
      // is out of bounds. A len of 0 gives an empty buffer.
      Arg data(in, len);
      Guarded answer(254), anslen(1);
      rf_desfile_trn(kHandle, control, data.data(), len, answer.data(), anslen.data());
    },
    [](Input& in) {
      Guarded ats(kAnswer);
      rf_desfile_ats(kHandle, in.byte(), ats.data());
      rf_desfile_pps(kHandle, in.byte());
      TCL_Command_PPS(kHandle, in.byte());
    },
    [](Input& in) {
      const uint8_t len = in.byte();
      Arg data(in, len);
      Guarded recv(kAnswer);
      rf_apdu_trn(kHandle, in.byte(), in.byte(), in.byte(), len, data.data(), recv.data());
      rf_haltb(kHandle, in.u32());
    },
    [](Input& in) {
      const uint8_t n = in.byte();
      Arg block(in, 4u + n);
      // Byte 3 of the block states how many bytes follow it. Overwriting the fuzzed value with n
      // keeps that claim equal to the 4 + n bytes allocated; otherwise an export that trusted the
      // block would overrun it through the caller's mistake, not its own.
      block.data()[3] = n;
      Guarded recv(kAnswer), ats(kAnswer);
      rf_pro_trn(kHandle, block.data(), recv.data());
      rf_pro_rst(kHandle, ats.data());
    },
    [](Input& in) {
      Guarded answer(kAnswer), snr(4), out(8);
      Arg input(in, 8);
      rf_requestb(kHandle, in.byte(), in.byte(), in.byte(), answer.data());
      SeekCard(kHandle, snr.data());
      des_op(kHandle, 0, input.data(), out.data());
    },
    // Contact slots.
    [](Input& in) {
      const uint8_t slot = in.byte() & 3, n = in.byte();
      Arg block(in, 3u + n);
      // Same rule as for rf_pro_trn, with the length at byte 2: the block is 3 + n bytes, so n =
      // 255 makes 258. Both transfers below send this one block.
      block.data()[2] = n;
      Guarded ack(kAnswer), recv(kAnswer);
      rf_sam_rst(kHandle, in.byte(), ack.data());
      rf_sam_sel_rst(kHandle, slot, in.byte(), ack.data());
      rf_cpu_trn(kHandle, block.data(), recv.data());
      rf_sam_sel_trn(kHandle, slot, block.data(), recv.data());
    },
    [](Input& in) {
      const uint8_t slot = in.byte() & 3, len = in.byte(), anslen = in.byte();
      Arg data(in, len);
      // anslen is both the size of answer and the limit passed to rf_sam_sel_trans, down to 0, so
      // the export must honour the caller's limit however long the reply is. ARM_sam_sel_trn is
      // given no limit and gets the full 255 bytes.
      Guarded answer(anslen), recv(kAnswer);
      rf_sam_sel_trans(kHandle, slot, len, data.data(), anslen, answer.data());
      ARM_sam_sel_trn(kHandle, slot, len, data.data(), recv.data());
    },
    // at080: echo checks and fixed-size outputs.
    [](Input& in) {
      Guarded four(4), sixteen(16), value(4), result(4);
      // All three are taken before the selector, whichever case runs, so the selector is the 29th
      // byte this call reads (8 + 16 + 4, then one) and the cases share one input layout.
      Arg key(in, 8), block(in, 16), amount(in, 4);
      switch (in.byte() % 12) {
        case 0: at080_request(kHandle, four.data()); break;
        case 1: at080_authen(kHandle, in.u16(), in.byte(), key.data()); break;
        case 2: at080_read(kHandle, in.byte(), sixteen.data()); break;
        case 3: at080_write(kHandle, in.byte(), block.data()); break;
        case 4: at080_write_val(kHandle, in.byte(), in.byte(), amount.data()); break;
        case 5: at080_read_val(kHandle, in.byte(), in.byte(), value.data()); break;
        case 6: at080_decrement(kHandle, in.byte(), in.byte(), amount.data()); break;
        case 7: at080_increment(kHandle, in.byte(), in.byte(), amount.data()); break;
        case 8: at080_common_decrement(kHandle, in.byte(), in.byte(), amount.data(), result.data()); break;
        case 9: at080_commit(kHandle); break;
        case 10: at080_halt(kHandle); break;
        default:
          at080_write_key(kHandle, in.byte(), key.data());
          at080_write_afi(kHandle, in.u16(), in.byte(), in.byte());
      }
    },
    // SRIX4K.
    [](Input& in) {
      Guarded chip(1), block(4), uid(8);
      // Taken before the poll, so these four bytes precede all the answers, while the address
      // bytes below are mixed in among them.
      Arg data(in, 4);
      srix4k_poll(kHandle, chip.data());
      srix4k_select(kHandle, in.byte());
      srix4k_read(kHandle, in.byte(), block.data());
      srix4k_getuid(kHandle, uid.data());
      srix4k_write(kHandle, in.byte(), data.data());
      srix4k_completion(kHandle);
    },
    // AT88RF020 through rf_apdu_trn.
    [](Input& in) {
      Guarded page(8);
      Arg data(in, 8), lock(in, 4), count(in, 6);
      // tag follows the 18 bytes of data, lock and count, and the selector comes next; a case that
      // takes an address reads it last.
      const uint8_t tag = in.byte();
      switch (in.byte() % 6) {
        case 0: at88rf020_read(kHandle, tag, in.byte(), page.data()); break;
        case 1: at88rf020_write(kHandle, tag, in.byte(), data.data()); break;
        case 2: at88rf020_lock(kHandle, tag, lock.data()); break;
        case 3: at88rf020_check(kHandle, tag, data.data()); break;
        case 4: at88rf020_deselect(kHandle, tag); break;
        default: at88rf020_count(kHandle, tag, count.data());
      }
    },
    // Mifare Classic: reads, values and the high-level transactions.
    [](Input& in) {
      // The 33 bytes of hex are two digits for each of a block's 16 bytes and a terminating zero.
      Guarded tagtype(2), snr(4), size(1), reply(kAnswer), block(16), hex(33), card(4);
      rf_request(kHandle, in.byte(), tagtype.u16());
      rf_anticoll(kHandle, in.byte(), snr.u32());
      rf_anticoll_level(kHandle, in.byte(), reply.data());
      rf_select(kHandle, in.u32(), size.data());
      rf_select_2(kHandle, in.u32(), reply.data());
      rf_read(kHandle, in.byte(), block.data());
      rf_read_hex(kHandle, in.byte(), hex.text());
      rf_card(kHandle, in.byte(), card.u32());
    },
    [](Input& in) {
      Guarded value(4), ml(2);
      rf_readval(kHandle, in.byte(), value.u32());
      rf_readval_ml(kHandle, ml.u16());
      rf_increment(kHandle, in.byte(), in.u32());
      rf_decrement(kHandle, in.byte(), in.u32());
      rf_decrement_ml(kHandle, in.u16());
    },
    [](Input& in) {
      const uint8_t mode = in.byte(), adr = in.byte();
      Guarded data(20), nsnr(4), hex(33);
      rf_HL_read(kHandle, mode, adr, in.u32(), data.data(), nsnr.u32());
      rf_HL_readhex(kHandle, mode, adr, in.u32(), hex.text(), nsnr.u32());
    },
    [](Input& in) {
      const uint8_t mode = in.byte(), adr = in.byte();
      Arg data(in, 16);
      // Unlike nvalue and nsnr, snr starts with input bytes. rf_HL_write and rf_HL_initval get the
      // same buffer, so anything the first changes in it reaches the second.
      Guarded snr(4, in.take(4)), nvalue(4), nsnr(4);
      rf_HL_write(kHandle, mode, adr, snr.u32(), data.data());
      rf_check_write(kHandle, in.u32(), in.byte(), adr, data.data());
      // The value calls get adr cut to 0 to 15, while the writes above take the full byte.
      rf_HL_initval(kHandle, mode, adr & 15, in.u32(), snr.u32());
      rf_HL_increment(kHandle, mode, adr & 15, in.u32(), in.u32(), nvalue.u32(), nsnr.u32());
      rf_HL_decrement(kHandle, mode, adr & 15, in.u32(), in.u32(), nvalue.u32(), nsnr.u32());
    },
    // Reader settings, EEPROM, clock, display, peripherals.
    [](Input& in) {
      rf_config_mode(kHandle, in.byte() & 1, in.byte());
      // Asks for CRC-16 or CRC-8 ahead of the status request, so the mode may change in the middle
      // of a call and not just at its start.
      rf_comm_check(kHandle, in.byte() & 1 ? kCheckCrc16 : kCheckCrc8);
      Guarded status(kAnswer);
      rf_get_status(kHandle, status.data());
    },
    [](Input& in) {
      // The remainder keeps both within 0 to 319. Without it, 65535 would become -1 as int16_t,
      // and the cast to size_t below would ask for an enormous buffer. Address and count together
      // can still reach 638.
      const int16_t address = static_cast<int16_t>(in.u16() % 320), count = static_cast<int16_t>(in.u16() % 320);
      Guarded buffer(static_cast<size_t>(count)), serial(16), port(1), snr(7);
      rf_srd_eeprom(kHandle, address, count, buffer.data());
      rf_srd_snr(kHandle, 16, serial.data());
      rf_getport(kHandle, port.data());
      rf_get_snr(kHandle, snr.data());
    },
    [](Input& in) {
      // text is twice the seven bytes of time, with no room for a terminating zero, unlike the
      // 33-byte hex buffers above.
      Guarded time(7), text(14);
      rf_gettime(kHandle, time.data());
      rf_gettimehex(kHandle, text.text());
      rf_disp(kHandle, in.byte() % 6, in.u16());
      Arg disp(in, 8);
      rf_disp8(kHandle, 8, disp.data());
      const uint8_t n = in.byte() % 12;
      Arg digits(in, n);
      rf_disp_val(kHandle, n, digits.text());
    },
    [](Input& in) {
      // Gives 0 to 64. One n sizes both buffers and is the count passed to both reads, so 0 tests
      // a read into an empty buffer.
      const uint8_t n = in.byte() % 65;
      const uint16_t address = in.u16();
      Guarded fm(n), at(n), key(2), io(1), state(1), card(4), check(1);
      FM24C16_Read(kHandle, address, n, fm.data());
      AT45DB161B_Read(kHandle, address, n, at.data());
      Get_Keyboard(kHandle, key.u16());
      IO_Input_Control(kHandle, io.data());
      open_card(kHandle, state.data(), card.data());
      FNK_CheckCard(kHandle, check.data());
    },
};
// Computed from the table, so a new entry is reachable at once. The index comes from a single
// byte, so entries beyond the 256th would never run.
constexpr size_t kCallCount = sizeof kCalls / sizeof kCalls[0];

// Two bits select among three modes, so the fourth place repeats XOR and no link byte is invalid.
// Link 0x02 selects CRC-16, 0x04 CRC-8, and 0x00 and 0x06 both XOR.
constexpr uint8_t kModes[4] = {kCheckXor, kCheckCrc16, kCheckCrc8, kCheckXor};

}  // namespace

// One process runs many inputs and the library remembers things between calls, such as the time
// slot count, so the reset comes before anything else. The link must be set up before the call,
// since exports send requests as soon as they run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  reset_library();
  Input in(data, size);
  const Call call = kCalls[in.byte() % kCallCount];
  const uint8_t link = in.byte();
  const bool hid = link & 1;
  // HID report lengths 9..136 and 256..263 (whole reports of 256 and more
  // carry the longest replies); serial in each check mode.
  const size_t report_length = (link & 0x80) ? 256 + ((link >> 1) & 7) : 9 + ((link >> 1) & 0x3F) * 2;
  // Answers are drawn from the same Input the call reads its arguments from, so the two interleave
  // in the order they are needed.
  answer_from(in, hid, report_length);
  // Skipped for HID, where these bits belong to the report length. A refusal aborts because the
  // input would otherwise run in a mode it did not choose.
  if (!hid && set_host_check(kModes[(link >> 1) & 3]) != 0) std::abort();
  call(in);
  return 0;
}
