// SPDX-License-Identifier: MIT
#include "pcsc/storage_commands.h"

#include <algorithm>
#include <cstring>

#include "formats/card_layout.h"
#include "kelvo_L.h"
#include "protocol/mifare_access.h"

namespace kelvo::pcsc {
namespace {

namespace sw {
constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kEndOfData = 0x6282;  // fewer bytes than Le asked for
constexpr uint16_t kFailed = 0x6300;
constexpr uint16_t kMemoryFailure = 0x6581;  // the block reads back otherwise
constexpr uint16_t kWrongLength = 0x6700;
constexpr uint16_t kNotAuthenticated = 0x6982;
constexpr uint16_t kReaderKey = 0x6983;
constexpr uint16_t kKeyNotUsable = 0x6984;
constexpr uint16_t kSecuredTransmission = 0x6985;
constexpr uint16_t kNotAllowed = 0x6986;  // also: a key type not known
constexpr uint16_t kNonVolatile = 0x6987;
constexpr uint16_t kKeyNumber = 0x6988;
constexpr uint16_t kKeyLength = 0x6989;
constexpr uint16_t kNotSupported = 0x6A81;
constexpr uint16_t kOutOfRange = 0x6B00;
constexpr uint16_t kExactLength = 0x6C00;  // | the right Le
}  // namespace sw

constexpr int kBlock = 16;
constexpr int kPage = 4;
constexpr uint8_t kKeyA = 0x60, kKeyB = 0x61;

// High byte first, as status words travel: 0x6982 becomes 69 82.
Bytes status(uint16_t word) { return {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)}; }

Bytes with_status(Bytes data, uint16_t word) {
  data.push_back(static_cast<uint8_t>(word >> 8));
  data.push_back(static_cast<uint8_t>(word));
  return data;
}

Answer reply(uint16_t word) { return Answer{status(word)}; }

// A short command APDU: header, optional Lc and data, optional Le.
struct Command {
  uint8_t ins = 0, p1 = 0, p2 = 0;
  // A view into the caller's APDU, not a copy, so a Command must not outlive that buffer.
  std::span<const uint8_t> data;
  std::optional<int> le;  // 1..256
};

// The total length decides the form: 4 bytes are a bare header, 5 add Le, more add Lc with its
// data and perhaps Le. FF B0 00 04 10 has five bytes, so 10 is Le = 16; an Le of 00 means 256. The
// class byte is not looked at.
std::optional<Command> parse(std::span<const uint8_t> apdu) {
  if (apdu.size() < 4) return std::nullopt;
  Command c{apdu[1], apdu[2], apdu[3], {}, std::nullopt};
  if (apdu.size() == 4) return c;
  const size_t lc = apdu[4];
  if (apdu.size() == 5) {
    c.le = lc == 0 ? 256 : static_cast<int>(lc);
    return c;
  }
  // With Lc = 5 only 10 bytes (no Le) or 11 (with Le) pass. A zero Lc followed by more bytes is
  // refused, so extended-length APDUs end here.
  if (lc == 0 || (apdu.size() != 5 + lc && apdu.size() != 6 + lc)) return std::nullopt;
  c.data = apdu.subspan(5, lc);
  if (apdu.size() == 6 + lc) c.le = apdu[5 + lc] == 0 ? 256 : apdu[5 + lc];
  return c;
}

// Needs at least four bytes. The casts come before the shifts because a byte promotes to int,
// where a shift by 24 could reach the sign bit.
uint32_t big_endian(std::span<const uint8_t> b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// Ultralight page 2 holds the lock bytes and page 3 the one-time bits: the
// card only adds bits there, and bytes 0..1 of page 2 are fixed.
bool page_holds(int page, const uint8_t* now, const uint8_t* written) {
  // Tests that the written bits are set, not that the bytes are equal: if byte 2 held 0F and 10 is
  // written, it reads back 1F, and 1F & 10 == 10 passes where a plain compare would fail.
  if (page == 2) return (now[2] & written[2]) == written[2] && (now[3] & written[3]) == written[3];
  if (page == 3) {
    for (int i = 0; i < kPage; ++i)
      if ((now[i] & written[i]) != written[i]) return false;
    return true;
  }
  return std::memcmp(now, written, kPage) == 0;
}

// Light pages 6..9 hold the keys and access bytes, which one page cannot
// show whole: they are not written through these commands.
constexpr int kLightControlFirst = 6, kLightControlLast = 9;

}  // namespace

KeySlots::~KeySlots() {
  for (auto& k : keys) {
    if (k) {
      // Through a volatile pointer, since the compiler may drop plain stores to memory that is
      // about to be released.
      volatile uint8_t* p = k->data();
      for (size_t i = 0; i < k->size(); ++i) p[i] = 0;
    }
  }
}

Bytes get_data(const CardInfo& card, std::span<const uint8_t> apdu) {
  const auto c = parse(apdu);
  if (!c || c->data.size() != 0) return status(sw::kWrongLength);
  if (c->p2 != 0 || c->p1 > 1) return status(sw::kNotSupported);
  const Bytes& what = c->p1 == 0 ? card.uid : card.historical;
  if (c->p1 == 1 && what.empty()) return status(sw::kNotSupported);
  // A missing Le counts as 256, which asks for everything. For a 7-byte UID, Le 00 or 07 gives it
  // with 90 00, Le 04 gives only 6C 07, and Le 0A gives the seven bytes with 62 82.
  const int le = c->le.value_or(256);
  const int size = static_cast<int>(what.size());
  if (le == 256 || le == size) return with_status(what, sw::kOk);
  if (le < size) return status(static_cast<uint16_t>(sw::kExactLength | size));
  return with_status(what, sw::kEndOfData);
}

// The order of the tests matters: GET DATA goes first because it also serves cards without memory
// commands and parses for itself, and LOAD KEYS comes before the memory check because it needs no
// card. The class byte is not checked here; reader_command tests it.
Answer StorageCommands::run(std::span<const uint8_t> apdu) {
  if (apdu.size() >= 2 && apdu[1] == 0xCA) return Answer{get_data(info_, apdu)};
  // The older authentication: FF 88 00 block key-type key-number.
  if (apdu.size() == 6 && apdu[1] == 0x88) return authenticate(apdu[2] << 8 | apdu[3], apdu[4], apdu[5]);
  const auto c = parse(apdu);
  if (!c) return reply(sw::kWrongLength);
  if (c->ins == 0x82) return load_key(c->p1, c->p2, c->data);
  if (info_.memory == Memory::none) return reply(sw::kNotSupported);
  const int block = c->p1 << 8 | c->p2;
  switch (c->ins) {
    case 0x86:
      if (c->p1 != 0 || c->p2 != 0) return reply(sw::kNotSupported);
      if (c->data.size() != 5) return reply(sw::kWrongLength);
      if (c->data[0] != 0x01) return reply(sw::kNotSupported);
      // The data is 01, block high, block low, key type, key number: 01 00 04 60 00 authenticates
      // block 4 with key A from slot 0.
      return authenticate(c->data[1] << 8 | c->data[2], c->data[3], c->data[4]);
    case 0xB0:
      if (!c->le || !c->data.empty()) return reply(sw::kWrongLength);
      // Le 00 was parsed as 256; here it means one whole block of 16 bytes.
      return read_binary(block, *c->le == 256 ? kBlock : *c->le);
    case 0xD6:
      return update_binary(block, c->data);
    case 0xD7:
      return value_operation(block, c->data);
    case 0xB1:
      if (!c->le || !c->data.empty()) return reply(sw::kWrongLength);
      return read_value(block, *c->le == 256 ? 4 : *c->le);
    default:
      return reply(sw::kNotSupported);
  }
}

// Touches neither the card nor sector_, so a sector already open stays open. The P1 bits are
// tested from the top, and the first one set picks the status.
Answer StorageCommands::load_key(uint8_t p1, uint8_t p2, std::span<const uint8_t> data) {
  if (p1 & 0x80) return reply(sw::kReaderKey);
  if (p1 & 0x40) return reply(sw::kSecuredTransmission);
  if (p1 & 0x20) return reply(sw::kNonVolatile);
  if (p2 >= KeySlots::kCount) return reply(sw::kKeyNumber);
  if (data.empty()) return reply(sw::kWrongLength);
  if (data.size() != 6) return reply(sw::kKeyLength);
  Key k;
  std::copy(data.begin(), data.end(), k.begin());
  keys_.keys[p2] = k;
  return reply(sw::kOk);
}

// For operations that leave the card idle. Selecting it again does not bring the authentication
// back, so the sector is forgotten first and the host must authenticate again. If the card no
// longer answers, `word` is dropped for 63 00 and card_gone is set.
Answer StorageCommands::failed(uint16_t word) {
  sector_.reset();
  if (!card_.recover()) return Answer{status(sw::kFailed), true};
  return reply(word);
}

bool StorageCommands::opened(int block) const {
  switch (info_.memory) {
    // An empty sector_ equals no number, so nothing is open before the first successful
    // authentication.
    case Memory::classic: return sector_ == formats::sector_of(block);
    // One authentication opens the whole card, which authenticate records as sector 0.
    case Memory::light: return sector_ == 0;
    case Memory::ultralight:
    case Memory::label: return true;
    case Memory::none: break;
  }
  return false;
}

// Every check that needs no card comes first, so a refused request leaves the open sector as it
// was.
Answer StorageCommands::authenticate(int block, uint8_t key_type, uint8_t slot) {
  if (info_.memory != Memory::classic && info_.memory != Memory::light) return reply(sw::kNotSupported);
  if (key_type != kKeyA && key_type != kKeyB) return reply(sw::kNotAllowed);
  if (slot >= KeySlots::kCount) return reply(sw::kKeyNumber);
  if (!in_range(block)) return reply(sw::kOutOfRange);
  const auto& key = keys_.keys[slot];
  if (!key) return reply(sw::kKeyNotUsable);
  // Cleared before the card is asked, so the old sector is not taken as open once a new attempt
  // has begun.
  sector_.reset();
  if (card_.authenticate(block, key_type == kKeyB, *key) != 0) return failed(sw::kFailed);
  sector_ = info_.memory == Memory::classic ? formats::sector_of(block) : 0;
  return reply(sw::kOk);
}

Answer StorageCommands::read_binary(int block, int length) {
  if (length > kBlock) return reply(sw::kWrongLength);
  // Pages are read four at a time; only those of the card are given.
  const int last = info_.memory == Memory::classic ? block : block + (length + kPage - 1) / kPage - 1;
  if (!in_range(block) || !in_range(last)) return reply(sw::kOutOfRange);
  if (!opened(block)) return reply(sw::kNotAuthenticated);
  // The card fills all 16 bytes whatever the length asked for, so the buffer is full size and the
  // answer is cut afterwards.
  uint8_t data[kBlock] = {};
  if (card_.read(block, data) != 0) return failed(sw::kFailed);
  return Answer{with_status(Bytes(data, data + length), sw::kOk)};
}

// Writes and reads back one unit at a time, a block on Classic or a page on the others. It stops
// at the first failure, and pages written before that keep their new contents.
Answer StorageCommands::update_binary(int block, std::span<const uint8_t> data) {
  const bool classic = info_.memory == Memory::classic;
  if (classic ? data.size() != kBlock : (data.size() != kPage && data.size() != kBlock))
    return reply(sw::kWrongLength);
  const int units = classic ? 1 : static_cast<int>(data.size()) / kPage;
  if (!in_range(block) || !in_range(block + units - 1)) return reply(sw::kOutOfRange);
  if (!opened(block)) return reply(sw::kNotAuthenticated);
  // Tests whether the ranges overlap, not just the first page: 16 bytes from page 3 cover pages
  // 3..6 and are refused because of page 6.
  if (info_.memory == Memory::light && block <= kLightControlLast && block + units - 1 >= kLightControlFirst)
    return reply(sw::kNotAllowed);
  if (classic && formats::is_trailer(block) && !mifare::access_bits_valid(data.data() + 6))
    return reply(sw::kNotAllowed);  // the card would block the sector for good
  for (int u = 0; u < units; ++u) {
    uint8_t out[kBlock] = {};
    // For a page only the first four bytes of `out` are filled; the rest stay zero.
    std::copy_n(data.begin() + u * (classic ? kBlock : kPage), classic ? kBlock : kPage, out);
    if (card_.write(block + u, out) != 0) return failed(sw::kFailed);
    // Only what the card now holds says the write took.
    uint8_t now[kBlock] = {};
    if (card_.read(block + u, now) != 0) {
      // The new trailer may keep this key from reading it: nothing to compare.
      if (classic && formats::is_trailer(block)) return failed(sw::kOk);
      return failed(sw::kMemoryFailure);
    }
    bool same;
    if (!classic) {
      same = info_.memory == Memory::ultralight ? page_holds(block + u, now, out) : std::memcmp(now, out, kPage) == 0;
    } else if (formats::is_trailer(block)) {
      // Key A always reads as zeros; key B only where the conditions let it be read.
      same = std::memcmp(now + 6, out + 6, 4) == 0;
      if (same && mifare::key_b_readable(mifare::access_condition(out + 6, 3)))
        same = std::memcmp(now + 10, out + 10, 6) == 0;
    } else {
      same = std::memcmp(now, out, kBlock) == 0;
    }
    // The card did answer, so this does not go through failed and the sector stays open.
    if (!same) return reply(sw::kMemoryFailure);
  }
  return reply(sw::kOk);
}

// The first data byte picks the operation: 00 stores, 01 adds and 02 subtracts a four-byte number,
// high byte first, so 01 00 00 00 0A adds 10. 03 is followed by a one-byte target block. Trailers
// are refused in every case, as a value there would overwrite keys and access bytes.
Answer StorageCommands::value_operation(int block, std::span<const uint8_t> data) {
  if (info_.memory != Memory::classic) return reply(sw::kNotSupported);
  if (data.empty()) return reply(sw::kWrongLength);
  const uint8_t op = data[0];
  if (op == 0x03) {  // restore into another block
    if (data.size() != 2) return reply(sw::kWrongLength);
    const int to = data[1];
    if (!in_range(block) || !in_range(to) || formats::is_trailer(block) || formats::is_trailer(to))
      return reply(sw::kOutOfRange);
    // Only one sector is open at a time, so source and target must lie in the same one.
    if (!opened(block) || !opened(to)) return reply(sw::kNotAuthenticated);
    return card_.copy_value(block, to) == 0 ? reply(sw::kOk) : failed(sw::kFailed);
  }
  if (op > 0x02) return reply(sw::kNotSupported);
  if (data.size() != 5) return reply(sw::kWrongLength);
  if (!in_range(block) || formats::is_trailer(block)) return reply(sw::kOutOfRange);
  if (!opened(block)) return reply(sw::kNotAuthenticated);
  const uint32_t value = big_endian(data.subspan(1));
  const int16_t rc = op == 0x00   ? card_.store_value(block, value)
                     : op == 0x01 ? card_.increment(block, value)
                                  : card_.decrement(block, value);
  // The card was not disturbed, so the sector stays open and no new selection is needed; other
  // errors go through failed.
  if (rc == KL_E_UNDERFLOW || rc == KL_E_OVERFLOW || rc == KL_E_VALUE) return reply(sw::kFailed);  // nothing sent
  return rc == 0 ? reply(sw::kOk) : failed(sw::kFailed);
}

Answer StorageCommands::read_value(int block, int length) {
  if (info_.memory != Memory::classic) return reply(sw::kNotSupported);
  if (length != 4) return reply(sw::kWrongLength);
  if (!in_range(block) || formats::is_trailer(block)) return reply(sw::kOutOfRange);
  if (!opened(block)) return reply(sw::kNotAuthenticated);
  uint8_t data[kBlock] = {};
  if (card_.read(block, data) != 0) return failed(sw::kFailed);
  // All three copies of the value and the address bytes must agree.
  const auto found = formats::value_of_block(data);
  // The read worked but the block is not in value format; the sector stays open, and READ BINARY
  // can still show the raw bytes.
  if (!found) return reply(sw::kFailed);
  const uint32_t value = *found;
  // High byte first, the order value_operation takes: a value of 10 is answered as 00 00 00 0A 90
  // 00.
  return Answer{with_status({static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                             static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)},
                            sw::kOk)};
}

}  // namespace kelvo::pcsc
