// SPDX-License-Identifier: MIT
#include "pcsc/slots.h"

#include <algorithm>
#include <chrono>

#include "formats/card_layout.h"
#include "kelvo_L.h"
#include "pcsc/atr.h"

namespace kelvo::pcsc {
namespace {

// Implements the reader's slots: one for contactless cards, the others for contact cards. A slot
// polls for a card, power_up activates it and prepares its ATR and command path, transmit carries
// APDUs, and forget drops the card's state. Memory cards and labels are driven by StorageCommands
// through the LibraryCard and LibraryLabel adapters, while CPU cards get their APDUs in blocks.
// Library statuses are sorted by link_failure into a lost link, which the caller must handle by
// reopening, and a card that is missing or has failed.
constexpr size_t kReplySize = KL_REPLY_MAX + 1;
constexpr uint8_t kRequestAll = 1;
constexpr uint8_t kContactBaud = 1;  // 9600 bit/s, as cards answer reset
constexpr size_t kProDataMax = 246;  // APDU bytes rf_pro_trn carries
constexpr size_t kFrameMax = 251;    // frame bytes rf_apdu_trn carries
// A contact slot that holds no powered card is reset to see whether it
// holds one at most this often.
constexpr std::chrono::milliseconds kContactProbeEvery{2000};

// The length comes from the library, not from the buffer, so call this right after the exchange
// that filled reply. The cap keeps a larger count from reading past a kReplySize buffer.
Bytes received(const uint8_t* reply) {
  return Bytes(reply, reply + std::min<size_t>(rf_get_datalen(), kReplySize));
}

// High byte first, as an APDU answer ends: 0x6A81 becomes 6A 81.
Bytes status_word(uint16_t sw) { return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}; }
constexpr uint16_t kNotSupported = 0x6A81, kClassNotSupported = 0x6E00, kWrongLength = 0x6700;

// The reader's answer to a class FF command for an ISO 14443-4 card: only
// GET DATA is the reader's; the card takes no memory commands.
Bytes reader_answer(const CardInfo& info, std::span<const uint8_t> apdu) {
  return apdu.size() >= 2 && apdu[1] == 0xCA ? get_data(info, apdu) : status_word(kNotSupported);
}

// A memory card in the field, reached through the library.
class LibraryCard final : public StorageCard {
 public:
  // Has to run before the card is used: recover compares against this serial number, and a link
  // failure noted for an earlier card must not count against the new one.
  void bind(int32_t handle, uint32_t snr) {
    handle_ = handle;
    snr_ = snr;
    link_failed_ = false;
  }
  bool link_failed() const { return link_failed_; }

  int16_t authenticate(int block, bool key_b, const Key& key) override {
    // Mode 4 authenticates with key B, mode 0 with key A.
    return track(rf_authentication_key(handle_, key_b ? 4 : 0, static_cast<uint8_t>(block), key.data()));
  }
  int16_t read(int block, uint8_t out[16]) override { return track(rf_read(handle_, static_cast<uint8_t>(block), out)); }
  int16_t write(int block, const uint8_t in[16]) override {
    return track(rf_write(handle_, static_cast<uint8_t>(block), in));
  }
  int16_t store_value(int block, uint32_t value) override {
    return track(rf_initval(handle_, static_cast<uint8_t>(block), value));
  }
  int16_t increment(int block, uint32_t amount) override {
    return track(rf_increment(handle_, static_cast<uint8_t>(block), amount));
  }
  int16_t decrement(int block, uint32_t amount) override {
    return track(rf_decrement(handle_, static_cast<uint8_t>(block), amount));
  }
  int16_t copy_value(int from, int to) override {
    // Restore loads the value into the card's internal register and transfer writes that register
    // to the target block. When restore fails, the transfer is skipped so that no other register
    // content is written.
    if (const int16_t rc = track(rf_restore(handle_, static_cast<uint8_t>(from))); rc != 0) return rc;
    return track(rf_transfer(handle_, static_cast<uint8_t>(to)));
  }
  // The same card, and no other, selected again.
  bool recover() override {
    uint16_t atqa = 0;
    uint32_t snr = 0;
    uint8_t sak = 0;
    // The order matters: the serial number is compared before rf_select, so a different card
    // brought into the field is never selected in place of the first.
    return track(rf_request(handle_, kRequestAll, &atqa)) == 0 && track(rf_anticoll(handle_, 0, &snr)) == 0 &&
           snr == snr_ && track(rf_select(handle_, snr, &sak)) == 0;
  }

