// SPDX-License-Identifier: MIT
#include "emulator/cards/mifare_classic.h"

#include <algorithm>

#include "emulator/cards/iso14443a.h"
#include "protocol/mifare_layout.h"

namespace kelvo::emu {
namespace {

using mifare::DataRight;
using mifare::TrailerRight;
using mifare::data_right;
using mifare::trailer_right;

// Models a MIFARE Classic card as a block array plus a small state machine. A reader goes through
// request, anticollision, select and authenticate, and then reads, writes or does value operations
// within the one authenticated sector. Access rights are worked out afresh from the sector trailer
// in memory, so a trailer write takes effect at once. Value operations load a transfer buffer, and
// only transfer() stores it in a block. A refused memory command goes through fail(), which ends
// the authentication and makes the reader activate the card again.
constexpr Block kFactoryTrailer = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                                   0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Bytes 8..15 of block 0: fixed manufacturer data of the emulated card.
constexpr uint8_t kManufacturer[8] = {'K', 'E', 'L', 'V', 'O', 'E', 'M', 'U'};

// Access-bit group of a block inside its sector (3 = trailer).
int group_of(int block) {
  int sector = MifareClassic::sector_of(block);
  int offset = block - MifareClassic::first_block(sector);
  // A large sector has 16 blocks but still four groups: offsets 0..4 share group 0, 5..9 group 1,
  // 10..14 group 2, and 15, the trailer, is group 3.
  return sector < mifare::kSmallSectors ? offset : offset / 5;
}

using mifare::is_trailer;

uint32_t get_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
         uint32_t(p[3]) << 24;
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Operations for load_value(). Unsigned arithmetic wraps without an error: 0 minus 1 becomes
// 0xFFFFFFFF.
uint32_t add(uint32_t a, uint32_t b) { return a + b; }
uint32_t sub(uint32_t a, uint32_t b) { return a - b; }
uint32_t keep(uint32_t a, uint32_t) { return a; }

}  // namespace

// block_count() reads kind_ while memory_ is being built, so kind_ has to be declared before
// memory_ in the class.
MifareClassic::MifareClassic(Kind kind, uint32_t uid)
    : kind_(kind),
      uid_(uid),
      uid_bytes_{uint8_t(uid), uint8_t(uid >> 8), uint8_t(uid >> 16), uint8_t(uid >> 24)},
      memory_(static_cast<std::size_t>(block_count()), Block{}) {
  Block& b0 = memory_[0];
  put_le32(b0.data(), uid);
  // Check byte over the UID: 01 02 03 04 gives 04.
  b0[4] = b0[0] ^ b0[1] ^ b0[2] ^ b0[3];
  b0[5] = sak();
  b0[6] = uint8_t(atqa());
  b0[7] = uint8_t(atqa() >> 8);
  std::copy(std::begin(kManufacturer), std::end(kManufacturer), b0.begin() + 8);
  for (int s = 0; s < sector_count(); ++s) memory_[trailer_block(s)] = kFactoryTrailer;
}

uint16_t MifareClassic::atqa() const {
  if (atqa_) return *atqa_;
  return kind_ == Kind::k4K ? 0x0002 : 0x0004;
}

uint8_t MifareClassic::sak() const {
  if (sak_) return *sak_;
  switch (kind_) {
    case Kind::k4K: return 0x18;
    case Kind::kMini: return 0x09;
    default: return 0x08;  // 1K, and a Plus 2K in SL1 alike
  }
}

int MifareClassic::block_count() const {
  switch (kind_) {
    case Kind::kMini: return 20;
    case Kind::k2K: return 128;
    case Kind::k4K: return 256;
    default: return 64;
  }
}

int MifareClassic::sector_count() const { return mifare::sectors_in_blocks(block_count()); }

int MifareClassic::sector_of(int block) {
  // Checks against the largest layout, not this card: block 100 gets sector 25 even on a 64-block
  // card, so authenticate() and check_access() compare with block_count() themselves.
  if (block < 0 || block > 255) return -1;
  return mifare::sector_of(block);
}

int MifareClassic::first_block(int sector) {
  if (sector < 0 || sector >= mifare::kLargestSectorCount) return -1;
  return mifare::first_block(sector);
}

int MifareClassic::trailer_block(int sector) {
  if (sector < 0 || sector >= mifare::kLargestSectorCount) return -1;
  return mifare::trailer_block(sector);
}

// --- ISO 14443-3 states ---

bool MifareClassic::request(bool all) {
  if (!iso14443a::request(state_, all)) return false;
  // A new request ends any authentication, even when the card was in use.
  drop_auth();
  return true;
}

bool MifareClassic::anticoll(uint32_t& uid) const { return iso14443a::anticoll(state_, uid_, uid); }

void MifareClassic::set_identity(const std::vector<uint8_t>& uid, uint16_t atqa, uint8_t sak) {
  uid_bytes_ = uid;
  // Seven or more bytes are cut to 7 and anything shorter becomes 4, padded with zeros, so the
  // four-byte read below stays in bounds. Block 0 in memory keeps the UID it was built with.
  uid_bytes_.resize(uid.size() >= 7 ? 7 : 4);
  // For a 7-byte UID this is only UID0..3, the part that anticoll() reports and select() compares.
  uid_ = get_le32(uid_bytes_.data());
  atqa_ = atqa;
  sak_ = sak;
}

bool MifareClassic::anticoll_level(int level, uint8_t out[4]) const {
  uint32_t uid = 0;
  // Called only for its check of the ready state; the number it returns is not used.
  if (!anticoll(uid)) return false;
  const uint8_t* u = uid_bytes_.data();
  if (uid_bytes_.size() == 4) {
    if (level != 1) return false;
    std::copy(u, u + 4, out);
    return true;
  }
  if (level == 1) {
    const uint8_t cl1[4] = {0x88, u[0], u[1], u[2]};  // the cascade tag, UID0..2
    std::copy(cl1, cl1 + 4, out);
    return true;
  }
  if (level != 2) return false;
  // Level 2 gives the last four bytes: UID 04 11 22 33 44 55 66 is told as 88 04 11 22, then 33 44
  // 55 66.
  std::copy(u + 3, u + 7, out);
  return true;
}

bool MifareClassic::select(uint32_t uid) { return iso14443a::select(state_, uid_, uid); }

void MifareClassic::halt() {
  if (iso14443a::halt(state_, State::authenticated)) drop_auth();
}

void MifareClassic::power_on() {
  drop_auth();
  state_ = State::idle;
}

void MifareClassic::drop_auth() {
  // No valid block has sector -1. The transfer buffer goes as well, so a loaded value cannot
  // outlive its authentication.
  auth_sector_ = -1;
  auth_key_b_ = false;
  transfer_loaded_ = false;
}

uint8_t MifareClassic::fail(uint8_t status) {
  drop_auth();
  // A halted card stays halted: it never took part in the exchange.
  if (state_ != State::halted) state_ = State::idle;
  return status;
}

// --- Access conditions ---

uint8_t MifareClassic::condition_of(int block) const {
  const uint8_t* bits = memory_[trailer_block(sector_of(block))].data() + 6;
  // Condition 7 stands in when the bits are invalid. The memory methods do not get that far, since
  // check_access() refuses a blocked sector first.
  return access_bits_valid(bits) ? access_condition(bits, group_of(block)) : 7;
}

bool MifareClassic::blocked(int sector) const { return !access_bits_valid(memory_[trailer_block(sector)].data() + 6); }

bool MifareClassic::key_b_readable(int sector) const {
  return mifare::key_b_readable(condition_of(trailer_block(sector)));
}

bool MifareClassic::key_allowed(int block, uint8_t mask) const {
  if (!auth_key_b_) return (mask & mifare::key_a) != 0;
  // A readable key B grants nothing, even if the bits changed after it authenticated.
  return (mask & mifare::key_b) != 0 && !key_b_readable(sector_of(block));
}

uint8_t MifareClassic::authenticate(int block, bool key_b, const Key& key) {
  // An authenticated card may authenticate again, so changing sectors needs no new select. In
  // other states the card is left as it was, without fail().
  if (state_ != State::active && state_ != State::authenticated) return reader_status::kNoCard;
  if (block < 0 || block >= block_count()) return fail(reader_status::kRefused);
  int sector = sector_of(block);
  // Access bits that disagree with their inverted copies block the sector
  // for good. A readable key B still authenticates, and then opens nothing.
  if (blocked(sector)) return fail(reader_status::kAuthError);
  const Block& t = memory_[trailer_block(sector)];
  // Key A is bytes 0..5 of the trailer and key B bytes 10..15.
  if (!std::equal(key.begin(), key.end(), t.begin() + (key_b ? 10 : 0)))
    return fail(reader_status::kAuthError);
  state_ = State::authenticated;
  auth_sector_ = sector;
  auth_key_b_ = key_b;
  // A repeated authentication drops the loaded value, so it can be transferred only within the
  // sector it came from.
  transfer_loaded_ = false;
  return reader_status::kOk;
}

uint8_t MifareClassic::check_access(int block) const {
  if (state_ != State::authenticated) return reader_status::kNotAuthenticated;
  if (block < 0 || block >= block_count() || sector_of(block) != auth_sector_)
    return reader_status::kNotAuthenticated;
  // After a key B that the trailer shows, and in a sector just blocked, the
  // card refuses every memory access.
  if ((auth_key_b_ && key_b_readable(auth_sector_)) || blocked(auth_sector_)) return reader_status::kRefused;
  return reader_status::kOk;
}

// --- Memory access ---

uint8_t MifareClassic::read(int block, Block& out) {
  // Relies on kOk being zero: any other status enters the branch.
  if (uint8_t st = check_access(block)) return fail(st);
  const Block& b = memory_[block];
  if (!is_trailer(block)) {
    if (!key_allowed(block, data_right(condition_of(block), DataRight::read)))
      return fail(reader_status::kRefused);
    out = b;
    return reader_status::kOk;
  }
  const uint8_t condition = condition_of(block);
  // A trailer read succeeds even when nothing may be shown; parts without a read right stay zero.
  out.fill(0);  // key A never reads back
  if (key_allowed(block, trailer_right(condition, TrailerRight::read_bits)))
    std::copy(b.begin() + 6, b.begin() + 10, out.begin() + 6);
  if (key_allowed(block, trailer_right(condition, TrailerRight::read_key_b)))
    std::copy(b.begin() + 10, b.end(), out.begin() + 10);
  return reader_status::kOk;
}

uint8_t MifareClassic::write(int block, const Block& in) {
  if (uint8_t st = check_access(block)) return fail(st);
  // Block 0 is read-only whatever its access bits allow.
  if (block == 0) return fail(reader_status::kRefused);
  if (is_trailer(block)) return write_trailer(block, in);
  if (!key_allowed(block, data_right(condition_of(block), DataRight::write)))
    return fail(reader_status::kRefused);
  memory_[block] = in;
  return reader_status::kOk;
}

uint8_t MifareClassic::write_trailer(int block, const Block& in) {
  const uint8_t condition = condition_of(block);
  // All three rights are settled before anything is copied: key_allowed() looks at the stored
  // access bits for key B, and the copy below may change them.
  bool key_a = key_allowed(block, trailer_right(condition, TrailerRight::write_key_a));
  bool bits = key_allowed(block, trailer_right(condition, TrailerRight::write_bits));
  bool key_b = key_allowed(block, trailer_right(condition, TrailerRight::write_key_b));
  // One right is enough for success; the parts that may not be written keep their old bytes
  // without an error.
  if (!key_a && !bits && !key_b) return fail(reader_status::kRefused);
  // Like a card, bits whose inverted copies disagree are stored as given:
  // they block the sector for good (the programs that write cards check).
  Block& t = memory_[block];
  if (key_a) std::copy(in.begin(), in.begin() + 6, t.begin());
  if (bits) std::copy(in.begin() + 6, in.begin() + 10, t.begin() + 6);
  if (key_b) std::copy(in.begin() + 10, in.end(), t.begin() + 10);
  return reader_status::kOk;
}

// --- Value operations ---

uint8_t MifareClassic::load_value(int block, mifare::DataRight right,
                                  uint32_t (*op)(uint32_t, uint32_t), uint32_t value) {
  if (uint8_t st = check_access(block)) return fail(st);
  if (block == 0 || is_trailer(block)) return fail(reader_status::kRefused);
  if (!key_allowed(block, data_right(condition_of(block), right)))
    return fail(reader_status::kRefused);
  const Block& b = memory_[block];
  if (!value_block_valid(b)) return fail(reader_status::kRefused);
  // Changes only the buffer, so the source block keeps its value until a transfer to it.
  transfer_value_ = op(get_le32(b.data()), value);
  // The address byte travels with the value into the block that transfer() writes.
  transfer_address_ = b[12];
  transfer_loaded_ = true;
  return reader_status::kOk;
}

uint8_t MifareClassic::increment(int block, uint32_t value) {
  return load_value(block, DataRight::increment, add, value);
}

uint8_t MifareClassic::decrement(int block, uint32_t value) {
  return load_value(block, DataRight::decrement, sub, value);
}

// Restore needs the decrement right, as transfer() does.
uint8_t MifareClassic::restore(int block) { return load_value(block, DataRight::decrement, keep, 0); }

uint8_t MifareClassic::transfer(int block) {
  if (uint8_t st = check_access(block)) return fail(st);
  if (block == 0 || is_trailer(block) || !transfer_loaded_) return fail(reader_status::kRefused);
  if (!key_allowed(block, data_right(condition_of(block), DataRight::decrement)))
    return fail(reader_status::kRefused);
  // The target need not hold a value block beforehand. The buffer stays loaded, so the same value
  // can be transferred again.
  memory_[block] = make_value_block(transfer_value_, transfer_address_);
  return reader_status::kOk;
}

// --- Pure helpers ---

bool value_block_valid(const Block& b) {
  for (int i = 0; i < 4; ++i) {
    // The value is stored three times, the middle copy inverted: 1 is 01 00 00 00, FE FF FF FF, 01
    // 00 00 00.
    if (b[i] != b[i + 8] || uint8_t(~b[i]) != b[i + 4]) return false;
  }
  return b[12] == b[14] && uint8_t(~b[12]) == b[13] && b[13] == b[15];
}

Block make_value_block(uint32_t value, uint8_t address) {
  Block b{};
  put_le32(b.data(), value);
  put_le32(b.data() + 4, ~value);
  put_le32(b.data() + 8, value);
  // Address 4 fills the last four bytes as 04 FB 04 FB, the pattern value_block_valid() demands.
  b[12] = address;
  b[13] = uint8_t(~address);
  b[14] = address;
  b[15] = uint8_t(~address);
  return b;
}

}  // namespace kelvo::emu
