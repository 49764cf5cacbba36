// SPDX-License-Identifier: MIT
#include "formats/dump_files.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "formats/access_text.h"

namespace kelvo::formats {
namespace {

using nlohmann::json;
using ordered = nlohmann::ordered_json;

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string lower_extension(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string e = path.substr(dot + 1);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::variant<Dump, FileError> from_bin(const std::string& path, const std::string& data) {
  const auto kind = kind_for_size(data.size());
  if (!kind)
    return FileError{path, 0,
                     std::to_string(data.size()) + " bytes is the size of no card (1024, 4096, 64 or 48 bytes)"};
  Dump d;
  d.kind = *kind;
  d.bytes.assign(data.begin(), data.end());
  return d;
}

std::variant<Dump, FileError> from_eml(const std::string& path, const std::string& text) {
  const std::vector<std::string> lines = lines_of(text);
  std::vector<uint8_t> bytes;
  std::size_t width = 0;
  std::size_t last = lines.size();
  while (last > 0 && trimmed(lines[last - 1]).empty()) --last;
  for (std::size_t i = 0; i < last; ++i) {
    const std::string line = trimmed(lines[i]);
    const int number = static_cast<int>(i) + 1;
    if (width == 0) width = line.size();
    if (line.size() != width || (width != 32 && width != 8))
      return FileError{path, number, "a line must hold 32 hex digits (a block) or 8 (a page), like the first"};
    const auto unit = parse_hex(line, width / 2);
    if (!unit) return FileError{path, number, "not hex: " + line};
    bytes.insert(bytes.end(), unit->begin(), unit->end());
  }
  const auto kind = kind_for_size(bytes.size());
  if (!kind || unit_size(*kind) != static_cast<int>(width / 2))
    return FileError{path, 0, std::to_string(last) + " lines is the size of no card"};
  Dump d;
  d.kind = *kind;
  d.bytes = std::move(bytes);
  return d;
}

int line_at(const std::string& text, std::size_t byte) {
  return 1 + static_cast<int>(
                 std::count(text.begin(), text.begin() + static_cast<long>(std::min(byte, text.size())), '\n'));
}

std::variant<Dump, FileError> from_json(const std::string& path, const std::string& text) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::parse_error& e) {
    return FileError{path, line_at(text, e.byte), "not JSON"};
  }
  try {
    const json& blocks = j.at("blocks");
    if (!blocks.is_object() || blocks.empty()) return FileError{path, 0, "\"blocks\" holds no blocks"};
    const bool pages = j.value("FileType", std::string("mfc v2")).rfind("mfu", 0) == 0;
    const std::size_t unit = pages ? 4 : 16;
    const auto kind = kind_for_size(blocks.size() * unit);
    if (!kind || static_cast<std::size_t>(unit_size(*kind)) != unit)
      return FileError{path, 0, std::to_string(blocks.size()) + " blocks is the size of no card"};
    Dump d;
    d.kind = *kind;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const std::string name = std::to_string(i);
      if (!blocks.contains(name)) return FileError{path, 0, "block " + name + " is missing"};
      const auto b = parse_hex(blocks.at(name).get<std::string>(), unit);
      if (!b) return FileError{path, 0, "block " + name + " is not " + std::to_string(2 * unit) + " hex digits"};
      d.bytes.insert(d.bytes.end(), b->begin(), b->end());
    }
    if (j.contains("Card")) {
      const json& c = j.at("Card");
      CardIdentity id;
      const std::string uid_text = c.value("UID", std::string());
      const auto uid = parse_hex(uid_text, uid_text.size() / 2);
      if (!uid || uid->empty()) return FileError{path, 0, "Card.UID is not hex"};
      id.uid = *uid;
      const auto atqa = parse_hex(c.value("ATQA", std::string("0000")), 2);
      const auto sak = parse_hex(c.value("SAK", std::string("00")), 1);
      if (!atqa || !sak) return FileError{path, 0, "Card.ATQA or Card.SAK is not hex"};
      id.atqa = static_cast<uint16_t>((*atqa)[0] << 8 | (*atqa)[1]);
      id.sak = (*sak)[0];
      d.card = id;
    }
    if (j.contains("SectorKeys")) {
      for (const auto& [name, keys] : j.at("SectorKeys").items()) {
        SectorKeys sk;
        for (const char* which : {"KeyA", "KeyB"}) {
          if (!keys.contains(which)) continue;
          const auto k = parse_key(keys.at(which).get<std::string>());
          if (!k) return FileError{path, 0, "SectorKeys." + name + "." + which + " is not 12 hex digits"};
          (which[3] == 'A' ? sk.a : sk.b) = k;
        }
        d.keys[std::stoi(name)] = sk;
      }
    }
    if (j.contains("UnreadableSectors"))
      for (int s : j.at("UnreadableSectors").get<std::vector<int>>()) d.unreadable.insert(s);
    return d;
  } catch (const json::exception& e) {
    return FileError{path, 0, std::string("unexpected content: ") + e.what()};
  } catch (const std::exception&) {
    return FileError{path, 0, "a sector number is not a number"};
  }
}