 private:
  // Notes a lost link on the way through and returns the status unchanged. The flag stays set over
  // later successful calls, so memory_command can test it once after a whole command has run.
  int16_t track(int16_t rc) {
    if (link_failure(rc)) link_failed_ = true;
    return rc;
  }
  int32_t handle_ = 0;
  uint32_t snr_ = 0;
  bool link_failed_ = false;
};

// An ISO 15693 label in the field, addressed by its UID.
class LibraryLabel final : public StorageCard {
 public:
  static constexpr uint8_t kAddressed = 0x02;
  void bind(int32_t handle, const Bytes& uid, int blocks) {
    handle_ = handle;
    // uid must hold exactly 8 bytes, the size of uid_; activate_label passes the 8 it took from
    // the inventory answer.
    std::copy(uid.begin(), uid.end(), uid_);
    blocks_ = blocks;
    link_failed_ = false;
  }
  bool link_failed() const { return link_failed_; }

  int16_t authenticate(int, bool, const Key&) override { return 1; }  // labels have no keys
  // Up to four blocks of 4 bytes from `block`, as many as the label has.
  int16_t read(int block, uint8_t out[16]) override {
    // Near the end fewer blocks are asked for: on a label of 28 blocks, a read at block 26 asks
    // for 2, and the last 8 bytes of out stay zero.
    const int count = std::min(4, blocks_ - block);
    uint8_t data[kReplySize] = {};  // a count of bytes, then the blocks
    const int16_t rc = track(rf_read_mulblock(handle_, kAddressed, static_cast<uint8_t>(block),
                                              static_cast<uint8_t>(count), uid_, data));
    if (rc != 0) return rc;
    std::fill_n(out, 16, 0);
    // data[0] is the byte count the reader gave. Capping it at 4 * count, at most 16, keeps the
    // copy inside out.
    std::copy_n(data + 1, std::min<int>(data[0], 4 * count), out);
    return 0;
  }
  int16_t write(int block, const uint8_t in[16]) override {
    return track(rf_write_mulblock(handle_, kAddressed, static_cast<uint8_t>(block), 1, uid_, in));
  }
  // Labels have no value operations. The failure is returned without track, so it is not taken for
  // a lost link.
  int16_t store_value(int, uint32_t) override { return 1; }
  int16_t increment(int, uint32_t) override { return 1; }
  int16_t decrement(int, uint32_t) override { return 1; }
  int16_t copy_value(int, int) override { return 1; }
  // A label does not halt: the same one answering is enough.
  bool recover() override { return same_label_answers(); }

  bool same_label_answers() {
    uint8_t result[kInventorySize] = {};
    // The UID starts at offset 2 of the inventory answer, the same place activate_label reads it
    // from.
    return track(rf_inventory(handle_, kOneSlot, 0, result)) == 0 && std::equal(uid_, uid_ + 8, result + 2);
  }
  static constexpr uint8_t kOneSlot = 0x02;
  static constexpr size_t kInventorySize = 145;

 private:
  int16_t track(int16_t rc) {
    if (link_failure(rc)) link_failed_ = true;
    return rc;
  }
  int32_t handle_ = 0;
  uint8_t uid_[8] = {};
  int blocks_ = 0;
  bool link_failed_ = false;
};

// What a type A selection leads to: the name goes into the ATR, the memory type and unit count
// into the CardInfo that StorageCommands is given.
struct MemoryKind {
  uint16_t name;  // in the storage-card ATR
  Memory memory;
  int units;
};

// The memory card a type A selection names (SAK, ATQA).
MemoryKind memory_kind(uint8_t sak, uint16_t atqa) {
  using formats::CardKind;
  const auto kind = formats::kind_of_card(sak, atqa);
  if (!kind) return {card_name::kUnknown, Memory::none, 0};
  const int units = formats::unit_count(*kind);
  switch (*kind) {
    case CardKind::classic_1k: return {card_name::kClassic1k, Memory::classic, units};
    case CardKind::classic_4k: return {card_name::kClassic4k, Memory::classic, units};
    case CardKind::classic_mini: return {card_name::kClassicMini, Memory::classic, units};
    case CardKind::ultralight:
    case CardKind::ultralight_ev1_20:
    case CardKind::ultralight_ev1_41:
    case CardKind::ntag213:
    case CardKind::ntag215:
    case CardKind::ntag216: return {card_name::kUltralight, Memory::ultralight, units};
    case CardKind::light: return {card_name::kUnknown, Memory::light, units};  // no registered name
    case CardKind::classic_2k: break;  // answers as a 1K
  }
  return {card_name::kUnknown, Memory::none, 0};
}

// At most one card is active, and kind_ tells which members belong to it: commands_ for memory
// cards and labels, type_b_ and pupi_ for type B. A failed command only sets gone_; the rest of
// the state stays until present, power_up, power_down or the caller clears it through forget.
class ContactlessSlot final : public Slot {
 public:
  explicit ContactlessSlot(KeySlots& keys) : keys_(keys) {}

