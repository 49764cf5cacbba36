// SPDX-License-Identifier: MIT
#include "shell/hex_text.h"

namespace kelvo::demo {
namespace {

int nibble(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return 0;
}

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
