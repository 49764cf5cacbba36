// SPDX-License-Identifier: MIT
// Contactless CPU cards: ISO 14443-4 type A (answer to select, PPS, block
// exchange, deselect), type B (request, ATTRIB, raw frames, HLTB) and the
// reader's DES.
#include "library/cards/iso14443_4.h"

#include <cstring>
#include <span>

#include "protocol/transfer_block.h"
#include "kelvo_L.h"
#include "protocol/codes.h"
#include "library/link/command.h"
#include "library/link/reader.h"
#include "library/link/exchange.h"

using namespace kelvo;

namespace {

constexpr size_t kAnswerMax = 255;  // the most a reply can carry
constexpr uint8_t kProDataMax = 246;
constexpr uint8_t kDesfileDataMax = 254;
constexpr uint8_t kPpsConfirm = 0xD0;
constexpr uint8_t kHltb = 0x50;

std::span<uint8_t> answer(uint8_t* buffer) { return {buffer, kAnswerMax}; }

// Sends the one parameter byte; `first` gets the reply's first byte, 0 when
// the reply is empty.
int16_t first_reply_byte(int32_t icdev, uint8_t code, uint8_t parameter, uint8_t& first) {
  first = 0;
  return command(icdev, code, {parameter}, std::span<uint8_t>(&first, 1));
}

}  // namespace

namespace kelvo {

uint8_t& remembered_ats_parameter() { return link_state().ats_parameter; }

}  // namespace kelvo

extern "C" {

KELVO_API int16_t rf_pro_rst(int32_t icdev, uint8_t* ats) { return command(icdev, code::kProRst, {}, answer(ats)); }

KELVO_API int16_t rf_pro_trn(int32_t icdev, const uint8_t* problock, uint8_t* recv) {
  if (problock[3] > kProDataMax) return KL_E_RANGE;
  return command(icdev, code::kProTrn, transfer_block_bytes(problock), answer(recv));
}

KELVO_API int16_t rf_pro_halt(int32_t icdev) { return command(icdev, code::kProHalt, {}); }

KELVO_API int16_t SeekCard(int32_t icdev, uint8_t* snr) {
  return command_exact(icdev, code::kSeekCard, {}, std::span<uint8_t>(snr, 4));
}

KELVO_API int16_t TCL_Command_PPS(int32_t icdev, uint8_t param) {
  uint8_t first;
  const int16_t rc = first_reply_byte(icdev, code::kTclPps, param, first);
  if (rc != 0) return rc;
  return first == kPpsConfirm ? 0 : KL_E_TCL_PPS;
}

// The card may have taken the answer-to-select request even when its reply
// is lost, so the parameter is remembered as soon as the request is out;
// hence the two halves of the exchange here.
KELVO_API int16_t rf_desfile_ats(int32_t icdev, uint8_t param, uint8_t* ats) {
  ReaderLock lock(icdev);
  const int16_t sent = send_frame(icdev, code::kDesfileAts, 1, &param);
  if (sent != 0) return sent;
  remembered_ats_parameter() = param;
  return receive_reply(icdev, ats, kAnswerMax);
}

KELVO_API int16_t rf_desfile_pps(int32_t icdev, uint8_t param) {
  ReaderLock lock(icdev);
  uint8_t first;
  const int16_t rc = first_reply_byte(icdev, code::kDesfilePps, param, first);
  if (rc != 0) return rc;
  return first == (kPpsConfirm | remembered_ats_parameter()) ? 0 : KL_E_DESFILE_PPS;
}

KELVO_API int16_t rf_desfile_trn(int32_t icdev, uint8_t control, const uint8_t* data, uint8_t len,
                                 uint8_t* answer_bytes, uint8_t* anslen) {
  if (len > kDesfileDataMax) return KL_E_RANGE;
  uint8_t request[1 + kDesfileDataMax] = {control};
  if (len) std::memcpy(request + 1, data, len);
  Reply reply;
  const int16_t rc = command(icdev, code::kDesfileTrn, std::span<const uint8_t>(request, 1u + len), reply);
  if (rc != 0) return rc;
  if (reply.length == 0 || reply.data[0] != control) return KL_E_DESFILE_TRN;
  *anslen = static_cast<uint8_t>(reply.length - 1);
  std::memcpy(answer_bytes, reply.data + 1, reply.length - 1);
  return 0;
}

KELVO_API int16_t des_op(int32_t icdev, uint32_t, const uint8_t* input, uint8_t* output) {
  uint8_t request[9] = {0x00};
  std::memcpy(request + 1, input, 8);
  return command_exact(icdev, code::kDesOp, request, std::span<uint8_t>(output, 8));
}

KELVO_API int16_t rf_select_protocal(int32_t icdev, uint8_t protocol) {
  return command(icdev, code::kSelectProtocol, {protocol});
}

KELVO_API int16_t rf_requestb(int32_t icdev, uint8_t a, uint8_t b, uint8_t c, uint8_t* answer_bytes) {
  return command(icdev, code::kRequestb, {a, b, c}, answer(answer_bytes));
}

KELVO_API int16_t rf_attrib(int32_t icdev, uint32_t pupi, uint8_t p, uint8_t q, uint8_t r, uint8_t s) {
  uint8_t request[8] = {0, 0, 0, 0, q, r, s, p};
  put_le32(request, pupi);
  return command(icdev, code::kAttrib, request);
}

KELVO_API int16_t rf_apdu_trn(int32_t icdev, uint8_t h0, uint8_t h1, uint8_t h2, uint8_t len, const uint8_t* data,
                              uint8_t* recv) {
  const uint8_t header[3] = {h0, h1, h2};
  uint8_t block[kTransferPrologue + kTransferDataMax];
  const size_t size = make_transfer_block(header, std::span<const uint8_t>(data, len), block);
  if (size == 0) return KL_E_RANGE;
  return command(icdev, code::kApduTrn, std::span<const uint8_t>(block, size), answer(recv));
}

KELVO_API int16_t rf_haltb(int32_t icdev, uint32_t pupi) {
  uint8_t frame[5] = {kHltb};
  put_le32(frame + 1, pupi);
  uint8_t reply[kAnswerMax] = {};
  // The reply's length is this exchange's: no other thread's in between.
  ReaderLock lock(icdev);
  const int16_t rc = rf_apdu_trn(icdev, 0, 0, 0, sizeof frame, frame, reply);
  if (rc != 0) return rc;
  // The card's answer byte is its confirmation: a reply without it is no halt.
  if (rf_get_datalen() <= kTransferPrologue) return KL_E_CHECK;
  return reply[kTransferPrologue];
}

}  // extern "C"
