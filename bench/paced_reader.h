// SPDX-License-Identifier: MIT
// What the serial benchmarks share: the emulated reader with a Mifare Classic
// 1K card on a pseudo-terminal (the tests' PtyReader), pacing both directions
// at a baud rate, with KELVO_COM1 pointed at it and the HID bus empty, so
// OpenUSB finds it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "emulator/cards/mifare_classic.h"
#include "emulator/firmware/reader.h"
#include "reader_fixture.h"
#include "usage.h"

namespace kelvo::bench {

// The card is in the field before the reader starts serving.
inline emu::ReaderModel& with_card(emu::ReaderModel& reader) {
  reader.insert(std::make_unique<emu::MifareClassic>(emu::MifareClassic::Kind::k1K, 0x12345678));
  return reader;
}

class PacedReader {
 public:
  explicit PacedReader(int baud) : line_(with_card(reader_), {}, baud) {}

  bool ok() const { return !line_.path().empty(); }
  const std::string& path() const { return line_.path(); }
  emu::SerialSide& side() { return line_.side(); }
  // What the emulated reader's thread has used (nothing before it starts).
  ThreadUsage reader_usage() const {
    const pid_t reader = line_.reader_thread();
    return reader ? thread_usage(reader) : ThreadUsage{};
  }

 private:
  test::NoHid no_hid_;
  emu::ReaderModel reader_;
  test::PtyReader line_;
};

}  // namespace kelvo::bench
