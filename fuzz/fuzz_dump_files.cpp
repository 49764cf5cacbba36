// SPDX-License-Identifier: MIT
// Dump files as the tool and the emulator read them: the first byte picks
// the format (or none: by the content), the rest is the file. A file that
// reads is written again in every format that can hold it and read back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/dump_files.h"

using namespace kelvo::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  constexpr DumpFormat kFormats[] = {DumpFormat::bin, DumpFormat::eml, DumpFormat::json, DumpFormat::mct,
                                     DumpFormat::nfc};
  const std::optional<DumpFormat> format =
      data[0] < 5 ? std::optional<DumpFormat>(kFormats[data[0]]) : std::nullopt;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto read = dump_from_text("fuzz", text, format);
  const Dump* d = std::get_if<Dump>(&read);
  if (!d) return 0;
  for (DumpFormat f : kFormats) {
    if (cannot_hold(*d, f, 0x00)) continue;
    const auto back = dump_from_text("again", dump_text(*d, f, 0x00), f);
    if (!std::holds_alternative<Dump>(back) || std::get<Dump>(back).bytes.size() != d->bytes.size()) __builtin_trap();
  }
  (void)keys_in(*d);
  return 0;
}
