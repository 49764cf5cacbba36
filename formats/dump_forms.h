// SPDX-License-Identifier: MIT
// Inside the dump files: the text helpers their readers share, and the
// readers and writers of the formats kept in files of their own.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "formats/dump_files.h"

namespace kelvo::formats::forms {

std::string trimmed(const std::string& s);
std::vector<std::string> lines_of(const std::string& text);
// A line of the file in a message: its start, at most 40 bytes.
std::string excerpt(const std::string& line);

// One byte from two hex digits, or unknown from "??" (`mark` '?') or "--"
// (`mark` '-'); false for anything else.
bool parse_byte(const std::string& text, std::size_t at, char mark, uint8_t* byte, bool* unknown);
// n bytes as hex, unknown ones as two `mark` characters; `separator`
// between bytes.
std::string bytes_text(const Dump& d, std::size_t at, std::size_t n, char mark, const char* separator = "");

// MIFARE Classic Tool's dumps: "+Sector: N", then the sector's blocks in
// hex, "--" for a byte not read; a line starting with '*' for a sector not
// read. Classic cards only.
std::variant<Dump, FileError> from_mct(const std::string& path, const std::string& text);
std::string to_mct(const Dump& d);

// Flipper's NFC device files (versions 2..4): Mifare Classic ("??" for a
// byte not read) and NTAG/Ultralight ("Pages read" ends what was read).
std::variant<Dump, FileError> from_nfc(const std::string& path, const std::string& text);
std::optional<std::string> nfc_cannot_hold(const Dump& d, std::optional<uint8_t> fill);
std::string to_nfc(const Dump& d, std::optional<uint8_t> fill);

}  // namespace kelvo::formats::forms
