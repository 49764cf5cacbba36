// SPDX-License-Identifier: MIT
#include "demo/shell/key_files.h"

#include <QFile>

#include <cctype>

#include "demo/shell/demo_state.h"
#include "demo/shell/hex_text.h"

namespace kelvo::demo {

// Reads key files as lines of up to six tokens and turns a stored token into six key bytes. A
// token missing from a line keeps the value of the line above, starting from the factory key, and
// a short file is filled up with its last line. stored_key_a joins the steps: it reads m1pas.pwd,
// picks line and token, parses the key, and returns either the key or a message for the user.
std::optional<std::vector<KeyLine>> read_key_file(const QString& path, int lines) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  KeyLine current;
  current.fill(factory_key_text().toLatin1());
  std::vector<KeyLine> out;
  while (static_cast<int>(out.size()) < lines && !f.atEnd()) {
    const QList<QByteArray> tokens = f.readLine().simplified().split(' ');
    for (int i = 0; i < 6 && i < tokens.size(); ++i)
      if (!tokens[i].isEmpty()) current[i] = tokens[i];
    out.push_back(current);
  }
  while (static_cast<int>(out.size()) < lines) out.push_back(current);
  return out;
}

int stored_key_a_token(uint8_t key_type) {
  return key_type == 1 ? 1 : key_type == 2 ? 2 : 0;
}

std::optional<int> load_key_token(uint8_t key_type) {
  if (key_type <= 2) return key_type;
  // Types 4..6 follow directly after 0..2 as tokens 3..5; type 3 has no token.
  if (key_type >= 4 && key_type <= 6) return key_type - 1;
  return std::nullopt;
}

std::optional<std::array<uint8_t, 6>> parse_stored_key(const QByteArray& token) {
  if (token.size() != 12) return std::nullopt;
  std::array<uint8_t, 6> key{};
  for (int i = 0; i < 12; ++i) {
    const auto c = static_cast<unsigned char>(token[i]);
    if (!std::isxdigit(c)) return std::nullopt;
    const int digit = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
    // Two digits make one byte, high nibble first: "a5" gives 0xa, then 0xa5.
    key[i / 2] = static_cast<uint8_t>(key[i / 2] << 4 | digit);
  }
  return key;
}

StoredKey stored_key_a(int sector, uint8_t key_type) {
  const auto lines = read_key_file(start_dir_file("m1pas.pwd"), 16);
  if (!lines) return {std::nullopt, QStringLiteral("请先装载密码!")};
  const int token = stored_key_a_token(key_type);
  if (auto key = parse_stored_key((*lines)[sector % 16][token])) return {key, QString()};
  return {std::nullopt, QStringLiteral("m1pas.pwd中第%1行的第%2个密码不是12个十六进制字符,请先装载正确的密码!")
                            .arg(sector % 16 + 1)
                            .arg(token + 1)};
}

}  // namespace kelvo::demo
