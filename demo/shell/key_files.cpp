// SPDX-License-Identifier: MIT
#include "shell/key_files.h"

#include <QFile>

#include "shell/demo_state.h"
#include "shell/hex_text.h"

namespace kelvo::demo {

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
  if (key_type >= 4 && key_type <= 6) return key_type - 1;
  return std::nullopt;
}

std::optional<QByteArray> stored_key_a_text(int sector, uint8_t key_type) {
  const auto lines = read_key_file(start_dir_file("m1pas.pwd"), 16);
  if (!lines) return std::nullopt;
  return (*lines)[sector % 16][stored_key_a_token(key_type)].left(12);
}

}  // namespace kelvo::demo
