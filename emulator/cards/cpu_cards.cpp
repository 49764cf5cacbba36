// SPDX-License-Identifier: MIT
#include "emulator/cards/cpu_cards.h"

#include <algorithm>
#include <string_view>

#include "emulator/cards/iso14443a.h"
#include "protocol/bytes.h"

namespace kelvo::emu {

namespace {

using Bytes = std::vector<uint8_t>;

// Emulates cards that answer APDUs: a contact card speaking T=1 blocks, and contactless cards of
// ISO 14443 Type A and Type B. Each hands the unwrapped command to its ApduApplet, whose answer
// ends in a two-byte status word. The contactless cards exchange ISO 14443-4 frames only after
// RATS or ATTRIB has moved them into the right state, and share iso14443_4_block for it. An empty
// optional means that the card stays silent.
Bytes status_word(uint16_t sw) { return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}; }

constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kWrongLength = 0x6700;
constexpr uint16_t kNotFound = 0x6A82;
constexpr uint16_t kWrongP1P2 = 0x6A86;
constexpr uint16_t kInsNotSupported = 0x6D00;
constexpr uint16_t kClaNotSupported = 0x6E00;
constexpr uint16_t kWrongLe8 = 0x6C08;  // wrong Le, 8 is right

constexpr uint8_t kMasterFile[] = {0x3F, 0x00};
constexpr std::string_view kPaymentDirectory = "1PAY.SYS.DDF01";

// T=1 protocol control bytes.
constexpr uint8_t kPcbNs = 0x40;        // I-block send sequence number
constexpr uint8_t kPcbMore = 0x20;      // I-block chaining
constexpr uint8_t kPcbNr = 0x10;        // R-block expected sequence number
constexpr uint8_t kPcbRBlock = 0x80;
constexpr uint8_t kPcbSBlock = 0xC0;
constexpr uint8_t kPcbSResponse = 0x20;
constexpr uint8_t kRErrorOther = 0x02;

// ISO 14443-4 protocol control bytes.
constexpr uint8_t kIBlockMask = 0xE2, kIBlock = 0x02;
constexpr uint8_t kChaining = 0x10, kCidFollows = 0x08, kNadFollows = 0x04;
constexpr uint8_t kDeselectMask = 0xF7, kDeselect = 0xC2;

// Opens the reader's HLTB command and also the ATQB answer; TypeBCard uses it for both.
constexpr uint8_t kHltb = 0x50;

Bytes le32(uint32_t v) {
  Bytes out(4);
  put_le32(out.data(), v);
  return out;
}

}  // namespace

ApduApplet::ApduApplet(uint32_t seed) : random_(seed) {}

Bytes ApduApplet::respond(std::span<const uint8_t> apdu) {
  if (apdu.size() < 4) return status_word(kWrongLength);
  if (apdu[0] != 0x00) return status_word(kClaNotSupported);
  switch (apdu[1]) {
    case 0x84: return get_challenge(apdu[2], apdu[3], apdu.subspan(4));
    case 0xA4: return select(apdu[2], apdu[3], apdu.subspan(4));
    default: return status_word(kInsNotSupported);
  }
}

Bytes ApduApplet::get_challenge(uint8_t p1, uint8_t p2, std::span<const uint8_t> body) {
  if (p1 != 0 || p2 != 0) return status_word(kWrongP1P2);
  if (body.size() != 1) return status_word(kWrongLength);
  const uint8_t le = body[0];
  // 6C08 tells the reader to repeat the command with Le 8, though 4 is accepted too.
  if (le != 4 && le != 8) return status_word(kWrongLe8);
  Bytes out(le);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random_());
  const Bytes sw = status_word(kOk);
  out.insert(out.end(), sw.begin(), sw.end());
  return out;
}

Bytes ApduApplet::select(uint8_t p1, uint8_t, std::span<const uint8_t> body) {
  // body[0] counts the name bytes: 02 3F 00 passes, as 3 is 1 + 2. Bytes after the name, such as
  // an Le, are ignored.
  if (body.empty() || body.size() < 1u + body[0]) return status_word(kWrongLength);
  const auto name = body.subspan(1, body[0]);
  if (p1 == 0x00) {
    return std::ranges::equal(name, kMasterFile) ? status_word(kOk) : status_word(kNotFound);
  }
  if (p1 != 0x04) return status_word(kWrongP1P2);
  if (!std::ranges::equal(name, kPaymentDirectory)) return status_word(kNotFound);
  // File control information: the DF name and an empty proprietary template.
  Bytes fci = {0x6F, static_cast<uint8_t>(2 + name.size() + 2), 0x84, static_cast<uint8_t>(name.size())};
  fci.insert(fci.end(), name.begin(), name.end());
  // The 6F length covers A5 00 but not the status word 90 00: with the 14-character name it is 2 +
  // 14 + 2 = 18.
  fci.insert(fci.end(), {0xA5, 0x00, 0x90, 0x00});
  return fci;
}

