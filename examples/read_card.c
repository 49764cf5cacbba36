/* SPDX-License-Identifier: MIT */
/* Opens the reader, prints its status text, finds a card and prints its
 * serial number and block 0. Build against libkelvo_L; the serial port COM1
 * is /dev/ttyS0 unless KELVO_COM1 names another device.
 *
 *   read_card [KEY]   KEY: key A of sector 0 as 12 hex digits; without it
 *                     the cards' factory transport key FFFFFFFFFFFF is used.
 *
 * Every failure is printed with kelvo_strerror; set KELVO_TRACE=stderr to
 * see the bytes on the wire as well. */
#include <stdio.h>
#include <string.h>

#include "kelvo_L.h"

int main(int argc, char **argv) {
  const char *key_text = argc > 1 ? argv[1] : "FFFFFFFFFFFF";
  uint8_t key[7];  /* a_hex writes the 6 bytes and a zero */
  if (strlen(key_text) != 12 || a_hex(key_text, key, 12) != KL_OK) {
    fprintf(stderr, "usage: read_card [KEY]  (KEY: 12 hex digits)\n");
    return 64;
  }

  const int32_t reader = OpenUSB();
  if (reader <= 0) {
    fprintf(stderr, "no reader found: %s\n", kelvo_strerror((int16_t)reader));
    return 1;
  }

  /* The status text comes back whole, up to the most one reply carries;
   * one byte more keeps a terminator after the longest text. */
  uint8_t status[KL_REPLY_MAX + 1];
  memset(status, 0, sizeof status);
  int16_t rc = rf_get_status(reader, status);
  if (rc == KL_OK) {
    status[rf_get_datalen()] = 0;
    printf("reader: %s\n", (const char *)status);
  } else {
    printf("reader status text not read: %s\n", kelvo_strerror(rc));
  }

  uint32_t serial = 0;
  rc = rf_card(reader, 1, &serial);
  if (rc != KL_OK) {
    printf("no card in the field: %s\n", kelvo_strerror(rc));
    CloseUSB(reader);
    return 2;
  }
  printf("card serial number: %08X\n", (unsigned)serial);

  /* Sector 0 with key A of key set 0: the key goes into the reader first. */
  char block[33];
  rc = rf_load_key(reader, 0, 0, key);
  if (rc == KL_OK) rc = rf_authentication(reader, 0, 0);
  if (rc == KL_OK) rc = rf_read_hex(reader, 0, block);
  if (rc == KL_OK)
    printf("block 0: %s\n", block);
  else
    printf("block 0 could not be read: %s\n", kelvo_strerror(rc));
  rf_halt(reader);
  CloseUSB(reader);
  return rc == KL_OK ? 0 : 3;
}
