// SPDX-License-Identifier: MIT
#include "pcsc/atr.h"

#include <algorithm>

namespace kelvo::pcsc {
namespace {

// Builds answers to reset for contactless cards and picks historical bytes or the T=1 block size
// out of what cards send. Both ATR builders finish with add_tck, which XORs the bytes after the
// first, so it must run once the rest is in place.
void add_tck(Bytes& atr) {
  uint8_t tck = 0;
  for (size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
  atr.push_back(tck);
}

constexpr size_t kMaxHistorical = 15;

}  // namespace

Bytes contactless_atr(std::span<const uint8_t> historical) {
  const size_t n = std::min(historical.size(), kMaxHistorical);
  Bytes atr = {0x3B, static_cast<uint8_t>(0x80 | n), 0x80, 0x01};
  atr.reserve(atr.size() + n + 1);
  for (size_t i = 0; i < n; ++i) atr.push_back(historical[i]);
  add_tck(atr);
  return atr;
}

Bytes ats_historical(std::span<const uint8_t> ats) {
  if (ats.size() < 2) return {};
  const size_t length = std::min<size_t>(ats[0], ats.size());
  // For 06 75 77 81 02 80, T0 = 0x75 announces three interface bytes, so at becomes 5 and only 80
  // is returned.
  const uint8_t t0 = ats[1];
  size_t at = 2;
  for (uint8_t present : {0x10, 0x20, 0x40})
    if (t0 & present) ++at;
  if (at >= length) return {};
  return Bytes(ats.begin() + static_cast<long>(at), ats.begin() + static_cast<long>(length));
}

Bytes atqb_historical(std::span<const uint8_t> atqb, uint8_t attrib_answer) {
  if (atqb.size() < 12) return {};
  Bytes out(atqb.begin() + 5, atqb.begin() + 12);
  out.push_back(static_cast<uint8_t>(attrib_answer & 0xF0));
  return out;
}

Bytes storage_atr(uint8_t standard, uint16_t name) {
  Bytes atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, standard,
               static_cast<uint8_t>(name >> 8), static_cast<uint8_t>(name), 0x00, 0x00, 0x00, 0x00};
  add_tck(atr);
  return atr;
}

int t1_ifsc(std::span<const uint8_t> atr) {
  constexpr int kDefault = 32;
  if (atr.size() < 2) return kDefault;
  size_t at = 1;
  uint8_t y = atr[1] >> 4;  // interface bytes announced by T0, then by each TD
  bool after_t1 = false;
  for (int i = 1; at < atr.size(); ++i) {
    size_t next = at + 1;
    if (y & 0x1) {
      // The first two TA bytes have other meanings, hence i >= 3. In 3B 80 81 31 FE the TD bytes
      // 81 and 31 both name T=1, and the third round returns FE = 254.
      if (after_t1 && i >= 3 && next < atr.size()) return atr[next] == 0 || atr[next] == 0xFF ? kDefault : atr[next];
      ++next;
    }
    if (y & 0x2) ++next;
    if (y & 0x4) ++next;
    if (!(y & 0x8) || next >= atr.size()) break;
    after_t1 = (atr[next] & 0x0F) == 1;
    y = atr[next] >> 4;
    at = next;
  }
  return kDefault;
}

}  // namespace kelvo::pcsc
