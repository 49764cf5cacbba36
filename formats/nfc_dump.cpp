// SPDX-License-Identifier: MIT
// Flipper's NFC device files: "Key: value" lines and '#' comments, the
// first line "Filetype: Flipper NFC device". Version 4 names the family in
// "Device type" (Mifare Classic, NTAG/Ultralight) and the card in a field
// of its own; versions 2 and 3 name an Ultralight's type in "Device type".
// The ATQA is written high byte first from version 3 on, low byte first in
// version 2. Classic blocks carry "??" for a byte not read; an Ultralight's
// pages from "Pages read" on were not read.
#include <algorithm>
#include <map>

#include "formats/dump_forms.h"

namespace kelvo::formats::forms {
namespace {

// Translates between Flipper's text fields and a Dump with its card identity. Reading first
// gathers all fields into a map, then takes the identity, then the memory as Classic blocks or as
// pages, and last compares the UID with the memory. Writing goes the other way and takes the
// identity from the dump's card or, without one, from its memory. nfc_cannot_hold has to be asked
// before to_nfc, which relies on its answer without checking again. The tables of type names serve
// both directions, so a card kind missing from them can be neither named nor read.
constexpr const char* kFiletype = "Flipper NFC device";

// Flipper's names of the Classic cards it keeps, by the sectors they have.
constexpr std::pair<const char*, int> kClassicTypes[] = {{"MINI", 5}, {"1K", 16}, {"4K", 40}};
// Its names of the page cards, by their pages.
constexpr std::pair<const char*, int> kPageTypes[] = {{"Mifare Ultralight", 16}, {"Mifare Ultralight 11", 20},
                                                      {"Mifare Ultralight 21", 41}, {"NTAG213", 45},
                                                      {"NTAG215", 135},          {"NTAG216", 231}};

// The name leads to a sector count, and the count to the Classic kind that has it: "1K" gives 16
// sectors and so the 1K kind. An unknown name gives nullopt.
std::optional<CardKind> classic_kind(const std::string& type) {
  for (const auto& [name, sectors] : kClassicTypes)
    if (type == name)
      for (CardKind k : kCardKinds)
        if (is_classic(k) && sector_count(k) == sectors) return k;
  return std::nullopt;
}

// The reverse of classic_kind. A Classic 2K has no entry in the table and gets nullptr, which
// nfc_cannot_hold turns into a refusal. Callers ask for Classic kinds only.
const char* classic_type(CardKind kind) {
  for (const auto& [name, sectors] : kClassicTypes)
    if (sector_count(kind) == sectors) return name;
  return nullptr;
}

// 0 stands for a name not in the table, so the result also serves as a test of the name.
int page_count_of(const std::string& type) {
  for (const auto& [name, pages] : kPageTypes)
    if (type == name) return pages;
  return 0;
}

// The page counts in the table all differ, so a count identifies one name; nullptr means that the
// format has no name for the card.
const char* page_type(CardKind kind) {
  for (const auto& [name, pages] : kPageTypes)
    if (unit_count(kind) == pages) return name;
  return nullptr;
}

// The file's fields in order; a field named twice is an error.
struct Fields {
  // Keyed by name, so fields are looked up in whatever order the file has them. The line number is
  // kept for error messages.
  std::map<std::string, std::pair<std::string, int>> by_name;  // value, line

  // The pointer leads into the map and holds as long as the entry does; from_nfc does all its
  // inserting before the first lookup.
  const std::string* find(const std::string& name) const {
    const auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : &it->second.first;
  }
  // 0 for a missing field, which FileError takes as the file as a whole.
  int line(const std::string& name) const {
    const auto it = by_name.find(name);
    return it == by_name.end() ? 0 : it->second.second;
  }
};

// Bytes written "0A 1B ..." ("??" for one not read where `unknown` is given).
bool spaced_bytes(const std::string& text, std::size_t n, uint8_t* out, std::vector<bool>* unknown) {
  // n bytes take two digits each and n - 1 spaces: 4 bytes are 11 characters, with byte i at
  // position 3 * i. n must be at least 1. After a false result `out` may be partly written.
  if (text.size() != 3 * n - 1) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && text[3 * i - 1] != ' ') return false;
    bool u = false;
    if (!parse_byte(text, 3 * i, unknown ? '?' : '\0', &out[i], &u)) return false;
    // Appended, not assigned: from_nfc passes the same vector for block after block and gets one
    // flag for each byte of the memory.
    if (unknown) unknown->push_back(u);
  }
  return true;
}

std::string spaced(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) out += (i ? " " : "") + hex(&bytes[i], 1);
  return out;
}

