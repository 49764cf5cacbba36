/*
 * kelvo_L - driver library for the contactless smart-card reader/writer.
 *
 * Every reader command takes the handle that OpenUSB returned and returns a
 * signed 16-bit status:
 *   0         success
 *   1..255    the reader's own nonzero status byte (card or reader refused)
 *   negative  a library code (see KL_E_* below)
 *
 * Buffers belong to the caller; the size each command fills is given beside it.
 * The library keeps process-wide link state and is not thread safe: run one
 * command at a time per process.
 */
#ifndef KELVO_L_H
#define KELVO_L_H

#include <stdint.h>

#if defined(KELVO_BUILDING_LIBRARY)
#define KELVO_API __attribute__((visibility("default")))
#else
#define KELVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Library status codes. */
#define KL_OK 0
#define KL_E_HID_REFUSED (-1)   /* HID report refused; handle not closed; text not hex */
#define KL_E_HID_REPORT_ID (-2) /* HID report with another report id */
#define KL_E_CHECK (-16)        /* reply failed its check; rf_config not sent */
#define KL_E_TIMEOUT (-17)      /* no answer in time, or the port failed */
#define KL_E_OPEN (-32)         /* serial port cannot be opened, or no reader on it */
#define KL_E_GET_SETTINGS (-33) /* serial settings cannot be read */
#define KL_E_SET_SETTINGS (-34) /* serial settings cannot be applied */
#define KL_E_IN_USE (-36)       /* serial port in use by another program */
#define KL_E_NULL_HANDLE (-37)  /* null handle */
#define KL_E_RANGE (-48)        /* argument out of range, or bad hex text */
#define KL_E_VALUE (-49)        /* malformed value block, value too large, bad type */
#define KL_E_VALUE_READ (-64)   /* the read a value operation starts with failed */
#define KL_E_UNDERFLOW (-80)    /* decrement larger than the current value */
#define KL_E_OVERFLOW (-81)     /* increment above 4294967294 */

/* ---- Opening and closing ------------------------------------------------ */

/* Finds the reader (USB HID first, then COM1 at 115200 baud) and proves it
 * answers. Returns a positive handle; 0 when a device opened but did not
 * answer; or -32, -33, -34, -36. */
KELVO_API int32_t OpenUSB(void);

/* Returns 0 when closed, -1 otherwise. Only handles that OpenUSB returned
 * and that are still open are closed; any other value, or a second close of
 * the same handle, gives -1 and touches nothing. Caution: once closed, a
 * handle's number may be reused by the system for another file, and a later
 * OpenUSB may return the same number again. */
KELVO_API int16_t CloseUSB(int32_t icdev);

/* Sets the HID reply timeout (ms) and a 10 ms poll interval; returns timeout.
 * OpenUSB resets the timing to 5000 ms, so call it after opening. */
KELVO_API uint32_t usb_set_timeouts(uint32_t timeout);

/* ---- Status and link ----------------------------------------------------- */

/* Clears the first 11 bytes of status, then copies the reader's status text
 * as received (no terminator is added beyond the cleared bytes). */
KELVO_API int16_t rf_get_status(int32_t icdev, uint8_t *status);

/* Data length of the last reply that came back with status 0. */
KELVO_API uint8_t rf_get_datalen(void);

/* ---- Reader configuration ------------------------------------------------ */

KELVO_API int16_t rf_reset(int32_t icdev, uint16_t msec);
KELVO_API int16_t rf_config(int32_t icdev, uint8_t flags, uint8_t baud);
KELVO_API int16_t rf_set_control_bit(int32_t icdev, uint8_t bit);
KELVO_API int16_t rf_clr_control_bit(int32_t icdev, uint8_t bit);
/* Beeps for msec x 10 ms. */
KELVO_API int16_t rf_beep(int32_t icdev, uint16_t msec);
/* Switches the serial frame check on both ends: 0 XOR, 1 CRC-16, 0x81 CRC-8. */
KELVO_API int16_t rf_comm_check(int32_t icdev, uint8_t mode);
KELVO_API int16_t rf_set_485(int32_t icdev, uint8_t value);
KELVO_API int16_t set_work_mode(int32_t icdev, uint8_t mode);
/* type 0 or 1; other types give -49. Type 0 returns the reply's first byte. */
KELVO_API int16_t rf_config_mode(int32_t icdev, uint8_t type, uint8_t value);
/* n at most 17. */
KELVO_API int16_t mf2_protocol(int32_t icdev, uint16_t parameter, uint8_t n, const uint8_t *data);
/* Writes the version text, its terminator and one more zero: 19 bytes. */
KELVO_API int16_t lib_ver(char *buffer);
/* Sets the host frame check alone: 0, 1 or 0x81; -48 otherwise. */
KELVO_API int16_t set_host_check(uint8_t mode);
KELVO_API int16_t set_host_485(uint8_t flag);
/* Picks the guard table of rf_load_key; returns the stored low byte. */
KELVO_API int32_t Set_Reader_Mode(int32_t mode);

