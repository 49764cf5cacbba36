/* SPDX-License-Identifier: MIT */
/* A program of someone else's, built against the installed library: it
 * opens the reader, reads a card's serial number and prints what it got. */
#include <kelvo_L.h>
#include <stdio.h>

int main(void) {
  const int32_t reader = OpenUSB();
  if (reader <= 0) {
    printf("no reader: %s\n", kelvo_strerror((int16_t)reader));
    return 1;
  }
  uint32_t serial = 0;
  const int16_t rc = rf_card(reader, 1, &serial);
  printf("kelvo_L %s: card %08X, %s\n", kelvo_version(), (unsigned)serial, kelvo_strerror(rc));
  CloseUSB(reader);
  return rc == KL_OK ? 0 : 2;
}
