// SPDX-License-Identifier: MIT
// Texts, names and kinds of statuses. The library's own codes come from the
// KL_E_* block of the header (generated into status_rows.inc at configure
// time), the reader's known status bytes from its KL_R_* block (generated
// into protocol/reader_status.h); the reader's status bytes read "reader
// refused the command (status N)", with a meaning where it is known.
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

const kelvo::reader_status::Meaning* reader_meaning(int status) {
  for (const auto& m : kelvo::reader_status::kMeanings)
    if (m.status == status) return &m;
  return nullptr;
}

// Texts of the reader's status bytes 1..255, built once.
const std::array<std::string, 256>& reader_texts() {
  static const std::array<std::string, 256> texts = [] {
    std::array<std::string, 256> t;
    for (int status = 1; status < 256; ++status) {
      t[status] = "reader refused the command (status " + std::to_string(status);
      if (const auto* m = reader_meaning(status)) t[status] += std::string(": ") + m->text;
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
  if (status > 0 && status < 256) {
    const auto* m = reader_meaning(status);
    return m ? m->name : nullptr;
  }
  const Row* row = find_row(status);
  return row ? row->name : nullptr;
}

KELVO_API int kelvo_status_kind(int16_t status) {
  switch (status) {
    case KL_OK:
      return KL_KIND_OK;
    case KL_E_HID_REFUSED:
    case KL_E_HID_REPORT_ID:
    case KL_E_CHECK:
    case KL_E_TIMEOUT:
    case KL_E_OPEN:
    case KL_E_GET_SETTINGS:
    case KL_E_SET_SETTINGS:
    case KL_E_IN_USE:
    case KL_E_NULL_HANDLE:
      return KL_KIND_LINK;
    case KL_R_NO_CARD:
    case KL_R_SERIAL_ERROR:
      return KL_KIND_NO_CARD;
    case KL_R_AUTH_ERROR:
    case KL_R_NOT_AUTHENTICATED:
      return KL_KIND_AUTH;
    case KL_R_REFUSED:
    case KL_E_VALUE:
    case KL_E_VALUE_READ:
    case KL_E_UNDERFLOW:
    case KL_E_OVERFLOW:
      return KL_KIND_REFUSED;
    case KL_E_MISMATCH:
      return KL_KIND_MISMATCH;
    case KL_E_RANGE:
      return KL_KIND_ARGUMENT;
    default:
      return KL_KIND_OTHER;
  }
}

KELVO_API const char* kelvo_version(void) { return KELVO_L_VERSION_STRING; }

}  // extern "C"
