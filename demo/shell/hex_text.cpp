// SPDX-License-Identifier: MIT
#include "demo/shell/hex_text.h"

#include <algorithm>

#include "protocol/bytes.h"

namespace kelvo::demo {
namespace {

// A character that is no hex digit counts as 0.
int nibble(QChar c) { return std::max(0, hex_digit(c.unicode())); }

}  // namespace

QString bytes_to_hex_text(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toHex());
}

QByteArray hex_text_to_bytes(const QString& text, int count) {
  QByteArray out(count, '\0');
  for (int i = 0; i < count; ++i) {
    const int hi = 2 * i < text.size() ? nibble(text[2 * i]) : 0;
    const int lo = 2 * i + 1 < text.size() ? nibble(text[2 * i + 1]) : 0;
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace kelvo::demo
