/* SPDX-License-Identifier: MIT */
/* Ultralight: opens the reader at PORT, finds an Ultralight card, prints its
 * 7-byte serial number and its 16 pages of 4 bytes, and closes the reader.
 * A read gives 16 bytes: the page asked for and the three after it.
 *
 *   example_ultralight PORT
 */
#include <stdio.h>

#include <kelvo_L.h>

/* Says which step failed and why. */
static int16_t check(const char *step, int16_t status) {
  if (status != KL_OK) fprintf(stderr, "%s: %s\n", step, kelvo_strerror(status));
  return status;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: example_ultralight PORT\n");
    return 64;
  }
  const int32_t reader = kelvo_open(argv[1]);
  if (reader <= 0) {
    fprintf(stderr, "open %s: %s\n", argv[1], kelvo_strerror((int16_t)reader));
    return 1;
  }

  /* Finds and selects the card, then reads its serial number from pages 0 and 1. */
  uint8_t serial[7];
  int16_t rc = check("find a card", rf_get_snr(reader, serial));
  if (rc == KL_OK) {
    printf("serial number:");
    for (int i = 0; i < 7; i++) printf(" %02X", serial[i]);
    printf("\n");
  }
  for (uint8_t page = 0; rc == KL_OK && page < 16; page += 4) {
    uint8_t data[16];
    rc = check("read", rf_read(reader, page, data));
    for (int i = 0; rc == KL_OK && i < 16; i += 4)
      printf("page %2d: %02X %02X %02X %02X\n", page + i / 4, data[i], data[i + 1], data[i + 2], data[i + 3]);
  }
  if (rc == KL_OK) rc = check("halt", rf_halt(reader));
  if (CloseUSB(reader) != 0) {
    fprintf(stderr, "close: not an open reader\n");
    return 1;
  }
  return rc == KL_OK ? 0 : 1;
}
