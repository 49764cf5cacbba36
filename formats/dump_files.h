// SPDX-License-Identifier: MIT
// Card dumps and key files on disk. Dumps: raw bytes (.bin, .mfd, .raw), one
// block (or page) per line in hex (.eml), JSON (.json, with the card's
// identity, the keys that opened each sector and the access conditions),
// MIFARE Classic Tool's sector lists (.mct) and Flipper's NFC files (.nfc).
// Raw bytes may also be Proxmark3's Ultralight dump with its 56-byte header
// (in .eml too). A file of another name is known by its content. Bytes a
// reader could not read stay unknown in the formats that can say so (JSON
// and .nfc "??", .mct "--"); raw and .eml files need a fill byte for them.
// Key files (.dic, .keys, any other name):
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
  // One flag per byte of `bytes` that nobody read (a sector no key opened,
  // a key the card hides); empty when every byte is known. Unknown bytes
  // hold zeros.
  std::vector<bool> unknown{};
};

bool byte_known(const Dump& dump, std::size_t at);
bool all_known(const Dump& dump);
bool range_known(const Dump& dump, std::size_t at, std::size_t n);
void mark_unknown(Dump& dump, std::size_t at, std::size_t n);
// Classic sectors none of whose bytes is known.
std::set<int> unread_sectors(const Dump& dump);

enum class DumpFormat { bin, eml, json, mct, nfc };

// By the name's extension (.bin, .mfd and .raw are raw); nullopt for another one.
std::optional<DumpFormat> format_for(const std::string& path);
std::optional<DumpFormat> format_named(const std::string& name);
const char* format_name(DumpFormat format);
constexpr const char* kFormatList = ".bin, .mfd, .raw, .eml, .json, .mct or .nfc";

// By the extension, else by the content.
std::variant<Dump, FileError> read_dump(const std::string& path);
// The file's content read as a dump; `path` names it in errors.
std::variant<Dump, FileError> dump_from_text(const std::string& path, const std::string& data,
                                             std::optional<DumpFormat> format);
// Why the format cannot hold the dump (a card kind it has no form for,
// unknown bytes and no fill byte); nullopt when it can.
std::optional<std::string> cannot_hold(const Dump& dump, DumpFormat format, std::optional<uint8_t> fill = {});
// Written whole or not at all (write_whole); unknown bytes as `fill` where
// the format cannot mark them.
std::optional<FileError> write_dump(const std::string& path, const Dump& dump, DumpFormat format,
                                    std::optional<uint8_t> fill = {});
// The file's content; the dump must be one the format can hold (cannot_hold).
std::string dump_text(const Dump& dump, DumpFormat format, std::optional<uint8_t> fill = {});

std::variant<std::vector<Key>, FileError> read_keys(const std::string& path);

// The keys a Classic dump holds, each once: its trailers' known key bytes
// (all zeros is what a card shows for a hidden key, and is left out) and the
// keys its JSON records as having opened a sector; none for other cards.
std::vector<Key> keys_in(const Dump& dump);

// Where UID byte i is in the card's memory: from byte 0 on, except on the
// Ultralight family, whose page 0 holds UID0..2 and a check byte, page 1 UID3..6.
std::size_t uid_byte_at(CardKind kind, std::size_t i);
// The first `length` bytes of the UID as the memory holds them.
std::vector<uint8_t> uid_in_memory(const Dump& dump, std::size_t length);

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
