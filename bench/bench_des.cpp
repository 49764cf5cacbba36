// SPDX-License-Identifier: MIT
// DES-ECB throughput: rf_encrypt against OpenSSL's DES_ecb_encrypt in the
// same run. Prints MB/s for both and their ratio.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kelvo_L.h"
#include "report.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBufferSize = 8000;
constexpr double kSeconds = 1.0;

// Runs `pass` over the buffer until kSeconds have passed; returns MB/s.
template <typename Pass>
double measure(Pass pass) {
  for (int i = 0; i < 20; ++i) pass();  // warm up caches and tables
  std::size_t bytes = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    for (int i = 0; i < 50; ++i) pass();
    bytes += 50 * kBufferSize;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < kSeconds);
  return static_cast<double>(bytes) / elapsed / 1e6;
}

}  // namespace

int main() {
  const uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  std::vector<uint8_t> in(kBufferSize), out(kBufferSize);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 131 + 7);

  // Key schedule once per call, as a caller of the library gets it.
  const double kelvo = measure([&] { rf_encrypt(key, in.data(), kBufferSize, out.data()); });
  std::vector<uint8_t> kelvo_out = out;

  // Schedule once, then block by block.
  DES_cblock k;
  std::memcpy(k, key, 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&k, &schedule);
  const double openssl = measure([&] {
    for (std::size_t at = 0; at < kBufferSize; at += 8) {
      DES_ecb_encrypt(reinterpret_cast<const_DES_cblock *>(in.data() + at),
                      reinterpret_cast<DES_cblock *>(out.data() + at), &schedule, DES_ENCRYPT);
    }
  });

  if (kelvo_out != out) {
    std::printf("outputs differ\n");
    return 1;
  }
  std::printf("buffer %zu bytes, ~%.0f s each\n", kBufferSize, kSeconds);
  std::printf("kelvo   rf_encrypt      %8.1f MB/s\n", kelvo);
  std::printf("openssl DES_ecb_encrypt %8.1f MB/s\n", openssl);
  std::printf("kelvo/openssl = %.2f (goal >= 0.80)\n", kelvo / openssl);
  kelvo::bench::table_row("DES", "kelvo / openssl speed", kelvo / openssl, "x", 0.80, true);
  return 0;
}