// Nine digits at most, so the value fits 32 bits: 999999999 is below 4294967295. Signs and spaces,
// which stoul would accept, are refused by the digit check.
std::optional<uint32_t> decimal(const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(text));
}

// The UID, ATQA and SAK a dump written without them shows: the UID from
// block 0 (4 bytes where its check byte follows them, else 7) or pages 0
// and 1, the ATQA and SAK such a card answers with.
std::optional<CardIdentity> identity_of(const Dump& d) {
  // An identity that came with the dump wins over anything worked out from the memory.
  if (d.card) return d.card;
  const uint8_t* m = d.bytes.data();
  CardIdentity id;
  if (!is_classic(d.kind)) {
    // Pages 0 and 1 must be known in full; with any of their bytes missing there is no identity.
    if (!range_known(d, 0, 8)) return std::nullopt;
    id.uid = uid_in_memory(d, 7);
    id.atqa = 0x0044;
    id.sak = 0x00;
    return id;
  }
  if (!range_known(d, 0, 16)) return std::nullopt;
  // With a 4-byte UID, byte 4 is the XOR of bytes 0 to 3: 01 02 03 04 is followed by 04. If it
  // does not match, the UID is taken as 7 bytes.
  const bool four = (m[0] ^ m[1] ^ m[2] ^ m[3]) == m[4];
  id.uid = uid_in_memory(d, four ? 4 : 7);
  id.sak = d.kind == CardKind::classic_4k ? 0x18 : d.kind == CardKind::classic_mini ? 0x09 : 0x08;
  // 0x0040 marks the 7-byte UID: a 1K card gets 0x0004 with 4 bytes and 0x0044 with 7, a 4K card
  // 0x0002 or 0x0042.
  id.atqa = static_cast<uint16_t>((d.kind == CardKind::classic_4k ? 0x0002 : 0x0004) | (four ? 0 : 0x0040));
  return id;
}

// The Card fields an Ultralight's Flipper file carries, under the names of
// Proxmark3's JSON. Flipper writes zeros where the card told nothing: the
// version and what follows it are kept only where the card gave a version.
struct PageExtras {
  // Both start as zeros of full length, so to_nfc can write them out even when the card gave
  // nothing.
  std::vector<uint8_t> version = std::vector<uint8_t>(8), signature = std::vector<uint8_t>(32);
  uint32_t counter[3] = {};
  uint8_t tearing[3] = {};
};

// Picks the entries it knows by name and size. An entry of another size is passed over and leaves
// the zeros in place.
PageExtras extras_of(const Dump& d) {
  PageExtras x;
  if (!d.card) return x;
  for (const auto& [name, value] : d.card->more) {
    if (name == "Version" && value.size() == 8) x.version = value;
    if (name == "Signature" && value.size() == 32) x.signature = value;
    for (int i = 0; i < 3; ++i) {
      // The three bytes are low byte first: 01 02 00 is 513. from_nfc stores them the same way.
      if (name == "Counter" + std::to_string(i) && value.size() == 3)
        x.counter[i] = uint32_t(value[0]) | uint32_t(value[1]) << 8 | uint32_t(value[2]) << 16;
      if (name == "Tearing" + std::to_string(i) && value.size() == 1) x.tearing[i] = value[0];
    }
  }
  return x;
}

// Pages up to the first one not read; nullopt when a page not read comes
// before one that was.
std::optional<int> pages_read(const Dump& d) {
  // Starts as "all pages" and drops to the first page that is not known in full. If pages 0 to 2
  // are known and 3 is not, the result is 3; a known page 5 after that gives nullopt, because one
  // number cannot describe the gap. A page with a single unknown byte counts as not read.
  int read = unit_count(d.kind);
  for (int p = 0; p < unit_count(d.kind); ++p) {
    const bool known = range_known(d, 4u * static_cast<std::size_t>(p), 4);
    if (!known && read == unit_count(d.kind)) read = p;
    if (known && p > read) return std::nullopt;
  }
  return read;
}

}  // namespace

