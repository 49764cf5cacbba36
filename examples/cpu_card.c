/* SPDX-License-Identifier: MIT */
/* ISO 14443-4 CPU card: opens the reader at PORT, finds a card, takes its
 * answer to select, sends one APDU (GET CHALLENGE, unless APDU is given in
 * hex), prints the card's answer and status word, deselects the card and
 * closes the reader.
 *
 *   example_cpu PORT [APDU]          e.g. example_cpu /dev/ttyUSB0 0084000008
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
  const char *apdu = argc == 3 ? argv[2] : "0084000008";
  /* A transfer block: three header bytes, the APDU's length n, the APDU. */
  uint8_t block[4 + 127 + 1] = {0}; /* a_hex converts up to 254 digits */
  const size_t digits = strlen(apdu);
  if (argc < 2 || argc > 3 || digits < 8 || digits > 254 || digits % 2 ||
      a_hex(apdu, block + 4, (int16_t)digits) != KL_OK) {
    fprintf(stderr, "usage: example_cpu PORT [APDU]\n");
    return 64;
  }
  block[3] = (uint8_t)(digits / 2);

  const int32_t reader = kelvo_open(argv[1]);
  if (reader <= 0) {
    fprintf(stderr, "open %s: %s\n", argv[1], kelvo_strerror((int16_t)reader));
    return 1;
  }
  uint32_t serial = 0;
  uint8_t ats[KL_REPLY_MAX], reply[KL_REPLY_MAX];
  int16_t rc = check("find a card", rf_card(reader, 1, &serial));
  if (rc == KL_OK) rc = check("answer to select", rf_pro_rst(reader, ats));
  if (rc == KL_OK) rc = check("APDU", rf_pro_trn(reader, block, reply));
  /* The reply is a transfer block too: the answer is reply[4..], n long. */
  if (rc == KL_OK && reply[3] < 2) rc = check("APDU", KL_E_CHECK);
  if (rc == KL_OK) {
    const int n = reply[3];
    printf("card %08X answer:", (unsigned)serial);
    for (int i = 0; i < n - 2; i++) printf(" %02X", reply[4 + i]);
    printf("\nstatus word: %02X%02X\n", reply[4 + n - 2], reply[4 + n - 1]);
    rc = check("deselect", rf_pro_halt(reader));
  }
  if (CloseUSB(reader) != 0) {
    fprintf(stderr, "close: not an open reader\n");
    return 1;
  }
  return rc == KL_OK ? 0 : 1;
}
