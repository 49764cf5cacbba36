// SPDX-License-Identifier: MIT
// Answers to reset for the cards the driver reaches: contactless cards get
// the ATR a PC/SC reader builds for them (historical bytes of an ISO 14443-4
// card, or the storage-card form with a standard and a card name); contact
// cards give their own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kelvo::pcsc {

using Bytes = std::vector<uint8_t>;

// 3B 8n 80 01, n historical bytes (at most 15 are kept), TCK.
Bytes contactless_atr(std::span<const uint8_t> historical);

// The historical bytes of an ISO 14443-4 type A card's answer to select
// (TL, T0, TA, TB, TC as T0 announces them, then the historical bytes),
// never more than the ATS holds.
Bytes ats_historical(std::span<const uint8_t> ats);

// The historical bytes of a type B card: the application data and protocol
// info of its ATQB (50, PUPI, 4 + 3 bytes), then the MBLI of its ATTRIB
// answer in the high nibble. Empty for an ATQB shorter than 12 bytes.
Bytes atqb_historical(std::span<const uint8_t> atqb, uint8_t attrib_answer);

// Standards and card names of the storage-card ATR.
namespace standard {
constexpr uint8_t kIso14443a3 = 0x03;
constexpr uint8_t kIso156933 = 0x0B;
}  // namespace standard
namespace card_name {
constexpr uint16_t kUnknown = 0x0000;
constexpr uint16_t kClassic1k = 0x0001;
constexpr uint16_t kClassic4k = 0x0002;
constexpr uint16_t kUltralight = 0x0003;
constexpr uint16_t kIcodeSli = 0x0014;
constexpr uint16_t kClassicMini = 0x0026;
}  // namespace card_name

// 3B 8F 80 01 80 4F 0C A0 00 00 03 06, standard, card name, 00 00 00 00, TCK.
Bytes storage_atr(uint8_t standard, uint16_t name);

// The T=1 information field size a contact card's ATR announces (its first
// TA after a T=1 TD), 32 when it says none.
int t1_ifsc(std::span<const uint8_t> atr);

}  // namespace kelvo::pcsc
