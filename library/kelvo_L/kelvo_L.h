/* SPDX-License-Identifier: MIT */
/**
 * @file
 * kelvo_L - driver library for the contactless smart-card reader/writer.
 *
 * Every reader command takes the handle that OpenUSB returned and returns a
 * signed 16-bit status:
 *   - 0         success
 *   - 1..255    the reader's own nonzero status byte (card or reader refused)
 *   - negative  a library code (see KL_E_* below)
 *
 * Common to every reader command, and so not repeated beside each: the link
 * codes KL_E_CHECK, KL_E_TIMEOUT and KL_E_NULL_HANDLE (on a HID reader also
 * KL_E_HID_REFUSED and KL_E_HID_REPORT_ID) and the reader's status 1..255.
 * The comments give the statuses a command returns beyond those.
 * kelvo_strerror turns any status into text; `KELVO_TRACE=<file>|-|stderr`,
 * set before OpenUSB, traces every frame with key bytes hidden.
 *
 * Buffers belong to the caller; the size each command fills is given beside it.
 * Where that size is fixed (a block, a value, a serial number, a port byte),
 * a reader that claims success with fewer bytes gives KL_E_CHECK and the
 * buffer is left as it was: no output is ever padded with made-up zeros.
 *
 * Time: each exchange with the reader has a bound, however the reader
 * behaves. Serial: the request within 3 x 190 ms of handshake, 700 ms to
 * write and 2000 ms for its acknowledgement; the reply within 3 tries, each
 * of 2000 ms for its first byte, 2000 ms plus the line time of the longest
 * frame (322 bytes: 28 ms at 115200 baud) for the rest, and 2 x 700 ms for
 * this side's answers. That is under 20 s at 115200 baud. HID: the HID
 * time-out (usb_set_timeouts, 5000 ms) for each of up to 3 reply reports.
 * A command of several exchanges takes at most that many times as long.
 *
 * Handles: a command on a handle this library did not open, has closed, or
 * whose number the application closed and reused for another file does no
 * I/O and returns KL_E_NULL_HANDLE.
 *
 * Readers: OpenUSB finds the reader itself; its readers share process-wide
 * link state and settings. kelvo_open opens a given reader with link state
 * of its own, so a program may use several.
 *
 * Threads: each reader has one lock (the readers of OpenUSB share one), held
 * by every exchange from its request to its reply. Two threads on one reader
 * never interleave an exchange: the second waits. Readers of kelvo_open run
 * in parallel. The commands of several exchanges (rf_card, rf_HL_*,
 * rf_check_write, rf_changeb3, rf_increment, rf_decrement, rf_decrement_ml,
 * rf_get_snr, rf_write_single_block) hold it from their first exchange to
 * their last; a card sequence of separate calls (select, authenticate,
 * read) may have another thread's exchanges between its calls, so it
 * belongs on one thread per reader. CloseUSB waits for an exchange in progress on that reader; once it
 * has returned, commands on the handle do no I/O and return KL_E_NULL_HANDLE,
 * even when the system has given the number to another file. The handle-less
 * getters rf_get_datalen and rf_get_timeslots report the reader of the
 * calling thread's last command.
 */
#ifndef KELVO_L_H
#define KELVO_L_H

#include <stdint.h>

/** @cond */
#if defined(_WIN32)
#if defined(KELVO_BUILDING_LIBRARY)
#define KELVO_API __declspec(dllexport)
#else
#define KELVO_API __declspec(dllimport)
#endif
#elif defined(KELVO_BUILDING_LIBRARY)
#define KELVO_API __attribute__((visibility("default")))
#else
#define KELVO_API
#endif
/* The exports' calling convention: __stdcall on 32-bit Windows, as Windows
 * reader DLLs have it (a program must see this header to call them); the
 * platform's only one elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define KELVO_CALL __stdcall
#else
#define KELVO_CALL
#endif
/** @endcond */

