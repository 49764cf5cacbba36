// SPDX-License-Identifier: MIT
// ATRs of contactless cards, the historical bytes they are made of, and the
// information size of a contact card's ATR.
#include <gtest/gtest.h>

#include "pcsc/atr.h"

namespace kelvo::pcsc {
namespace {

Bytes hex(const char* text) {
  Bytes out;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

TEST(Atr, StorageCardsGetTheFormPcscClientsKnow) {
  struct Case {
    uint16_t name;
    const char* atr;
  };
  for (const Case& c : {Case{card_name::kClassic1k, "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A"},
                        Case{card_name::kClassic4k, "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 02 00 00 00 00 69"},
                        Case{card_name::kUltralight, "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 03 00 00 00 00 68"},
                        Case{card_name::kClassicMini, "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 26 00 00 00 00 4D"}})
    EXPECT_EQ(storage_atr(standard::kIso14443a3, c.name), hex(c.atr)) << c.name;
}

TEST(Atr, HistoricalBytesComeFromTheAnswerToSelectWithinItsLength) {
  struct Case {
    const char* ats;
    const char* historical;
  };
  for (const Case& c : {Case{"0B 78 80 70 02 4B 56 43 50 55 31", "4B 56 43 50 55 31"},  // TA TB TC
                        Case{"06 20 70 C1 C2 C3", "C1 C2 C3"},                          // TB only
                        Case{"05 00 C1 C2 C3 EE EE", "C1 C2 C3"},                       // bytes past TL
                        Case{"09 78 80 70 02 C1", "C1"},                                // TL past the bytes
                        Case{"05 78 80 70 02", ""}, Case{"01", ""}, Case{"", ""}})
    EXPECT_EQ(ats_historical(hex(c.ats)), hex(c.historical)) << c.ats;
}

TEST(Atr, ContactlessAtrCarriesAtMostFifteenHistoricalBytes) {
  EXPECT_EQ(contactless_atr(hex("4B 56 43 50 55 31")), hex("3B 86 80 01 4B 56 43 50 55 31 6D"));
  const Bytes twenty(20, 0x41);
  const Bytes atr = contactless_atr(twenty);
  ASSERT_EQ(atr.size(), 4u + 15u + 1u);
  EXPECT_EQ(atr[1], 0x8F);
  uint8_t check = 0;
  for (size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
  EXPECT_EQ(check, 0);
}

TEST(Atr, TypeBHistoricalBytesAreApplicationDataProtocolInfoAndMbli) {
  const Bytes atqb = hex("50 78 56 34 12 00 00 00 01 00 81 71");
  EXPECT_EQ(atqb_historical(atqb, 0x31), hex("00 00 00 01 00 81 71 30"));
  EXPECT_TRUE(atqb_historical(hex("50 78 56 34 12 00 00 00 01 00 81"), 0).empty());
}

TEST(Atr, TheInformationSizeIsTheFirstTaAfterAT1Indication) {
  EXPECT_EQ(t1_ifsc(hex("3B 86 81 31 FE 45 4B 56 43 50 55 30 E6")), 254);
  EXPECT_EQ(t1_ifsc(hex("3B 80 80 01 01")), 32);                     // T=1 with no TA3
  EXPECT_EQ(t1_ifsc(hex("3B 90 11 80 01 01")), 32);                  // TA1 is no IFSC
  EXPECT_EQ(t1_ifsc(hex("3B D0 11 81 31 20 00 00")), 32);            // TA2 is no IFSC
  EXPECT_EQ(t1_ifsc(hex("3B 80 81 31 FF 45 00")), 32);               // FF is no size
  EXPECT_EQ(t1_ifsc(hex("3B 80 80 11 80 01")), 128);                 // T=0 in TD1, T=1 in TD2
  EXPECT_EQ(t1_ifsc(Bytes{}), 32);
}

}  // namespace
}  // namespace kelvo::pcsc
