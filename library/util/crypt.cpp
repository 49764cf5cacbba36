// SPDX-License-Identifier: MIT
// The host-side DES exports over the protocol's DES.
#include "kelvo_L.h"
#include "protocol/des.h"

// The key schedule is made once per call; any length up to 65535 is handled
// block by block without a work area.
extern "C" KELVO_API int16_t rf_encrypt(const uint8_t *key, const uint8_t *input, uint16_t length,
                                        uint8_t *output) {
  kelvo::Des(key).encrypt_ecb(input, length, output);
  return KL_OK;
}

extern "C" KELVO_API int16_t rf_decrypt(const uint8_t *key, const uint8_t *input, uint16_t length,
                                        uint8_t *output) {
  kelvo::Des(key).decrypt_ecb(input, length, output);
  return KL_OK;
}
