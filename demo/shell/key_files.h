// SPDX-License-Identifier: MIT
// The stored-keys files m1pas.pwd (sixteen lines, one per sector) and
// mlpas.pwd (one line): six white-space-separated keys a line, key A of key
// set 0..2, then key B of key set 0..2, twelve hex digits each.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelvo::demo {

using KeyLine = std::array<QByteArray, 6>;

// Reads up to `lines` lines of the file. A line with fewer than six tokens
// keeps the previous line's tokens in their place; the first line's missing
// tokens are the factory transport key. A missing file gives nullopt; a
// file shorter than `lines` gives its lines and repeats its last one.
std::optional<std::vector<KeyLine>> read_key_file(const QString& path, int lines);

// The token the data page and the other-sectors dialog take for key A of a
// trailer: key type 1 the second, 2 the third, any other the first.
int stored_key_a_token(uint8_t key_type);

// The token the key loading of the single-step page takes: 0..2 → 1..3,
// 4..6 → 4..6; nullopt for any other key type (the factory key is used).
std::optional<int> load_key_token(uint8_t key_type);

// A key of a key file as six bytes: exactly twelve hex digits, else
// nullopt. Nothing else becomes a key that may go onto a card.
std::optional<std::array<uint8_t, 6>> parse_stored_key(const QByteArray& token);

// Key A for the trailer of `sector` (0..15) from m1pas.pwd in the start
// directory, or the message that refuses the write: the file cannot be
// opened ("请先装载密码!"), or the key is not twelve hex digits.
struct StoredKey {
  std::optional<std::array<uint8_t, 6>> key;
  QString refusal;  // when there is no key
};
StoredKey stored_key_a(int sector, uint8_t key_type);

}  // namespace kelvo::demo
