// SPDX-License-Identifier: MIT
#include "demo/shell/ini_file.h"

#include <QFile>
#include <QSaveFile>

#include <limits>

namespace kelvo::demo {
namespace {

// "[name]" (surrounding blanks allowed) gives name; anything else nothing.
std::optional<QByteArray> section_name(const QByteArray& line) {
  const QByteArray t = line.trimmed();
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  const qsizetype close = t.indexOf(']');
  if (close < 0) return std::nullopt;
  return t.mid(1, close - 1).trimmed();
}

// "key = value" gives key and value, trimmed.
bool split_entry(const QByteArray& line, QByteArray& key, QByteArray& value) {
  const qsizetype eq = line.indexOf('=');
  // A line without '=' or starting with it has no key and is no entry.
  if (eq <= 0) return false;
  key = line.left(eq).trimmed();
  value = line.mid(eq + 1).trimmed();
  return !key.isEmpty();
}

bool same_name(const QByteArray& a, const QString& b) {
  return QString::fromUtf8(a).compare(b, Qt::CaseInsensitive) == 0;
}

// Reads an optional sign and the digits after it, and ignores what follows: "12abc" gives 12, "-"
// gives nothing.
std::optional<long long> leading_number(const QByteArray& value) {
  qsizetype i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
  long long n = 0;
  const qsizetype first_digit = i;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    n = n * 10 + (value[i] - '0');
    // Checked at each digit, so n cannot overflow however long the number is. The limit is one
    // above the 32-bit maximum because the sign is applied later: "-2147483648" must pass here.
    if (n > std::numeric_limits<int32_t>::max() + 1LL) return std::nullopt;
  }
  if (i == first_digit) return std::nullopt;
  n = negative ? -n : n;
  // Rejects the one value the loop let through for the negative case, a positive 2147483648.
  if (n > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return n;
}

}  // namespace

std::vector<IniFile::Line> IniFile::load() const {
  std::vector<Line> lines;
  QFile f(path_);
  // A file that cannot be opened counts as empty, so write can create it.
  if (!f.open(QIODevice::ReadOnly)) return lines;
  const QByteArray all = f.readAll();
  qsizetype start = 0;
  while (start < all.size()) {
    const qsizetype nl = all.indexOf('\n', start);
    if (nl < 0) {
      // The last line has no line end; the empty end records that, so writing the lines back gives
      // the same bytes.
      lines.push_back({all.mid(start), {}});
      break;
    }
    Line line{all.mid(start, nl - start), "\n"};
    if (line.text.endsWith('\r')) {
      line.text.chop(1);
      line.end = "\r\n";
    }
    lines.push_back(std::move(line));
    start = nl + 1;
  }
  return lines;
}

std::optional<long long> IniFile::read_number(const QString& section, const QString& key) const {
  bool inside = false;
  for (const Line& line : load()) {
    if (auto name = section_name(line.text)) {
      // Set again at each header, so a later section of the same name is searched too.
      inside = same_name(*name, section);
      continue;
    }
    QByteArray k, v;
    // The first matching key ends the search, even when its value is not a number.
    if (inside && split_entry(line.text, k, v) && same_name(k, key)) return leading_number(v);
  }
  return std::nullopt;
}

int IniFile::read_int(const QString& section, const QString& key, int fallback) const {
  const auto n = read_number(section, key);
  return n ? static_cast<int>(*n) : fallback;
}

bool IniFile::write(const QString& section, const QString& key, const QString& value) const {
  std::vector<Line> lines = load();
  const QByteArray entry = key.toUtf8() + '=' + value.toUtf8();
  // Lines added take the line end the file already uses.
  QByteArray eol = "\n";
  for (const Line& l : lines)
    if (!l.end.isEmpty()) { eol = l.end; break; }

  bool inside = false, done = false;
  // Stays just after the last non-blank line of the section, so a new key goes above the blank
  // lines before the next header. With "[COM]", "port=1", "", "[X]" it ends as 2.
  qsizetype first_section_end = -1;  // insertion point in the section's first appearance
  bool in_first = false, seen = false;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    if (auto name = section_name(lines[i].text)) {
      inside = same_name(*name, section);
      if (in_first) in_first = false;
      if (inside && !seen) {
        seen = in_first = true;
        first_section_end = static_cast<qsizetype>(i) + 1;
      }
      continue;
    }
    QByteArray k, v;
    if (inside && split_entry(lines[i].text, k, v) && same_name(k, key)) {
      // Only the text is replaced; the line keeps its own end.
      lines[i].text = entry;
      done = true;
    } else if (in_first && !lines[i].text.trimmed().isEmpty()) {
      first_section_end = static_cast<qsizetype>(i) + 1;
    }
  }
  if (!done) {
    // Without this, a line added after an unterminated last line would be joined to it.
    if (!lines.empty() && lines.back().end.isEmpty()) lines.back().end = eol;
    if (seen) {
      lines.insert(lines.begin() + first_section_end, Line{entry, eol});
    } else {
      lines.push_back({'[' + section.toUtf8() + ']', eol});
      lines.push_back({entry, eol});
    }
  }

  // QSaveFile writes to a temporary file and replaces the real one only in commit, which also
  // fails if an earlier write failed. The old settings survive a failed save.
  QSaveFile out(path_);
  if (!out.open(QIODevice::WriteOnly)) return false;
  for (const Line& l : lines) {
    out.write(l.text);
    out.write(l.end);
  }
  return out.commit();
}

}  // namespace kelvo::demo
