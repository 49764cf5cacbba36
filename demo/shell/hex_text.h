// SPDX-License-Identifier: MIT
// The demo's own hex text: lower-case digits for bytes shown in edits, and a
// lenient conversion of typed text back to bytes.
#pragma once

#include <QByteArray>
#include <QString>

namespace kelvo::demo {

// Two lower-case hex digits per byte, high nibble first.
QString bytes_to_hex_text(const QByteArray& bytes);

// `count` bytes from two characters each. Characters missing at the end
// count as 0; a character that is not a hex digit also counts as 0.
QByteArray hex_text_to_bytes(const QString& text, int count);

// The cards' factory transport key as text.
inline QString factory_key_text() { return QStringLiteral("ffffffffffff"); }

}  // namespace kelvo::demo