#ifdef __cplusplus
extern "C" {
#endif

/** @name Version
 * @{ */
/** Version of this library: the project's version has its one home here. */
#define KELVO_L_VERSION_MAJOR 1
#define KELVO_L_VERSION_MINOR 0
#define KELVO_L_VERSION_PATCH 0
/** @cond */
#define KELVO_L_TEXT_(x) #x
#define KELVO_L_TEXT(x) KELVO_L_TEXT_(x)
/** @endcond */
#define KELVO_L_VERSION_STRING \
  KELVO_L_TEXT(KELVO_L_VERSION_MAJOR) "." KELVO_L_TEXT(KELVO_L_VERSION_MINOR) "." KELVO_L_TEXT(KELVO_L_VERSION_PATCH)
/** @} */

/** The most data bytes one reply carries: a buffer that receives a reply
 * whole (status text, answers to reset, reply blocks) needs this many. */
#define KL_REPLY_MAX 255

/** @defgroup status_codes Status codes
 * Library status codes: every negative value the library returns, each with
 * one name; kelvo_strerror gives the text and kelvo_status_name the name.
 * Positive values 1..255 are the reader's own status byte, passed through.
 * @{ */
#define KL_OK 0                   /**< success */
#define KL_E_HID_REFUSED (-1)     /**< HID report refused; a_hex: text not hex; CloseUSB: see KL_E_NOT_OPEN */
#define KL_E_HID_REPORT_ID (-2)   /**< HID report with another report id */
#define KL_E_CHECK (-16)          /**< reply failed its check or lacks bytes the command needs; rf_config not sent */
#define KL_E_TIMEOUT (-17)        /**< no answer in time, or the port or device failed to read or write */
#define KL_E_OPEN (-32)           /**< no reader found: the serial port cannot be opened, or nothing answers on it */
#define KL_E_GET_SETTINGS (-33)   /**< serial port settings cannot be read */
#define KL_E_SET_SETTINGS (-34)   /**< serial port settings cannot be applied */
#define KL_E_IN_USE (-36)         /**< serial port in use by another program, or access denied (see kelvo_last_os_error) */
#define KL_E_NULL_HANDLE (-37)    /**< null handle, or not a reader this library has open */
#define KL_E_RANGE (-48)          /**< argument out of range, or hex text that does not convert */
#define KL_E_VALUE (-49)          /**< malformed value block, value too large, or type out of range */
#define KL_E_VALUE_READ (-64)     /**< the block read a value operation starts with failed */
#define KL_E_TAG_ANSWER (-65)     /**< the tag's answer does not confirm the command, or a label block reads back otherwise */
#define KL_E_UNDERFLOW (-80)      /**< decrement larger than the current value */
#define KL_E_OVERFLOW (-81)       /**< increment above 4294967294 */
#define KL_E_MISMATCH (-82)       /**< read back after a write or value operation differs */
#define KL_E_ICODE_PORT (-83)     /**< rf_icode_set_port: the reader echoed another port value */
#define KL_E_DESFILE_PPS (-84)    /**< rf_desfile_pps: the card did not confirm the parameter */
#define KL_E_DESFILE_TRN (-85)    /**< rf_desfile_trn: the reply does not begin with the control byte */
#define KL_E_SRIX4K_SELECT (-86)  /**< srix4k_select: no echo of the chip identifier */
#define KL_E_AT080_AUTHEN (-87)   /**< at080_authen: the answer does not echo the command */
#define KL_E_AT080_WRITE_VAL (-88) /**< at080_write_val: the answer does not echo the command */
#define KL_E_AT080_DECREMENT (-89) /**< at080_decrement: the answer does not echo the command */
#define KL_E_AT080_COMMIT (-90)   /**< at080_commit: the answer does not echo the command */
#define KL_E_AT080_HALT (-91)     /**< at080_halt: the answer does not echo the command */
#define KL_E_AT080_INCREMENT (-92) /**< at080_increment: the answer does not echo the command */
#define KL_E_AT080_WRITE_KEY (-93) /**< at080_write_key: the answer does not echo the command */
#define KL_E_AT080_WRITE_AFI (-94) /**< at080_write_afi: the answer does not echo the command */
#define KL_E_TCL_PPS (-95)        /**< TCL_Command_PPS: the card did not confirm with 0xD0 */
/** Earlier name of -65 as rf_write_single_block returns it. */
#define KL_E_LABEL_READ_BACK KL_E_TAG_ANSWER
/** -1 as CloseUSB returns it: not a handle the library has open (never
 * opened, closed already, or its number now names another file), or the
 * system did not close it. */
#define KL_E_NOT_OPEN KL_E_HID_REFUSED
/** @} */

/** @defgroup reader_status Reader status bytes
 * The reader's own status bytes (1..255) that have a known meaning, each
 * with one name; kelvo_strerror gives "reader refused the command (status N:
 * text)" and kelvo_status_name the name. Other bytes pass through unnamed.
 * @{ */
#define KL_R_NO_CARD 0x01          /**< no card */
#define KL_R_FRAME_CHECK 0x02      /**< request failed the reader's check */
#define KL_R_AUTH_ERROR 0x04       /**< authentication failed */
#define KL_R_REFUSED 0x06          /**< the card refused the operation */
#define KL_R_SERIAL_ERROR 0x08     /**< no card with that serial number */
#define KL_R_NOT_AUTHENTICATED 0x0A /**< sector not authenticated */
#define KL_R_BAD_LENGTH 0x0C       /**< request of the wrong length */
#define KL_R_BAD_PARAMETER 0x0D    /**< request parameter out of range */
#define KL_R_UNKNOWN 0x16          /**< command not supported */
#define KL_R_NOT_POWERED 0x21      /**< card not powered */
#define KL_R_NOT_ACTIVE 0x22       /**< card not active */
#define KL_R_PROTOCOL 0x23         /**< card protocol error */
/** @} */

/** @defgroup status_kinds Status kinds
 * What a status means to the caller, from kelvo_status_kind: the reaction
 * it calls for (try the link again, ask for a card, another key) without a
 * table of the caller's own. The kelvo tool's exit status and the Python
 * package's exception classes follow it.
 * @{ */
#define KL_KIND_OK 0        /**< success */
#define KL_KIND_LINK 1      /**< no reader, or the link to it failed: the command may not have reached the card */
#define KL_KIND_NO_CARD 2   /**< no card answered, or not the card addressed */
#define KL_KIND_AUTH 3      /**< the key did not open the sector, or the sector is not open */
#define KL_KIND_REFUSED 4   /**< the card refused, or the block does not hold what the command needs */
#define KL_KIND_MISMATCH 5  /**< the card reads back otherwise after a write */
#define KL_KIND_ARGUMENT 6  /**< an argument out of range */
#define KL_KIND_OTHER 7     /**< any other status of the reader or the library */
/** @} */

/* ---- Opening and closing ------------------------------------------------ */
/** @defgroup opening Opening and closing
 * @{ */

/** Finds the reader (USB HID first, then COM1 at 115200 baud) and proves it
 * answers. Returns a positive handle; 0 when a device opened but did not
 * answer; or -32, -33, -34, -36 (kelvo_last_os_error and the trace tell
 * why). */
KELVO_API int32_t KELVO_CALL OpenUSB(void);

/** Opens the reader at path and no other: a serial device (serial link at
 * 115200 baud), a hidraw node that kelvo_list names (HID link) or the
 * reader's USB device node /dev/bus/usb/BBB/DDD (its HID link), and proves
 * it answers the status command. The reader has link state of its own
 * (sequence numbers, check mode, HID timing, reply lengths, the last
 * rf_desfile_ats parameter, the I-CODE time slots); it starts with the check
 * mode, reader mode and HID timing that set_host_check, Set_Reader_Mode and
 * usb_set_timeouts last set, and those handle-less setters change only the
 * readers of OpenUSB afterwards. Returns a positive handle, which CloseUSB
 * gives back; KL_E_RANGE for a NULL or empty path; KL_E_OPEN when the path
 * cannot be opened, is a HID device other than the reader, is a USB device
 * node of no reader, or no reader answers on it; KL_E_GET_SETTINGS,
 * KL_E_SET_SETTINGS, KL_E_IN_USE as OpenUSB (kelvo_last_os_error and the
 * trace tell why). */
KELVO_API int32_t KELVO_CALL kelvo_open(const char *path);

/** Writes the paths of the USB readers present (hidraw nodes of vendor 10C4,
 * product 82CD, as the system lists them; none is opened), each followed by
 * a newline, then a NUL. Returns how many; KL_E_RANGE when buffer is NULL or
 * size is too small for them all (nothing written then). Serial readers
 * cannot be told from other serial devices and are not listed. */
KELVO_API int KELVO_CALL kelvo_list(char *buffer, int size);

/** "serial" or "HID": the link of a reader that OpenUSB or kelvo_open opened
 * and that is still open; NULL for any other handle. */
KELVO_API const char *KELVO_CALL kelvo_link_name(int32_t icdev);

/** Returns 0 when closed, KL_E_NOT_OPEN (-1) otherwise. Only handles that OpenUSB or
 * kelvo_open returned and that are still open are closed; any other value,
 * or a second close of the same handle, gives KL_E_NOT_OPEN and touches nothing.
 * Caution: once closed, a handle's number may be reused by the system for
 * another file, and a later open may return the same number again. */
KELVO_API int16_t KELVO_CALL CloseUSB(int32_t icdev);

/** Sets the HID reply timeout (ms) and a 10 ms poll interval of the readers
 * of OpenUSB (and of readers kelvo_open opens later); returns timeout.
 * OpenUSB resets the timing to 5000 ms, so call it after opening. */
KELVO_API uint32_t KELVO_CALL usb_set_timeouts(uint32_t timeout);

/** @} */

/* ---- Status and link ----------------------------------------------------- */
/** @defgroup status Status and link
 * @{ */

/** Clears the first 11 bytes of status, then copies the reader's status text
 * as received (no terminator is added beyond the cleared bytes). status: 255
 * bytes, the most a reply carries. */
KELVO_API int16_t KELVO_CALL rf_get_status(int32_t icdev, uint8_t *status);

/** Data length of the last reply that came back with status 0, on the reader
 * of the calling thread's last command (the readers of OpenUSB share one). */
KELVO_API uint8_t KELVO_CALL rf_get_datalen(void);

/** @} */

/* ---- Diagnostics (this library's additions, prefixed kelvo_) ------------ */
/** @defgroup diagnostics Diagnostics
 * @{ */

/** English text of any status, never NULL: "success", the text of a KL_E_*
 * code, "reader refused the command (status 4: authentication failed)" for
 * the reader's status bytes, "unknown status N" otherwise. The texts of
 * known statuses are static; an unknown one's is the calling thread's, valid
 * until that thread's next call. */
KELVO_API const char *KELVO_CALL kelvo_strerror(int16_t status);
/** The status's name: "KL_OK" for 0, "KL_E_RANGE" for a library code,
 * "KL_R_NO_CARD" for a named reader status byte, NULL for anything else. */
KELVO_API const char *KELVO_CALL kelvo_status_name(int16_t status);
/** The kind of any status, KL_KIND_OK .. KL_KIND_OTHER. */
KELVO_API int KELVO_CALL kelvo_status_kind(int16_t status);
/** This library's version, KELVO_L_VERSION_STRING. */
KELVO_API const char *KELVO_CALL kelvo_version(void);
/** errno of the last system call of the link that failed (opening a port or
 * device, reading, writing, closing); 0 when none failed since the last
 * OpenUSB began. After OpenUSB returns -36 it tells EACCES (no permission)
 * from EBUSY or EWOULDBLOCK (another program has the port). When OpenUSB
 * found the reader's HID device but could not open it, that error is kept
 * over the serial fallback's. */
KELVO_API int KELVO_CALL kelvo_last_os_error(void);

/** @} */

/* ---- Reader configuration ------------------------------------------------ */
/** @defgroup configuration Reader configuration
 * @{ */

/** RF reset of the reader; msec goes to the reader, which gives it its
 * meaning (the demo passes 5 or 10). */
KELVO_API int16_t KELVO_CALL rf_reset(int32_t icdev, uint16_t msec);
/** Passes two configuration bytes to the reader, which gives them their
 * meaning. A request that cannot be sent gives -16 (KL_E_CHECK). */
KELVO_API int16_t KELVO_CALL rf_config(int32_t icdev, uint8_t flags, uint8_t baud);
/** Sets the reader's control bit number bit (the reader gives the bits their
 * meaning). */
KELVO_API int16_t KELVO_CALL rf_set_control_bit(int32_t icdev, uint8_t bit);
/** Clears the reader's control bit number bit. */
KELVO_API int16_t KELVO_CALL rf_clr_control_bit(int32_t icdev, uint8_t bit);
/** Beeps for msec x 10 ms. */
KELVO_API int16_t KELVO_CALL rf_beep(int32_t icdev, uint16_t msec);
/** Switches the serial frame check on both ends: 0 XOR, 1 CRC-16, 0x81 CRC-8. */
KELVO_API int16_t KELVO_CALL rf_comm_check(int32_t icdev, uint8_t mode);
/** Stores value as the reader's RS-485 setting (EEPROM address 396). */
KELVO_API int16_t KELVO_CALL rf_set_485(int32_t icdev, uint8_t value);
/** Sends mode under code 0x60 (the same request as rf_select_protocal). */
KELVO_API int16_t KELVO_CALL set_work_mode(int32_t icdev, uint8_t mode);
/** type 0 or 1; other types give -49. Type 0 returns the reply's first byte. */
KELVO_API int16_t KELVO_CALL rf_config_mode(int32_t icdev, uint8_t type, uint8_t value);
/** n at most 17. */
KELVO_API int16_t KELVO_CALL mf2_protocol(int32_t icdev, uint16_t parameter, uint8_t n, const uint8_t *data);
/** Writes the version text, its terminator and one more zero: 19 bytes. */
KELVO_API int16_t KELVO_CALL lib_ver(char *buffer);
/** Sets the host frame check alone: 0, 1 or 0x81; -48 otherwise. */
KELVO_API int16_t KELVO_CALL set_host_check(uint8_t mode);
/** Records the RS-485 flag (1 when the low byte of flag is nonzero); no
 * exchange, returns 0. */
KELVO_API int16_t KELVO_CALL set_host_485(uint8_t flag);
/** Picks the guard table of rf_load_key; returns the stored low byte. */
KELVO_API int32_t KELVO_CALL Set_Reader_Mode(int32_t mode);

/** @} */

/* ---- Hex conversion and DES ---------------------------------------------- */
/** @defgroup hex_des Hex conversion and DES
 * @{ */

/** count bytes (low 8 bits used) to 2*count upper-case hex digits + zero. */
KELVO_API int16_t KELVO_CALL hex_a(const uint8_t *hex, char *a, int16_t count);
/** count characters (low 8 bits used) to count/2 bytes + a zero byte; -1 on a
 * character that is not a hex digit. */
KELVO_API int16_t KELVO_CALL a_hex(const char *a, uint8_t *hex, int16_t count);
/** Single DES in ECB mode; output gets length rounded up to a multiple of 8,
 * the last block padded with zeros. input and output may be the same. */
KELVO_API int16_t KELVO_CALL rf_encrypt(const uint8_t *key, const uint8_t *input, uint16_t length, uint8_t *output);
/** The inverse of rf_encrypt under the same 8-byte key: output gets length
 * rounded up to a multiple of 8. */
KELVO_API int16_t KELVO_CALL rf_decrypt(const uint8_t *key, const uint8_t *input, uint16_t length, uint8_t *output);

/** @} */

/* ---- Mifare Classic ------------------------------------------------------ */
/** @defgroup mifare_classic Mifare Classic
 * @{ */

/** mode: 0 IDLE cards only, 1 ALL cards. tagtype: 2 bytes. */
KELVO_API int16_t KELVO_CALL rf_request(int32_t icdev, uint8_t mode, uint16_t *tagtype);
/** As rf_request, with the reader's standard request (code 0x2F). */
KELVO_API int16_t KELVO_CALL rf_request_std(int32_t icdev, uint8_t mode, uint16_t *tagtype);
/** bcnt: the serial number bits already known (0 for none). snr: the 4-byte
 * serial number, least significant byte first. */
KELVO_API int16_t KELVO_CALL rf_anticoll(int32_t icdev, uint8_t bcnt, uint32_t *snr);
/** reply: as many bytes as the reader sends (up to 255). */
KELVO_API int16_t KELVO_CALL rf_anticoll_level(int32_t icdev, uint8_t level, uint8_t *reply);
/** Selects the card snr; size: 1 byte, the card's size byte (SAK). */
KELVO_API int16_t KELVO_CALL rf_select(int32_t icdev, uint32_t snr, uint8_t *size);
/** Selects the card snr; reply: the reader's reply whole (give KL_REPLY_MAX
 * bytes; rf_get_datalen tells how many came). */
KELVO_API int16_t KELVO_CALL rf_select_2(int32_t icdev, uint32_t snr, uint8_t *reply);
/** mode 0..2 key A of key set 0..2, 4..6 key B; above 7 gives -48. */
KELVO_API int16_t KELVO_CALL rf_authentication(int32_t icdev, uint8_t mode, uint8_t secnr);
/** Authenticates block blocknr with key number keynr held in the reader; mode
 * as rf_authentication (not range-checked here). */
KELVO_API int16_t KELVO_CALL rf_authentication_2(int32_t icdev, uint8_t mode, uint8_t keynr, uint8_t blocknr);
/** Authenticates the sector of block blocknr with the 6-byte key given (sent
 * in clear); mode 0..7 as rf_authentication, above 7 gives -48. */
KELVO_API int16_t KELVO_CALL rf_authentication_key(int32_t icdev, uint8_t mode, uint8_t blocknr, const uint8_t *key);
/** Puts the selected card to sleep (HALT). */
KELVO_API int16_t KELVO_CALL rf_halt(int32_t icdev);
/** data: 16 bytes. */
KELVO_API int16_t KELVO_CALL rf_read(int32_t icdev, uint8_t adr, uint8_t *data);
/** data: 33 bytes (32 hex digits and a zero). */
KELVO_API int16_t KELVO_CALL rf_read_hex(int32_t icdev, uint8_t adr, char *data);
/** data: 16 bytes, written to block adr of the authenticated sector. */
KELVO_API int16_t KELVO_CALL rf_write(int32_t icdev, uint8_t adr, const uint8_t *data);
/** data: 32 hex digits (either case) for the 16 bytes; -48 when they do not
 * convert (nothing is sent). */
KELVO_API int16_t KELVO_CALL rf_write_hex(int32_t icdev, uint8_t adr, const char *data);
/** Stores a 6-byte key in the reader for sector secnr (0..15; 16 and above
 * without a guard code): mode 0..2 key A of key set 0..2, 4..6 key B. The
 * key is sent in clear. */
KELVO_API int16_t KELVO_CALL rf_load_key(int32_t icdev, uint8_t mode, uint8_t secnr, const uint8_t *key);
/** As rf_load_key with the key as 12 hex digits; -48 when they do not
 * convert. */
KELVO_API int16_t KELVO_CALL rf_load_key_hex(int32_t icdev, uint8_t mode, uint8_t secnr, const char *key);
/** Adds value to the value block adr and transfers it back: -64 when the
 * block does not read as a value block, -81 when the sum would pass the
 * value 4294967294. */
KELVO_API int16_t KELVO_CALL rf_increment(int32_t icdev, uint8_t adr, uint32_t value);
/** Subtracts value from the value block adr and transfers it back: -64 when
 * the block does not read as a value block, -80 when value is larger than
 * the current value. */
KELVO_API int16_t KELVO_CALL rf_decrement(int32_t icdev, uint8_t adr, uint32_t value);
/** Loads value block adr into the card's transfer buffer (for rf_transfer). */
KELVO_API int16_t KELVO_CALL rf_restore(int32_t icdev, uint8_t adr);
/** Writes the card's transfer buffer into block adr. */
KELVO_API int16_t KELVO_CALL rf_transfer(int32_t icdev, uint8_t adr);
/** Writes a value block holding value (and its copies) into block adr;
 * 4294967295 gives -49 and writes nothing. */
KELVO_API int16_t KELVO_CALL rf_initval(int32_t icdev, uint8_t adr, uint32_t value);
/** Reads value block adr: -64 when the block cannot be read, -49 when its
 * copies disagree. value: 4 bytes. */
KELVO_API int16_t KELVO_CALL rf_readval(int32_t icdev, uint8_t adr, uint32_t *value);
/** Request, anticollision and select in one call. */
KELVO_API int16_t KELVO_CALL rf_card(int32_t icdev, uint8_t mode, uint32_t *snr);

/** @} */

/* ---- Mifare high-level and Mifare Light ---------------------------- */
/** @defgroup mifare_hl Mifare high-level and Mifare Light
 * @{ */

/** @name High-level transactions
 * High-level transactions: request, anticollision, select, authentication,
 * the operation, a read-back check, halt; the first failing step's status is
 * returned (-82 when what is read back differs). mode: bits 0 and 7 the
 * request mode (0 IDLE, 1 ALL); when mode AND 0x83 is 2 or more anticollision
 * is skipped and the serial number given is selected; bits 2..4 the key mode
 * (0..2 key A of key set 0..2, 4..6 key B). A block's own sector is
 * authenticated. Value sector s keeps its value in its block 1 and a backup
 * copy in its block 2 (blocks 4s+1 and 4s+2 on 4-block sectors).
 * @{ */
/** The opening alone, with the key mode and sector given; leaves the card
 * authenticated. */
KELVO_API int16_t KELVO_CALL rf_HL_authentication(int32_t icdev, uint8_t reqmode, uint32_t snr, uint8_t authmode, uint8_t secnr);
/** data: 20 bytes: the block, then the serial number (least significant byte
 * first). data and nsnr are written on success only. */
KELVO_API int16_t KELVO_CALL rf_HL_read(int32_t icdev, uint8_t mode, uint8_t adr, uint32_t snr, uint8_t *data, uint32_t *nsnr);
/** data: 33 bytes (32 hex digits and a zero). */
KELVO_API int16_t KELVO_CALL rf_HL_readhex(int32_t icdev, uint8_t mode, uint8_t adr, uint32_t snr, char *data, uint32_t *nsnr);
/** snr: selected when anticollision is skipped, else set by anticollision.
 * data: 16 bytes (32 hex digits for the hex variant, -48 when not hex). */
KELVO_API int16_t KELVO_CALL rf_HL_write(int32_t icdev, uint8_t mode, uint8_t adr, uint32_t *snr, const uint8_t *data);
/** As rf_HL_write with data as 32 hex digits; -48 when they do not convert
 * (nothing is sent). */
KELVO_API int16_t KELVO_CALL rf_HL_writehex(int32_t icdev, uint8_t mode, uint8_t adr, uint32_t *snr, const char *data);
/** Writes value and backup; value 4294967295 gives -49. */
KELVO_API int16_t KELVO_CALL rf_HL_initval(int32_t icdev, uint8_t mode, uint8_t secnr, uint32_t value, uint32_t *snr);
/** The value and its backup must agree (-82); -81 above 4294967294, -80 below
 * zero. nvalue is set once the new value is read back, nsnr on success. */
KELVO_API int16_t KELVO_CALL rf_HL_increment(int32_t icdev, uint8_t mode, uint8_t secnr, uint32_t value, uint32_t snr, uint32_t *nvalue, uint32_t *nsnr);
/** As rf_HL_increment, subtracting value: -80 when value is larger than the
 * current value. */
KELVO_API int16_t KELVO_CALL rf_HL_decrement(int32_t icdev, uint8_t mode, uint8_t secnr, uint32_t value, uint32_t snr, uint32_t *nvalue, uint32_t *nsnr);
/** Request ALL, select snr, authenticate, then compare block adr with data
 * (16 bytes; 32 hex digits for the hex variant): 0 when equal, -82 when not.
 * Writes nothing and leaves the card authenticated. */
KELVO_API int16_t KELVO_CALL rf_check_write(int32_t icdev, uint32_t snr, uint8_t authmode, uint8_t adr, const uint8_t *data);
/** As rf_check_write with data as 32 hex digits; -48 when they do not
 * convert. */
KELVO_API int16_t KELVO_CALL rf_check_writehex(int32_t icdev, uint32_t snr, uint8_t authmode, uint8_t adr, const char *data);
/** Writes the sector's trailer: keya and keyb 6 bytes each; b0..b3 the access
 * condition of blocks 0..3 (3 = the trailer; 16-block sectors: groups of
 * blocks) in their low three bits C1 C2 C3; bk the trailer's spare byte. */
KELVO_API int16_t KELVO_CALL rf_changeb3(int32_t icdev, uint8_t sector, const uint8_t *keya, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t bk, const uint8_t *keyb);
/** Decrement and transfer into the same block in one reader command. */
KELVO_API int16_t KELVO_CALL rf_decrement_transfer(int32_t icdev, uint8_t adr, uint32_t value);
/** @} */

/** Mifare Light: a 16-bit value and a backup copy in block 4. rf_readval_ml
 * gives -64 when block 4 cannot be read, -48 when neither copy is intact. */
KELVO_API int16_t KELVO_CALL rf_readval_ml(int32_t icdev, uint16_t *value);
/** Writes value and its backup into block 4 of a Mifare Light card. */
KELVO_API int16_t KELVO_CALL rf_initval_ml(int32_t icdev, uint16_t value);
/** Decrements the Mifare Light value by value (in the reader's one command
 * where it has one): -64 when block 4 cannot be read, -48 when neither copy
 * is intact. */
KELVO_API int16_t KELVO_CALL rf_decrement_ml(int32_t icdev, uint16_t value);

/** @} */

/* ---- LED display and clock, EEPROM, serial number, I/O port, peripherals --- */
/** @defgroup device LED display and clock, EEPROM, serial number, I/O port, peripherals
 * @{ */
/** @name LED display
 * LED display. Each display call first asks the reader for its status text
 * (one extra exchange) and builds the layout of its family: a text beginning
 * "TQLX" is the older four-digit family, any other the current eight-position
 * one.
 * @{ */
/** point: 0 none, 1..4 the point at the ones..thousands digit (else -48).
 * The older family takes value 0..9999 (else -48). */
KELVO_API int16_t KELVO_CALL rf_disp(int32_t icdev, uint8_t point, uint16_t value);
/** disp: 8 position codes, left to right: 0..9 digit, 15 blank, 16 fill,
 * 17 minus, + 0x80 with the point. The current family needs length 8 (else
 * -48); the older family ignores length and shows positions 0..3. */
KELVO_API int16_t KELVO_CALL rf_disp8(int32_t icdev, int16_t length, const uint8_t *disp);
/** text: length characters, digits with an optional '-' and at most one '.'
 * after a digit, at most 8 characters besides the '.'; shown right-aligned. */
KELVO_API int16_t KELVO_CALL rf_disp_val(int32_t icdev, int16_t length, const char *text);
/** Display settings kept in the reader's EEPROM: brightness 0..15; control
 * mode 0 the computer drives the display, 1 the reader shows its clock;
 * display mode (reader-driven) 0 the date, 1 the time. */
KELVO_API int16_t KELVO_CALL rf_setbright(int32_t icdev, uint8_t bright);
/** mode: 0 the computer drives the display, 1 the reader shows its clock
 * (EEPROM address 394). */
KELVO_API int16_t KELVO_CALL rf_ctl_mode(int32_t icdev, uint8_t mode);
/** mode: 0 the reader shows the date, 1 the time, when it drives the display
 * (EEPROM address 392). */
KELVO_API int16_t KELVO_CALL rf_disp_mode(int32_t icdev, uint8_t mode);
/** @} */

/** Clock value: 7 BCD bytes: year (two digits), a byte passed through as it
 * is, month, day, hour, minute, second. */
KELVO_API int16_t KELVO_CALL rf_gettime(int32_t icdev, uint8_t *time);
/** time: the 7-byte clock value, as rf_gettime gives it. */
KELVO_API int16_t KELVO_CALL rf_settime(int32_t icdev, const uint8_t *time);
/** Clock text: 14 decimal digits, two per clock byte, high digit first.
 * rf_gettimehex writes the 14 characters and no terminator; rf_settimehex
 * gives -48 for anything but digits and sends nothing. */
KELVO_API int16_t KELVO_CALL rf_gettimehex(int32_t icdev, char *time);
/** time: 14 decimal digits (else -48, nothing sent). */
KELVO_API int16_t KELVO_CALL rf_settimehex(int32_t icdev, const char *time);

/** Reader EEPROM, in exchanges of at most 40 bytes. Reads need
 * 0 <= address, 1 <= count, address + count <= 300; writes need
 * 0 <= address <= 383, 1 <= count, address + count <= 384. A failed exchange
 * ends the transfer: what came before it stays read or written. */
KELVO_API int16_t KELVO_CALL rf_srd_eeprom(int32_t icdev, int16_t address, int16_t count, uint8_t *buffer);
/** Writes count bytes of data at address (rules above); data: count bytes. */
KELVO_API int16_t KELVO_CALL rf_swr_eeprom(int32_t icdev, int16_t address, int16_t count, const uint8_t *data);
/** The reader's product serial number: count must be 16; buffer 16 bytes. */
KELVO_API int16_t KELVO_CALL rf_srd_snr(int32_t icdev, int16_t count, uint8_t *buffer);
/** Writes the reader's product serial number: count must be 16 (else -48);
 * data: 16 bytes. */
KELVO_API int16_t KELVO_CALL rf_swr_snr(int32_t icdev, int16_t count, const uint8_t *data);
/** The reader's 8-bit I/O port; rf_getport fills 1 byte. */
KELVO_API int16_t KELVO_CALL rf_setport(int32_t icdev, uint8_t port);
/** port: 1 byte, the reader's I/O port. */
KELVO_API int16_t KELVO_CALL rf_getport(int32_t icdev, uint8_t *port);
/** Request (ALL), anticollision, select, then the 7-byte serial number from
 * blocks 0 and 1 of an ISO 14443A card (the Ultralight layout). serial: 7
 * bytes. */
KELVO_API int16_t KELVO_CALL rf_get_snr(int32_t icdev, uint8_t *serial);

/** Attached peripherals (on reader models that carry them). */
KELVO_API int16_t KELVO_CALL LCD_On(int32_t icdev);
/** Switches the LCD off. */
KELVO_API int16_t KELVO_CALL LCD_Off(int32_t icdev);
/** Clears the LCD. */
KELVO_API int16_t KELVO_CALL LCD_Clear(int32_t icdev);
/** position 0..15 (first line) or 64..79 (second line), else -48. */
KELVO_API int16_t KELVO_CALL LCD_move_cursor(int32_t icdev, uint8_t position);
/** line 1 or 2, 16 columns: start + count <= 16 (else -48). */
KELVO_API int16_t KELVO_CALL LCD_Line(int32_t icdev, uint8_t line, uint8_t start, uint8_t count, const char *text);
/** Memory chips: count at most 64 (else -48); a read fills count bytes, or
 * fails with KL_E_CHECK on a shorter reply. Addresses go to the reader most
 * significant byte first. */
KELVO_API int16_t KELVO_CALL FM24C16_Read(int32_t icdev, uint16_t address, uint8_t count, uint8_t *data);
/** Writes count bytes (at most 64, else -48) of data at address of the
 * FM24C16 chip. */
KELVO_API int16_t KELVO_CALL FM24C16_Write(int32_t icdev, uint16_t address, uint8_t count, const uint8_t *data);
/** Reads count bytes (at most 64, else -48) at address of the AT45DB161B chip
 * into data (count bytes). */
KELVO_API int16_t KELVO_CALL AT45DB161B_Read(int32_t icdev, uint32_t address, uint16_t count, uint8_t *data);
/** Writes count bytes (at most 64, else -48) of data at address of the
 * AT45DB161B chip. */
KELVO_API int16_t KELVO_CALL AT45DB161B_Write(int32_t icdev, uint32_t address, uint16_t count, const uint8_t *data);
/** Keypad: key = first reply byte x 256 + second. */
KELVO_API int16_t KELVO_CALL Get_Keyboard(int32_t icdev, uint16_t *key);
/** I/O lines: input: 1 byte. */
KELVO_API int16_t KELVO_CALL IO_Input_Control(int32_t icdev, uint8_t *input);
/** Sets the output lines to output. */
KELVO_API int16_t KELVO_CALL IO_Output_Control(int32_t icdev, uint8_t output);
/** Card unit. open_card: state 1 byte, data 4 bytes; FNK_CheckCard: 1 byte.
 * The out values of a failed exchange are left as they were. */
KELVO_API int16_t KELVO_CALL open_card(int32_t icdev, uint8_t *state, uint8_t *data);
/** state: 1 byte, the card unit's state. */
KELVO_API int16_t KELVO_CALL FNK_CheckCard(int32_t icdev, uint8_t *state);
/** Makes the card unit push its card out. */
KELVO_API int16_t KELVO_CALL FNK_PushCard(int32_t icdev);

/** @} */

/* ---- SAM and contact CPU slots, ISO 14443-4 and type B ------------- */
/** @defgroup cpu SAM and contact CPU slots, ISO 14443-4 and type B
 * @{ */
/** Contact slots: the CPU card slot, a single SAM slot and the selectable
 * SAM slots 0..3 (another slot number gives -48 and sends nothing).
 * A T=1 block is NAD, PCB, LEN n (n at most 252) and n information bytes:
 * exactly n + 3 bytes are sent; anything after them (an LRC) is not.
 * Answers to reset and reply blocks are copied whole (at most 255 bytes;
 * rf_get_datalen tells how many came). baud: 1 9600 .. 5 153600 bit/s. */
KELVO_API int16_t KELVO_CALL rf_sam_rst(int32_t icdev, uint8_t baud, uint8_t *samack);
/** Sends a T=1 block to the single SAM slot; recv: the reply block whole
 * (KL_REPLY_MAX bytes). LEN above 252 gives -48. */
KELVO_API int16_t KELVO_CALL rf_sam_trn(int32_t icdev, const uint8_t *samblock, uint8_t *recv);
/** Switches the SAM off. */
KELVO_API int16_t KELVO_CALL rf_sam_off(int32_t icdev);
/** Resets the card in the CPU card slot at baud (the baud code above, passed
 * as given); cpuack: its answer to reset whole (KL_REPLY_MAX bytes). */
KELVO_API int16_t KELVO_CALL rf_cpu_rst(int32_t icdev, uint8_t baud, uint8_t *cpuack);
/** As rf_sam_trn, for the CPU card slot. */
KELVO_API int16_t KELVO_CALL rf_cpu_trn(int32_t icdev, const uint8_t *cpublock, uint8_t *recv);
/** Resets the SAM in slot 0..3 at baud (the baud code above); samack: its
 * answer to reset whole (KL_REPLY_MAX bytes). */
KELVO_API int16_t KELVO_CALL rf_sam_sel_rst(int32_t icdev, uint8_t slot, uint8_t baud, uint8_t *samack);
/** As rf_sam_trn, for SAM slot 0..3. */
KELVO_API int16_t KELVO_CALL rf_sam_sel_trn(int32_t icdev, uint8_t slot, const uint8_t *samblock, uint8_t *recv);
/** slot 0 or 1; pps: 2 bytes. */
KELVO_API int16_t KELVO_CALL rf_sam_sel_pps(int32_t icdev, uint8_t slot, const uint8_t *pps);
/** Raw data, len at most 253. answer receives exactly anslen bytes, zeros
 * past what the reader sent. */
KELVO_API int16_t KELVO_CALL rf_sam_sel_trans(int32_t icdev, uint8_t slot, uint8_t len, const uint8_t *data,
                                   uint8_t anslen, uint8_t *answer);
/** As rf_sam_sel_rst, under the second command set (slots 0..3). */
KELVO_API int16_t KELVO_CALL ARM_sam_sel_rst(int32_t icdev, uint8_t slot, uint8_t baud, uint8_t *samack);
/** Raw data, len at most 254; the whole reply goes to recv. */
KELVO_API int16_t KELVO_CALL ARM_sam_sel_trn(int32_t icdev, uint8_t slot, uint8_t len, const uint8_t *data, uint8_t *recv);
/** pps: 2 bytes. */
KELVO_API int16_t KELVO_CALL ARM_sam_sel_pps(int32_t icdev, uint8_t slot, const uint8_t *pps);

/** Contactless CPU cards. A transfer block is three header bytes, a length
 * byte n and n data bytes; n + 4 bytes are sent (n at most 246 for
 * rf_pro_trn, 251 for rf_apdu_trn) and the reply block is copied whole
 * (at most 255 bytes). Answers to select and to request likewise. */
KELVO_API int16_t KELVO_CALL rf_pro_rst(int32_t icdev, uint8_t *ats);
/** Sends a transfer block (n at most 246, else -48); recv: the reply block
 * whole (KL_REPLY_MAX bytes). */
KELVO_API int16_t KELVO_CALL rf_pro_trn(int32_t icdev, const uint8_t *problock, uint8_t *recv);
/** Deselects the ISO 14443-4 card. */
KELVO_API int16_t KELVO_CALL rf_pro_halt(int32_t icdev);
/** snr: 4 bytes. */
KELVO_API int16_t KELVO_CALL SeekCard(int32_t icdev, uint8_t *snr);
/** -95 when the card does not confirm with 0xD0. */
KELVO_API int16_t KELVO_CALL TCL_Command_PPS(int32_t icdev, uint8_t param);
/** Remembers param (process-wide) for rf_desfile_pps once the request is sent. */
KELVO_API int16_t KELVO_CALL rf_desfile_ats(int32_t icdev, uint8_t param, uint8_t *ats);
/** -84 unless the card answers 0xD0 OR the last rf_desfile_ats parameter. */
KELVO_API int16_t KELVO_CALL rf_desfile_pps(int32_t icdev, uint8_t param);
/** -85 unless the reply begins with control. answer gets the reply after
 * its first byte (at most 254 bytes), anslen its length. */
KELVO_API int16_t KELVO_CALL rf_desfile_trn(int32_t icdev, uint8_t control, const uint8_t *data, uint8_t len,
                                 uint8_t *answer, uint8_t *anslen);
/** The reader's DES on one block; mode is not read. input, output: 8 bytes. */
KELVO_API int16_t KELVO_CALL des_op(int32_t icdev, uint32_t mode, const uint8_t *input, uint8_t *output);
/** Selects the card protocol the reader speaks (the reader gives protocol its
 * meaning). */
KELVO_API int16_t KELVO_CALL rf_select_protocal(int32_t icdev, uint8_t protocol);
/** Type B request with the bytes a, b, c; answer: the card's answer whole
 * (KL_REPLY_MAX bytes). */
KELVO_API int16_t KELVO_CALL rf_requestb(int32_t icdev, uint8_t a, uint8_t b, uint8_t c, uint8_t *answer);
/** Sends pupi's 4 bytes, then q, r, s, p (the ATTRIB parameters 1 to 4). */
KELVO_API int16_t KELVO_CALL rf_attrib(int32_t icdev, uint32_t pupi, uint8_t p, uint8_t q, uint8_t r, uint8_t s);
/** Sends h0, h1, h2, len and len data bytes (len at most 251, else -48);
 * recv: the reply block whole (KL_REPLY_MAX bytes). */
KELVO_API int16_t KELVO_CALL rf_apdu_trn(int32_t icdev, uint8_t h0, uint8_t h1, uint8_t h2, uint8_t len,
                              const uint8_t *data, uint8_t *recv);
/** HLTB; a nonzero answer byte of the card is returned as a positive status,
 * a reply without the answer byte as KL_E_CHECK. */
KELVO_API int16_t KELVO_CALL rf_haltb(int32_t icdev, uint32_t pupi);

/** @} */

/* ---- ISO 15693 and I-CODE labels ----------------------------------- */
/** @defgroup labels ISO 15693 and I-CODE labels
 * @{ */
/** I-CODE labels. The reader's replies (info, anticollision, reads, write and
 * halt answers, EAS) are copied whole: give 255-byte buffers. slot_code 0..7
 * selects 1, 4, 8, 16, 32, 64, 128 or 256 time slots; above 7 gives -48. */
KELVO_API int16_t KELVO_CALL rf_icode_config(int32_t icdev, uint8_t a, uint8_t b);
/** info: the reply whole (255 bytes). */
KELVO_API int16_t KELVO_CALL rf_icode_get_info(int32_t icdev, uint8_t *info);
/** -83 (KL_E_ICODE_PORT) unless the reader echoes port. */
KELVO_API int16_t KELVO_CALL rf_icode_set_port(int32_t icdev, uint8_t port);
/** port: 1 byte; KL_E_CHECK when the reply lacks it. */
KELVO_API int16_t KELVO_CALL rf_icode_get_port(int32_t icdev, uint8_t *port);
/** Reads count blocks from first of an unselected label in time slot
 * slot_code; unused is not read. data: the reply whole (255 bytes). */
KELVO_API int16_t KELVO_CALL rf_icode_read_unselected(int32_t icdev, uint8_t unused, uint8_t slot_code, uint8_t first,
                                           uint8_t count, uint8_t *data);
/** Remembers the number of time slots (rf_get_timeslots) before it asks. */
KELVO_API int16_t KELVO_CALL rf_icode_anticoll(int32_t icdev, uint8_t mode, uint8_t slot_code, uint8_t *data);
/** first 0..15, count 0..16. */
KELVO_API int16_t KELVO_CALL rf_icode_read(int32_t icdev, uint8_t first, uint8_t count, uint8_t *data);
/** block 0..15; data 4 bytes; slots: one bit per time slot of the reader's
 * last anticollision ((time slots + 7) / 8 bytes). */
KELVO_API int16_t KELVO_CALL rf_icode_write(int32_t icdev, uint8_t mode, uint8_t block, const uint8_t *data,
                                 const uint8_t *slots, uint8_t *answer);
/** data: 4 bytes. */
KELVO_API int16_t KELVO_CALL rf_icode_halt(int32_t icdev, uint8_t mode, const uint8_t *data, uint8_t *answer);
/** Returns the reply's first byte when it is nonzero, else 0. */
KELVO_API int16_t KELVO_CALL rf_reset_quiet_bit(int32_t icdev);
/** answer: the reply whole (255 bytes). */
KELVO_API int16_t KELVO_CALL rf_eas(int32_t icdev, uint8_t *answer);
/** Time slots of the last rf_icode_anticoll on the reader of the calling
 * thread's last command, low byte (256 reads 0); 1 at first. */
KELVO_API uint8_t KELVO_CALL rf_get_timeslots(void);

/** @name ISO 15693 labels
 * ISO 15693 labels. UIDs are 8 bytes, least significant first. flags: bit 0
 * the select flag (for the inventories: the AFI is sent), bit 1 the address
 * flag (the UID is sent, else eight zeros; for the inventories: one slot
 * instead of sixteen), bit 2 the option flag where the export takes it. A
 * positive result is the reader's or the label's error byte.
 * @{ */
/** result: 145 bytes. One slot: 9, DSFID, UID. Sixteen slots: 1 + 9 x labels,
 * then DSFID and UID of each; returns 1 when no label answered. */
KELVO_API int16_t KELVO_CALL rf_inventory(int32_t icdev, uint8_t flags, uint8_t afi, uint8_t *result);
/** Selects the label uid. */
KELVO_API int16_t KELVO_CALL rf_select_uid(int32_t icdev, const uint8_t *uid);
/** Puts the label (addressed, or the selected one) back to ready. */
KELVO_API int16_t KELVO_CALL rf_reset_to_ready(int32_t icdev, uint8_t flags, const uint8_t *uid);
/** Puts the label uid to quiet. */
KELVO_API int16_t KELVO_CALL rf_stay_quiet(int32_t icdev, const uint8_t *uid);
/** info: 14 bytes: a count, then the information flags, UID, and one byte per
 * field the flags announce (DSFID, AFI, memory size, IC reference; the memory
 * size is two bytes wide, so with it the IC reference falls outside). */
KELVO_API int16_t KELVO_CALL rf_get_sysinfo(int32_t icdev, uint8_t flags, const uint8_t *uid, uint8_t *info);
/** data: a count, then the blocks (with the option flag, a security status
 * byte before each block's 4 bytes); up to 255 bytes. */
KELVO_API int16_t KELVO_CALL rf_read_mulblock(int32_t icdev, uint8_t flags, uint8_t first, uint8_t count,
                                   const uint8_t *uid, uint8_t *data);
/** data: 4 x count bytes; a request longer than one frame (count above 59)
 * gives -48. */
KELVO_API int16_t KELVO_CALL rf_write_mulblock(int32_t icdev, uint8_t flags, uint8_t first, uint8_t count,
                                    const uint8_t *uid, const uint8_t *data);
/** Locks block of the label, for good. */
KELVO_API int16_t KELVO_CALL rf_lock_block(int32_t icdev, uint8_t flags, uint8_t block, const uint8_t *uid);
/** Writes the label's AFI. */
KELVO_API int16_t KELVO_CALL rf_write_AFI(int32_t icdev, uint8_t flags, uint8_t afi, const uint8_t *uid);
/** Writes the label's DSFID. */
KELVO_API int16_t KELVO_CALL rf_write_DSFID(int32_t icdev, uint8_t flags, uint8_t dsfid, const uint8_t *uid);
/** Locks the label's DSFID, for good. */
KELVO_API int16_t KELVO_CALL rf_lock_DSFID(int32_t icdev, uint8_t flags, const uint8_t *uid);
/** status: a count, then one security status byte per block; up to 255 bytes. */
KELVO_API int16_t KELVO_CALL rf_get_mulblock_security(int32_t icdev, uint8_t flags, uint8_t first, uint8_t count,
                                           const uint8_t *uid, uint8_t *status);
/** Labels with manufacturer code 0x04 answer with count blocks (and their UID
 * first with the option flag). result: up to 255 bytes: one slot, the count
 * of bytes and the label's bytes; sixteen slots, the bytes of all labels
 * and then each label's. */
KELVO_API int16_t KELVO_CALL rf_inventory_read(int32_t icdev, uint8_t flags, uint8_t afi, uint8_t first, uint8_t count,
                                    uint8_t *result);
/** As rf_inventory_read, at the labels' fast data rate. */
KELVO_API int16_t KELVO_CALL rf_fast_inventory_read(int32_t icdev, uint8_t flags, uint8_t afi, uint8_t first,
                                         uint8_t count, uint8_t *result);
/** Locks the label's AFI, for good. */
KELVO_API int16_t KELVO_CALL rf_lock_AFI(int32_t icdev, uint8_t flags, const uint8_t *uid);
/** EAS commands: mode bit 0 addresses the selected label. */
KELVO_API int16_t KELVO_CALL rf_set_EAS(int32_t icdev, uint8_t mode);
/** Clears the EAS bit. */
KELVO_API int16_t KELVO_CALL rf_clear_EAS(int32_t icdev, uint8_t mode);
/** alarm: 32 bytes. */
KELVO_API int16_t KELVO_CALL rf_alarm_EAS(int32_t icdev, uint8_t mode, uint8_t *alarm);
/** Locks the EAS bit, for good. */
KELVO_API int16_t KELVO_CALL rf_lock_EAS(int32_t icdev, uint8_t mode);
/** first must be even (-49 otherwise); data: 8 bytes. */
KELVO_API int16_t KELVO_CALL rf_write_2_blocks(int32_t icdev, uint8_t flags, uint8_t first, const uint8_t *uid,
                                    const uint8_t *data);
/** Locks the pair of blocks from block, for good. */
KELVO_API int16_t KELVO_CALL rf_lock_2_blocks(int32_t icdev, uint8_t flags, uint8_t block, const uint8_t *uid);
/** Writes one block (data: 4 bytes) with the option flag and reads it back:
 * -65 when it reads back otherwise. */
KELVO_API int16_t KELVO_CALL rf_write_single_block(int32_t icdev, uint8_t flags, uint8_t block, const uint8_t *uid,
                                        const uint8_t *data);

/** @} */
/** @} */

/* ---- AT88RF020, SRIX4K and at080 tags ------------------------------ */
/** @defgroup tags AT88RF020, SRIX4K and at080 tags
 * @{ */
/** @name AT88RF020 tags
 * AT88RF020 tags, through rf_apdu_trn. tag: the tag identifier (low four bits
 * used). A tag status with a nonzero low nibble is returned as is; -65 when
 * the answer does not echo the command.
 * @{ */
/** data: 8 bytes, one page (the answer's data, at most 8 bytes, is copied). */
KELVO_API int16_t KELVO_CALL at88rf020_read(int32_t icdev, uint8_t tag, uint8_t page, uint8_t *data);
/** data: 8 bytes. */
KELVO_API int16_t KELVO_CALL at88rf020_write(int32_t icdev, uint8_t tag, uint8_t page, const uint8_t *data);
/** data: 4 bytes. */
KELVO_API int16_t KELVO_CALL at88rf020_lock(int32_t icdev, uint8_t tag, const uint8_t *data);
/** data: 8 bytes. */
KELVO_API int16_t KELVO_CALL at88rf020_check(int32_t icdev, uint8_t tag, const uint8_t *data);
/** Deselects the tag. */
KELVO_API int16_t KELVO_CALL at88rf020_deselect(int32_t icdev, uint8_t tag);
/** data: 6 bytes. */
KELVO_API int16_t KELVO_CALL at88rf020_count(int32_t icdev, uint8_t tag, const uint8_t *data);
/** @} */

/** SRIX4K tags. chip_id: 1 byte. */
KELVO_API int16_t KELVO_CALL srix4k_poll(int32_t icdev, uint8_t *chip_id);
/** -86 when the answer does not echo chip_id. */
KELVO_API int16_t KELVO_CALL srix4k_select(int32_t icdev, uint8_t chip_id);
/** Sends COMPLETION: the selected tag is deactivated. */
KELVO_API int16_t KELVO_CALL srix4k_completion(int32_t icdev);
/** Sends RESET TO INVENTORY. */
KELVO_API int16_t KELVO_CALL srix4k_reset_to_inventory(int32_t icdev);
/** data: 4 bytes. */
KELVO_API int16_t KELVO_CALL srix4k_read(int32_t icdev, uint8_t block, uint8_t *data);
/** data: 4 bytes. */
KELVO_API int16_t KELVO_CALL srix4k_write(int32_t icdev, uint8_t block, const uint8_t *data);
/** uid: 8 bytes. */
KELVO_API int16_t KELVO_CALL srix4k_getuid(int32_t icdev, uint8_t *uid);

/** @name at080 tags
 * at080 tags. Values and amounts are 4 bytes as the tag stores them. The
 * checked commands give -65 (write) or -87..-94 when the answer does not echo
 * the command.
 * @{ */
/** data: 4 bytes. */
KELVO_API int16_t KELVO_CALL at080_request(int32_t icdev, uint8_t *data);
/** key: 8 bytes. */
KELVO_API int16_t KELVO_CALL at080_authen(int32_t icdev, uint16_t value, uint8_t b, const uint8_t *key);
/** data: 16 bytes. */
KELVO_API int16_t KELVO_CALL at080_read(int32_t icdev, uint8_t block, uint8_t *data);
/** data: 16 bytes. */
KELVO_API int16_t KELVO_CALL at080_write(int32_t icdev, uint8_t block, const uint8_t *data);
/** Writes a value (4 bytes) at a, b; -88 unless the tag echoes the command. */
KELVO_API int16_t KELVO_CALL at080_write_val(int32_t icdev, uint8_t a, uint8_t b, const uint8_t *value);
/** value: 4 bytes. */
KELVO_API int16_t KELVO_CALL at080_read_val(int32_t icdev, uint8_t a, uint8_t b, uint8_t *value);
/** Decrements by amount (4 bytes); -89 unless the tag echoes the command. */
KELVO_API int16_t KELVO_CALL at080_decrement(int32_t icdev, uint8_t a, uint8_t b, const uint8_t *amount);
/** Increments by amount (4 bytes); -92 unless the tag echoes the command. */
KELVO_API int16_t KELVO_CALL at080_increment(int32_t icdev, uint8_t a, uint8_t b, const uint8_t *amount);
/** result: 4 bytes. */
KELVO_API int16_t KELVO_CALL at080_common_decrement(int32_t icdev, uint8_t a, uint8_t b, const uint8_t *amount, uint8_t *result);
/** -90 unless the tag echoes the command. */
KELVO_API int16_t KELVO_CALL at080_commit(int32_t icdev);
/** -91 unless the tag echoes the command. */
KELVO_API int16_t KELVO_CALL at080_halt(int32_t icdev);
/** key: 4 bytes. */
KELVO_API int16_t KELVO_CALL at080_write_key(int32_t icdev, uint8_t b, const uint8_t *key);
/** -94 unless the tag echoes the command. */
KELVO_API int16_t KELVO_CALL at080_write_afi(int32_t icdev, uint16_t value, uint8_t c, uint8_t d);

/** @} */
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KELVO_L_H */
