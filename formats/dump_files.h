// SPDX-License-Identifier: MIT
// Card dumps and key files on disk. Dumps: raw bytes (.bin, .mfd), one
// block (or page) per line in hex (.eml), or JSON (.json, with the card's
// identity, the keys that opened each sector and the access conditions).
// Raw bytes may also be Proxmark3's Ultralight dump with its 56-byte header
// (in .eml too), and .raw is raw. Key files (.dic, .keys, any other name):
// one key of 12 hex digits per line, '#' comments and blank lines allowed;
// .bin: Proxmark3's binary key file (key A of every sector, then key B). A file that does not parse
// whole, holds a field of the wrong type or a value out of range, or is not
// a regular file of a dump's (or a key file's) size gives the file name,
// the line or the field, and what is wrong.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "formats/card_layout.h"
#include "formats/file_io.h"

namespace kelvo::formats {

struct CardIdentity {
  std::vector<uint8_t> uid;
  uint16_t atqa = 0;  // as rf_request gives it: the first byte received is the low byte
  uint8_t sak = 0;
  bool has_atqa = true, has_sak = true;  // false: the file read did not say
  // The Card's other fields, kept as read and written back in that order
  // (an Ultralight's Version, TBO_0, TBO_1, Signature, Counter0..2 and
  // Tearing0..2 in Proxmark3's files).
  std::vector<std::pair<std::string, std::vector<uint8_t>>> more{};
};

struct SectorKeys {
  std::optional<Key> a, b;
};

struct Dump {
  CardKind kind = CardKind::classic_1k;
  std::vector<uint8_t> bytes;  // memory_size(kind) bytes
  std::optional<CardIdentity> card;
  std::map<int, SectorKeys> keys;  // the keys that opened each sector
  std::set<int> unreadable;        // sectors that no key opened (their bytes are zeros)
};

enum class DumpFormat { bin, eml, json };

// By the name's extension (.bin, .mfd and .raw are raw); nullopt for another one.
std::optional<DumpFormat> format_for(const std::string& path);
std::optional<DumpFormat> format_named(const std::string& name);

std::variant<Dump, FileError> read_dump(const std::string& path);
// Written whole or not at all (write_whole).
std::optional<FileError> write_dump(const std::string& path, const Dump& dump, DumpFormat format);
std::string dump_text(const Dump& dump, DumpFormat format);  // the file's content

std::variant<std::vector<Key>, FileError> read_keys(const std::string& path);

// The keys a Classic dump holds, each once: its trailers' key bytes (all
// zeros is what a card shows for a hidden key, and is left out) and the
// keys its JSON records as having opened a sector; none for other cards.
std::vector<Key> keys_in(const Dump& dump);

// Hex text, upper case, no spaces.
std::string hex(const uint8_t* bytes, std::size_t n);
template <class C>
std::string hex(const C& c) {
  return hex(c.data(), c.size());
}
// Exactly `n` bytes from 2n hex digits; nullopt otherwise.
std::optional<std::vector<uint8_t>> parse_hex(const std::string& text, std::size_t n);
// A key from 12 hex digits.
std::optional<Key> parse_key(const std::string& text);

}  // namespace kelvo::formats
