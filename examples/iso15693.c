/* SPDX-License-Identifier: MIT */
/* ISO 15693 labels: opens the reader at PORT, takes an inventory of the
 * labels in the field (sixteen time slots), reads blocks 0..3 of each label
 * by its UID, and closes the reader.
 *
 *   example_iso15693 PORT
 */
#include <stdio.h>

#include <kelvo_L.h>

#define ADDRESSED 0x02 /* flags bit 1: the request carries the label's UID */

/* Says which step failed and why. */
static int16_t check(const char *step, int16_t status) {
  if (status != KL_OK) fprintf(stderr, "%s: %s\n", step, kelvo_strerror(status));
  return status;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: example_iso15693 PORT\n");
    return 64;
  }
  const int32_t reader = kelvo_open(argv[1]);
  if (reader <= 0) {
    fprintf(stderr, "open %s: %s\n", argv[1], kelvo_strerror((int16_t)reader));
    return 1;
  }

  /* result: a length byte (1 + 9 per label), then DSFID and UID of each. */
  uint8_t result[145];
  int16_t rc = rf_inventory(reader, 0, 0, result);
  if (rc == 1) printf("no label in the field\n");
  else check("inventory", rc);
  for (int at = 1; rc == KL_OK && at + 9 <= result[0]; at += 9) {
    const uint8_t *uid = result + at + 1; /* least significant byte first */
    printf("label");
    for (int i = 7; i >= 0; i--) printf(" %02X", uid[i]);
    printf(" DSFID %02X\n", result[at]);
    /* data: the count of bytes, then the 4 blocks of 4 bytes. */
    uint8_t data[KL_REPLY_MAX];
    rc = check("read", rf_read_mulblock(reader, ADDRESSED, 0, 4, uid, data));
    for (int i = 0; rc == KL_OK && i < data[0]; i += 4)
      printf("  block %d: %02X %02X %02X %02X\n", i / 4, data[1 + i], data[2 + i], data[3 + i], data[4 + i]);
  }
  if (CloseUSB(reader) != 0) {
    fprintf(stderr, "close: not an open reader\n");
    return 1;
  }
  return rc == KL_OK || rc == 1 ? 0 : 1;
}
