// SPDX-License-Identifier: MIT
// MIFARE Classic Tool's dump files: a "+Sector: N" line before each
// sector's blocks (4, or 16 from sector 32), 32 hex digits a block, "--" for
// a byte it could not read (a key it did not find), a line beginning with
// '*' in place of the blocks of a sector it could not read. Sectors may be
// missing: they were not read either. The file does not name the card: the
// highest sector tells its size.
#include <map>

#include "formats/dump_forms.h"

namespace kelvo::formats::forms {
namespace {

constexpr const char* kHeader = "+Sector: ";

// The kind whose sectors end at `last`.
CardKind kind_up_to(int last) {
  if (last < 5) return CardKind::classic_mini;
  if (last < 16) return CardKind::classic_1k;
  if (last < 32) return CardKind::classic_2k;
  return CardKind::classic_4k;
}

std::optional<int> sector_of_header(const std::string& line) {
  if (line.rfind(kHeader, 0) != 0) return std::nullopt;
  const std::string n = line.substr(std::string(kHeader).size());
  if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int s = std::stoi(n);
  return s < 40 ? std::optional<int>(s) : std::nullopt;
}

struct Sector {
  std::vector<uint8_t> bytes;
  std::vector<bool> unknown;  // empty: the sector was not read
};

}  // namespace

std::variant<Dump, FileError> from_mct(const std::string& path, const std::string& text) {
  const std::vector<std::string> lines = lines_of(text);
  std::map<int, Sector> sectors;
  Sector* at = nullptr;
  int sector = -1, expected = 0, header_line = 0;
  const auto unfinished = [&]() -> std::optional<FileError> {
    if (at && !at->unknown.empty() && static_cast<int>(at->bytes.size()) != 16 * expected)
      return FileError{path, header_line, "sector " + std::to_string(sector) + " has " +
                                              std::to_string(at->bytes.size() / 16) + " blocks, not " +
                                              std::to_string(expected)};
    return std::nullopt;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = trimmed(lines[i]);
    const int number = static_cast<int>(i) + 1;
    if (line.empty()) continue;
    if (line[0] == '+') {
      if (auto e = unfinished()) return *e;
      const auto s = sector_of_header(line);
      if (!s) return FileError{path, number, "not a sector header (+Sector: 0..39): " + excerpt(line)};
      if (sectors.count(*s))
        return FileError{path, number, "sector " + std::to_string(*s) + " a second time (several dumps in one file?)"};
      sector = *s;
      expected = blocks_in(sector);
      header_line = number;
      at = &sectors[sector];
      at->unknown.reserve(static_cast<std::size_t>(16 * expected));
      continue;
    }
    if (!at) return FileError{path, number, "a block with no sector header before it: " + excerpt(line)};
    if (line[0] == '*') {  // "No keys found or dead sector"
      if (!at->bytes.empty()) return FileError{path, number, "a '*' line after blocks of the sector"};
      at->unknown.clear();
      at = nullptr;
      continue;
    }
    if (static_cast<int>(at->bytes.size()) == 16 * expected)
      return FileError{path, number, "sector " + std::to_string(sector) + " has more than " + std::to_string(expected) + " blocks"};
    bool ok = line.size() == 32;
    for (std::size_t b = 0; ok && b < 16; ++b) {
      uint8_t byte = 0;
      bool unknown = false;
      ok = parse_byte(line, 2 * b, '-', &byte, &unknown);
      at->bytes.push_back(byte);
      at->unknown.push_back(unknown);
    }
    if (!ok) return FileError{path, number, "a block is 32 hex digits, -- for a byte not read: " + excerpt(line)};
  }
  if (auto e = unfinished()) return *e;
  if (sectors.empty()) return FileError{path, 0, "holds no sector (+Sector: N)"};

  Dump d;
  d.kind = kind_up_to(sectors.rbegin()->first);
  d.bytes.assign(static_cast<std::size_t>(memory_size(d.kind)), 0);
  d.unknown.assign(d.bytes.size(), true);
  for (const auto& [s, content] : sectors) {
    const std::size_t from = 16u * static_cast<std::size_t>(first_block(s));
    for (std::size_t i = 0; i < content.bytes.size() && !content.unknown.empty(); ++i) {
      d.bytes[from + i] = content.bytes[i];
      d.unknown[from + i] = content.unknown[i];
    }
  }
  if (all_known(d)) d.unknown.clear();
  return d;
}

std::string to_mct(const Dump& d) {
  std::string out;
  for (int s = 0; s < sector_count(d.kind); ++s) {
    out += kHeader + std::to_string(s) + "\n";
    const std::size_t from = 16u * static_cast<std::size_t>(first_block(s));
    const std::size_t n = 16u * static_cast<std::size_t>(blocks_in(s));
    bool none = true;
    for (std::size_t i = from; i < from + n && none; ++i) none = !byte_known(d, i);
    if (none) {
      out += "*No keys found or dead sector\n";
      continue;
    }
    for (int b = 0; b < blocks_in(s); ++b) out += bytes_text(d, from + 16u * static_cast<std::size_t>(b), 16, '-') + "\n";
  }
  return out;
}

}  // namespace kelvo::formats::forms
