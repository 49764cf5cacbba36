// SPDX-License-Identifier: MIT
// Texts and names of statuses. The library's own codes come from the KL_E_*
// block of the header (generated into status_rows.inc at configure time);
// the reader's status bytes read "reader refused the command (status N)",
// with a meaning where the reader's status is known.
#include <array>
#include <cstdio>
#include <string>

#include "kelvo_L.h"
#include "protocol/reader_status.h"

namespace {

struct Row {
  int16_t code;
  const char* name;
  const char* text;
};

constexpr Row kRows[] = {
#include "status_rows.inc"
};

const Row* find_row(int16_t status) {
  for (const Row& row : kRows)
    if (row.code == status) return &row;
  return nullptr;
}

// Texts of the reader's status bytes 1..255, built once.
const std::array<std::string, 256>& reader_texts() {
  static const std::array<std::string, 256> texts = [] {
    std::array<std::string, 256> t;
    for (int status = 1; status < 256; ++status) {
      t[status] = "reader refused the command (status " + std::to_string(status);
      for (const auto& m : kelvo::reader_status::kMeanings)
        if (m.status == status) t[status] += std::string(": ") + m.text;
      t[status] += ")";
    }
    return t;
  }();
  return texts;
}

}  // namespace

extern "C" {

KELVO_API const char* kelvo_strerror(int16_t status) {
  if (status == KL_OK) return "success";
  if (status > 0 && status < 256) return reader_texts()[static_cast<size_t>(status)].c_str();
  if (const Row* row = find_row(status)) return row->text;
  // Not a status the library or the reader gives: this thread's own text.
  thread_local char unknown[32];
  std::snprintf(unknown, sizeof unknown, "unknown status %d", status);
  return unknown;
}

KELVO_API const char* kelvo_status_name(int16_t status) {
  if (status == KL_OK) return "KL_OK";
  const Row* row = find_row(status);
  return row ? row->name : nullptr;
}

KELVO_API const char* kelvo_version(void) { return KELVO_L_VERSION_STRING; }

}  // extern "C"
