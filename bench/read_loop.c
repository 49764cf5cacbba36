/* SPDX-License-Identifier: MIT */
/* N rf_read of one block on the reader at PORT, after one card selection and
 * authentication: prints the milliseconds the reads took. Built for Linux
 * and for Windows, so that bench/run can set the DLL under Wine beside the
 * Linux library on one paced emulator.
 *   read_loop PORT N */
#include <stdio.h>
#include <stdlib.h>

#include "kelvo_L.h"

#ifdef _WIN32
#include <windows.h>
static double now_ms(void) {
  LARGE_INTEGER c, f;
  QueryPerformanceCounter(&c);
  QueryPerformanceFrequency(&f);
  return (double)c.QuadPart * 1000.0 / (double)f.QuadPart;
}
#else
#include <time.h>
static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}
#endif

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: read_loop PORT N\n");
    return 64;
  }
  const int n = atoi(argv[2]);
  const int32_t reader = kelvo_open(argv[1]);
  if (reader <= 0) {
    fprintf(stderr, "open %s: %s\n", argv[1], kelvo_strerror((int16_t)reader));
    return 1;
  }
  static const uint8_t key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  uint32_t serial = 0;
  uint8_t data[16];
  int16_t rc = rf_card(reader, 1, &serial);
  if (rc == KL_OK) rc = rf_load_key(reader, 0, 1, key);
  if (rc == KL_OK) rc = rf_authentication(reader, 0, 1);
  const double start = now_ms();
  for (int i = 0; i < n && rc == KL_OK; i++) rc = rf_read(reader, 4, data);
  const double took = now_ms() - start;
  CloseUSB(reader);
  if (rc != KL_OK) {
    fprintf(stderr, "read: %s\n", kelvo_strerror(rc));
    return 1;
  }
  printf("%.1f\n", took);
  return 0;
}
