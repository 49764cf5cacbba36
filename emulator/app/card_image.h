// SPDX-License-Identifier: MIT
// Card images: a card in the field made from a dump file (any format the
// command-line tool writes), and the card's content written back to one.
#pragma once

#include <string>

#include "emulator/firmware/reader_state.h"

namespace kelvo::emu {

// Puts a card with the image's content in the field: a Mifare Classic
// (Mini, 1K, 2K, 4K), a card of the Ultralight family (Ultralight, EV1,
// NTAG21x) or Mifare Light card, by the file's size or JSON. A Classic
// card's UID (4 or 7 bytes), ATQA and SAK are its Card's where the file has
// one, else the UID is block 0's first 4 bytes; an Ultralight's 7-byte UID
// is in pages 0 and 1. False with *error on a file that does not parse whole.
bool insert_image(ReaderState& state, const std::string& path, std::string* error);

// Writes the content of the Mifare Classic, Ultralight or Light card in
// the field (its keys included) and its UID, ATQA and SAK to path, in the
// format of its extension; written whole or not at all.
bool save_image(const ReaderState& state, const std::string& path, std::string* error);

// Whether an image can be saved to path: a dump format's extension, a
// folder that exists and takes a new file, and no target that is not a
// writable regular file. False with *error otherwise.
bool can_save(const std::string& path, std::string* error);

}  // namespace kelvo::emu