// Each step returns at its first error, with the line of the field at fault, or 0 when the field
// is missing. Memory is filled only after the card's kind is settled, since the kind decides its
// size and which fields must be there.
std::variant<Dump, FileError> from_nfc(const std::string& path, const std::string& text) {
  Fields f;
  const std::vector<std::string> lines = lines_of(text);
  bool first = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = trimmed(lines[i]);
    const int number = static_cast<int>(i) + 1;
    if (line.empty() || line[0] == '#') continue;
    // Split at the first colon, so a value may contain colons itself.
    const auto colon = line.find(':');
    if (colon == std::string::npos) return FileError{path, number, "not a \"name: value\" line: " + excerpt(line)};
    const std::string name = trimmed(line.substr(0, colon)), value = trimmed(line.substr(colon + 1));
    // Checked on the first line that is neither blank nor a comment, so a file of another kind is
    // turned away by what it is and not by some missing field further on.
    if (first && (name != "Filetype" || value != kFiletype))
      return FileError{path, number, std::string("not a Flipper NFC file (its first line is \"Filetype: ") + kFiletype + "\")"};
    first = false;
    // emplace leaves an existing entry alone and reports false, which is how a repeated name is
    // noticed.
    if (!f.by_name.emplace(name, std::make_pair(value, number)).second)
      return FileError{path, number, name + " a second time"};
  }
  // Still true only when the text had nothing but blank lines and comments.
  if (first) return FileError{path, 0, "holds no field"};
  const auto field = [&](const std::string& name) -> std::variant<std::string, FileError> {
    if (const std::string* v = f.find(name)) return *v;
    return FileError{path, 0, name + " is missing"};
  };
  const auto bad = [&](const std::string& name, const std::string& what) {
    return FileError{path, f.line(name), name + " " + what};
  };
  const auto version = decimal(f.find("Version") ? *f.find("Version") : "");
  if (!version || *version < 2 || *version > 4) return bad("Version", "is not 2, 3 or 4");
  auto device = field("Device type");
  if (auto* e = std::get_if<FileError>(&device)) return *e;
  std::string type = std::get<std::string>(device);

  CardIdentity id;
  // Makes sure that all three exist, because the lines below dereference find() without a test.
  for (const char* name : {"UID", "ATQA", "SAK"}) {
    auto v = field(name);
    if (auto* e = std::get_if<FileError>(&v)) return *e;
  }
  const std::string& uid_text = *f.find("UID");
  // 11 characters give 4 bytes and 20 give 7. The division rounds down, so 12 characters also give
  // 4; the exact length check in spaced_bytes then refuses them.
  id.uid.resize((uid_text.size() + 1) / 3);
  if ((id.uid.size() != 4 && id.uid.size() != 7) || !spaced_bytes(uid_text, id.uid.size(), id.uid.data(), nullptr))
    return bad("UID", "is not 4 or 7 bytes of hex");
  // The same ATQA 0x0044 reads "44 00" in version 2 and "00 44" in versions 3 and 4.
  uint8_t atqa[2], sak;
  if (!spaced_bytes(*f.find("ATQA"), 2, atqa, nullptr)) return bad("ATQA", "is not 2 bytes of hex");
  if (!spaced_bytes(*f.find("SAK"), 1, &sak, nullptr)) return bad("SAK", "is not 1 byte of hex");
  // Version 2 wrote the bytes as the card sends them, low byte first.
  id.atqa = *version == 2 ? static_cast<uint16_t>(atqa[1] << 8 | atqa[0]) : static_cast<uint16_t>(atqa[0] << 8 | atqa[1]);
  id.sak = sak;

  Dump d;
  if (type == "Mifare Classic") {
    auto t = field("Mifare Classic type");
    if (auto* e = std::get_if<FileError>(&t)) return *e;
    const auto kind = classic_kind(std::get<std::string>(t));
    if (!kind) return bad("Mifare Classic type", "is " + excerpt(std::get<std::string>(t)) + ", not MINI, 1K or 4K");
    d.kind = *kind;
    d.bytes.assign(static_cast<std::size_t>(memory_size(*kind)), 0);
    std::vector<bool> unknown;
    // Blocks are read in order of number and all of them must be present, so that the flags
    // gathered in `unknown` line up with the bytes.
    for (int b = 0; b < unit_count(*kind); ++b) {
      const std::string name = "Block " + std::to_string(b);
      auto v = field(name);
      if (auto* e = std::get_if<FileError>(&v)) return *e;
      if (!spaced_bytes(std::get<std::string>(v), 16, d.bytes.data() + 16 * b, &unknown))
        return bad(name, "is not 16 bytes of hex (?? for a byte not read)");
    }
    // d.unknown stays empty when every byte was read, as in the other reader. Otherwise the bytes
    // not read are set to 0, so their content does not depend on what the parser left there.
    if (std::find(unknown.begin(), unknown.end(), true) != unknown.end()) {
      d.unknown = unknown;
      for (std::size_t i = 0; i < unknown.size(); ++i)
        if (unknown[i]) d.bytes[i] = 0;
    }
  } else {
    // Replaces the family by the card's own name, so that the check below serves all versions.
    if (type == "NTAG/Ultralight") {
      auto t = field("NTAG/Ultralight type");
      if (auto* e = std::get_if<FileError>(&t)) return *e;
      type = std::get<std::string>(t);
    }
    // Only tests that the name is known; the kind itself is taken from "Pages total" below.
    if (!page_count_of(type))
      return bad(f.find("NTAG/Ultralight type") ? "NTAG/Ultralight type" : "Device type",
                 "is " + excerpt(type) + ": not the memory of a Mifare Classic, Ultralight or NTAG21x card");
    auto total_text = field("Pages total");
    if (auto* e = std::get_if<FileError>(&total_text)) return *e;
    const auto total = decimal(std::get<std::string>(total_text));
    // Four bytes a page: 45 pages are 180 bytes. decimal() stops at nine digits, so the product
    // still fits 32 bits. The kind is tested as well, because a size can belong to a Classic card:
    // 80 pages would be the 320 bytes of a Mini.
    const auto kind = total ? kind_for_size(4u * *total) : std::nullopt;
    if (!kind || !is_ultralight(*kind)) return bad("Pages total", "is not the size of an Ultralight or NTAG21x card");
    // Without "Pages read" the whole card counts as read.
    const auto read = decimal(f.find("Pages read") ? *f.find("Pages read") : std::get<std::string>(total_text));
    if (!read || *read > *total) return bad("Pages read", "is not a number of pages up to Pages total");
    d.kind = *kind;
    d.bytes.assign(static_cast<std::size_t>(memory_size(*kind)), 0);
    // Pages beyond "Pages read" must be in the file too, as plain hex; they are marked unknown
    // only afterwards.
    for (uint32_t p = 0; p < *total; ++p) {
      const std::string name = "Page " + std::to_string(p);
      auto v = field(name);
      if (auto* e = std::get_if<FileError>(&v)) return *e;
      if (!spaced_bytes(std::get<std::string>(v), 4, d.bytes.data() + 4 * p, nullptr))
        return bad(name, "is not 4 bytes of hex");
    }
    // With 45 pages in total and 40 read, the 20 bytes from offset 160 are marked.
    if (*read < *total) mark_unknown(d, 4u * *read, 4u * (*total - *read));
    // What the card told of itself, where it answered GET_VERSION.
    PageExtras x;
    bool ok = spaced_bytes(f.find("Mifare version") ? *f.find("Mifare version") : "", 8, x.version.data(), nullptr);
    // All zeros mean that the card gave no version. In that case the signature, counters and
    // tearing bytes are not looked at, and the identity carries none of them.
    if (ok && std::any_of(x.version.begin(), x.version.end(), [](uint8_t b) { return b != 0; })) {
      id.more.emplace_back("Version", x.version);
      if (!spaced_bytes(f.find("Signature") ? *f.find("Signature") : "", 32, x.signature.data(), nullptr))
        return bad("Signature", "is not 32 bytes of hex");
      id.more.emplace_back("Signature", x.signature);
      for (int i = 0; i < 3; ++i) {
        // The file's names have a space before the digit, the entries kept with the card do not;
        // extras_of looks for the latter.
        const std::string counter = "Counter " + std::to_string(i), tearing = "Tearing " + std::to_string(i);
        const auto c = decimal(f.find(counter) ? *f.find(counter) : "");
        // The counter is kept in three bytes, so a larger value would lose its top bits.
        if (!c || *c > 0xFFFFFF) return bad(counter, "is not a number of 24 bits");
        uint8_t t = 0;
        if (!spaced_bytes(f.find(tearing) ? *f.find(tearing) : "", 1, &t, nullptr)) return bad(tearing, "is not 1 byte of hex");
        // Low byte first: 513 becomes 01 02 00.
        id.more.emplace_back("Counter" + std::to_string(i),
                             std::vector<uint8_t>{static_cast<uint8_t>(*c), static_cast<uint8_t>(*c >> 8),
                                                  static_cast<uint8_t>(*c >> 16)});
        id.more.emplace_back("Tearing" + std::to_string(i), std::vector<uint8_t>{t});
      }
    }
  }
  // The memory holds the UID where it was read.
  for (std::size_t i = 0; i < id.uid.size(); ++i) {
    const std::size_t at = uid_byte_at(d.kind, i);
    // Bytes that were not read are left out of the comparison, so a dump with an unread block 0
    // keeps the UID given in its field.
    if (byte_known(d, at) && d.bytes[at] != id.uid[i])
      return bad("UID", "disagrees with the card's memory (" + std::string(is_classic(d.kind) ? "block 0" : "pages 0 and 1") + ")");
  }
  d.card = id;
  return d;
}

