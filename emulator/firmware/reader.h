// The emulated reader's firmware: its state and a handler per command code.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cards/mifare_classic.h"
#include "firmware/firmware.h"

namespace kelvo::emu {

class ReaderModel : public Firmware {
 public:
  static constexpr int kKeySets = 3;
  static constexpr int kSectors = 40;
  static constexpr size_t kEepromSize = 2048;

  explicit ReaderModel(std::string status_text = "KV-R30 USB V3.20");

  ReaderReply execute(uint8_t code, std::span<const uint8_t> request) override;
  uint8_t check_mode() const override { return check_mode_; }
  void set_check_mode(uint8_t mode) override { check_mode_ = mode; }

  // The card in the field (nullptr: none).
  void insert(std::unique_ptr<MifareClassic> card) { card_ = std::move(card); }
  MifareClassic* card() { return card_.get(); }

  // Reader state, for tests and the emulator program.
  const std::string& status_text() const { return status_text_; }
  const std::array<uint8_t, kEepromSize>& eeprom() const { return eeprom_; }
  bool control_bit(uint8_t bit) const { return control_bits_[bit]; }
  const Key& stored_key(int set, int sector, bool key_b) const { return keys_[set][sector][key_b]; }
  uint16_t last_beep() const { return last_beep_; }
  uint16_t last_reset() const { return last_reset_; }
  uint8_t work_mode() const { return work_mode_; }
  std::array<uint8_t, 2> config() const { return config_; }

 private:
  using Request = std::span<const uint8_t>;
  using Handler = ReaderReply (ReaderModel::*)(Request);
  struct Command {
    Handler handler;
    int min_length;  // request data length the command needs at least
    int max_length;  // and at most
  };
  static const std::map<uint8_t, Command>& commands();

  ReaderReply status(Request);
  ReaderReply reset(Request);
  ReaderReply config(Request);
  ReaderReply set_control_bit(Request);
  ReaderReply clr_control_bit(Request);
  ReaderReply beep(Request);
  ReaderReply comm_check(Request);
  ReaderReply eeprom_write(Request);
  ReaderReply work_mode(Request);
  ReaderReply config_mode_0(Request);
  ReaderReply config_mode_1(Request);
  ReaderReply code_58(Request);
  ReaderReply request(Request);
  ReaderReply anticoll(Request);
  ReaderReply select(Request);
  ReaderReply authentication(Request);
  ReaderReply authentication_2(Request);
  ReaderReply authentication_key(Request);
  ReaderReply halt(Request);
  ReaderReply read(Request);
  ReaderReply write(Request);
  ReaderReply increment(Request);
  ReaderReply decrement(Request);
  ReaderReply restore(Request);
  ReaderReply transfer(Request);
  ReaderReply load_key(Request);

  ReaderReply authenticate_block(uint8_t mode, int block, const Key* key);

  std::string status_text_;
  uint8_t check_mode_ = 0;
  std::array<uint8_t, kEepromSize> eeprom_{};
  std::array<bool, 256> control_bits_{};
  std::array<std::array<std::array<Key, 2>, kSectors>, kKeySets> keys_{};
  std::array<uint8_t, 2> config_{};
  std::array<uint8_t, 2> config_mode_{};
  std::vector<uint8_t> mf2_last_;
  uint16_t last_beep_ = 0;
  uint16_t last_reset_ = 0;
  uint8_t work_mode_ = 0;
  std::unique_ptr<MifareClassic> card_;
};

}  // namespace kelvo::emu
