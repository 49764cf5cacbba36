/* SPDX-License-Identifier: MIT */
/* Mifare Classic: opens the reader at PORT, finds a card, authenticates
 * sector 1 with key A (the factory key FFFFFFFFFFFF unless KEY, 12 hex
 * digits, is given), reads block 4 and closes the reader.
 *
 *   example_mifare PORT [KEY]        e.g. example_mifare /dev/ttyUSB0
 */
#include <stdio.h>
#include <string.h>

#include <kelvo_L.h>

/* Says which step failed and why. */
static int16_t check(const char *step, int16_t status) {
  if (status != KL_OK) fprintf(stderr, "%s: %s\n", step, kelvo_strerror(status));
  return status;
}

int main(int argc, char **argv) {
  const char *key_text = argc == 3 ? argv[2] : "FFFFFFFFFFFF";
  uint8_t key[7]; /* a_hex writes the 6 bytes and a zero */
  if (argc < 2 || argc > 3 || strlen(key_text) != 12 || a_hex(key_text, key, 12) != KL_OK) {
    fprintf(stderr, "usage: example_mifare PORT [KEY]\n");
    return 64;
  }

  const int32_t reader = kelvo_open(argv[1]);
  if (reader <= 0) {
    fprintf(stderr, "open %s: %s\n", argv[1], kelvo_strerror((int16_t)reader));
    return 1;
  }

  const uint8_t mode = 0; /* key A of key set 0 (4: key B) */
  const uint8_t sector = 1, block = 4;
  uint32_t serial = 0;
  uint8_t data[16];
  int16_t rc = check("find a card", rf_card(reader, 1, &serial)); /* 1: ALL cards */
  if (rc == KL_OK) rc = check("load the key", rf_load_key(reader, mode, sector, key));
  if (rc == KL_OK) rc = check("authenticate", rf_authentication(reader, mode, sector));
  if (rc == KL_OK) rc = check("read", rf_read(reader, block, data));
  if (rc == KL_OK) {
    printf("card %08X block %u:", (unsigned)serial, (unsigned)block);
    for (int i = 0; i < 16; i++) printf(" %02X", data[i]);
    printf("\n");
    rc = check("halt", rf_halt(reader));
  }
  if (CloseUSB(reader) != 0) {
    fprintf(stderr, "close: not an open reader\n");
    return 1;
  }
  return rc == KL_OK ? 0 : 1;
}
