// SPDX-License-Identifier: MIT
// Everything the emulated reader keeps: its own settings and the cards in
// its field. Each command family's module owns the state type it adds.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/cards/mifare_classic.h"
#include "emulator/firmware/failures.h"

namespace kelvo::emu {

struct DeviceState;  // display, clock, I/O port, peripherals (firmware/device.h)
class MifareLight;   // Mifare Light, Ultralight and Token cards (cards/mifare_light.h)
struct CpuField;     // SAM and contact slots, contactless CPU and type B cards (cards/cpu_cards.h)
struct LabelField;   // ISO 15693 and I-CODE labels (cards/labels.h)
struct TagField;     // SRIX4K, AT88RF020 and at080 tags (cards/tags.h)

struct ReaderState {
  static constexpr int kKeySets = 3;
  static constexpr int kSectors = 40;
  static constexpr size_t kEepromSize = 2048;

  ReaderState();

  std::string status_text = "KV-R30 USB V3.20";
  uint8_t check_mode = 0;  // changes from the next frame on
  std::array<uint8_t, kEepromSize> eeprom{};
  std::array<bool, 256> control_bits{};
  // Keys stored in the reader: [key set][sector][0 key A, 1 key B].
  std::array<std::array<std::array<Key, 2>, kSectors>, kKeySets> keys{};
  std::array<uint8_t, 2> config{};
  std::array<uint8_t, 2> config_mode{};
  std::vector<uint8_t> mf2_parameters;
  uint16_t last_beep = 0;
  uint16_t last_reset = 0;
  uint8_t work_mode = 0;

  // Card commands that are to fail (kelvo-emu --fail).
  std::vector<InjectedFailure> failures;

  // Cards in the field (any may be absent).
  std::unique_ptr<MifareClassic> mifare;
  std::shared_ptr<DeviceState> device;
  std::shared_ptr<MifareLight> light;
  std::shared_ptr<CpuField> cpu;
  std::shared_ptr<LabelField> labels;
  std::shared_ptr<TagField> tags;
};

}  // namespace kelvo::emu
