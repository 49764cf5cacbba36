#include "firmware/reader.h"

#include <algorithm>
#include <cstring>

#include "link/codes.h"
#include "link/command.h"
#include "link/frame.h"

namespace kelvo::emu {

namespace {

ReaderReply ok(std::vector<uint8_t> data = {}) { return {reader_status::ok, std::move(data)}; }
ReaderReply fail(uint8_t status) { return {status, {}}; }

uint16_t le16(std::span<const uint8_t> r, size_t at) {
  return static_cast<uint16_t>(r[at] | r[at + 1] << 8);
}

// Key mode: bits 0-1 name the key set (0..2), bit 2 key B.
bool key_mode_ok(uint8_t mode) { return (mode & 0x03) < 3 && mode < 8; }

}  // namespace

ReaderModel::ReaderModel(std::string status_text) : status_text_(std::move(status_text)) {
  // Readers leave the factory with the transport key in every slot.
  for (auto& set : keys_)
    for (auto& sector : set)
      for (auto& key : sector) key.fill(0xFF);
}

const std::map<uint8_t, ReaderModel::Command>& ReaderModel::commands() {
  namespace c = kelvo::code;
  static const std::map<uint8_t, Command> table = {
      {c::get_status, {&ReaderModel::status, 0, 0}},
      {c::reset, {&ReaderModel::reset, 2, 2}},
      {c::config, {&ReaderModel::config, 2, 2}},
      {c::set_control_bit, {&ReaderModel::set_control_bit, 1, 1}},
      {c::clr_control_bit, {&ReaderModel::clr_control_bit, 1, 1}},
      {c::beep, {&ReaderModel::beep, 2, 2}},
      {c::comm_check, {&ReaderModel::comm_check, 1, 1}},
      {c::eeprom_write, {&ReaderModel::eeprom_write, 3, 255}},
      {c::work_mode, {&ReaderModel::work_mode, 1, 1}},
      {c::config_mode_0, {&ReaderModel::config_mode_0, 3, 3}},
      {c::config_mode_1, {&ReaderModel::config_mode_1, 2, 2}},
      {0x58, {&ReaderModel::code_58, 1, 20}},
      {c::request, {&ReaderModel::request, 1, 1}},
      {c::request_std, {&ReaderModel::request, 1, 1}},
      {c::anticoll, {&ReaderModel::anticoll, 5, 5}},
      {c::select, {&ReaderModel::select, 4, 4}},
      {c::select_2, {&ReaderModel::select, 4, 4}},
      {c::authentication, {&ReaderModel::authentication, 2, 2}},
      {c::authentication_2, {&ReaderModel::authentication_2, 3, 3}},
      {c::authentication_key, {&ReaderModel::authentication_key, 8, 8}},
      {c::halt, {&ReaderModel::halt, 0, 0}},
      {c::read, {&ReaderModel::read, 1, 1}},
      {c::write, {&ReaderModel::write, 17, 17}},
      {c::increment, {&ReaderModel::increment, 5, 5}},
      {c::decrement, {&ReaderModel::decrement, 5, 5}},
      {c::restore, {&ReaderModel::restore, 1, 1}},
      {c::transfer, {&ReaderModel::transfer, 1, 1}},
      {c::load_key, {&ReaderModel::load_key, 18, 18}},
  };
  return table;
}

ReaderReply ReaderModel::execute(uint8_t code, std::span<const uint8_t> request) {
  const auto& table = commands();
  const auto it = table.find(code);
  if (it == table.end()) return fail(reader_status::unknown);
  const Command& c = it->second;
  const int n = static_cast<int>(request.size());
  if (n < c.min_length || n > c.max_length) return fail(reader_status::bad_length);
  return (this->*c.handler)(request);
}

ReaderReply ReaderModel::status(Request) {
  return ok(std::vector<uint8_t>(status_text_.begin(), status_text_.end()));
}

ReaderReply ReaderModel::reset(Request r) {
  last_reset_ = le16(r, 0);
  // The field drops: the card powers up again, idle and unauthenticated.
  if (card_) card_->power_on();
  return ok();
}

ReaderReply ReaderModel::config(Request r) {
  config_ = {r[0], r[1]};
  return ok();
}

ReaderReply ReaderModel::set_control_bit(Request r) {
  control_bits_[r[0]] = true;
  return ok();
}

ReaderReply ReaderModel::clr_control_bit(Request r) {
  control_bits_[r[0]] = false;
  return ok();
}

ReaderReply ReaderModel::beep(Request r) {
  last_beep_ = le16(r, 0);
  return ok();
}

ReaderReply ReaderModel::comm_check(Request r) {
  const uint8_t mode = r[0];
  if (mode != CHECK_XOR && mode != CHECK_CRC16 && mode != CHECK_CRC8) return fail(reader_status::bad_parameter);
  // The reply still goes out under the old check; the transport reads the
  // mode before it executes a command.
  check_mode_ = mode;
  return ok();
}

ReaderReply ReaderModel::eeprom_write(Request r) {
  const size_t address = le16(r, 0);
  const size_t count = r[2];
  if (r.size() != 3 + count) return fail(reader_status::bad_length);
  if (address + count > eeprom_.size()) return fail(reader_status::bad_parameter);
  std::copy(r.begin() + 3, r.end(), eeprom_.begin() + static_cast<long>(address));
  return ok();
}

ReaderReply ReaderModel::work_mode(Request r) {
  work_mode_ = r[0];
  return ok();
}

ReaderReply ReaderModel::config_mode_0(Request r) {
  if (r[0] != 0x01 || r[1] != 0x02) return fail(reader_status::bad_parameter);
  config_mode_[0] = r[2];
  return ok({0x00});
}

ReaderReply ReaderModel::config_mode_1(Request r) {
  if (r[0] != 0x01) return fail(reader_status::bad_parameter);
  config_mode_[1] = r[1];
  return ok();
}

ReaderReply ReaderModel::code_58(Request r) {
  if (r.size() == 1) {  // anticollision of one cascade level
    uint32_t uid = 0;
    if (r[0] != 1 || !card_ || !card_->anticoll(uid)) return fail(card_status::no_tag);
    std::vector<uint8_t> out(4);
    put_le32(out.data(), uid);
    return ok(out);
  }
  // Protocol parameter block: parameter (2), count, data.
  if (r.size() < 3 || r.size() != 3u + r[2]) return fail(reader_status::bad_length);
  mf2_last_.assign(r.begin(), r.end());
  return ok();
}

ReaderReply ReaderModel::request(Request r) {
  if (!card_ || !card_->request((r[0] & 0x01) != 0)) return fail(card_status::no_tag);
  const uint16_t atqa = card_->atqa();
  return ok({static_cast<uint8_t>(atqa), static_cast<uint8_t>(atqa >> 8)});
}

ReaderReply ReaderModel::anticoll(Request) {
  uint32_t uid = 0;
  if (!card_ || !card_->anticoll(uid)) return fail(card_status::no_tag);
  std::vector<uint8_t> out(4);
  put_le32(out.data(), uid);
  return ok(out);
}

ReaderReply ReaderModel::select(Request r) {
  if (!card_) return fail(card_status::no_tag);
  if (!card_->select(get_le32(r.data()))) return fail(card_status::serial_error);
  return ok({card_->sak()});
}

ReaderReply ReaderModel::authenticate_block(uint8_t mode, int block, const Key* key) {
  if (!key_mode_ok(mode)) return fail(reader_status::bad_parameter);
  if (!card_) return fail(card_status::no_tag);
  if (block >= card_->block_count()) return fail(card_status::refused);
  const bool key_b = (mode & 0x04) != 0;
  const Key& k = key ? *key : keys_[mode & 0x03][MifareClassic::sector_of(block)][key_b];
  return fail(card_->authenticate(block, key_b, k));
}

ReaderReply ReaderModel::authentication(Request r) {
  if (r[1] >= kSectors) return fail(reader_status::bad_parameter);
  return authenticate_block(r[0], MifareClassic::first_block(r[1]), nullptr);
}

// Authenticates `block` with the key stored for sector `keynr`.
ReaderReply ReaderModel::authentication_2(Request r) {
  const uint8_t mode = r[0], keynr = r[1], block = r[2];
  if (!key_mode_ok(mode) || keynr >= kSectors) return fail(reader_status::bad_parameter);
  Key key = keys_[mode & 0x03][keynr][(mode & 0x04) != 0];
  return authenticate_block(mode, block, &key);
}

ReaderReply ReaderModel::authentication_key(Request r) {
  Key key;
  std::copy(r.begin() + 2, r.begin() + 8, key.begin());
  return authenticate_block(r[0], r[1], &key);
}

ReaderReply ReaderModel::halt(Request) {
  if (!card_) return fail(card_status::no_tag);
  card_->halt();
  return ok();
}

ReaderReply ReaderModel::read(Request r) {
  if (!card_) return fail(card_status::no_tag);
  Block b{};
  const uint8_t st = card_->read(r[0], b);
  if (st != 0) return fail(st);
  return ok(std::vector<uint8_t>(b.begin(), b.end()));
}

ReaderReply ReaderModel::write(Request r) {
  if (!card_) return fail(card_status::no_tag);
  Block b{};
  std::copy(r.begin() + 1, r.end(), b.begin());
  return fail(card_->write(r[0], b));
}

ReaderReply ReaderModel::increment(Request r) {
  if (!card_) return fail(card_status::no_tag);
  return fail(card_->increment(r[0], get_le32(r.data() + 1)));
}

ReaderReply ReaderModel::decrement(Request r) {
  if (!card_) return fail(card_status::no_tag);
  return fail(card_->decrement(r[0], get_le32(r.data() + 1)));
}

ReaderReply ReaderModel::restore(Request r) {
  if (!card_) return fail(card_status::no_tag);
  return fail(card_->restore(r[0]));
}

ReaderReply ReaderModel::transfer(Request r) {
  if (!card_) return fail(card_status::no_tag);
  return fail(card_->transfer(r[0]));
}

// Key load: mode, sector, guard code (6), 0, 0, key (6), 0, 0.
ReaderReply ReaderModel::load_key(Request r) {
  const uint8_t mode = r[0], sector = r[1];
  if (!key_mode_ok(mode) || sector >= kSectors) return fail(reader_status::bad_parameter);
  Key& key = keys_[mode & 0x03][sector][(mode & 0x04) != 0];
  std::copy(r.begin() + 10, r.begin() + 16, key.begin());
  return ok();
}

}  // namespace kelvo::emu
