// SPDX-License-Identifier: MIT
#include "emulator/cards/mifare_light.h"

#include <algorithm>

#include "emulator/cards/iso14443a.h"
#include "formats/card_layout.h"

namespace kelvo::emu {
namespace {

// Keys are six bytes and pages four, so the fields straddle page borders: key A is the first page
// and bytes 0..1 of the second, the access bytes FF 07 80 69 run on into the third, and key B
// starts at byte 2 of the third. authenticate and read depend on these offsets.
constexpr Page kFactoryControl[4] = {
    {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0x07}, {0x80, 0x69, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}};
// Fixed bytes of the emulated cards' serial pages.
constexpr uint8_t kManufacturer[3] = {'K', 'E', 'L'};
constexpr uint8_t kCascadeTag = 0x88;

// Each byte is stored with its complement, so a damaged page can be told from an intact one: 300
// (0x012C) becomes 2C 01 D3 FE.
Page value_page(uint16_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(~v), uint8_t(~(v >> 8))};
}

bool intact(const Page& p) { return p[2] == uint8_t(~p[0]) && p[3] == uint8_t(~p[1]); }

uint16_t value_of(const Page& p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

MifareLight::MifareLight(Kind kind, uint32_t uid, int pages)
    : kind_(kind),
      uid_(uid),
      memory_(static_cast<std::size_t>(kind == Kind::light ? 12 : kind == Kind::ultralight && pages > 0 ? pages : 16),
              Page{}) {
  uint8_t u[4];
  for (int i = 0; i < 4; ++i) u[i] = uint8_t(uid >> (8 * i));
  if (kind == Kind::ultralight) {
    // Seven-byte serial number: the four uid bytes and the fixed bytes.
    const uint8_t sn[7] = {u[0], u[1], u[2], u[3], kManufacturer[0], kManufacturer[1], kManufacturer[2]};
    // This check byte covers the cascade tag and the three UID bytes sent with it at level 1; the
    // one in page 2 covers the four bytes of level 2.
    memory_[0] = {sn[0], sn[1], sn[2], uint8_t(kCascadeTag ^ sn[0] ^ sn[1] ^ sn[2])};
    memory_[1] = {sn[3], sn[4], sn[5], sn[6]};
    memory_[2] = {uint8_t(sn[3] ^ sn[4] ^ sn[5] ^ sn[6]), 0x48, 0x00, 0x00};
    // config_page() reads kind_ and memory_, which are both initialised by now. Counting back from
    // the end works with or without a dynamic lock page in front: with 45 pages CFG0 is page 41
    // and PWD page 43.
    if (config_page() < page_count()) {
      const int cfg0 = page_count() - 4;  // CFG0, CFG1, PWD, PACK
      memory_[static_cast<std::size_t>(cfg0)] = {0x00, 0x00, 0x00, 0xFF};
      memory_[static_cast<std::size_t>(cfg0 + 2)] = {0xFF, 0xFF, 0xFF, 0xFF};
    }
    return;
  }
  memory_[0] = {u[0], u[1], u[2], u[3]};
  memory_[1] = {uint8_t(u[0] ^ u[1] ^ u[2] ^ u[3]), kManufacturer[0], kManufacturer[1], kManufacturer[2]};
  std::copy(std::begin(kFactoryControl), std::end(kFactoryControl), memory_.begin() + control_page());
  if (kind == Kind::light) memory_[kValuePage] = memory_[kBackupPage] = value_page(0);
}

uint16_t MifareLight::atqa() const {
  switch (kind_) {
    case Kind::light: return 0x0010;
    case Kind::ultralight: return 0x0044;
    case Kind::token: return 0x0008;
  }
  return 0;
}

uint8_t MifareLight::sak() const { return kind_ == Kind::ultralight ? 0x00 : 0x01; }

int MifareLight::control_page() const { return kind_ == Kind::light ? 6 : 12; }

// The layout is looked up by the memory size in bytes. A keyed card, or a size the lookup does not
// know, gives page_count(), one past the last page, so callers detect a configuration by testing
// for a smaller number.
int MifareLight::config_page() const {
  const auto kind = formats::kind_for_size(4 * memory_.size());
  return kind_ == Kind::ultralight && kind ? formats::config_page(*kind) : page_count();
}

// A configuration that starts at page 40 of 45 leaves five pages, so page 40 holds dynamic lock
// bytes; one that starts at page 16 of 20 leaves four, so page 16 is CFG0 and is overwritten
// normally.
bool MifareLight::only_gains_bits(int page) const {
  if (kind_ != Kind::ultralight) return false;
  // The dynamic lock bytes are the page before CFG0, where there are five
  // configuration pages.
  return page == 2 || page == 3 || (page == config_page() && page_count() - page == 5);
}

// --- ISO 14443-3 states ---

bool MifareLight::request(bool all) { return iso14443a::request(state_, all); }

bool MifareLight::anticoll(uint32_t& uid) const { return iso14443a::anticoll(state_, uid_, uid); }

// An Ultralight answers from its memory pages, not from uid_, so a change made through raw() to
// pages 0 or 1 shows up here but not in anticoll or select. Nothing is written to out when the
// result is false.
bool MifareLight::anticoll_level(int level, uint8_t out[4]) const {
  uint32_t uid = 0;
  if (!anticoll(uid)) return false;
  if (kind_ != Kind::ultralight) {
    if (level != 1) return false;
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(uid >> (8 * i));
    return true;
  }
  const Page& p0 = memory_[0];
  const Page& p1 = memory_[1];
  if (level == 1) {
    const uint8_t cl1[4] = {kCascadeTag, p0[0], p0[1], p0[2]};
    std::copy(cl1, cl1 + 4, out);
    return true;
  }
  if (level != 2) return false;
  std::copy(p1.begin(), p1.end(), out);
  return true;
}

bool MifareLight::select(uint32_t uid) { return iso14443a::select(state_, uid_, uid); }

void MifareLight::halt() { iso14443a::halt(state_, State::authenticated); }

void MifareLight::power_on() { state_ = State::idle; }

// Any failure sends the card back to idle, so the reader must request and select it again before
// the next command. A halted card stays halted; otherwise a stray command would wake it.
uint8_t MifareLight::fail(uint8_t status) {
  if (state_ != State::halted) state_ = State::idle;
  return status;
}

// The page only has to exist, since the whole card is one sector. The key used is not remembered:
// key A and key B open the same rights.
uint8_t MifareLight::authenticate(int page, bool key_b, const Key& key) {
  if (state_ != State::active && state_ != State::authenticated) return reader_status::kNoCard;
  if (!keyed()) return fail(reader_status::kAuthError);
  if (page < 0 || page >= page_count()) return fail(reader_status::kRefused);
  // The control area holds key A (bytes 0..5) and key B (bytes 10..15).
  uint8_t control[16];
  for (int i = 0; i < 4; ++i) std::copy(raw(control_page() + i).begin(), raw(control_page() + i).end(), control + 4 * i);
  if (!std::equal(key.begin(), key.end(), control + (key_b ? 10 : 0))) return fail(reader_status::kAuthError);
  state_ = State::authenticated;
  return reader_status::kOk;
}

// --- Memory ---

uint8_t MifareLight::check_access() const {
  if (keyed()) return state_ == State::authenticated ? reader_status::kOk : reader_status::kNotAuthenticated;
  return state_ == State::active ? reader_status::kOk : reader_status::kNoCard;
}

bool MifareLight::locked(int page) const {
  // The static lock bytes lock pages 3..15 (the dynamic ones are only stored).
  if (kind_ != Kind::ultralight || page < 3 || page > 15) return false;
  const Page& lock = memory_[2];
  // Bit n of the first lock byte stands for page n, bit n of the second for page n + 8: page 5 is
  // bit 5 of lock[2], page 9 is bit 1 of lock[3].
  return page < 8 ? (lock[2] >> page & 1) != 0 : (lock[3] >> (page - 8) & 1) != 0;
}

uint8_t MifareLight::read(int page, Block& out) {
  if (uint8_t st = check_access()) return fail(st);
  if (page < 0 || page >= page_count()) return fail(reader_status::kRefused);
  for (int i = 0; i < 4; ++i) {
    // The wrap makes a read of page 10 on a 12-page Light return pages 10, 11, 0 and 1. Masking
    // therefore goes by the wrapped page p, not by the position in the answer.
    const int p = (page + i) % page_count();
    std::copy(memory_[p].begin(), memory_[p].end(), out.begin() + 4 * i);
    // Key A never reads back: the control area's first page and a half.
    if (keyed() && p == control_page()) std::fill_n(out.begin() + 4 * i, 4, 0);
    if (keyed() && p == control_page() + 1) std::fill_n(out.begin() + 4 * i, 2, 0);
    // Nor do PWD and PACK, an Ultralight EV1's or NTAG's last two pages.
    if (!keyed() && config_page() < page_count() && p >= page_count() - 2) std::fill_n(out.begin() + 4 * i, 4, 0);
  }
  return reader_status::kOk;
}

uint8_t MifareLight::write(int page, const Block& in) {
  if (uint8_t st = check_access()) return fail(st);
  if (page < 2 || page >= page_count() || locked(page)) return fail(reader_status::kRefused);
  Page& p = memory_[static_cast<std::size_t>(page)];
  if (only_gains_bits(page)) {
    // Lock bytes and the one-time page only gain bits.
    for (int i = page == 2 ? 2 : 0; i < 4; ++i) p[i] |= in[i];
    return reader_status::kOk;
  }
  std::copy(in.begin(), in.begin() + 4, p.begin());
  return reader_status::kOk;
}

uint8_t MifareLight::decrement(int page, uint32_t amount) {
  if (uint8_t st = check_access()) return fail(st);
  if (kind_ != Kind::light || (page != kValuePage && page != kBackupPage)) return fail(reader_status::kRefused);
  const Page& copy = memory_[page];
  // The amount is compared at its full 32 bits, so one above 65535 is refused rather than cut down
  // to a small number.
  if (!intact(copy) || amount > value_of(copy)) return fail(reader_status::kRefused);
  // Writing both copies also repairs the other one if it was damaged.
  memory_[kValuePage] = memory_[kBackupPage] = value_page(uint16_t(value_of(copy) - amount));
  return reader_status::kOk;
}

uint8_t MifareLight::decrement_transfer(int page, uint32_t amount) {
  if (uint8_t st = check_access()) return fail(st);
  if (kind_ != Kind::light || page != kValuePage) return fail(reader_status::kRefused);
  // With both copies damaged the backup is passed on, and decrement refuses it.
  return decrement(intact(memory_[kValuePage]) ? kValuePage : kBackupPage, amount);
}

}  // namespace kelvo::emu
