// SPDX-License-Identifier: MIT
// SAM and contact CPU card slots: reset, T=1 block exchange, raw exchange,
// PPS and power-off, for the single slots and the selectable slots 0..3.
#include <cstring>
#include <span>

#include "kelvo_L.h"
#include "protocol/codes.h"
#include "library/link/command.h"

using namespace kelvo;

namespace {

constexpr size_t kAnswerMax = 255;  // the most a reply can carry
constexpr uint8_t kBlockInfoMax = 252;
constexpr uint8_t kTransDataMax = 253;
constexpr uint8_t kArmDataMax = 254;

// The code of `slot` in a family's slot table; 0 (no code) for a slot the
// family does not have.
template <size_t N>
uint8_t slot_code(const uint8_t (&codes)[N], uint8_t slot) {
  return slot < N ? codes[slot] : 0;
}

std::span<uint8_t> answer(uint8_t* buffer) { return {buffer, kAnswerMax}; }

int16_t reset(int32_t icdev, uint8_t code, uint8_t baud, uint8_t* ack) {
  if (code == 0) return KL_E_RANGE;
  return command(icdev, code, {baud}, answer(ack));
}

// A T=1 block: NAD, PCB, LEN and LEN information bytes go out; any epilogue
// the caller placed after them stays behind.
int16_t block_exchange(int32_t icdev, uint8_t code, const uint8_t* block, uint8_t* recv) {
  if (code == 0) return KL_E_RANGE;
  if (block[2] > kBlockInfoMax) return KL_E_RANGE;
  return command(icdev, code, std::span<const uint8_t>(block, 3u + block[2]), answer(recv));
}

// PPS: the two parameter bytes; only the status counts.
int16_t pps(int32_t icdev, uint8_t code, const uint8_t* parameters) {
  if (code == 0) return KL_E_RANGE;
  return command(icdev, code, std::span<const uint8_t>(parameters, 2));
}

}  // namespace

extern "C" {

KELVO_API int16_t rf_sam_rst(int32_t icdev, uint8_t baud, uint8_t* samack) {
  return reset(icdev, code::kSamRst, baud, samack);
}

KELVO_API int16_t rf_sam_trn(int32_t icdev, const uint8_t* samblock, uint8_t* recv) {
  return block_exchange(icdev, code::kSamTrn, samblock, recv);
}

KELVO_API int16_t rf_sam_off(int32_t icdev) { return command(icdev, code::kSamOff, {}); }

KELVO_API int16_t rf_cpu_rst(int32_t icdev, uint8_t baud, uint8_t* cpuack) {
  return reset(icdev, code::kCpuRst, baud, cpuack);
}

KELVO_API int16_t rf_cpu_trn(int32_t icdev, const uint8_t* cpublock, uint8_t* recv) {
  return block_exchange(icdev, code::kCpuTrn, cpublock, recv);
}

KELVO_API int16_t rf_sam_sel_rst(int32_t icdev, uint8_t slot, uint8_t baud, uint8_t* samack) {
  return reset(icdev, slot_code(code::kSamSelRst, slot), baud, samack);
}

KELVO_API int16_t rf_sam_sel_trn(int32_t icdev, uint8_t slot, const uint8_t* samblock, uint8_t* recv) {
  return block_exchange(icdev, slot_code(code::kSamSelTrn, slot), samblock, recv);
}

KELVO_API int16_t rf_sam_sel_pps(int32_t icdev, uint8_t slot, const uint8_t* pps_bytes) {
  return pps(icdev, slot_code(code::kSamSelPps, slot), pps_bytes);
}

KELVO_API int16_t rf_sam_sel_trans(int32_t icdev, uint8_t slot, uint8_t len, const uint8_t* data,
                                   uint8_t anslen, uint8_t* answer_bytes) {
  const uint8_t op = slot_code(code::kSamSelTrans, slot);
  if (op == 0 || len > kTransDataMax) return KL_E_RANGE;
  uint8_t request[2 + kTransDataMax] = {len, anslen};
  if (len) std::memcpy(request + 2, data, len);
  // The caller asked for anslen bytes: they come from a cleared work area,
  // so what the reader did not send reads as zero.
  uint8_t work[256] = {};
  const int16_t rc = command(icdev, op, std::span<const uint8_t>(request, 2u + len), work);
  if (rc == 0 && anslen) std::memcpy(answer_bytes, work, anslen);
  return rc;
}

KELVO_API int16_t ARM_sam_sel_rst(int32_t icdev, uint8_t slot, uint8_t baud, uint8_t* samack) {
  return reset(icdev, slot_code(code::kArmSamSelRst, slot), baud, samack);
}

KELVO_API int16_t ARM_sam_sel_trn(int32_t icdev, uint8_t slot, uint8_t len, const uint8_t* data, uint8_t* recv) {
  const uint8_t op = slot_code(code::kArmSamSelTrn, slot);
  if (op == 0 || len > kArmDataMax) return KL_E_RANGE;
  uint8_t request[1 + kArmDataMax] = {len};
  if (len) std::memcpy(request + 1, data, len);
  return command(icdev, op, std::span<const uint8_t>(request, 1u + len), answer(recv));
}

KELVO_API int16_t ARM_sam_sel_pps(int32_t icdev, uint8_t slot, const uint8_t* pps_bytes) {
  return pps(icdev, slot_code(code::kArmSamSelPps, slot), pps_bytes);
}

}  // extern "C"
