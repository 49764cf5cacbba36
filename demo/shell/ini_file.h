// SPDX-License-Identifier: MIT
// A small INI file reader and writer. A write changes only the line of the
// key it writes (or adds one line, or a section header and one line) and
// keeps every other line byte for byte, line ends included.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace kelvo::demo {

class IniFile {
 public:
  explicit IniFile(QString path) : path_(std::move(path)) {}

  // The decimal number at the start of the key's value; nullopt when the
  // file, section or key is missing, or the value does not start with a
  // number that fits in 32 bits. Section and key names ignore letter case;
  // when a section appears twice, its first line of the key counts.
  std::optional<long long> read_number(const QString& section, const QString& key) const;
  int read_int(const QString& section, const QString& key, int fallback) const;

  // Replaces the key's value (the line that read_number reads), or adds the
  // key at the end of the section's first appearance, or adds the section at
  // the end of the file. False when the file cannot be written.
  bool write(const QString& section, const QString& key, const QString& value) const;

  const QString& path() const { return path_; }

 private:
  struct Line {
    QByteArray text;  // without its line end
    QByteArray end;   // "\n", "\r\n" or empty for a last line without one
  };
  std::vector<Line> load() const;

  QString path_;
};

}  // namespace kelvo::demo
