// SPDX-License-Identifier: MIT
#include "emulator/cards/tags.h"

#include <algorithm>

#include "emulator/cards/mifare_classic.h"
#include "protocol/codes.h"
#include "protocol/bytes.h"

namespace kelvo::emu {

// ---- SRIX4K ---------------------------------------------------------------

namespace {

constexpr int kLastOtpBlock = 4;
constexpr int kCounter5 = 5;
constexpr int kCounter6 = 6;
constexpr int kFirstLockable = 7;
constexpr int kLastLockable = 15;
constexpr size_t kLockByte = 3;  // of the system block

}  // namespace

// All ones is the fresh state for each area: one-time bits still unspent, both counters at their
// maximum of 0xFFFFFFFF and every lock bit open. uid_[4] stays zero.
Srix4k::Srix4k(uint32_t uid) : chip_id_(static_cast<uint8_t>(uid)) {
  // Least significant byte first: the serial number, product code, maker, 0xD0.
  put_le32(uid_.data(), uid);
  uid_[5] = 0x0C;
  uid_[6] = 0x02;
  uid_[7] = 0xD0;
  for (Block& b : memory_) b.fill(0xFF);
  system_.fill(0xFF);
}

Srix4k::Block& Srix4k::raw(int address) { return address == kSystemBlock ? system_ : memory_.at(address); }

// A selected, deselected or deactivated tag stays silent, so repeating this command finds only
// tags that have not been picked yet.
std::optional<uint8_t> Srix4k::initiate() {
  if (state_ != State::ready && state_ != State::inventory) return std::nullopt;
  state_ = State::inventory;
  return chip_id_;
}

// A tag must have answered initiate first. A deselected tag can be selected again by its
// identifier, while a deactivated one cannot; a tag still in inventory ignores a foreign
// identifier and stays there.
bool Srix4k::select(uint8_t chip_id) {
  if (state_ == State::ready || state_ == State::deactivated) return false;
  if (chip_id == chip_id_) {
    state_ = State::selected;
    return true;
  }
  if (state_ == State::selected) state_ = State::deselected;
  return false;
}

bool Srix4k::completion() {
  if (state_ != State::selected) return false;
  state_ = State::deactivated;
  return true;
}

bool Srix4k::reset_to_inventory() {
  if (state_ != State::selected) return false;
  state_ = State::inventory;
  return true;
}

std::optional<Srix4k::Block> Srix4k::read_block(uint8_t address) const {
  if (state_ != State::selected) return std::nullopt;
  if (address == kSystemBlock) return system_;
  if (address >= kBlocks) return std::nullopt;
  return memory_[address];
}

std::optional<std::array<uint8_t, 8>> Srix4k::get_uid() const {
  if (state_ != State::selected) return std::nullopt;
  return uid_;
}

bool Srix4k::locked(int address) const {
  if (address < kFirstLockable || address > kLastLockable) return false;
  // Blocks 7 and 8 share bit 0, and from there each block has its own: block 9 is bit 1, block 15
  // is bit 7.
  const int bit = address <= 8 ? 0 : address - 8;
  return ((system_[kLockByte] >> bit) & 1) == 0;
}

uint32_t Srix4k::value(int address) const { return get_le32(memory_[address].data()); }

// True means the write reached a selected tag at an existing address, not that memory changed: a
// locked block or a raised counter is ignored and still gives true.
bool Srix4k::write_block(uint8_t address, const Block& data) {
  if (state_ != State::selected) return false;
  if (address == kSystemBlock) {
    system_[kLockByte] &= data[kLockByte];  // lock bits only ever clear
    return true;
  }
  if (address >= kBlocks) return false;
  Block& b = memory_[address];
  if (address <= kLastOtpBlock) {
    // Bits can only go from one to zero: F0 written with 3C leaves 30.
    for (size_t i = 0; i < b.size(); ++i) b[i] &= data[i];
  } else if (address == kCounter5 || address == kCounter6) {
    // The value must be strictly lower. Writing the current value of block 6 again changes nothing
    // and does not refill blocks 0..4.
    if (get_le32(data.data()) < value(address)) {
      b = data;
      if (address == kCounter6)
        for (int i = 0; i <= kLastOtpBlock; ++i) memory_[i].fill(0xFF);
    }
  } else if (!locked(address)) {
    b = data;
  }
  return true;  // the tag never answers a write: the reader cannot tell
}

// ---- AT88RF020 --------------------------------------------------------------

namespace {

namespace rf020_op = kelvo::code::at88rf020;

constexpr int kSerialPage = 0;
constexpr int kLockPage = 1;

}  // namespace

// Only the low four bits of the serial number address the tag, so serial numbers that differ only
// above them share an identifier. Memory starts zeroed, which leaves all pages unlocked, and the
// counter starts at 65535.
At88rf020::At88rf020(uint32_t uid) : identifier_(static_cast<uint8_t>(uid & 0x0F)) {
  put_le32(memory_[kSerialPage].data(), uid);
  memory_[kCounterPage][0] = 0xFF;
  memory_[kCounterPage][1] = 0xFF;
}

uint16_t At88rf020::counter() const {
  return static_cast<uint16_t>(memory_[kCounterPage][0] | memory_[kCounterPage][1] << 8);
}

bool At88rf020::page_locked(int page) const {
  return ((get_le32(memory_[kLockPage].data()) >> page) & 1) != 0;
}

std::optional<std::vector<uint8_t>> At88rf020::command(Frame f) {
  const uint8_t command = f[0], operation = command & 0x0F, parameter = f[1];
  // The high half of the command byte must match the identifier and the low half picks the
  // operation: 0x3 in the high half reaches only a tag whose identifier is 3.
  if (deselected_ || (command >> 4) != identifier_) return std::nullopt;
  auto answer = [command](uint8_t status) { return std::vector<uint8_t>{command, status}; };
  switch (operation) {
    case rf020_op::kRead: {
      if (parameter >= kPages) return answer(bad_page);
      // A successful read carries the page number where other answers carry a status, so its
      // length tells them apart: ten bytes against two for a refusal.
      std::vector<uint8_t> a = answer(parameter);
      a.insert(a.end(), memory_[parameter].begin(), memory_[parameter].end());
      return a;
    }
    case rf020_op::kWrite:
      if (parameter >= kPages) return answer(bad_page);
      if (!checked_) return answer(not_checked);
      // The three special pages are refused whatever the lock bits say; they change through the
      // lock and count operations or raw().
      if (parameter == kSerialPage || parameter == kLockPage || parameter == kCounterPage || page_locked(parameter))
        return answer(locked);
      std::copy(f.begin() + 2, f.end(), memory_[parameter].begin());
      return answer(ok);
    case rf020_op::kLock:
      if (!checked_) return answer(not_checked);
      // The new lock bits are the last four bytes of the frame, lowest pages first: 0x04 in f[6]
      // locks page 2. Bits already set stay set.
      for (int i = 0; i < 4; ++i) memory_[kLockPage][i] |= f[6 + i];  // locks are for good
      return answer(ok);
    case rf020_op::kCheck:
      // Each check replaces the result of the last, so a wrong password also withdraws the right
      // to write and lock.
      checked_ = std::equal(f.begin() + 2, f.end(), password_.begin());
      return answer(checked_ ? ok : check_failed);
    case rf020_op::kDeselect:
      deselected_ = true;
      return answer(ok);
    // Counting needs no password. The number is stored low byte first, so 0x0100 becomes FF 00,
    // and the six bytes from f[4] replace the last count data. At zero neither part changes.
    case rf020_op::kCount: {
      const uint16_t n = counter();
      if (n == 0) return answer(counter_empty);
      memory_[kCounterPage][0] = static_cast<uint8_t>(n - 1);
      memory_[kCounterPage][1] = static_cast<uint8_t>((n - 1) >> 8);
      std::copy(f.begin() + 4, f.end(), memory_[kCounterPage].begin() + 2);
      return answer(ok);
    }
    default:
      return std::nullopt;
  }
}

// ---- at080 ------------------------------------------------------------------

At080::At080(uint32_t uid) : serial_(uid) {
  put_le32(memory_[0].data(), uid);
  for (Key& k : keys_) k.fill(0xFF);
}

void At080::drop_staged() { staged_.fill(std::nullopt); }

// This answers from any state, and it is the only way out of idle and halted. It also ends an open
// authentication.
std::optional<std::array<uint8_t, 4>> At080::request() {
  state_ = State::ready;
  sector_ = -1;
  drop_staged();
  std::array<uint8_t, 4> serial;
  put_le32(serial.data(), serial_);
  return serial;
}

uint8_t At080::authen(uint16_t block, uint8_t key_number, const Key& key) {
  if (state_ == State::idle || state_ == State::halted) return reader_status::kNoCard;
  // Bad arguments are refused before the state changes, so an earlier authentication survives
  // them. A wrong key does end it, because the state drops to ready before the comparison. Staged
  // values are left alone in both cases.
  if (block >= kBlocks || key_number >= kKeys) return reader_status::kRefused;
  state_ = State::ready;
  sector_ = -1;
  if (key != keys_[key_number]) return reader_status::kAuthError;
  state_ = State::authenticated;
  sector_ = block / 4;
  return reader_status::kOk;
}

uint8_t At080::check_sector(uint8_t block) const {
  if (state_ == State::idle || state_ == State::halted) return reader_status::kNoCard;
  if (block >= kBlocks) return reader_status::kRefused;
  // Access is tied to the sector of the last authen: block 13 opens sector 3, so blocks 12..15. A
  // refusal here leaves the authentication in place.
  if (state_ != State::authenticated || block / 4 != sector_) return reader_status::kNotAuthenticated;
  return reader_status::kOk;
}

uint8_t At080::read(uint8_t block, Block& out) const {
  const uint8_t st = check_sector(block);
  if (st == reader_status::kOk) out = memory_[block];
  return st;
}

uint8_t At080::write(uint8_t block, const Block& in) {
  uint8_t st = check_sector(block);
  if (st == reader_status::kOk && block == 0) st = reader_status::kRefused;
  if (st == reader_status::kOk) memory_[block] = in;
  return st;
}

uint8_t At080::check_authenticated() const {
  if (state_ == State::idle || state_ == State::halted) return reader_status::kNoCard;
  if (state_ != State::authenticated) return reader_status::kNotAuthenticated;
  return reader_status::kOk;
}

// Purses belong to no sector, so any authentication opens them. b is recorded once these checks
// pass, even if the operation itself is then refused for its amount.
uint8_t At080::check_purse(uint8_t purse, uint8_t b) {
  const uint8_t st = check_authenticated();
  if (st != reader_status::kOk) return st;
  if (purse >= kPurses) return reader_status::kRefused;
  last_b_ = b;
  return reader_status::kOk;
}

uint8_t At080::write_value(uint8_t purse, uint8_t b, uint32_t value) {
  const uint8_t st = check_purse(purse, b);
  if (st != reader_status::kOk) return st;
  purses_[purse] = value;
  // Dropping the staged value keeps a later commit from overwriting the one just written.
  staged_[purse].reset();
  return st;
}

uint8_t At080::read_value(uint8_t purse, uint8_t b, uint32_t& value) {
  const uint8_t st = check_purse(purse, b);
  if (st == reader_status::kOk) value = purses_[purse];
  return st;
}

uint8_t At080::stage(uint8_t purse, uint8_t b, uint32_t amount, bool up) {
  const uint8_t st = check_purse(purse, b);
  if (st != reader_status::kOk) return st;
  // Staged steps add up: a purse of 100 with 30 taken and 50 added is staged at 120, while
  // read_value still gives 100 until commit. The 64-bit base lets the overflow test see a sum
  // above 0xFFFFFFFF; a refused step keeps what was staged before.
  const uint64_t base = staged_[purse].value_or(purses_[purse]);
  if (up ? base + amount > 0xFFFFFFFFull : amount > base) return reader_status::kRefused;
  staged_[purse] = static_cast<uint32_t>(up ? base + amount : base - amount);
  return st;
}

uint8_t At080::decrement(uint8_t purse, uint8_t b, uint32_t amount) { return stage(purse, b, amount, false); }

uint8_t At080::increment(uint8_t purse, uint8_t b, uint32_t amount) { return stage(purse, b, amount, true); }

uint8_t At080::common_decrement(uint8_t purse, uint8_t b, uint32_t amount, uint32_t& result) {
  const uint8_t st = check_purse(purse, b);
  if (st != reader_status::kOk) return st;
  // The stored value counts here, not the staged one, and success discards whatever was staged for
  // this purse.
  if (amount > purses_[purse]) return reader_status::kRefused;
  purses_[purse] -= amount;
  staged_[purse].reset();
  result = purses_[purse];
  return st;
}

uint8_t At080::commit() {
  const uint8_t st = check_authenticated();
  if (st != reader_status::kOk) return st;
  for (int i = 0; i < kPurses; ++i)
    if (staged_[i]) purses_[i] = *staged_[i];
  drop_staged();
  return st;
}

uint8_t At080::halt() {
  if (state_ == State::idle || state_ == State::halted) return reader_status::kNoCard;
  state_ = State::halted;
  sector_ = -1;
  drop_staged();
  return reader_status::kOk;
}

uint8_t At080::write_key(uint8_t b, std::span<const uint8_t, 4> half) {
  const uint8_t st = check_authenticated();
  if (st != reader_status::kOk) return st;
  // b = 6 replaces bytes 4..7 of key 2; higher bits of b are ignored. A full key takes two calls,
  // and between them the key is half old and half new. The open authentication continues, as keys
  // are compared only in authen.
  std::copy(half.begin(), half.end(), keys_[b & 0x03].begin() + ((b & 0x04) ? 4 : 0));
  return st;
}

uint8_t At080::write_afi(uint16_t application, uint8_t afi, uint8_t lock) {
  const uint8_t st = check_authenticated();
  if (st != reader_status::kOk) return st;
  if (afi_locked_) return reader_status::kRefused;
  application_ = application;
  afi_ = afi;
  // The write that sets the lock still stores its own values; every later one is refused.
  afi_locked_ = lock != 0;
  return st;
}

}  // namespace kelvo::emu
