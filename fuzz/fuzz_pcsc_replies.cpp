// SPDX-License-Identifier: MIT
// The PC/SC driver's parsers of what cards and clients send: answers to
// select and ATQBs, contact ATRs, T=1 and ISO 14443-4 reply blocks, pcscd's
// device names, and the class FF commands against a card whose reads come
// from the input. The first byte picks which.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "pcsc/atr.h"
#include "pcsc/block_protocols.h"
#include "pcsc/device_name.h"
#include "pcsc/storage_commands.h"

namespace {

using namespace kelvo::pcsc;

// Replies taken from the input: a length byte, then that many bytes.
struct Replies {
  std::span<const uint8_t> rest;
  int16_t next(Bytes& reply) {
    if (rest.empty()) return -17;
    const size_t n = std::min<size_t>(rest[0], rest.size() - 1);
    reply.assign(rest.begin() + 1, rest.begin() + 1 + static_cast<long>(n));
    rest = rest.subspan(1 + n);
    return 0;
  }
};

// A card whose statuses and block contents come from the input.
struct InputCard : StorageCard {
  Replies input;
  int16_t status() {
    Bytes b;
    if (input.next(b) != 0) return 1;
    return b.empty() ? 0 : static_cast<int16_t>(b[0] & 1);
  }
  int16_t authenticate(int, bool, const Key&) override { return status(); }
  int16_t read(int, uint8_t out[16]) override {
    Bytes b;
    if (input.next(b) != 0) return 1;
    for (size_t i = 0; i < 16; ++i) out[i] = i < b.size() ? b[i] : 0;
    return 0;
  }
  int16_t write(int, const uint8_t*) override { return status(); }
  int16_t store_value(int, uint32_t) override { return status(); }
  int16_t increment(int, uint32_t) override { return status(); }
  int16_t decrement(int, uint32_t) override { return status(); }
  int16_t copy_value(int, int) override { return status(); }
  bool recover() override { return status() == 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::span<const uint8_t> rest(data + 3, size - 3);
  const auto blocks = [&](auto protocol) {
    Replies replies{rest};
    Bytes response;
    const Bytes apdu(data[2] + 4u, 0x00);
    protocol.transceive(apdu, response, [&](const Bytes&, Bytes& r) { return replies.next(r); });
  };
  switch (data[0] % 5) {
    case 0:
      ats_historical(rest);
      atqb_historical(rest, data[1]);
      atqb_frame_size(rest);
      t1_ifsc(rest);
      contactless_atr(rest);
      reader_path(std::string(rest.begin(), rest.end()));
      break;
    case 1:
      blocks(T1Protocol(data[1]));
      break;
    case 2:
      blocks(Iso14443_4Protocol(data[1]));
      break;
    default: {
      // The command is the first length-counted part; the card's answers follow.
      Replies input{rest};
      Bytes apdu;
      input.next(apdu);
      InputCard card;
      card.input = input;
      CardInfo info;
      const Memory kinds[] = {Memory::classic, Memory::ultralight, Memory::light, Memory::label, Memory::none};
      info.memory = kinds[data[1] % 5];
      info.units = data[2] + 1;
      info.uid = {1, 2, 3, 4};
      KeySlots keys;
      keys.keys[0] = Key{};
      StorageCommands commands(card, info, keys);
      commands.run(apdu);
      commands.run(apdu);
      break;
    }
  }
  return 0;
}