// Gives the reason why to_nfc cannot write the dump, or nullopt when it can. The caller should
// pass the same fill to both.
std::optional<std::string> nfc_cannot_hold(const Dump& d, std::optional<uint8_t> fill) {
  if (is_classic(d.kind) ? !classic_type(d.kind) : !page_type(d.kind))
    return std::string("Flipper's NFC files hold no ") + kind_name(d.kind);
  if (!identity_of(d)) return std::string("Flipper's NFC files need the card's UID, and the dump has not read it");
  // Classic blocks can mark any single byte, so this concerns page cards only, and only when a
  // page not read comes before a known one. Missing pages at the end need no fill.
  if (!is_classic(d.kind) && !pages_read(d) && !fill)
    return std::string("Flipper's NFC files mark only the last pages as not read: give a fill byte for the others");
  return std::nullopt;
}

// Needs a nullopt from nfc_cannot_hold first: without it, the identity may be empty where it is
// dereferenced, and the type name may be a null pointer.
std::string to_nfc(const Dump& dump, std::optional<uint8_t> fill) {
  // A copy, because filling the gaps changes both the bytes and the flags.
  Dump d = dump;
  const auto read = pages_read(d);
  if (!is_classic(d.kind) && !read) {
    // Once filled, the memory counts as known throughout. `read` keeps its empty value from
    // before, and that makes "Pages read" below the full count.
    for (std::size_t i = 0; i < d.unknown.size(); ++i)
      if (d.unknown[i]) d.bytes[i] = fill.value_or(0);
    d.unknown.clear();
  }
  const CardIdentity id = *identity_of(d);
  std::string out = std::string("Filetype: ") + kFiletype + "\nVersion: 4\n";
  out += "# Device type can be ISO14443-3A, ISO14443-3B, ISO14443-4A, NTAG/Ultralight, Mifare Classic, Mifare DESFire\n";
  out += std::string("Device type: ") + (is_classic(d.kind) ? "Mifare Classic" : "NTAG/Ultralight") + "\n";
  out += "# UID is common for all formats\nUID: " + spaced(id.uid) + "\n";
  out += "# ISO14443-3A specific data\n";
  // High byte first, as from_nfc expects from version 3 on: 0x0044 is written as 00 44.
  out += "ATQA: " + spaced({static_cast<uint8_t>(id.atqa >> 8), static_cast<uint8_t>(id.atqa)}) + "\n";
  out += "SAK: " + spaced({id.sak}) + "\n";
  if (is_classic(d.kind)) {
    out += std::string("# Mifare Classic specific data\nMifare Classic type: ") + classic_type(d.kind) + "\n";
    out += "Data format version: 2\n# Mifare Classic blocks, '?" "?' means unknown data\n";
    for (int b = 0; b < unit_count(d.kind); ++b)
      out += "Block " + std::to_string(b) + ": " + bytes_text(d, 16u * static_cast<std::size_t>(b), 16, '?', " ") + "\n";
    return out;
  }
  // Signature, version, counters and tearing bytes are written in any case, as zeros where the
  // dump has none. On reading, an all-zero version makes from_nfc drop them again.
  const PageExtras x = extras_of(d);
  out += "# NTAG/Ultralight specific data\nData format version: 2\n";
  out += std::string("NTAG/Ultralight type: ") + page_type(d.kind) + "\n";
  out += "Signature: " + spaced(x.signature) + "\nMifare version: " + spaced(x.version) + "\n";
  for (int i = 0; i < 3; ++i) {
    out += "Counter " + std::to_string(i) + ": " + std::to_string(x.counter[i]) + "\n";
    out += "Tearing " + std::to_string(i) + ": " + spaced({x.tearing[i]}) + "\n";
  }
  const int pages = unit_count(d.kind);
  // For a dump with its unread pages at the end this is their first number, which lets from_nfc
  // mark the same pages again.
  out += "Pages total: " + std::to_string(pages) + "\nPages read: " + std::to_string(read.value_or(pages)) + "\n";
  // Pages not read are written too, with whatever bytes the dump holds for them, because from_nfc
  // requires a field for each page.
  for (int p = 0; p < pages; ++p) {
    const auto* page = d.bytes.data() + 4 * p;
    out += "Page " + std::to_string(p) + ": " + spaced({page[0], page[1], page[2], page[3]}) + "\n";
  }
  out += "Failed authentication attempts: 0\n";
  return out;
}

}  // namespace kelvo::formats::forms