/* ---- Hex conversion and DES ---------------------------------------------- */

/* count bytes (low 8 bits used) to 2*count upper-case hex digits + zero. */
KELVO_API int16_t hex_a(const uint8_t *hex, char *a, int16_t count);
/* count characters (low 8 bits used) to count/2 bytes + a zero byte; -1 on a
 * character that is not a hex digit. */
KELVO_API int16_t a_hex(const char *a, uint8_t *hex, int16_t count);
/* Single DES in ECB mode; output gets length rounded up to a multiple of 8,
 * the last block padded with zeros. input and output may be the same. */
KELVO_API int16_t rf_encrypt(const uint8_t *key, const uint8_t *input, uint16_t length, uint8_t *output);
KELVO_API int16_t rf_decrypt(const uint8_t *key, const uint8_t *input, uint16_t length, uint8_t *output);

/* ---- Mifare Classic ------------------------------------------------------ */

/* mode: 0 IDLE cards only, 1 ALL cards. tagtype: 2 bytes. */
KELVO_API int16_t rf_request(int32_t icdev, uint8_t mode, uint16_t *tagtype);
KELVO_API int16_t rf_request_std(int32_t icdev, uint8_t mode, uint16_t *tagtype);
KELVO_API int16_t rf_anticoll(int32_t icdev, uint8_t bcnt, uint32_t *snr);
/* reply: as many bytes as the reader sends (up to 255). */
KELVO_API int16_t rf_anticoll_level(int32_t icdev, uint8_t level, uint8_t *reply);
KELVO_API int16_t rf_select(int32_t icdev, uint32_t snr, uint8_t *size);
KELVO_API int16_t rf_select_2(int32_t icdev, uint32_t snr, uint8_t *reply);
/* mode 0..2 key A of key set 0..2, 4..6 key B; above 7 gives -48. */
KELVO_API int16_t rf_authentication(int32_t icdev, uint8_t mode, uint8_t secnr);
KELVO_API int16_t rf_authentication_2(int32_t icdev, uint8_t mode, uint8_t keynr, uint8_t blocknr);
KELVO_API int16_t rf_authentication_key(int32_t icdev, uint8_t mode, uint8_t blocknr, const uint8_t *key);
KELVO_API int16_t rf_halt(int32_t icdev);
/* data: 16 bytes. */
KELVO_API int16_t rf_read(int32_t icdev, uint8_t adr, uint8_t *data);
/* data: 33 bytes (32 hex digits and a zero). */
KELVO_API int16_t rf_read_hex(int32_t icdev, uint8_t adr, char *data);
KELVO_API int16_t rf_write(int32_t icdev, uint8_t adr, const uint8_t *data);
KELVO_API int16_t rf_write_hex(int32_t icdev, uint8_t adr, const char *data);
KELVO_API int16_t rf_load_key(int32_t icdev, uint8_t mode, uint8_t secnr, const uint8_t *key);
KELVO_API int16_t rf_load_key_hex(int32_t icdev, uint8_t mode, uint8_t secnr, const char *key);
KELVO_API int16_t rf_increment(int32_t icdev, uint8_t adr, uint32_t value);
KELVO_API int16_t rf_decrement(int32_t icdev, uint8_t adr, uint32_t value);
KELVO_API int16_t rf_restore(int32_t icdev, uint8_t adr);
KELVO_API int16_t rf_transfer(int32_t icdev, uint8_t adr);
KELVO_API int16_t rf_initval(int32_t icdev, uint8_t adr, uint32_t value);
KELVO_API int16_t rf_readval(int32_t icdev, uint8_t adr, uint32_t *value);
/* Request, anticollision and select in one call. */
KELVO_API int16_t rf_card(int32_t icdev, uint8_t mode, uint32_t *snr);

/* ---- Mifare high-level and Mifare Light ---------------------------- */
/* section mifare-light begin */
/* section mifare-light end */

/* ---- LED display and clock, EEPROM, serial number, I/O port, peripherals --- */
/* section device begin */
/* section device end */

/* ---- SAM and contact CPU slots, ISO 14443-4 and type B ------------- */
/* section cpu begin */
/* section cpu end */

/* ---- ISO 15693 and I-CODE labels ----------------------------------- */
/* section labels begin */
/* section labels end */

/* ---- AT88RF020, SRIX4K and at080 tags ------------------------------ */
/* section tags begin */
/* section tags end */

#ifdef __cplusplus
}
#endif

#endif /* KELVO_L_H */