  // A powered card is not polled, since a new request would disturb its selection; it counts as
  // present until a command fails. After that, one call reports no card, and the next polls the
  // field again.
  Outcome present(int32_t h) override {
    if (powered_) {
      if (!gone_) return Outcome::ok;
      forget();  // seen gone at its last command
      return Outcome::no_card;
    }
    uint16_t atqa = 0;
    int16_t rc = rf_request(h, kRequestAll, &atqa);
    // Success or a lost link settles the question. Another status only means that no type A card
    // answered, so type B and then labels are tried.
    if (rc == 0 || link_failure(rc)) return rc == 0 ? Outcome::ok : Outcome::link_lost;
    uint8_t answer[kReplySize] = {};
    rc = rf_requestb(h, 1, 0, 0, answer);
    if (rc == 0 || link_failure(rc)) return rc == 0 ? Outcome::ok : Outcome::link_lost;
    uint8_t labels[LibraryLabel::kInventorySize] = {};
    rc = rf_inventory(h, LibraryLabel::kOneSlot, 0, labels);
    if (rc == 0 || link_failure(rc)) return rc == 0 ? Outcome::ok : Outcome::link_lost;
    return Outcome::no_card;
  }

  Outcome power_up(int32_t h) override {
    forget();
    uint16_t atqa = 0;
    int16_t rc = rf_request(h, kRequestAll, &atqa);
    if (rc == 0) {
      // Once a type A card has answered, a failure to activate it is final: type B and labels are
      // tried only when the type A request itself failed.
      rc = activate_type_a(h, atqa);
    } else if (!link_failure(rc)) {
      rc = activate_type_b(h);
      if (rc != 0 && !link_failure(rc)) rc = activate_label(h);
    }
    if (rc != 0) {
      // The activation steps fill members as they go, so a failure halfway must clear them again.
      forget();
      return link_failure(rc) ? Outcome::link_lost : Outcome::no_card;
    }
    powered_ = true;
    return Outcome::ok;
  }

  void power_down(int32_t h) override {
    // A card already seen gone is sent nothing. Halt statuses are ignored because the state is
    // dropped either way.
    if (powered_ && !gone_) {
      switch (kind_) {
        case Kind::memory: rf_halt(h); break;
        case Kind::iso14443a_4: rf_pro_halt(h); break;
        case Kind::type_b: rf_haltb(h, pupi_); break;
        case Kind::label:
        case Kind::none: break;
      }
    }
    forget();
  }

  Outcome transmit(int32_t h, std::span<const uint8_t> apdu, Bytes& response) override {
    if (!powered_ || gone_) return Outcome::no_card;
    switch (kind_) {
      case Kind::memory:
      case Kind::label: return memory_command(apdu, response);
      case Kind::iso14443a_4: return type_a_apdu(h, apdu, response);
      case Kind::type_b: return type_b_apdu(h, apdu, response);
      case Kind::none: break;
    }
    return Outcome::no_card;
  }

  // keys_ is left alone: it belongs to the Reader, and loaded keys outlast the card. Assigning
  // fresh adapters also clears their link_failed_ flags, and pupi_ may keep its old value because
  // it is read only while kind_ is type_b.
  void forget() override {
    powered_ = gone_ = false;
    kind_ = Kind::none;
    card_ = LibraryCard{};
    label_ = LibraryLabel{};
    commands_.reset();
    type_b_.reset();
    info_ = CardInfo{};
    atr_.clear();
  }

 private:
  enum class Kind { none, memory, iso14443a_4, type_b, label };

