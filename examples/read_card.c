/* Opens the reader, prints its status text, finds a card and prints its
 * serial number and block 0. Build against libkelvo_L; the serial port COM1
 * is /dev/ttyS0 unless KELVO_COM1 names another device. */
#include <stdio.h>
#include <string.h>

#include "kelvo_L.h"

int main(void) {
  const int32_t reader = OpenUSB();
  if (reader <= 0) {
    fprintf(stderr, "no reader found (%d)\n", (int)reader);
    return 1;
  }

  uint8_t status[101];
  memset(status, 0, sizeof status);
  int16_t rc = rf_get_status(reader, status);
  if (rc == 0) {
    status[rf_get_datalen() < 100 ? rf_get_datalen() : 100] = 0;
    printf("reader: %s\n", (const char *)status);
  }

  uint32_t serial = 0;
  rc = rf_card(reader, 1, &serial);
  if (rc != 0) {
    printf("no card in the field (%d)\n", (int)rc);
    CloseUSB(reader);
    return 2;
  }
  printf("card serial number: %08X\n", (unsigned)serial);

  /* Sector 0 with key A of key set 0: load the transport key first. */
  const uint8_t transport_key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  char block[33];
  rc = rf_load_key(reader, 0, 0, transport_key);
  if (rc == 0) rc = rf_authentication(reader, 0, 0);
  if (rc == 0) rc = rf_read_hex(reader, 0, block);
  if (rc == 0)
    printf("block 0: %s\n", block);
  else
    printf("block 0 could not be read (%d)\n", (int)rc);
  rf_halt(reader);
  CloseUSB(reader);
  return rc == 0 ? 0 : 3;
}
