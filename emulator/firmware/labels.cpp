// SPDX-License-Identifier: MIT
// The label families in the command table, and the labels put in the field.
#include <memory>

#include "emulator/firmware/labels.h"
#include "protocol/codes.h"

namespace kelvo::emu {

namespace labels {

LabelField& field(ReaderState& s) {
  if (!s.labels) s.labels = std::make_shared<LabelField>();
  return *s.labels;
}

}  // namespace labels

void add_label_commands(CommandTable& t) {
  t.add(code::kIcode, labels::run_icode);
  t.add(code::kIso15693, labels::run_iso15693);
}

bool insert_label_card(ReaderState& s, const std::string& kind, uint32_t uid) {
  if (kind == "iso15693" || kind == "iso15693x2") {
    LabelField& f = labels::field(s);
    f.labels.emplace_back(label_uid(uid));
    if (kind == "iso15693x2") f.labels.emplace_back(label_uid(uid + 1));
    return true;
  }
  if (kind == "icode" || kind == "icodex2") {
    LabelField& f = labels::field(s);
    f.icode.emplace_back(icode_serial(uid));
    if (kind == "icodex2") f.icode.emplace_back(icode_serial(uid + 1));
    return true;
  }
  return false;
}

}  // namespace kelvo::emu