// The number of historical bytes shares T0 with the TD1 flag, so at most 15 fit; the six that
// CpuField passes give 0x86.
std::vector<uint8_t> t1_atr(std::span<const uint8_t> historical) {
  // TS, T0 (TD1 follows, K historical bytes), TD1 (TD2 follows, T=1),
  // TD2 (TA3 and TB3 follow, T=1), TA3 IFSC 254, TB3 BWI 4 CWI 5.
  Bytes atr = {0x3B, static_cast<uint8_t>(0x80 | historical.size()), 0x81, 0x31, 0xFE, 0x45};
  atr.insert(atr.end(), historical.begin(), historical.end());
  // TCK brings the XOR of everything from T0 on to zero. TS is not part of it, so the loop starts
  // at 1.
  uint8_t tck = 0;
  for (size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
  atr.push_back(tck);
  return atr;
}

ContactCard::ContactCard(std::vector<uint8_t> atr, uint32_t seed) : atr_(std::move(atr)), applet_(seed) {}

Bytes ContactCard::reset(uint8_t baud) {
  powered_ = true;
  baud_ = baud;
  // After a reset both directions count from 0 again, and no answer from the earlier session may
  // be resent.
  reader_ns_ = card_ns_ = false;
  last_.clear();
  return atr_;
}

Bytes ContactCard::make_block(uint8_t nad, uint8_t pcb, std::span<const uint8_t> inf) const {
  // The card answers with source and destination swapped.
  const uint8_t reply_nad = static_cast<uint8_t>((nad & 0x07) << 4 | (nad >> 4 & 0x07));
  Bytes out = {reply_nad, pcb, static_cast<uint8_t>(inf.size())};
  out.insert(out.end(), inf.begin(), inf.end());
  return out;
}

std::optional<Bytes> ContactCard::block(std::span<const uint8_t> request) {
  // LEN must match exactly: three prologue bytes plus INF, with no check bytes at the end.
  if (request.size() < 3 || request.size() != 3u + request[2]) return std::nullopt;
  const uint8_t nad = request[0], pcb = request[1];
  const auto inf = request.subspan(3);
  const auto r_block = [&] {
    return make_block(nad, kPcbRBlock | (reader_ns_ ? kPcbNr : 0) | kRErrorOther, {});
  };
  if ((pcb & kPcbRBlock) == 0) {  // I-block
    // A chained block or an unexpected sequence number is refused before the applet runs. The
    // counters stay put, so the R-block (0x82 or 0x92) names the number still awaited.
    if ((pcb & kPcbMore) != 0 || ((pcb & kPcbNs) != 0) != reader_ns_) return r_block();
    reader_ns_ = !reader_ns_;
    // Kept so that a lost answer can be sent again without running the command twice, which would
    // draw a new challenge.
    last_ = make_block(nad, card_ns_ ? kPcbNs : 0, applet_.respond(inf));
    card_ns_ = !card_ns_;
    return last_;
  }
  // Any R-block gets the last answer again, whatever its sequence number; before the first answer
  // there is only an R-block to return.
  if ((pcb & kPcbSBlock) == kPcbRBlock) return last_.empty() ? r_block() : last_;
  if ((pcb & kPcbSResponse) != 0) return std::nullopt;  // a response to nothing the card asked
  if ((pcb & 0x1F) == 0) {                              // RESYNCH
    reader_ns_ = card_ns_ = false;
    last_.clear();
  }
  // Other S-requests are simply acknowledged with their own INF: 0xC1 comes back as 0xE1.
  return make_block(nad, pcb | kPcbSResponse, inf);
}

// Keeps no card state of its own: it reports DESELECT through deselected, and the caller must then
// move its card to halted.
std::optional<Bytes> iso14443_4_block(ApduApplet& applet, uint8_t cid, std::span<const uint8_t> frame,
                                      bool& deselected) {
  deselected = false;
  if (frame.empty()) return std::nullopt;
  const uint8_t pcb = frame[0];
  size_t prologue = 1;
  if (pcb & kCidFollows) {
    if (frame.size() < 2 || (frame[1] & 0x0F) != cid) return std::nullopt;
    prologue = 2;
  } else if (cid != 0) {
    return std::nullopt;  // the card took a CID: blocks without one are not for it
  }
  // Echoing the prologue returns the reader's own block number and CID, so no counter is needed:
  // 0A 01 plus an APDU is answered by 0A 01 plus the response.
  Bytes reply(frame.begin(), frame.begin() + static_cast<long>(prologue));
  if ((pcb & kIBlockMask) == kIBlock && (pcb & (kChaining | kNadFollows)) == 0) {
    const Bytes response = applet.respond(frame.subspan(prologue));
    reply.insert(reply.end(), response.begin(), response.end());
    return reply;
  }
  if ((pcb & kDeselectMask) == kDeselect && frame.size() == prologue) {
    deselected = true;
    return reply;
  }
  return std::nullopt;
}

ContactlessCpuCard::ContactlessCpuCard(uint32_t uid, uint32_t seed) : uid_(uid), applet_(seed) {}

bool ContactlessCpuCard::request(bool all) { return iso14443a::request(state_, all); }

bool ContactlessCpuCard::anticoll(uint32_t& uid) const { return iso14443a::anticoll(state_, uid_, uid); }

bool ContactlessCpuCard::select(uint32_t uid) { return iso14443a::select(state_, uid_, uid); }

// A card in the ISO 14443-4 protocol leaves it by DESELECT, not HALT.
void ContactlessCpuCard::halt() { iso14443a::halt(state_); }

// Skips anticollision, since the card already knows its own serial number.
bool ContactlessCpuCard::activate() { return request(true) && select(uid_); }

// TL counts itself: 5 interface bytes and 6 historical bytes make 0x0B.
const Bytes& ContactlessCpuCard::answer_to_select() {
  // TL, T0 (FSCI 8, TA TB TC follow), TA same bit rate both ways, TB FWI 7,
  // TC CID supported, then the historical bytes.
  static const Bytes ats = {0x0B, 0x78, 0x80, 0x70, 0x02, 'K', 'V', 'C', 'P', 'U', '1'};
  return ats;
}

std::optional<Bytes> ContactlessCpuCard::rats(uint8_t cid) {
  // RATS is taken only from the active state; entering protocol is what enables pps, apdu, block
  // and deselect.
  if (state_ != State::active) return std::nullopt;
  state_ = State::protocol;
  cid_ = cid;
  return answer_to_select();
}

std::optional<uint8_t> ContactlessCpuCard::pps(uint8_t) {
  if (state_ != State::protocol) return std::nullopt;
  return static_cast<uint8_t>(0xD0 | cid_);
}

std::optional<Bytes> ContactlessCpuCard::apdu(std::span<const uint8_t> command) {
  if (state_ != State::protocol) return std::nullopt;
  return applet_.respond(command);
}

std::optional<Bytes> ContactlessCpuCard::block(std::span<const uint8_t> frame) {
  if (state_ != State::protocol) return std::nullopt;
  bool deselected = false;
  auto reply = iso14443_4_block(applet_, cid_, frame, deselected);
  if (deselected) state_ = State::halted;
  return reply;
}

bool ContactlessCpuCard::deselect() {
  if (state_ != State::protocol) return false;
  state_ = State::halted;
  return true;
}

TypeBCard::TypeBCard(uint32_t pupi, uint32_t seed) : pupi_(pupi), applet_(seed) {}

std::optional<Bytes> TypeBCard::request(bool wakeup, uint8_t afi) {
  // A halted card answers a wake-up only. AFI 0 addresses every application family; any other
  // value must equal kAfi.
  if (state_ == State::halted && !wakeup) return std::nullopt;
  if (afi != 0 && afi != kAfi) return std::nullopt;
  state_ = State::ready;
  Bytes atqb = {kHltb};
  const Bytes id = le32(pupi_);
  atqb.insert(atqb.end(), id.begin(), id.end());
  // Application data: AFI, CRC_B of the AID, one application. Protocol info:
  // 106 kbit/s only, frames of 256 bytes, ISO 14443-4; FWI 7, CID supported.
  atqb.insert(atqb.end(), {kAfi, 0x00, 0x00, 0x01, 0x00, 0x81, 0x71});
  return atqb;
}

std::optional<uint8_t> TypeBCard::attrib(uint32_t pupi, std::span<const uint8_t, 4> params) {
  if (state_ != State::ready || pupi != pupi_) return std::nullopt;
  state_ = State::active;
  cid_ = params[3] & 0x0F;
  return cid_;  // MBLI 0, CID
}

std::optional<Bytes> TypeBCard::frame(std::span<const uint8_t> bytes) {
  // HLTB is tested before the active check because a card that is merely ready accepts it too. Its
  // 0x50 matches neither an I-block nor DESELECT, so the two kinds of frame cannot be confused.
  if (bytes.size() == 5 && bytes[0] == kHltb) {
    if ((state_ != State::ready && state_ != State::active) || get_le32(bytes.data() + 1) != pupi_) return std::nullopt;
    state_ = State::halted;
    return Bytes{0x00};
  }
  if (state_ != State::active) return std::nullopt;
  bool deselected = false;
  auto reply = iso14443_4_block(applet_, cid_, bytes, deselected);
  if (deselected) state_ = State::halted;
  return reply;
}

CpuField::CpuField() {
  for (int slot = 0; slot < kSamSlots; ++slot) {
    // The last character tells the slots apart in their ATRs: slot 2 gives KVSAM2.
    const uint8_t historical[] = {'K', 'V', 'S', 'A', 'M', static_cast<uint8_t>('0' + slot)};
    sam[slot].emplace(t1_atr(historical));
  }
  const uint8_t historical[] = {'K', 'V', 'C', 'P', 'U', '0'};
  contact.emplace(t1_atr(historical));
}

}  // namespace kelvo::emu
