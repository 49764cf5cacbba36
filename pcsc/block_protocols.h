// SPDX-License-Identifier: MIT
// The block protocols that carry APDUs where the reader passes blocks
// through: T=1 for the contact slots, ISO 14443-4 for type B cards. Both
// chain what is larger than the card takes, gather chained answers and
// grant waiting-time extensions. Pure: blocks go out through a callback.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kelvo::pcsc {

using Bytes = std::vector<uint8_t>;

// Sends one block and receives the card's: 0, or the library's status.
using BlockExchange = std::function<int16_t(const Bytes& block, Bytes& reply)>;

// The card broke the protocol (a block out of sequence, too many retries).
constexpr int16_t kProtocolError = 0x100;

// T=1 blocks: NAD, PCB, LEN, INF (the reader adds the check byte).
class T1Protocol {
 public:
  explicit T1Protocol(int ifsc);
  int16_t transceive(std::span<const uint8_t> apdu, Bytes& response, const BlockExchange& exchange);

 private:
  int ifsc_;
  bool ns_ = false;       // N(S) of the next I-block sent
  bool card_ns_ = false;  // N(S) of the next I-block expected
};

// ISO 14443-4 blocks without CID or NAD: PCB, INF.
class Iso14443_4Protocol {
 public:
  // fsc: the largest frame the card takes, its CRC included.
  explicit Iso14443_4Protocol(int fsc);
  int16_t transceive(std::span<const uint8_t> apdu, Bytes& response, const BlockExchange& exchange);

 private:
  int chunk_;
  bool block_number_ = false;
};

// The frame size a type B card's ATQB announces (protocol info byte 2),
// 32 when the ATQB is too short to say.
int atqb_frame_size(std::span<const uint8_t> atqb);

}  // namespace kelvo::pcsc