  int16_t activate_type_a(int32_t h, uint16_t atqa) {
    uint32_t snr = 0;
    uint8_t sak = 0;
    if (const int16_t rc = rf_anticoll(h, 0, &snr); rc != 0) return rc;
    if (const int16_t rc = rf_select(h, snr, &sak); rc != 0) return rc;
    // The least significant byte comes first: snr 0x04030201 gives the UID 01 02 03 04.
    info_.uid = {static_cast<uint8_t>(snr), static_cast<uint8_t>(snr >> 8), static_cast<uint8_t>(snr >> 16),
                 static_cast<uint8_t>(snr >> 24)};
    if (sak & 0x20) {  // ISO 14443-4: its answer to select gives the ATR
      uint8_t ats[kReplySize] = {};
      if (const int16_t rc = rf_pro_rst(h, ats); rc != 0) return rc;
      // received must follow rf_pro_rst directly, because it asks the library for the length of
      // the last answer.
      info_.historical = ats_historical(received(ats));
      atr_ = contactless_atr(info_.historical);
      kind_ = Kind::iso14443a_4;
      return 0;
    }
    const MemoryKind m = memory_kind(sak, atqa);
    info_.memory = m.memory;
    info_.units = m.units;
    card_.bind(h, snr);
    if (m.memory == Memory::ultralight) {
      // A 7-byte serial number: bytes 0..2 in page 0, 3..6 in page 1.
      uint8_t pages[16] = {};
      if (const int16_t rc = rf_read(h, 0, pages); rc != 0) return rc;
      // This replaces the four bytes taken from snr, which for a 7-byte serial number are not the
      // whole UID. pages[3] is left out because it is a check byte, not part of the number.
      info_.uid = {pages[0], pages[1], pages[2], pages[4], pages[5], pages[6], pages[7]};
    }
    atr_ = storage_atr(standard::kIso14443a3, m.name);
    // info_ and card_ are complete by this point; keep commands_ after them.
    commands_.emplace(card_, info_, keys_);
    kind_ = Kind::memory;
    return 0;
  }

  int16_t activate_type_b(int32_t h) {
    uint8_t answer[kReplySize] = {};
    if (const int16_t rc = rf_requestb(h, 1, 0, 0, answer); rc != 0) return rc;
    const Bytes atqb = received(answer);
    if (atqb.size() < 12) return kProtocolError;  // no ISO 14443-4 card
    // Bytes 1..4 of the ATQB, least significant first: 11 22 33 44 becomes 0x44332211. rf_attrib
    // and rf_haltb address the card by it.
    pupi_ = uint32_t(atqb[1]) | uint32_t(atqb[2]) << 8 | uint32_t(atqb[3]) << 16 | uint32_t(atqb[4]) << 24;
    // CID 0; frames up to 256 bytes; an ISO 14443-4 card.
    if (const int16_t rc = rf_attrib(h, pupi_, 0x00, 0x00, 0x08, 0x01); rc != 0) return rc;
    info_.uid.assign(atqb.begin() + 1, atqb.begin() + 5);
    // The ATTRIB answer is passed as 0, so the last of the eight historical bytes is 00.
    info_.historical = atqb_historical(atqb, 0);
    atr_ = contactless_atr(info_.historical);
    // An announced 256 gives parts of 250 bytes, since the protocol clamps 256 - 3 to 250. With
    // the PCB byte such a frame is 251 long, exactly kFrameMax.
    type_b_.emplace(atqb_frame_size(atqb));
    kind_ = Kind::type_b;
    return 0;
  }

  // An ISO 15693 label of 4-byte blocks: its UID and size from the label.
  int16_t activate_label(int32_t h) {
    uint8_t result[LibraryLabel::kInventorySize] = {};
    if (const int16_t rc = rf_inventory(h, LibraryLabel::kOneSlot, 0, result); rc != 0) return rc;
    info_.uid.assign(result + 2, result + 10);  // least significant byte first
    uint8_t system[14] = {};
    if (const int16_t rc = rf_get_sysinfo(h, LibraryLabel::kAddressed, result + 2, system); rc != 0) return rc;
    // Flags, UID, then DSFID, AFI and the memory size as the flags announce.
    const uint8_t flags = system[1];
    // The optional DSFID and AFI bytes shift the size field. With both present it starts at 12, so
    // the block size lies in system[13], the last byte of the buffer.
    const size_t size_at = 10 + ((flags & 0x01) ? 1 : 0) + ((flags & 0x02) ? 1 : 0);
    const bool known = (flags & 0x04) && (system[size_at + 1] & 0x1F) == 3;  // blocks of 4 bytes
    info_.memory = known ? Memory::label : Memory::none;
    // The label sends its block count less one: 0x1B means 28 blocks. Block size is coded the same
    // way, hence the 3 for 4 bytes above.
    info_.units = known ? system[size_at] + 1 : 0;
    label_.bind(h, info_.uid, info_.units);
    constexpr uint8_t kNxp = 0x04;
    // With the least significant byte first, the manufacturer code is at index 6, just before the
    // leading E0 at index 7.
    atr_ = storage_atr(standard::kIso156933, info_.uid[6] == kNxp ? card_name::kIcodeSli : card_name::kUnknown);
    commands_.emplace(label_, info_, keys_);
    kind_ = Kind::label;
    return 0;
  }

