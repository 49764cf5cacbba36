// SPDX-License-Identifier: MIT
// Virtual CPU cards: SAM and contact CPU cards in the reader's contact slots
// (ISO 7816-3 T=1), a contactless ISO 14443-4 type A card and an ISO 14443
// type B card. They all answer a few ISO 7816-4 command APDUs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "protocol/reader_status.h"

namespace kelvo::emu {

// Answers command APDUs: GET CHALLENGE (Le 4 or 8: that many random bytes),
// SELECT of the master file 3F00 by identifier or of the payment directory
// "1PAY.SYS.DDF01" by name. Anything else gets its ISO 7816-4 status word.
class ApduApplet {
 public:
  explicit ApduApplet(uint32_t seed = std::random_device{}());
  std::vector<uint8_t> respond(std::span<const uint8_t> apdu);

 private:
  std::vector<uint8_t> get_challenge(uint8_t p1, uint8_t p2, std::span<const uint8_t> body);
  std::vector<uint8_t> select(uint8_t p1, uint8_t p2, std::span<const uint8_t> body);
  std::mt19937 random_;
};

// A SAM or contact CPU card in a slot. A block is NAD, PCB, LEN and LEN
// information bytes, without the epilogue (the reader keeps the LRC).
class ContactCard {
 public:
  explicit ContactCard(std::vector<uint8_t> atr, uint32_t seed = std::random_device{}());

  // Powers the card up: answer to reset, and T=1 block numbering from 0.
  std::vector<uint8_t> reset(uint8_t baud);
  void power_off() { powered_ = false; }
  bool powered() const { return powered_; }
  uint8_t baud() const { return baud_; }
  const std::array<uint8_t, 2>& pps() const { return pps_; }
  void set_pps(uint8_t pps0, uint8_t pps1) { pps_ = {pps0, pps1}; }

  // One T=1 block from the reader and the card's block back. I-blocks carry
  // APDUs (chaining is not supported: R-block); an I-block with the wrong
  // send sequence number gets an R-block asking for the expected one; an
  // R-block gets the card's last block again; S requests get their
  // response (RESYNCH restarts the numbering). nullopt: malformed block.
  std::optional<std::vector<uint8_t>> block(std::span<const uint8_t> request);

  // A bare APDU, for the exchanges where the reader runs the block protocol.
  std::vector<uint8_t> apdu(std::span<const uint8_t> command) { return applet_.respond(command); }

 private:
  std::vector<uint8_t> make_block(uint8_t nad, uint8_t pcb, std::span<const uint8_t> inf) const;
  std::vector<uint8_t> atr_;
  ApduApplet applet_;
  bool powered_ = false;
  uint8_t baud_ = 0;
  std::array<uint8_t, 2> pps_{};
  bool reader_ns_ = false;  // send sequence number expected in the reader's next I-block
  bool card_ns_ = false;    // send sequence number of the card's next I-block
  std::vector<uint8_t> last_;
};

// An ATR for T=1 (IFSC 254) with these historical bytes and its TCK.
std::vector<uint8_t> t1_atr(std::span<const uint8_t> historical);

// The card's reply to one ISO 14443-4 block built by the host: PCB, CID
// when PCB bit 0x08 says so, INF. An I-block gets the same PCB (and CID)
// back, then the response APDU; S(DESELECT) gets itself back and sets
// `deselected`. Blocks for another CID, with NAD or chaining, and R-blocks
// are not answered (nullopt).
std::optional<std::vector<uint8_t>> iso14443_4_block(ApduApplet& applet, uint8_t cid, std::span<const uint8_t> frame,
                                                     bool& deselected);

// A contactless CPU card: ISO 14443-3 type A, then ISO 14443-4 once it
// answered a RATS.
class ContactlessCpuCard {
 public:
  enum class State { idle, ready, active, protocol, halted };
  static constexpr uint16_t kAtqa = 0x0004;
  static constexpr uint8_t kSak = 0x20;  // ISO 14443-4 compliant

  explicit ContactlessCpuCard(uint32_t uid, uint32_t seed = std::random_device{}());
  uint32_t uid() const { return uid_; }
  State state() const { return state_; }
  uint8_t cid() const { return cid_; }

  // ISO 14443-3 as MifareClassic: ALL also wakes a halted card.
  bool request(bool all);
  bool anticoll(uint32_t& uid) const;
  bool select(uint32_t uid);
  void halt();  // HLTA: a selected card sleeps
  // Request (ALL), anticollision and select in one.
  bool activate();
  // RATS of a selected card: it keeps the CID and answers to select.
  std::optional<std::vector<uint8_t>> rats(uint8_t cid);
  // PPS: the start byte 0xD0 | CID confirms it.
  std::optional<uint8_t> pps(uint8_t pps1);
  std::optional<std::vector<uint8_t>> apdu(std::span<const uint8_t> command);
  std::optional<std::vector<uint8_t>> block(std::span<const uint8_t> frame);
  bool deselect();
  void power_on() { state_ = State::idle; }

  static const std::vector<uint8_t>& answer_to_select();

 private:
  uint32_t uid_;
  State state_ = State::idle;
  uint8_t cid_ = 0;
  ApduApplet applet_;
};

// An ISO 14443 type B card.
class TypeBCard {
 public:
  enum class State { idle, ready, active, halted };
  static constexpr uint8_t kAfi = 0x00;

  explicit TypeBCard(uint32_t pupi, uint32_t seed = std::random_device{}());
  uint32_t pupi() const { return pupi_; }
  State state() const { return state_; }
  uint8_t cid() const { return cid_; }

  // REQB (wakeup false: a halted card stays silent) or WUPB with an AFI
  // (0: every family): the ATQB, 0x50, PUPI, application data, protocol info.
  std::optional<std::vector<uint8_t>> request(bool wakeup, uint8_t afi);
  // ATTRIB of a ready card with its PUPI: MBLI 0 and the CID of param 4.
  std::optional<uint8_t> attrib(uint32_t pupi, std::span<const uint8_t, 4> params);
  // One raw frame: HLTB 0x50 + PUPI (answer 0x00), or an ISO 14443-4 block
  // once attributed. nullopt: the card stays silent.
  std::optional<std::vector<uint8_t>> frame(std::span<const uint8_t> bytes);
  void power_on() { state_ = State::idle; }

 private:
  uint32_t pupi_;
  State state_ = State::idle;
  uint8_t cid_ = 0;
  ApduApplet applet_;
};

// What the CPU command family adds to the reader: its contact slots (a card
// in each by default), the contactless CPU cards in the field and the key of
// the reader's own DES.
struct CpuField {
  static constexpr int kSamSlots = 4;

  CpuField();

  // SAM slots 0..3; the single-slot SAM commands reach slot 0.
  std::array<std::optional<ContactCard>, kSamSlots> sam;
  std::optional<ContactCard> contact;  // the contact CPU card slot
  std::optional<ContactlessCpuCard> cpu;
  std::optional<TypeBCard> typeb;
  std::array<uint8_t, 8> des_key{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
};

}  // namespace kelvo::emu
