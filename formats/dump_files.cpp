// SPDX-License-Identifier: MIT
#include "formats/dump_files.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <nlohmann/json.hpp>
#include <sstream>

#include "formats/access_text.h"
#include "protocol/bytes.h"
#include "formats/dump_forms.h"

namespace kelvo::formats {

namespace forms {

std::string excerpt(const std::string& line) { return line.size() > 40 ? line.substr(0, 40) + "..." : line; }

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

bool parse_byte(const std::string& text, std::size_t at, char mark, uint8_t* byte, bool* unknown) {
  if (at + 2 > text.size()) return false;
  *unknown = text[at] == mark && text[at + 1] == mark;
  *byte = 0;
  if (*unknown) return true;
  const auto b = parse_hex(text.substr(at, 2), 1);
  if (b) *byte = (*b)[0];
  return b.has_value();
}

std::string bytes_text(const Dump& d, std::size_t at, std::size_t n, char mark, const char* separator) {
  std::string out;
  for (std::size_t i = at; i < at + n; ++i) {
    if (i > at) out += separator;
    out += byte_known(d, i) ? hex(&d.bytes[i], 1) : std::string(2, mark);
  }
  return out;
}

}  // namespace forms

namespace {

using forms::excerpt;
using forms::lines_of;
using forms::trimmed;

using nlohmann::json;
using ordered = nlohmann::ordered_json;

// The largest file of each kind, with room for comments and whitespace:
// a 4K card's 4096 bytes, its 256 lines of hex, its JSON (some 40 KB as
// written here), and a key file of tens of thousands of keys.
constexpr std::size_t kBinLimit = 4096;
constexpr std::size_t kEmlLimit = 64 * 1024;
constexpr std::size_t kJsonLimit = 256 * 1024;
constexpr std::size_t kKeysLimit = 1024 * 1024;

// A file read by its content may be of any format: the largest limit.
std::size_t size_limit(std::optional<DumpFormat> format) {
  if (!format) return kJsonLimit;
  switch (*format) {
    case DumpFormat::bin:
      return kBinLimit;
    case DumpFormat::eml:
    case DumpFormat::mct:
    case DumpFormat::nfc:
      return kEmlLimit;
    case DumpFormat::json:
      return kJsonLimit;
  }
  return 0;
}

std::string lower_extension(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string e = path.substr(dot + 1);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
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
  id.uid = uid_in_memory(d, 7);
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
  d.bytes.assign(static_cast<std::size_t>(memory_size(*kind)), 0);
  for (std::size_t i = 0; i < blocks->size(); ++i) {
    const std::string name = std::to_string(i);
    const auto block = blocks->find(name);
    if (block == blocks->end()) return FileError{path, 0, "block " + name + " is missing"};
    const std::string text = block->is_string() ? block->get<std::string>() : std::string();
    bool ok = text.size() == 2 * unit;
    for (std::size_t b = 0; ok && b < unit; ++b) {
      bool unknown = false;
      ok = forms::parse_byte(text, 2 * b, '?', &d.bytes[unit * i + b], &unknown);
      if (unknown) mark_unknown(d, unit * i + b, 1);
    }
    if (!ok)
      return wrong("blocks." + name, "is not " + std::to_string(2 * unit) + " hex digits (?? for a byte not read)");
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
      // Files of this tool's first versions hold zeros there.
      const int s = n.get<int>();
      if (is_classic(*kind)) mark_unknown(d, 16u * static_cast<std::size_t>(first_block(s)), 16u * static_cast<std::size_t>(blocks_in(s)));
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
    // The memory holds the UID where it was read.
    {
      for (std::size_t i = 0; i < id.uid.size(); ++i)
        if (byte_known(d, uid_byte_at(*kind, i)) && d.bytes[uid_byte_at(*kind, i)] != id.uid[i])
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
  for (int i = 0; i < unit_count(d.kind); ++i)
    blocks[std::to_string(i)] =
        forms::bytes_text(d, static_cast<std::size_t>(unit * i), static_cast<std::size_t>(unit), '?');
  j["blocks"] = blocks;
  if (is_classic(d.kind)) {
    ordered sectors = ordered::object();
    for (int s = 0; s < sector_count(d.kind); ++s) {
      const std::size_t at = 16u * static_cast<std::size_t>(trailer_block(s));
      const uint8_t* trailer = d.bytes.data() + at;
      ordered entry;
      const auto found = d.keys.find(s);
      if (found != d.keys.end() && found->second.a) entry["KeyA"] = hex(*found->second.a);
      if (found != d.keys.end() && found->second.b) entry["KeyB"] = hex(*found->second.b);
      // A trailer nobody read is not described.
      if (!range_known(d, at + 6, 4)) {
        if (!entry.empty()) sectors[std::to_string(s)] = entry;
        continue;
      }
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
  if (const auto unread = unread_sectors(d); !unread.empty())
    j["UnreadableSectors"] = std::vector<int>(unread.begin(), unread.end());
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
    const int v = hex_digit(as_char32(text[i]));
    if (v < 0) return std::nullopt;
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

std::size_t uid_byte_at(CardKind kind, std::size_t i) { return is_ultralight(kind) && i >= 3 ? i + 1 : i; }

std::vector<uint8_t> uid_in_memory(const Dump& d, std::size_t length) {
  std::vector<uint8_t> uid(length);
  for (std::size_t i = 0; i < length; ++i) uid[i] = d.bytes[uid_byte_at(d.kind, i)];
  return uid;
}

bool byte_known(const Dump& d, std::size_t at) { return d.unknown.empty() || !d.unknown[at]; }

bool all_known(const Dump& d) { return std::find(d.unknown.begin(), d.unknown.end(), true) == d.unknown.end(); }

bool range_known(const Dump& d, std::size_t at, std::size_t n) {
  for (std::size_t i = at; i < at + n; ++i)
    if (!byte_known(d, i)) return false;
  return true;
}

void mark_unknown(Dump& d, std::size_t at, std::size_t n) {
  if (d.unknown.empty()) d.unknown.assign(d.bytes.size(), false);
  for (std::size_t i = at; i < at + n && i < d.unknown.size(); ++i) {
    d.unknown[i] = true;
    d.bytes[i] = 0;
  }
}

std::set<int> unread_sectors(const Dump& d) {
  std::set<int> out;
  if (!is_classic(d.kind) || d.unknown.empty()) return out;
  for (int s = 0; s < sector_count(d.kind); ++s) {
    const auto from = d.unknown.begin() + 16 * first_block(s);
    if (std::all_of(from, from + 16 * blocks_in(s), [](bool u) { return u; })) out.insert(s);
  }
  return out;
}

namespace {

constexpr std::pair<const char*, DumpFormat> kFormatNames[] = {
    {"bin", DumpFormat::bin}, {"mfd", DumpFormat::bin}, {"raw", DumpFormat::bin}, {"eml", DumpFormat::eml},
    {"json", DumpFormat::json}, {"mct", DumpFormat::mct}, {"nfc", DumpFormat::nfc}};

// The format a file's content shows: Flipper's first line, MIFARE Classic
// Tool's first sector header, a JSON object, lines of hex, else raw bytes.
DumpFormat format_of_content(const std::string& data) {
  std::string first;
  for (const std::string& line : lines_of(data.substr(0, 4096))) {
    first = trimmed(line);
    if (!first.empty() && first[0] != '#') break;
  }
  if (first.rfind("Filetype: Flipper NFC device", 0) == 0) return DumpFormat::nfc;
  if (first.rfind("+Sector:", 0) == 0) return DumpFormat::mct;
  if (!first.empty() && first[0] == '{') return DumpFormat::json;
  if ((first.size() == 32 || first.size() == 8) && parse_hex(first, first.size() / 2)) return DumpFormat::eml;
  return DumpFormat::bin;
}

// Where a dump's unknown bytes are, for a message: its sectors, or pages.
std::string unknown_where(const Dump& d) {
  std::string where;
  const int unit = unit_size(d.kind);
  const int count = is_classic(d.kind) ? sector_count(d.kind) : unit_count(d.kind);
  int shown = 0;
  for (int i = 0; i < count; ++i) {
    const std::size_t at = is_classic(d.kind) ? 16u * static_cast<std::size_t>(first_block(i)) : 4u * static_cast<std::size_t>(i);
    const std::size_t n = is_classic(d.kind) ? 16u * static_cast<std::size_t>(blocks_in(i)) : static_cast<std::size_t>(unit);
    if (range_known(d, at, n)) continue;
    if (++shown > 8) {
      where += ", ...";
      break;
    }
    where += (where.empty() ? "" : ", ") + std::to_string(i);
  }
  return (is_classic(d.kind) ? "sector " : "page ") + where;
}

}  // namespace

std::optional<DumpFormat> format_named(const std::string& name) {
  for (const auto& [n, f] : kFormatNames)
    if (name == n) return f;
  return std::nullopt;
}

const char* format_name(DumpFormat format) {
  for (const auto& [n, f] : kFormatNames)
    if (f == format) return n;
  return "";
}

std::optional<DumpFormat> format_for(const std::string& path) { return format_named(lower_extension(path)); }

std::variant<Dump, FileError> dump_from_text(const std::string& path, const std::string& data,
                                             std::optional<DumpFormat> format) {
  switch (format ? *format : format_of_content(data)) {
    case DumpFormat::bin:
      if (!format && !kind_for_size(data.size()) && !proxmark_ultralight({data.begin(), data.end()}))
        return FileError{path, 0, std::string("neither its name nor its content is a dump (") + kFormatList + ")"};
      return from_bin(path, data);
    case DumpFormat::eml:
      return from_eml(path, data);
    case DumpFormat::json:
      return from_json(path, data);
    case DumpFormat::mct:
      return forms::from_mct(path, data);
    case DumpFormat::nfc:
      return forms::from_nfc(path, data);
  }
  return FileError{path, 0, "unknown dump format"};
}

std::variant<Dump, FileError> read_dump(const std::string& path) {
  const auto format = format_for(path);
  const auto read = read_bounded(path, size_limit(format));
  if (const auto* e = std::get_if<FileError>(&read)) return *e;
  return dump_from_text(path, std::get<std::string>(read), format);
}

std::optional<std::string> cannot_hold(const Dump& d, DumpFormat format, std::optional<uint8_t> fill) {
  switch (format) {
    case DumpFormat::json:
      return std::nullopt;
    case DumpFormat::mct:
      if (!is_classic(d.kind)) return std::string("MIFARE Classic Tool's files hold Mifare Classic cards, not a ") + kind_name(d.kind);
      return std::nullopt;
    case DumpFormat::nfc:
      return forms::nfc_cannot_hold(d, fill);
    case DumpFormat::bin:
    case DumpFormat::eml:
      break;
  }
  if (all_known(d) || fill) return std::nullopt;
  return "the dump holds bytes nobody read (" + unknown_where(d) + ") and a " +
         (format == DumpFormat::bin ? "raw" : ".eml") +
         " file cannot mark them: give a fill byte for them, or write .json, .mct or .nfc";
}

std::string dump_text(const Dump& dump, DumpFormat format, std::optional<uint8_t> fill) {
  if (format == DumpFormat::json) return to_json(dump).dump(2) + "\n";
  if (format == DumpFormat::mct) return forms::to_mct(dump);
  if (format == DumpFormat::nfc) return forms::to_nfc(dump, fill);
  Dump d = dump;
  for (std::size_t i = 0; i < d.unknown.size(); ++i)
    if (d.unknown[i]) d.bytes[i] = fill.value_or(0);
  if (format == DumpFormat::bin) return std::string(d.bytes.begin(), d.bytes.end());
  std::string out;
  const int unit = unit_size(d.kind);
  for (int i = 0; i < unit_count(d.kind); ++i) out += hex(d.bytes.data() + unit * i, unit) + "\n";
  return out;
}

std::optional<FileError> write_dump(const std::string& path, const Dump& d, DumpFormat format,
                                    std::optional<uint8_t> fill) {
  if (auto why = cannot_hold(d, format, fill)) return FileError{path, 0, *why};
  return write_whole(path, dump_text(d, format, fill));
}

std::vector<Key> keys_in(const Dump& d) {
  std::vector<Key> keys;
  const auto add = [&](const std::optional<Key>& k) {
    if (k && std::find(keys.begin(), keys.end(), *k) == keys.end()) keys.push_back(*k);
  };
  if (!is_classic(d.kind)) return keys;
  for (int s = 0; s < sector_count(d.kind); ++s) {
    const std::size_t at = 16u * static_cast<std::size_t>(trailer_block(s));
    for (const std::size_t k : {at, at + 10}) {
      const uint8_t* key = d.bytes.data() + k;
      // Zeros are what a card shows for a key it hides, not a key.
      if (!range_known(d, k, 6) || std::all_of(key, key + 6, [](uint8_t b) { return b == 0; })) continue;
      Key found;
      std::copy_n(key, 6, found.begin());
      add(found);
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
