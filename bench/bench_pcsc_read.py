#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""100 READ BINARY of a Mifare Classic block through pcscd and ifd-kelvo
against 100 rf_read calls straight to the library, on the same emulated
reader paced at 115200 baud (median of 5 runs each).
  bench_pcsc_read.py LIBRARY DRIVER EMULATOR   (root: pcscd runs privately)"""
import ctypes
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "pcsc"))
from pcscd_service import Service  # noqa: E402

READS, RUNS, BLOCK, GOAL = 100, 5, 4, 1.15


def straight(library, port):
    lib = ctypes.CDLL(library)
    handle = lib.kelvo_open(port.encode())
    assert handle > 0, f"kelvo_open: {handle}"
    snr = ctypes.c_uint32()
    assert lib.rf_card(handle, 1, ctypes.byref(snr)) == 0
    key = (ctypes.c_uint8 * 6)(*[0xFF] * 6)
    assert lib.rf_authentication_key(handle, 0, BLOCK, key) == 0
    data = (ctypes.c_uint8 * 16)()
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        for _ in range(READS):
            assert lib.rf_read(handle, BLOCK, data) == 0
        times.append(time.perf_counter() - start)
    lib.CloseUSB(handle)
    return statistics.median(times)


def through_pcscd(names):
    from smartcard.System import readers
    connection = next(r for r in readers() if str(r) == names[0]).createConnection()
    connection.connect()
    for apdu in ([0xFF, 0x82, 0, 0, 6] + [0xFF] * 6, [0xFF, 0x86, 0, 0, 5, 1, 0, BLOCK, 0x60, 0]):
        assert connection.transmit(apdu)[1:] == (0x90, 0x00)
    read = [0xFF, 0xB0, 0x00, BLOCK, 0x10]
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        for _ in range(READS):
            _, sw1, sw2 = connection.transmit(read)
            assert (sw1, sw2) == (0x90, 0x00)
        times.append(time.perf_counter() - start)
    connection.disconnect()
    del connection  # its PC/SC context goes while pcscd still runs
    return statistics.median(times)


def main():
    library, driver, emulator_program = sys.argv[1:4]
    # The same paced emulator for both: first through pcscd, then, with
    # pcscd gone, straight through the library.
    service = Service(emulator_program, driver, "--card", "mf1k", "--baud", "115200")
    try:
        pcsc = through_pcscd(service.names)
        service.pcscd.terminate()
        service.pcscd.wait(10)
        direct = straight(library, service.emulator.link)
    finally:
        service.close()
    ratio = pcsc / direct
    print(f"{READS} reads at 115200 baud: {direct * 1e3:.1f} ms straight, {pcsc * 1e3:.1f} ms through pcscd "
          f"(median of {RUNS})")
    met = "yes" if ratio <= GOAL else "no"
    print(f"TABLE|bench_pcsc_read|{READS} READ BINARY via pcscd / rf_read|{ratio:.2f} x|<= {GOAL:.2f} x|{met}")


if __name__ == "__main__":
    main()
