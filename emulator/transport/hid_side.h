// SPDX-License-Identifier: MIT
// The reader's side of the HID link: one feature report carries a request;
// reports fetched before the reply is ready carry the busy marker.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "emulator/firmware/firmware.h"

namespace kelvo::emu {

class HidSide {
 public:
  explicit HidSide(Firmware& firmware, size_t report_length = 256);

  size_t report_length() const { return report_length_; }
  // A HID report descriptor declaring feature report 6 of this length.
  std::vector<uint8_t> report_descriptor() const;

  // The device's answers to set-feature and get-feature requests.
  bool set_feature(const uint8_t* report, size_t length);
  bool get_feature(uint8_t* report, size_t length);

  // Test controls: how many fetches see the busy marker before each reply;
  // a reply whose check is wrong; a report id other than 6.
  int busy_polls = 0;
  bool never_ready = false;
  bool corrupt_check = false;
  bool wrong_report_id = false;
  bool refuse_set = false;
  // When not empty, fetches after a request carry these bytes after the
  // report id in place of the firmware's reply frame.
  std::vector<uint8_t> raw_reply;

  std::vector<std::vector<uint8_t>> reports_set() const;
  // Set-feature and get-feature requests seen, refused or not.
  int sets() const;
  int fetches() const;

 private:
  Firmware& firmware_;
  size_t report_length_;
  mutable std::mutex mutex_;
  std::vector<uint8_t> reply_;  // frame of the last reply
  int busy_left_ = 0;
  int sets_ = 0;
  int fetches_ = 0;
  std::vector<std::vector<uint8_t>> reports_;
};

}  // namespace kelvo::emu