  Outcome memory_command(std::span<const uint8_t> apdu, Bytes& response) {
    // A refused class is still an answer: the caller gets status word 6E00 and Outcome::ok,
    // because neither the card nor the link failed.
    if (!reader_command(apdu)) {
      response = status_word(kClassNotSupported);
      return Outcome::ok;
    }
    Answer a = commands_->run(apdu);
    // The link is tested before card_gone, since a dead link can also make the card look absent.
    // Testing both adapters is fine: the idle one was reset by forget and its flag is false.
    if (card_.link_failed() || label_.link_failed()) return Outcome::link_lost;
    if (a.card_gone) {
      gone_ = true;
      return Outcome::no_card;
    }
    response = std::move(a.bytes);
    return Outcome::ok;
  }

  // The card stopped answering: a contactless card that did has left the
  // field (or lost it), and is selected afresh once it is seen again.
  Outcome card_failed(int16_t rc) {
    if (link_failure(rc)) return Outcome::link_lost;
    gone_ = true;
    return Outcome::no_card;
  }

  Outcome type_a_apdu(int32_t h, std::span<const uint8_t> apdu, Bytes& response) {
    if (reader_command(apdu)) {
      response = reader_answer(info_, apdu);
      return Outcome::ok;
    }
    // Nothing is chained on this path, unlike type B. A longer APDU gets 6700, which also keeps
    // the length within its single byte and the copy inside block.
    if (apdu.size() > kProDataMax) {
      response = status_word(kWrongLength);
      return Outcome::ok;
    }
    uint8_t block[4 + kProDataMax] = {0, 0, 0, static_cast<uint8_t>(apdu.size())};
    std::copy(apdu.begin(), apdu.end(), block + 4);
    uint8_t reply[kReplySize] = {};
    if (const int16_t rc = rf_pro_trn(h, block, reply); rc != 0) return card_failed(rc);
    const size_t came = std::min<size_t>(rf_get_datalen(), kReplySize);
    if (came < 4) return card_failed(kProtocolError);
    // Byte 3 holds the data length and the data starts at byte 4. The smaller of that length and
    // the bytes that arrived is taken: with reply[3] = 2 and came = 6, bytes 4 and 5 are returned.
    response.assign(reply + 4, reply + 4 + std::min<size_t>(reply[3], came - 4));
    return Outcome::ok;
  }

  Outcome type_b_apdu(int32_t h, std::span<const uint8_t> apdu, Bytes& response) {
    if (reader_command(apdu)) {
      response = reader_answer(info_, apdu);
      return Outcome::ok;
    }
    const int16_t rc = type_b_->transceive(apdu, response, [h](const Bytes& frame, Bytes& answer) -> int16_t {
      // The length goes out as a uint8_t, so an oversized frame must stop here rather than be cut
      // to its low 8 bits.
      if (frame.size() > kFrameMax) return kProtocolError;
      uint8_t reply[kReplySize] = {};
      const int16_t r = rf_apdu_trn(h, 0, 0, 0, static_cast<uint8_t>(frame.size()), frame.data(), reply);
      if (r != 0) return r;
      const size_t came = std::min<size_t>(rf_get_datalen(), kReplySize);
      if (came < 4) return kProtocolError;
      answer.assign(reply + 4, reply + 4 + std::min<size_t>(reply[3], came - 4));
      return 0;
    });
    // transceive hands back a status from the callback unchanged, so card_failed can still tell a
    // lost link from a silent card.
    return rc == 0 ? Outcome::ok : card_failed(rc);
  }

