/* SPDX-License-Identifier: MIT */
/* The public header used from C (built as C11 with -pedantic -Werror). */
#include <string.h>

#include "kelvo_L.h"

int c_api_smoke(void) {
  char version[19];
  char text[7];
  const uint8_t bytes[3] = {0x00, 0xAB, 0x7F};
  if (lib_ver(version) != 0 || strcmp(version, "QDX##DRVSFT-V1.0L") != 0) return 1;
  if (hex_a(bytes, text, 3) != 0 || strcmp(text, "00AB7F") != 0) return 2;
  if (set_host_check(2) != KL_E_RANGE) return 3;
  return 0;
}
