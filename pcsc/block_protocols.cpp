// SPDX-License-Identifier: MIT
#include "pcsc/block_protocols.h"

#include <algorithm>

namespace kelvo::pcsc {
namespace {

constexpr int kMaxRetries = 3;
constexpr int kLibraryInfMax = 252;  // INF bytes the library carries in one block

// T=1 PCB bits.
constexpr uint8_t kT1Ns = 0x40, kT1More = 0x20, kT1Nr = 0x10;
constexpr uint8_t kT1RBlock = 0x80, kT1SBlock = 0xC0, kT1SResponse = 0x20;

bool t1_is_i(uint8_t pcb) { return (pcb & 0x80) == 0; }
bool t1_is_r(uint8_t pcb) { return (pcb & 0xC0) == kT1RBlock; }
bool t1_is_s_request(uint8_t pcb) { return (pcb & 0xE0) == kT1SBlock; }

// ISO 14443-4 PCB bits.
constexpr uint8_t kIBlock = 0x02, kChaining = 0x10, kAck = 0xA2, kWtx = 0xF2;

bool iso_is_i(uint8_t pcb) { return (pcb & 0xE6) == kIBlock; }
bool iso_is_ack(uint8_t pcb) { return (pcb & 0xF6) == kAck; }
bool iso_is_wtx(uint8_t pcb) { return (pcb & 0xF7) == kWtx; }

}  // namespace

T1Protocol::T1Protocol(int ifsc) : ifsc_(std::clamp(ifsc, 1, kLibraryInfMax)) {}

int16_t T1Protocol::transceive(std::span<const uint8_t> apdu, Bytes& response, const BlockExchange& exchange) {
  response.clear();
  size_t at = 0, count = 0;
  bool more = false;       // the I-block out is a chained part
  bool final_out = false;  // the command's last I-block is out, unanswered
  Bytes last, out, reply;  // the last I- or R-block sent; the block to send
  auto next_part = [&] {
    count = std::min(apdu.size() - at, static_cast<size_t>(ifsc_));
    more = at + count < apdu.size();
    final_out = !more;
    last = {0, static_cast<uint8_t>((ns_ ? kT1Ns : 0) | (more ? kT1More : 0)), static_cast<uint8_t>(count)};
    last.insert(last.end(), apdu.begin() + static_cast<long>(at), apdu.begin() + static_cast<long>(at + count));
    out = last;
  };
  next_part();
  for (int retries = 0;;) {
    if (const int16_t rc = exchange(out, reply); rc != 0) return rc;
    if (reply.size() < 3 || reply.size() < 3u + reply[2]) return kProtocolError;
    const uint8_t pcb = reply[1];
    const std::span<const uint8_t> inf(reply.data() + 3, reply[2]);
    if (t1_is_s_request(pcb)) {
      // Information size or waiting time: answered with the same value.
      const uint8_t kind = pcb & 0x1F;
      if (kind != 0x01 && kind != 0x03) return kProtocolError;
      if (kind == 0x01 && !inf.empty()) ifsc_ = std::clamp<int>(inf[0], 1, kLibraryInfMax);
      out = {0, static_cast<uint8_t>(pcb | kT1SResponse), static_cast<uint8_t>(inf.size())};
      out.insert(out.end(), inf.begin(), inf.end());
      continue;
    }
    if (t1_is_r(pcb)) {
      if (more && ((pcb & kT1Nr) != 0) != ns_) {  // the part is acknowledged
        ns_ = !ns_;
        at += count;
        next_part();
        retries = 0;
        continue;
      }
      if (++retries > kMaxRetries) return kProtocolError;
      out = last;  // the card asks for the last block again
      continue;
    }
    if (!t1_is_i(pcb) || more || ((pcb & kT1Ns) != 0) != card_ns_) return kProtocolError;
    if (final_out) ns_ = !ns_;
    final_out = false;
    card_ns_ = !card_ns_;
    response.insert(response.end(), inf.begin(), inf.end());
    if ((pcb & kT1More) == 0) return 0;
    // The card chains its answer: acknowledge and take the next part.
    last = {0, static_cast<uint8_t>(kT1RBlock | (card_ns_ ? kT1Nr : 0)), 0};
    out = last;
    retries = 0;
  }
}

Iso14443_4Protocol::Iso14443_4Protocol(int fsc) : chunk_(std::clamp(fsc - 3, 1, 250)) {}

int16_t Iso14443_4Protocol::transceive(std::span<const uint8_t> apdu, Bytes& response, const BlockExchange& exchange) {
  response.clear();
  size_t at = 0, count = 0;
  bool more = false;       // the I-block out is a chained part
  Bytes last, out, reply;  // the last I- or R-block sent; the block to send
  auto next_part = [&] {
    count = std::min(apdu.size() - at, static_cast<size_t>(chunk_));
    more = at + count < apdu.size();
    last = {static_cast<uint8_t>(kIBlock | (more ? kChaining : 0) | (block_number_ ? 1 : 0))};
    last.insert(last.end(), apdu.begin() + static_cast<long>(at), apdu.begin() + static_cast<long>(at + count));
    out = last;
  };
  next_part();
  for (int retries = 0;;) {
    if (const int16_t rc = exchange(out, reply); rc != 0) return rc;
    if (reply.empty()) return kProtocolError;
    const uint8_t pcb = reply[0];
    if (iso_is_wtx(pcb)) {
      if (reply.size() < 2) return kProtocolError;
      out = {kWtx, static_cast<uint8_t>(reply[1] & 0x3F)};
      continue;
    }
    const bool same_number = ((pcb & 1) != 0) == block_number_;
    if (iso_is_ack(pcb) && more && same_number) {  // the part is acknowledged
      block_number_ = !block_number_;
      at += count;
      next_part();
      retries = 0;
      continue;
    }
    if (iso_is_i(pcb) && same_number && !more) {
      block_number_ = !block_number_;
      response.insert(response.end(), reply.begin() + 1, reply.end());
      if ((pcb & kChaining) == 0) return 0;
      last = {static_cast<uint8_t>(kAck | (block_number_ ? 1 : 0))};
      out = last;
      retries = 0;
      continue;
    }
    if (++retries > kMaxRetries) return kProtocolError;
    out = last;  // anything else: the last block once more
  }
}

int atqb_frame_size(std::span<const uint8_t> atqb) {
  static constexpr int kSizes[] = {16, 24, 32, 40, 48, 64, 96, 128, 256};
  if (atqb.size() < 11) return 32;
  const int code = atqb[10] >> 4;
  return code < 9 ? kSizes[code] : 256;
}

}  // namespace kelvo::pcsc