  KeySlots& keys_;
  LibraryCard card_;
  LibraryLabel label_;
  CardInfo info_;
  Kind kind_ = Kind::none;
  bool gone_ = false;
  uint32_t pupi_ = 0;
  std::optional<StorageCommands> commands_;
  std::optional<Iso14443_4Protocol> type_b_;
};

// The contact CPU card slot (sam < 0) or SAM slot 0..3: T=1 blocks through
// the reader.
class ContactSlot final : public Slot {
 public:
  explicit ContactSlot(int sam) : sam_(sam) {}

  // Probing means resetting the card, so the result is kept in seen_ and reused. After a probe at
  // 0 s, a call at 1.5 s returns the stored answer and one at 2 s resets again. A powered card is
  // never probed, as a reset would end its session.
  Outcome present(int32_t h) override {
    if (powered_) return Outcome::ok;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_probe_) return seen_ ? Outcome::ok : Outcome::no_card;
    // Set before the reset, so a failed probe also waits out the interval.
    next_probe_ = now + kContactProbeEvery;
    uint8_t ack[kReplySize] = {};
    const int16_t rc = reset(h, ack);
    if (link_failure(rc)) return Outcome::link_lost;
    seen_ = rc == 0;
    return seen_ ? Outcome::ok : Outcome::no_card;
  }

  Outcome power_up(int32_t h) override {
    forget();
    uint8_t ack[kReplySize] = {};
    const int16_t rc = reset(h, ack);
    if (rc != 0) return link_failure(rc) ? Outcome::link_lost : Outcome::no_card;
    atr_ = received(ack);
    // A fresh T1Protocol starts both sequence bits at 0, matching a card that has just been reset.
    // Keeping the old object across a reset would put the two sides out of step.
    t1_.emplace(t1_ifsc(atr_));
    powered_ = seen_ = true;
    return Outcome::ok;
  }

  // Nothing is sent to the card; the next power_up resets it anyway.
  void power_down(int32_t) override { forget(); }

  Outcome transmit(int32_t h, std::span<const uint8_t> apdu, Bytes& response) override {
    if (!powered_) return Outcome::no_card;
    const int16_t rc = t1_->transceive(apdu, response, [this, h](const Bytes& block, Bytes& reply) -> int16_t {
      uint8_t answer[kReplySize] = {};
      // No length is passed: the block carries its own in the LEN byte that T1Protocol puts at
      // index 2.
      const int16_t r = sam_ < 0 ? rf_cpu_trn(h, block.data(), answer)
                                 : rf_sam_sel_trn(h, static_cast<uint8_t>(sam_), block.data(), answer);
      if (r == 0) reply = received(answer);
      return r;
    });
    if (rc == 0) return Outcome::ok;
    if (link_failure(rc)) return Outcome::link_lost;
    // After a failed exchange the sequence bits may no longer match the card's, so the session is
    // dropped and only power_up starts another. Clearing seen_ makes present report no card until
    // a later probe succeeds.
    forget();
    seen_ = false;
    return Outcome::no_card;
  }

  // seen_ and next_probe_ survive, so dropping a session does not bring the next probe forward.
  void forget() override {
    powered_ = false;
    t1_.reset();
    atr_.clear();
  }

 private:
  int16_t reset(int32_t h, uint8_t* ack) {
    return sam_ < 0 ? rf_cpu_rst(h, kContactBaud, ack) : rf_sam_sel_rst(h, static_cast<uint8_t>(sam_), kContactBaud, ack);
  }

  int sam_;
  bool seen_ = false;
  std::chrono::steady_clock::time_point next_probe_{};
  std::optional<T1Protocol> t1_;
};

}  // namespace

// Decides whether the caller closes and reopens the reader or merely treats the card as failed.
// Adding a status here makes it drop the state of all slots, as the link is shared. 0 and unlisted
// statuses return false.
bool link_failure(int16_t status) {
  switch (status) {
    case KL_E_HID_REFUSED:
    case KL_E_HID_REPORT_ID:
    case KL_E_CHECK:
    case KL_E_TIMEOUT:
    case KL_E_NULL_HANDLE:
      return true;
    default:
      return false;
  }
}

// Slot 0 is contactless and the only one that uses keys. Index 1 gives sam -1, and 2..5 give SAM
// 0..3.
std::unique_ptr<Slot> make_slot(int index, KeySlots& keys) {
  if (index == 0) return std::make_unique<ContactlessSlot>(keys);
  return std::make_unique<ContactSlot>(index - 2);  // slot 1: the CPU card slot (-1)
}

}  // namespace kelvo::pcsc
