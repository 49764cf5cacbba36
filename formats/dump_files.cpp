// SPDX-License-Identifier: MIT
#include "formats/dump_files.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <nlohmann/json.hpp>
#include <sstream>

#include "formats/access_text.h"

namespace kelvo::formats {
namespace {

using nlohmann::json;
using ordered = nlohmann::ordered_json;

// The largest file of each kind, with room for comments and whitespace:
// a 4K card's 4096 bytes, its 256 lines of hex, its JSON (some 40 KB as
// written here), and a key file of tens of thousands of keys.
constexpr std::size_t kBinLimit = 4096;
constexpr std::size_t kEmlLimit = 64 * 1024;
constexpr std::size_t kJsonLimit = 256 * 1024;
constexpr std::size_t kKeysLimit = 1024 * 1024;

std::size_t size_limit(DumpFormat format) {
  switch (format) {
    case DumpFormat::bin:
      return kBinLimit;
    case DumpFormat::eml:
      return kEmlLimit;
    case DumpFormat::json:
      return kJsonLimit;
  }
  return 0;
}

// A line of the file in a message: its start, at most 40 bytes.
std::string excerpt(const std::string& line) { return line.size() > 40 ? line.substr(0, 40) + "..." : line; }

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

// Proxmark3's dumps of the Ultralight family (.bin, and .eml in 4-byte
// lines) begin with a 56-byte header: the card's Version (8 bytes), TBO_0
// (2), TBO_1 (1), the number of the last page (1), Signature (32), then
// Counter and Tearing (3 + 1 bytes) three times. Kept as the Card fields its
// JSON names them.
constexpr std::size_t kProxmarkHeader = 56;

std::optional<Dump> proxmark_ultralight(const std::vector<uint8_t>& bytes) {
  if (bytes.size() <= kProxmarkHeader) return std::nullopt;
  const auto kind = kind_for_size(bytes.size() - kProxmarkHeader);
  if (!kind || !is_ultralight(*kind) || bytes[11] + 1 != unit_count(*kind)) return std::nullopt;
  Dump d;
  d.kind = *kind;
  d.bytes.assign(bytes.begin() + kProxmarkHeader, bytes.end());
  CardIdentity id;
  const uint8_t* p = d.bytes.data();
  id.uid = {p[0], p[1], p[2], p[4], p[5], p[6], p[7]};
  id.has_atqa = id.has_sak = false;
  const auto field = [&](const char* name, std::size_t at, std::size_t n) {
    id.more.emplace_back(name, std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                                    bytes.begin() + static_cast<long>(at + n)));
  };
  field("Version", 0, 8);
  field("TBO_0", 8, 2);
  field("TBO_1", 10, 1);
  field("Signature", 12, 32);
  for (int i = 0; i < 3; ++i) {
    field(("Counter" + std::to_string(i)).c_str(), 44 + 4u * i, 3);
    field(("Tearing" + std::to_string(i)).c_str(), 47 + 4u * i, 1);
  }
  d.card = id;
  return d;
}

std::variant<Dump, FileError> from_bin(const std::string& path, const std::string& data) {
  if (auto d = proxmark_ultralight(std::vector<uint8_t>(data.begin(), data.end()))) return *d;
  const auto kind = kind_for_size(data.size());
  if (!kind)
    return FileError{path, 0,
                     std::to_string(data.size()) + " bytes is the size of no card (Classic: 320, 1024, 2048 or "
                                                   "4096 bytes; page cards: 48, 64, 80, 164, 180, 540 or 924 bytes)"};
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
  std::size_t units = 0;
  for (std::size_t i = 0; i < last; ++i) {
    const std::string line = trimmed(lines[i]);
    const int number = static_cast<int>(i) + 1;
    if (!line.empty() && line[0] == '#') continue;  // a comment line
    ++units;
    if (width == 0) width = line.size();
    if (line.size() != width || (width != 32 && width != 8))
      return FileError{path, number, "a line must hold 32 hex digits (a block) or 8 (a page), like the first"};
    const auto unit = parse_hex(line, width / 2);
    if (!unit) return FileError{path, number, "not hex: " + excerpt(line)};
    bytes.insert(bytes.end(), unit->begin(), unit->end());
  }
  if (width == 8) {
    if (auto d = proxmark_ultralight(bytes)) return *d;
  }
  const auto kind = kind_for_size(bytes.size());
  if (!kind || unit_size(*kind) != static_cast<int>(width / 2))
    return FileError{path, 0, std::to_string(units) + " lines is the size of no card"};
  Dump d;
  d.kind = *kind;
  d.bytes = std::move(bytes);
  return d;
}

int line_at(const std::string& text, std::size_t byte) {
  return 1 + static_cast<int>(
                 std::count(text.begin(), text.begin() + static_cast<long>(std::min(byte, text.size())), '\n'));
}

// Where UID byte i is in the card's memory: from byte 0 on, except on the
// Ultralight family, whose page 0 holds UID0..2 and a check byte, page 1 UID3..6.
std::size_t uid_byte_at(CardKind kind, std::size_t i) { return is_ultralight(kind) && i >= 3 ? i + 1 : i; }

// A sector of the card named in decimal ("0".."39"); nullopt for another
// name.
std::optional<int> sector_named(CardKind kind, const std::string& name) {
  if (name.empty() || name.size() > 2 || name.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int n = std::stoi(name);
  if (n >= sector_count(kind)) return std::nullopt;
  return n;
}

// An ATQA from its two bytes in a file. Proxmark3 writes them in the order
// the card sends them (low byte first); files of this tool's first versions
// wrote the value high byte first. A valid ATQA announces exactly one
// bit-frame anticollision bit (bits 0..4 of its low byte): the other order
// is taken only when that makes the low byte valid and this order does not.
uint16_t atqa_of(uint8_t first, uint8_t second) {
  const auto valid_low = [](uint8_t b) { return std::popcount(static_cast<unsigned>(b & 0x1F)) == 1; };
  if (!valid_low(first) && valid_low(second)) return static_cast<uint16_t>(first << 8 | second);
  return static_cast<uint16_t>(second << 8 | first);
}

// The JSON dump's fields, each of its type; one that is not names itself.
std::variant<Dump, FileError> dump_of_json(const std::string& path, const ordered& j) {
  const auto wrong = [&path](const std::string& field, const std::string& what) {
    return FileError{path, 0, field + " " + what};
  };
  if (!j.is_object()) return FileError{path, 0, "holds no JSON object"};
  std::string file_type = "mfc v2";
  if (const auto t = j.find("FileType"); t != j.end()) {
    if (!t->is_string()) return wrong("FileType", "is not a string");
    file_type = t->get<std::string>();
  }
  const auto blocks = j.find("blocks");
  if (blocks == j.end()) return wrong("\"blocks\"", "is missing");
  if (!blocks->is_object()) return wrong("\"blocks\"", "is not an object");
  if (blocks->empty()) return wrong("\"blocks\"", "holds no blocks");
  const bool pages = file_type.rfind("mfu", 0) == 0;
  const std::size_t unit = pages ? 4 : 16;
  const auto kind = kind_for_size(blocks->size() * unit);
  if (!kind || static_cast<std::size_t>(unit_size(*kind)) != unit)
    return FileError{path, 0, std::to_string(blocks->size()) + " blocks is the size of no card"};
  Dump d;
  d.kind = *kind;
  for (std::size_t i = 0; i < blocks->size(); ++i) {
    const std::string name = std::to_string(i);
    const auto block = blocks->find(name);
    if (block == blocks->end()) return FileError{path, 0, "block " + name + " is missing"};
    const auto b = block->is_string() ? parse_hex(block->get<std::string>(), unit) : std::nullopt;
    if (!b) return wrong("blocks." + name, "is not " + std::to_string(2 * unit) + " hex digits");
    d.bytes.insert(d.bytes.end(), b->begin(), b->end());
  }

  if (const auto list = j.find("UnreadableSectors"); list != j.end()) {
    if (!list->is_array()) return wrong("UnreadableSectors", "is not an array");
    for (std::size_t i = 0; i < list->size(); ++i) {
      // JSON's non-negative integers, not floats, booleans or text.
      const auto& n = (*list)[i];
      if (!n.is_number_unsigned() || n.get<uint64_t>() >= static_cast<uint64_t>(sector_count(*kind)))
        return wrong("UnreadableSectors[" + std::to_string(i) + "]",
                     "is " + excerpt(n.dump()) + ", not a sector of a " + kind_name(*kind) + " (an integer 0.." +
                         std::to_string(sector_count(*kind) - 1) + ")");
      d.unreadable.insert(n.get<int>());
    }
  }

  if (const auto card = j.find("Card"); card != j.end()) {
    if (!card->is_object()) return wrong("Card", "is not an object");
    const auto hex_field = [&](const char* name, std::size_t bytes,
                               const char* absent) -> std::optional<std::vector<uint8_t>> {
      const auto f = card->find(name);
      if (f == card->end()) return absent ? parse_hex(absent, bytes) : std::nullopt;
      return f->is_string() ? parse_hex(f->get<std::string>(), bytes) : std::nullopt;
    };
    CardIdentity id;
    const auto uid_text = card->find("UID");
    const std::size_t uid_bytes =
        uid_text != card->end() && uid_text->is_string() ? uid_text->get<std::string>().size() / 2 : 0;
    const auto uid = uid_bytes == 4 || uid_bytes == 7 ? hex_field("UID", uid_bytes, nullptr) : std::nullopt;
    if (!uid) return wrong("Card.UID", "is not 4 or 7 bytes of hex (8 or 14 digits)");
    id.uid = *uid;
    id.has_atqa = card->contains("ATQA");
    id.has_sak = card->contains("SAK");
    const auto atqa = hex_field("ATQA", 2, "0000");
    if (!atqa) return wrong("Card.ATQA", "is not 4 hex digits");
    const auto sak = hex_field("SAK", 1, "00");
    if (!sak) return wrong("Card.SAK", "is not 2 hex digits");
    id.atqa = atqa_of((*atqa)[0], (*atqa)[1]);
    id.sak = (*sak)[0];
    for (const auto& [name, value] : card->items()) {
      if (name == "UID" || name == "ATQA" || name == "SAK") continue;
      const std::string text = value.is_string() ? value.get<std::string>() : std::string("-");
      const auto bytes = text.size() % 2 == 0 ? parse_hex(text, text.size() / 2) : std::nullopt;
      if (!bytes) return wrong("Card." + name, "is not hex");
      id.more.emplace_back(name, *bytes);
    }
    // The memory holds the UID, unless the sector that holds it could not
    // be read (the file has zeros there).
    if (!d.unreadable.count(0)) {
      for (std::size_t i = 0; i < id.uid.size(); ++i)
        if (d.bytes[uid_byte_at(*kind, i)] != id.uid[i])
          return wrong("Card.UID", hex(id.uid) + " disagrees with the card's memory (" +
                                       (is_ultralight(*kind) ? "pages 0 and 1" : "block 0") + ")");
    }
    d.card = id;
  }

  if (const auto sectors = j.find("SectorKeys"); sectors != j.end()) {
    if (!sectors->is_object()) return wrong("SectorKeys", "is not an object");
    for (const auto& [name, keys] : sectors->items()) {
      const std::string field = "SectorKeys." + name;
      const auto sector = sector_named(*kind, name);
      if (!sector) return wrong(field, "is not a sector of a " + std::string(kind_name(*kind)));
      if (!keys.is_object()) return wrong(field, "is not an object");
      SectorKeys sk;
      for (const char* which : {"KeyA", "KeyB"}) {
        const auto k = keys.find(which);
        if (k == keys.end()) continue;
        const auto key = k->is_string() ? parse_key(k->get<std::string>()) : std::nullopt;
        if (!key) return wrong(field + "." + which, "is not 12 hex digits");
        (which[3] == 'A' ? sk.a : sk.b) = key;
      }
      d.keys[*sector] = sk;
    }
  }
  return d;
}

std::variant<Dump, FileError> from_json(const std::string& path, const std::string& text) {
  try {
    return dump_of_json(path, ordered::parse(text));  // in the file's order: Card fields go back so
  } catch (const json::parse_error& e) {
    return FileError{path, line_at(text, e.byte), "not JSON"};
  } catch (const json::exception& e) {
    return FileError{path, 0, std::string("unexpected content: ") + e.what()};
  }
}

ordered to_json(const Dump& d) {
  ordered j;
  j["Created"] = "kelvo";
  // The file types Proxmark3 writes and loads: "mfu" for page cards.
  j["FileType"] = is_classic(d.kind) ? "mfc v2" : "mfu";
  if (d.card) {
    ordered card;
    card["UID"] = hex(d.card->uid);
    // The ATQA's bytes in the order the card sends them, as Proxmark3 writes them.
    const uint8_t atqa[2] = {static_cast<uint8_t>(d.card->atqa), static_cast<uint8_t>(d.card->atqa >> 8)};
    if (d.card->has_atqa) card["ATQA"] = hex(atqa, 2);
    if (d.card->has_sak) card["SAK"] = hex(&d.card->sak, 1);
    for (const auto& [name, value] : d.card->more) card[name] = hex(value);
    j["Card"] = card;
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
  if (name == "bin" || name == "mfd" || name == "raw") return DumpFormat::bin;
  if (name == "eml") return DumpFormat::eml;
  if (name == "json") return DumpFormat::json;
  return std::nullopt;
}

std::optional<DumpFormat> format_for(const std::string& path) { return format_named(lower_extension(path)); }

std::variant<Dump, FileError> read_dump(const std::string& path) {
  const auto format = format_for(path);
  if (!format) return FileError{path, 0, "unknown dump format (use .bin, .mfd, .raw, .eml or .json)"};
  const auto read = read_bounded(path, size_limit(*format));
  if (const auto* e = std::get_if<FileError>(&read)) return *e;
  const std::string& data = std::get<std::string>(read);
  switch (*format) {
    case DumpFormat::bin:
      return from_bin(path, data);
    case DumpFormat::eml:
      return from_eml(path, data);
    case DumpFormat::json:
      return from_json(path, data);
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
  return write_whole(path, dump_text(d, format));
}

std::vector<Key> keys_in(const Dump& d) {
  std::vector<Key> keys;
  const auto add = [&](const std::optional<Key>& k) {
    if (k && std::find(keys.begin(), keys.end(), *k) == keys.end()) keys.push_back(*k);
  };
  if (!is_classic(d.kind)) return keys;
  for (int s = 0; s < sector_count(d.kind); ++s) {
    if (d.unreadable.count(s)) continue;
    const uint8_t* t = d.bytes.data() + 16 * trailer_block(s);
    for (const uint8_t* k : {t, t + 10}) {
      // Zeros are what a card shows for a key it hides, not a key.
      if (std::all_of(k, k + 6, [](uint8_t b) { return b == 0; })) continue;
      Key key;
      std::copy_n(k, 6, key.begin());
      add(key);
    }
    if (const auto it = d.keys.find(s); it != d.keys.end()) {
      add(it->second.a);
      add(it->second.b);
    }
  }
  return keys;
}

std::variant<std::vector<Key>, FileError> read_keys(const std::string& path) {
  if (lower_extension(path) == "bin") {
    // Proxmark3's binary key file: key A of every sector, then key B.
    const auto read = read_bounded(path, 12 * 40);
    if (const auto* e = std::get_if<FileError>(&read)) return *e;
    const std::string& data = std::get<std::string>(read);
    const std::size_t sectors = data.size() / 12;
    if (data.size() % 12 != 0 || (sectors != 5 && sectors != 16 && sectors != 32 && sectors != 40))
      return FileError{path, 0, std::to_string(data.size()) +
                                    " bytes is the size of no Proxmark3 key file (60, 192, 384 or 480 bytes)"};
    std::vector<Key> keys(2 * sectors);
    for (std::size_t i = 0; i < keys.size(); ++i) std::copy_n(data.begin() + static_cast<long>(6 * i), 6, keys[i].begin());
    return keys;
  }
  const auto read = read_bounded(path, kKeysLimit);
  if (const auto* e = std::get_if<FileError>(&read)) return *e;
  std::vector<Key> keys;
  const std::vector<std::string> lines = lines_of(std::get<std::string>(read));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    line = trimmed(line);
    if (line.empty()) continue;
    const auto k = parse_key(line);
    if (!k) return FileError{path, static_cast<int>(i) + 1, "a key is 12 hex digits: " + excerpt(line)};
    keys.push_back(*k);
  }
  if (keys.empty()) return FileError{path, 0, "holds no key"};
  return keys;
}

}  // namespace kelvo::formats
