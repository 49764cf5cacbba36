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

constexpr int32_t h = kHandle;
constexpr size_t kAnswer = 255;  // "copied whole", "up to 255 bytes"

using Call = void (*)(Input&);

// A caller's input buffer of `size` bytes, filled from the fuzz input.
struct Arg : Guarded {
  Arg(Input& in, size_t size) : Guarded(size, in.take(size)) {}
};

const Call kCalls[] = {
    // Exports of a known reply size: success only with the whole of it.
    [](Input& in) {
      const uint8_t adr = in.byte();
      Guarded block(16);
      if (rf_read(h, adr, block.data()) == 0 && rf_get_datalen() < 16) std::abort();
    },
    [](Input&) {
      Guarded port(1);
      if (rf_getport(h, port.data()) == 0 && rf_get_datalen() < 1) std::abort();
    },
    [](Input&) {
      Guarded serial(16);
      if (rf_srd_snr(h, 16, serial.data()) == 0 && rf_get_datalen() < 16) std::abort();
    },
    // ISO 15693: inventory walks and the rules.
    [](Input& in) {
      const uint8_t flags = in.byte(), afi = in.byte();
      Guarded result(145);
      rf_inventory(h, flags, afi, result.data());
    },
    [](Input& in) {
      const uint8_t flags = in.byte(), afi = in.byte(), first = in.byte(), count = in.byte();
      Guarded result(kAnswer);
      rf_inventory_read(h, flags, afi, first, count, result.data());
    },
    [](Input& in) {
      const uint8_t flags = in.byte(), afi = in.byte(), first = in.byte(), count = in.byte();
      Guarded result(kAnswer);
      rf_fast_inventory_read(h, flags, afi, first, count, result.data());
    },
    [](Input& in) {
      const uint8_t flags = in.byte();
      Arg uid(in, 8);
      Guarded info(14);
      rf_get_sysinfo(h, flags, uid.data(), info.data());
    },
    [](Input& in) {
      const uint8_t flags = in.byte(), first = in.byte(), count = in.byte();
      Arg uid(in, 8);
      Guarded out(kAnswer);
      rf_read_mulblock(h, flags, first, count, uid.data(), out.data());
    },
    [](Input& in) {
      const uint8_t flags = in.byte(), first = in.byte(), count = in.byte();
      Arg uid(in, 8);
      Guarded out(kAnswer);
      rf_get_mulblock_security(h, flags, first, count, uid.data(), out.data());
    },
    [](Input& in) {
      const uint8_t flags = in.byte(), block = in.byte();
      Arg uid(in, 8);
      Arg data(in, 4);
      rf_write_single_block(h, flags, block, uid.data(), data.data());
    },
    [](Input& in) {
      const uint8_t mode = in.byte();
      Guarded alarm(32);
      rf_alarm_EAS(h, mode, alarm.data());
    },
    [](Input& in) {
      const uint8_t flags = in.byte();
      Arg uid(in, 8);
      rf_reset_to_ready(h, flags, uid.data());
      rf_stay_quiet(h, uid.data());
      rf_lock_block(h, flags, in.byte(), uid.data());
    },
    // I-CODE: replies copied whole into 255-byte buffers.
    [](Input& in) {
      Guarded out(kAnswer);
      switch (in.byte() % 6) {
        case 0: rf_icode_get_info(h, out.data()); break;
        case 1: rf_icode_read_unselected(h, 0, in.byte() & 7, in.byte(), in.byte(), out.data()); break;
        case 2: rf_icode_anticoll(h, in.byte(), in.byte() & 7, out.data()); break;
        case 3: rf_icode_read(h, in.byte() & 15, in.byte() % 17, out.data()); break;
        case 4: rf_eas(h, out.data()); break;
        default: {
          Arg data(in, 4);
          rf_icode_halt(h, in.byte(), data.data(), out.data());
        }
      }
    },
    [](Input& in) {
      // The slot bits follow the time slots of an anticollision first.
      Guarded scratch(kAnswer);
      rf_icode_anticoll(h, 0, in.byte() & 7, scratch.data());
      Arg data(in, 4);
      Arg slots(in, (rf_get_timeslots() + 7u) / 8u);
      Guarded answer(kAnswer);
      rf_icode_write(h, in.byte(), in.byte() & 15, data.data(), slots.data(), answer.data());
    },
    [](Input& in) {
      Guarded port(1);
      rf_icode_get_port(h, port.data());
      rf_icode_set_port(h, in.byte());
      rf_icode_config(h, in.byte(), in.byte());
      rf_reset_quiet_bit(h);
    },
    // ISO 14443-4 and type B.
    [](Input& in) {
      const uint8_t control = in.byte(), len = in.byte();
      Arg data(in, len);
      Guarded answer(254), anslen(1);
      rf_desfile_trn(h, control, data.data(), len, answer.data(), anslen.data());
    },
    [](Input& in) {
      Guarded ats(kAnswer);
      rf_desfile_ats(h, in.byte(), ats.data());
      rf_desfile_pps(h, in.byte());
      TCL_Command_PPS(h, in.byte());
    },
    [](Input& in) {
      const uint8_t len = in.byte();
      Arg data(in, len);
      Guarded recv(kAnswer);
      rf_apdu_trn(h, in.byte(), in.byte(), in.byte(), len, data.data(), recv.data());
      rf_haltb(h, in.u32());
    },
    [](Input& in) {
      const uint8_t n = in.byte();
      Arg block(in, 4u + n);
      block.data()[3] = n;
      Guarded recv(kAnswer), ats(kAnswer);
      rf_pro_trn(h, block.data(), recv.data());
      rf_pro_rst(h, ats.data());
    },
    [](Input& in) {
      Guarded answer(kAnswer), snr(4), out(8);
      Arg input(in, 8);
      rf_requestb(h, in.byte(), in.byte(), in.byte(), answer.data());
      SeekCard(h, snr.data());
      des_op(h, 0, input.data(), out.data());
    },
    // Contact slots.
    [](Input& in) {
      const uint8_t slot = in.byte() & 3, n = in.byte();
      Arg block(in, 3u + n);
      block.data()[2] = n;
      Guarded ack(kAnswer), recv(kAnswer);
      rf_sam_rst(h, in.byte(), ack.data());
      rf_sam_sel_rst(h, slot, in.byte(), ack.data());
      rf_cpu_trn(h, block.data(), recv.data());
      rf_sam_sel_trn(h, slot, block.data(), recv.data());
    },
    [](Input& in) {
      const uint8_t slot = in.byte() & 3, len = in.byte(), anslen = in.byte();
      Arg data(in, len);
      Guarded answer(anslen), recv(kAnswer);
      rf_sam_sel_trans(h, slot, len, data.data(), anslen, answer.data());
      ARM_sam_sel_trn(h, slot, len, data.data(), recv.data());
    },
    // at080: echo checks and fixed-size outputs.
    [](Input& in) {
      Guarded four(4), sixteen(16), value(4), result(4);
      Arg key(in, 8), block(in, 16), amount(in, 4);
      switch (in.byte() % 12) {
        case 0: at080_request(h, four.data()); break;
        case 1: at080_authen(h, in.u16(), in.byte(), key.data()); break;
        case 2: at080_read(h, in.byte(), sixteen.data()); break;
        case 3: at080_write(h, in.byte(), block.data()); break;
        case 4: at080_write_val(h, in.byte(), in.byte(), amount.data()); break;
        case 5: at080_read_val(h, in.byte(), in.byte(), value.data()); break;
        case 6: at080_decrement(h, in.byte(), in.byte(), amount.data()); break;
        case 7: at080_increment(h, in.byte(), in.byte(), amount.data()); break;
        case 8: at080_common_decrement(h, in.byte(), in.byte(), amount.data(), result.data()); break;
        case 9: at080_commit(h); break;
        case 10: at080_halt(h); break;
        default:
          at080_write_key(h, in.byte(), key.data());
          at080_write_afi(h, in.u16(), in.byte(), in.byte());
      }
    },
    // SRIX4K.
    [](Input& in) {
      Guarded chip(1), block(4), uid(8);
      Arg data(in, 4);
      srix4k_poll(h, chip.data());
      srix4k_select(h, in.byte());
      srix4k_read(h, in.byte(), block.data());
      srix4k_getuid(h, uid.data());
      srix4k_write(h, in.byte(), data.data());
      srix4k_completion(h);
    },
    // AT88RF020 through rf_apdu_trn.
    [](Input& in) {
      Guarded page(8);
      Arg data(in, 8), lock(in, 4), count(in, 6);
      const uint8_t tag = in.byte();
      switch (in.byte() % 6) {
        case 0: at88rf020_read(h, tag, in.byte(), page.data()); break;
        case 1: at88rf020_write(h, tag, in.byte(), data.data()); break;
        case 2: at88rf020_lock(h, tag, lock.data()); break;
        case 3: at88rf020_check(h, tag, data.data()); break;
        case 4: at88rf020_deselect(h, tag); break;
        default: at88rf020_count(h, tag, count.data());
      }
    },
    // Mifare Classic: reads, values and the high-level transactions.
    [](Input& in) {
      Guarded tagtype(2), snr(4), size(1), reply(kAnswer), block(16), hex(33), card(4);
      rf_request(h, in.byte(), tagtype.u16());
      rf_anticoll(h, in.byte(), snr.u32());
      rf_anticoll_level(h, in.byte(), reply.data());
      rf_select(h, in.u32(), size.data());
      rf_select_2(h, in.u32(), reply.data());
      rf_read(h, in.byte(), block.data());
      rf_read_hex(h, in.byte(), hex.text());
      rf_card(h, in.byte(), card.u32());
    },
    [](Input& in) {
      Guarded value(4), ml(2);
      rf_readval(h, in.byte(), value.u32());
      rf_readval_ml(h, ml.u16());
      rf_increment(h, in.byte(), in.u32());
      rf_decrement(h, in.byte(), in.u32());
      rf_decrement_ml(h, in.u16());
    },
    [](Input& in) {
      const uint8_t mode = in.byte(), adr = in.byte();
      Guarded data(20), nsnr(4), hex(33);
      rf_HL_read(h, mode, adr, in.u32(), data.data(), nsnr.u32());
      rf_HL_readhex(h, mode, adr, in.u32(), hex.text(), nsnr.u32());
    },
    [](Input& in) {
      const uint8_t mode = in.byte(), adr = in.byte();
      Arg data(in, 16);
      Guarded snr(4, in.take(4)), nvalue(4), nsnr(4);
      rf_HL_write(h, mode, adr, snr.u32(), data.data());
      rf_check_write(h, in.u32(), in.byte(), adr, data.data());
      rf_HL_initval(h, mode, adr & 15, in.u32(), snr.u32());
      rf_HL_increment(h, mode, adr & 15, in.u32(), in.u32(), nvalue.u32(), nsnr.u32());
      rf_HL_decrement(h, mode, adr & 15, in.u32(), in.u32(), nvalue.u32(), nsnr.u32());
    },
    // Reader settings, EEPROM, clock, display, peripherals.
    [](Input& in) {
      rf_config_mode(h, in.byte() & 1, in.byte());
      rf_comm_check(h, in.byte() & 1 ? CHECK_CRC16 : CHECK_CRC8);
      Guarded status(kAnswer);
      rf_get_status(h, status.data());
    },
    [](Input& in) {
      const int16_t address = static_cast<int16_t>(in.u16() % 320), count = static_cast<int16_t>(in.u16() % 320);
      Guarded buffer(static_cast<size_t>(count)), serial(16), port(1), snr(7);
      rf_srd_eeprom(h, address, count, buffer.data());
      rf_srd_snr(h, 16, serial.data());
      rf_getport(h, port.data());
      rf_get_snr(h, snr.data());
    },
    [](Input& in) {
      Guarded time(7), text(14);
      rf_gettime(h, time.data());
      rf_gettimehex(h, text.text());
      rf_disp(h, in.byte() % 6, in.u16());
      Arg disp(in, 8);
      rf_disp8(h, 8, disp.data());
      const uint8_t n = in.byte() % 12;
      Arg digits(in, n);
      rf_disp_val(h, n, digits.text());
    },
    [](Input& in) {
      const uint8_t n = in.byte() % 65;
      const uint16_t address = in.u16();
      Guarded fm(n), at(n), key(2), io(1), state(1), card(4), check(1);
      FM24C16_Read(h, address, n, fm.data());
      AT45DB161B_Read(h, address, n, at.data());
      Get_Keyboard(h, key.u16());
      IO_Input_Control(h, io.data());
      open_card(h, state.data(), card.data());
      FNK_CheckCard(h, check.data());
    },
};
constexpr size_t kCallCount = sizeof kCalls / sizeof kCalls[0];

constexpr uint8_t kModes[4] = {CHECK_XOR, CHECK_CRC16, CHECK_CRC8, CHECK_XOR};

}  // namespace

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
  answer_from(in, hid, report_length);
  if (!hid && set_host_check(kModes[(link >> 1) & 3]) != 0) std::abort();
  call(in);
  return 0;
}