ordered to_json(const Dump& d) {
  ordered j;
  j["Created"] = "kelvo";
  j["FileType"] = is_classic(d.kind) ? "mfc v2" : "mfu v2";
  if (d.card) {
    const uint8_t atqa[2] = {static_cast<uint8_t>(d.card->atqa >> 8), static_cast<uint8_t>(d.card->atqa)};
    j["Card"] = {{"UID", hex(d.card->uid)}, {"ATQA", hex(atqa, 2)}, {"SAK", hex(&d.card->sak, 1)}};
  }
  ordered blocks = ordered::object();
  const int unit = unit_size(d.kind);
  for (int i = 0; i < unit_count(d.kind); ++i) blocks[std::to_string(i)] = hex(d.bytes.data() + unit * i, unit);
  j["blocks"] = blocks;
  if (is_classic(d.kind)) {
    ordered sectors = ordered::object();
    for (int s = 0; s < sector_count(d.kind); ++s) {
      const uint8_t* trailer = d.bytes.data() + 16 * trailer_block(s);
      ordered entry;
      const auto found = d.keys.find(s);
      if (found != d.keys.end() && found->second.a) entry["KeyA"] = hex(*found->second.a);
      if (found != d.keys.end() && found->second.b) entry["KeyB"] = hex(*found->second.b);
      entry["AccessConditions"] = hex(trailer + 6, 4);
      ordered texts = ordered::object();
      if (const auto c = decode_access(trailer + 6)) {
        for (int b = 0; b < 3; ++b) texts["block" + std::to_string(b)] = data_condition_text((*c)[b]);
        texts["block3"] = trailer_condition_text((*c)[3]);
      } else {
        texts["error"] = "the inverted copies disagree: the sector is blocked";
      }
      entry["AccessConditionsText"] = texts;
      sectors[std::to_string(s)] = entry;
    }
    j["SectorKeys"] = sectors;
  }
  if (!d.unreadable.empty()) j["UnreadableSectors"] = std::vector<int>(d.unreadable.begin(), d.unreadable.end());
  return j;
}

}  // namespace

std::string FileError::text() const {
  return line > 0 ? file + ":" + std::to_string(line) + ": " + what : file + ": " + what;
}

std::string hex(const uint8_t* bytes, std::size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

std::optional<std::vector<uint8_t>> parse_hex(const std::string& text, std::size_t n) {
  if (text.size() != 2 * n) return std::nullopt;
  std::vector<uint8_t> out(n);
  for (std::size_t i = 0; i < 2 * n; ++i) {
    const int c = std::tolower(static_cast<unsigned char>(text[i]));
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else
      return std::nullopt;
    out[i / 2] = static_cast<uint8_t>(out[i / 2] << 4 | v);
  }
  return out;
}

std::optional<Key> parse_key(const std::string& text) {
  const auto bytes = parse_hex(text, 6);
  if (!bytes) return std::nullopt;
  Key k{};
  std::copy(bytes->begin(), bytes->end(), k.begin());
  return k;
}

std::optional<DumpFormat> format_named(const std::string& name) {
  if (name == "bin" || name == "mfd") return DumpFormat::bin;
  if (name == "eml") return DumpFormat::eml;
  if (name == "json") return DumpFormat::json;
  return std::nullopt;
}

std::optional<DumpFormat> format_for(const std::string& path) { return format_named(lower_extension(path)); }

std::variant<Dump, FileError> read_dump(const std::string& path) {
  const auto format = format_for(path);
  if (!format) return FileError{path, 0, "unknown dump format (use .bin, .mfd, .eml or .json)"};
  const auto data = read_file(path);
  if (!data) return FileError{path, 0, "cannot be read"};
  switch (*format) {
    case DumpFormat::bin:
      return from_bin(path, *data);
    case DumpFormat::eml:
      return from_eml(path, *data);
    case DumpFormat::json:
      return from_json(path, *data);
  }
  return FileError{path, 0, "unknown dump format"};
}

std::string dump_text(const Dump& d, DumpFormat format) {
  if (format == DumpFormat::json) return to_json(d).dump(2) + "\n";
  if (format == DumpFormat::bin) return std::string(d.bytes.begin(), d.bytes.end());
  std::string out;
  const int unit = unit_size(d.kind);
  for (int i = 0; i < unit_count(d.kind); ++i) out += hex(d.bytes.data() + unit * i, unit) + "\n";
  return out;
}

std::optional<FileError> write_dump(const std::string& path, const Dump& d, DumpFormat format) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string text = dump_text(d, format);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) return FileError{path, 0, "cannot be written"};
  return std::nullopt;
}

std::variant<std::vector<Key>, FileError> read_keys(const std::string& path) {
  const auto data = read_file(path);
  if (!data) return FileError{path, 0, "cannot be read"};
  std::vector<Key> keys;
  const std::vector<std::string> lines = lines_of(*data);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    line = trimmed(line);
    if (line.empty()) continue;
    const auto k = parse_key(line);
    if (!k) return FileError{path, static_cast<int>(i) + 1, "a key is 12 hex digits: " + line};
    keys.push_back(*k);
  }
  if (keys.empty()) return FileError{path, 0, "holds no key"};
  return keys;
}

}  // namespace kelvo::formats
