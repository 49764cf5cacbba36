/* SPDX-License-Identifier: MIT */
/* The reader's own functions: opens the reader at PORT, prints its status
 * text, beeps, reads its clock and shows the time (hours.minutes) on its
 * LED display, and closes the reader.
 *
 *   example_reader PORT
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
  if (argc != 2) {
    fprintf(stderr, "usage: example_reader PORT\n");
    return 64;
  }
  const int32_t reader = kelvo_open(argv[1]);
  if (reader <= 0) {
    fprintf(stderr, "open %s: %s\n", argv[1], kelvo_strerror((int16_t)reader));
    return 1;
  }

  /* The text comes back whole, up to KL_REPLY_MAX bytes: one more for a zero. */
  uint8_t status[KL_REPLY_MAX + 1];
  memset(status, 0, sizeof status);
  int16_t rc = check("status text", rf_get_status(reader, status));
  if (rc == KL_OK) {
    status[rf_get_datalen()] = 0;
    printf("reader: %s\n", (const char *)status);
    rc = check("beep", rf_beep(reader, 10)); /* 10 x 10 ms */
  }
  /* The clock: 7 BCD bytes, year, a byte passed through, month, day, hour,
   * minute, second. */
  uint8_t clock[7];
  if (rc == KL_OK) rc = check("clock", rf_gettime(reader, clock));
  if (rc == KL_OK) {
    printf("clock: 20%02X-%02X-%02X %02X:%02X:%02X\n", clock[0], clock[2], clock[3], clock[4], clock[5],
           clock[6]);
    char text[16];
    snprintf(text, sizeof text, "%02X.%02X", clock[4], clock[5]);
    rc = check("display", rf_disp_val(reader, (int16_t)strlen(text), text));
  }
  if (CloseUSB(reader) != 0) {
    fprintf(stderr, "close: not an open reader\n");
    return 1;
  }
  return rc == KL_OK ? 0 : 1;
}
