#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/:
a handful of small, well-formed inputs each (valid frames and replies, a
settings file, key files, typed hex)."""
import os
import sys

STX, ETX, DLE = 0x02, 0x03, 0x10
XOR, CRC16, CRC8 = 0x00, 0x01, 0x81
HID_TABLE = [0x5A, 0xC3, 0x17, 0x8E, 0x21, 0xF4, 0x6B, 0x39,
             0xD2, 0x0F, 0xA8, 0x74, 0xE6, 0x4D, 0x92, 0x1B]


def xor(bs):
    x = 0
    for b in bs:
        x ^= b
    return x


def crc16(bs):
    r = 0xC78C
    for b in bs:
        r ^= b << 8
        for _ in range(8):
            r = ((r << 1) ^ 0x1021) & 0xFFFF if r & 0x8000 else (r << 1) & 0xFFFF
    return r


def crc8(bs):
    r = 0xC7
    for b in bs:
        r ^= b
        for _ in range(8):
            r = ((r << 1) ^ 0x1D) & 0xFF if r & 0x80 else (r << 1) & 0xFF
    return r


def check(mode, body):
    if mode == CRC16:
        c = crc16(body)
        return bytes([c >> 8, c & 0xFF])
    if mode == CRC8:
        return bytes([crc8(body)])
    return bytes([xor(body)])


def stuff(frame):
    out = bytearray()
    for b in frame:
        out.append(b)
        if b == DLE:
            out.append(DLE)
    return bytes(out + bytes([DLE, ETX]))


def serial_reply(mode, seq, status, data):
    body = bytes([seq, status, len(data)]) + bytes(data)
    return stuff(body + check(mode, body))


def hid_report(length, seq, status, data):
    covered = bytes([seq, status, len(data)]) + bytes(data)
    x = xor(covered)
    frame = bytes([6, STX]) + covered + bytes([(x + HID_TABLE[x & 0x0F]) & 0xFF])
    return frame + bytes(max(0, length - len(frame)))


BLOCK = bytes(range(0x30, 0x40))
STATUS = b"QDX-R3 V1.0"
REPLIES = [(0, BLOCK), (0, STATUS), (0, bytes([0x11, 0x22, 0x33, 0x44])), (0, bytes([0x04, 0x00]))]


def serial_receive():
    seeds = {}
    for index, mode in enumerate([XOR, CRC16, CRC8]):
        # Plain: handshake byte, acknowledgement, STX and the reply, per export.
        line = bytearray([index])
        for seq, (status, data) in enumerate(REPLIES):
            line += bytes([DLE, DLE, STX]) + serial_reply(mode, seq, status, data)
        seeds[f"plain_mode{index}"] = bytes(line)
        # Framed: the same as segments, the check added by the target.
        framed = bytearray([0x80 | index])
        for seq, (status, data) in enumerate(REPLIES):
            framed += bytes([0, 3, DLE, DLE, STX])
            body = bytes([seq, status, len(data)]) + data
            framed += bytes([1, len(body)]) + body
        seeds[f"framed_mode{index}"] = bytes(framed)
    # A corrupted frame answered by a NAK, then the good one; a DLE in the data.
    bad = bytearray(serial_reply(XOR, 0, 0, BLOCK))
    bad[5] ^= 0xFF
    seeds["resend"] = bytes([0, DLE, DLE, STX]) + bytes(bad) + bytes([STX]) + serial_reply(XOR, 0, 0, BLOCK)
    seeds["stuffed"] = bytes([0, DLE, DLE, STX]) + serial_reply(XOR, DLE, 0, bytes([DLE] * 16))
    seeds["refused"] = bytes([0, DLE, DLE, STX]) + serial_reply(XOR, 0, 4, b"")
    return seeds


def hid_reply():
    seeds = {}
    for length in (64, 256):
        out = bytearray([0, length - 1, 1])
        reports = [(0, STATUS)] + REPLIES + [(0, bytes([0, 0, 0, 0x01]) + bytes(range(1, 8)) + bytes([0xE0]))]
        for seq, (status, data) in enumerate(reports):
            r = hid_report(length, seq, status, data).rstrip(b"\0")
            if seq == 1:
                out += bytes([2, 6, 0x60])  # busy once
            out += bytes([len(r)]) + r
        seeds[f"report{length}"] = bytes(out)
    seeds["refused_request"] = bytes([0, 63, 0, 3, 6, STX, 0])
    # A raw descriptor declaring 64-byte feature report 6.
    desc = bytes([0x85, 0x06, 0x75, 0x08, 0x95, 0x3F, 0xB1, 0x02])
    seeds["raw_descriptor"] = bytes([1, len(desc)]) + desc + bytes([1]) + \
        bytes([12]) + hid_report(64, 0, 0, STATUS)[:12]
    return seeds


def answer(status, data):
    return bytes([status, len(data)]) + bytes(data)


def exports_reply():
    seeds = {}
    hid, serial = 0x81, 0x00
    # Each export with zero arguments answered by empty successes.
    for call in range(30):
        seeds[f"call{call:02d}_empty"] = bytes([call, hid]) + bytes(48)
    uid = bytes([1, 2, 3, 4, 5, 6, 4, 0xE0])
    entry = bytes([0, 0, 0, 0x00]) + uid
    seeds["inventory16"] = bytes([0, hid, 0x00, 0]) + answer(0, entry * 3 + bytes([1, 1]))
    seeds["inventory1"] = bytes([0, serial, 0x02, 0]) + answer(0, bytes([0, 0, 0, 0]) + uid)
    seeds["inventory_read16"] = bytes([1, hid, 0x00, 0, 0, 1]) + answer(0, (bytes(3) + bytes(range(4))) * 5)
    seeds["sysinfo"] = bytes([3, hid, 0]) + uid + answer(0, bytes([0, 0, 0x0F]) + uid + bytes([1, 2, 27, 3, 4]))
    seeds["read_mulblock"] = bytes([4, hid, 0x04, 0, 4]) + uid + answer(0, bytes(2) + bytes(range(20)))
    seeds["write_single"] = bytes([6, hid, 0, 1]) + uid + bytes([9, 8, 7, 6]) + answer(0, bytes(3)) + \
        answer(0, bytes([0, 0, 0, 0, 9, 8, 7, 6]))
    seeds["desfile_trn"] = bytes([12, hid, 0x0A, 2, 0x90, 0x00]) + answer(0, bytes([0x0A]) + bytes(range(250)))
    seeds["desfile_trn_serial"] = bytes([12, serial, 0x0B, 0]) + answer(0, bytes([0x0B, 0x90, 0x00]))
    seeds["at080_echo"] = bytes([19, hid]) + bytes(28) + bytes([3, 1]) + answer(0, bytes([0x75]))
    seeds["at88rf020_read"] = bytes([21, hid]) + bytes(18) + bytes([0x10, 0, 5]) + \
        answer(0, bytes([0, 0, 0, 10, 0x14, 5]) + bytes(range(8)))
    seeds["hl_read"] = bytes([24, hid, 0, 4, 0, 0, 0, 0]) + answer(0, bytes([4, 0])) + \
        answer(0, bytes([1, 2, 3, 4])) + answer(0, bytes([8])) + answer(0, b"") + answer(0, BLOCK) * 2 + answer(0, b"")
    seeds["readval"] = bytes([23, serial | 2, 5]) + answer(0, bytes([100, 0, 0, 0, 155, 255, 255, 255,
                                                                       100, 0, 0, 0, 5, 250, 5, 250]))
    seeds["config_mode"] = bytes([26, hid, 0, 1, 1]) + answer(0, bytes([1])) + answer(0, b"")
    seeds["eeprom"] = bytes([27, hid, 0, 0, 80, 0]) + answer(0, bytes(range(40))) * 2
    seeds["gettime"] = bytes([28, serial | 4]) + answer(0, bytes([0x24, 1, 0x05, 0x17, 0x12, 0x30, 0x59])) * 2
    return seeds


def demo_parsers():
    ini = b"[COM]\r\nport=1\r\nbaund=115200\r\n[LED]\r\ncontrol=0\r\ntimectl=1\r\nbright=12\r\n" \
          b"[PARA]\r\ncardtype=3\r\nauthmode=1\r\n[SAM]\r\ncardtype=0\r\n"
    keys = b"ffffffffffff ffffffffffff ffffffffffff ffffffffffff ffffffffffff ffffffffffff\n" \
           b"a0a1a2a3a4a5 b0b1b2b3b4b5\n" + b"000000000000 111111111111 222222222222\n" * 3
    return {
        "settings": bytes([0, 0x00]) + ini,
        "settings_store": bytes([0, 0xC0 | (5 << 3)]) + ini,
        "settings_lf": bytes([0, 0x84]) + b"; comment\n[led]\n BRIGHT = 7 x\n[COM]\nport=-1\n",
        "keys_sector": bytes([1, 0x11]) + keys,
        "keys_lines": bytes([1, 0x8F]) + keys,
        "hex": bytes([2, 16]) + b"00112233445566778899aabbccddeeff",
        "hex_short": bytes([2, 8]) + b"A0b1 zz",
        "apdu": bytes([3, 0x00]) + b"00 A4 04 00 07 A0 00 00 00 03 10 10\0" + bytes([0x6F, 0x10, 0x90, 0x00]),
        "apdu_odd": bytes([3, 0x40]) + b"0084000008x1\0" + bytes([0x3B, 0x6E, 0xAA, 0xAA]),
    }


def pcsc_replies():
    """The PC/SC driver's parsers: byte 0 picks the parser (0 ATS, ATQB, ATR
    and device name; 1 T=1 and 2 ISO 14443-4 replies, each a length byte and
    the block; 3 the class FF commands: the command, then the card's
    answers), bytes 1 and 2 its parameters."""
    return {
        "ats": bytes([0, 0, 0, 0x0B, 0x78, 0x80, 0x70, 0x02]) + b"KVCPU1",
        "usb_name": bytes([0, 0, 0]) + b"usb:10c4/82cd:libudev:0:/dev/bus/usb/001/004",
        "t1": bytes([1, 16, 36, 3, 0, 0x80, 0, 3, 0, 0x90, 0, 5, 0, 0x20, 2, 0x61, 0x62,
                     3, 0, 0xC3, 1, 5, 0, 0x40, 2, 0x90, 0x00]),
        "iso4": bytes([2, 32, 40, 1, 0xA2, 3, 0x12, 0x61, 0x62, 2, 0xF2, 1, 3, 0x03, 0x90, 0x00]),
        "read_binary": bytes([3, 0, 63, 5, 0xFF, 0xB0, 0x00, 0x04, 0x10, 1, 0, 16]) + bytes(range(16)),
        "update_trailer": bytes([3, 0, 63, 21, 0xFF, 0xD6, 0x00, 0x07, 0x10]) + b"\xff" * 6
        + bytes([0xFF, 0x07, 0x80, 0x69]) + b"\xff" * 6 + bytes([1, 0, 1, 0, 16]) + bytes(16),
        "auth": bytes([3, 0, 63, 10, 0xFF, 0x86, 0, 0, 5, 1, 0, 4, 0x60, 0, 1, 1, 1, 0]),
        "value": bytes([3, 0, 63, 4, 0xFF, 0xB1, 0x00, 0x05, 1, 0]),
    }


def dump_files():
    """Byte 0 the format (0 raw, 1 .eml, 2 JSON, 3 .mct, 4 .nfc, else by the
    content), then the file: small cards, unknown bytes marked."""
    trailer = "FFFFFFFFFFFFFF078069FFFFFFFFFFFF"
    mini_mct = "".join("+Sector: %d\n" % s + ("*No keys found or dead sector\n" if s == 3 else
                       (("00" * 16 + "\n") * 3 + trailer[:20] + "-" * 12 + "\n")) for s in range(5))
    ul_pages = ["04 A1 B2 9F", "C3 D4 E5 F6", "F4 48 00 00"] + ["00 00 00 00"] * 13
    nfc = ("Filetype: Flipper NFC device\nVersion: 4\nDevice type: NTAG/Ultralight\n"
           "UID: 04 A1 B2 C3 D4 E5 F6\nATQA: 00 44\nSAK: 00\nData format version: 2\n"
           "NTAG/Ultralight type: Mifare Ultralight\nPages total: 16\nPages read: 12\n"
           + "".join("Page %d: %s\n" % (i, p) for i, p in enumerate(ul_pages)))
    classic_nfc = ("Filetype: Flipper NFC device\nVersion: 3\nDevice type: Mifare Classic\nUID: 01 02 03 04\n"
                   "ATQA: 00 04\nSAK: 09\nMifare Classic type: MINI\nData format version: 2\n"
                   + "".join("Block %d: %s\n" % (b, " ".join(["??"] * 16) if b % 4 else
                             "01 02 03 04 04 09 04 00 00 00 00 00 00 00 00 00") for b in range(20)))
    ul_json = ('{"FileType": "mfu", "Card": {"UID": "04A1B2C3D4E5F6", "Version": "0004030101000B03"}, "blocks": {'
               + ", ".join('"%d": "%s"' % (i, p.replace(" ", "") if i < 12 else "????????")
                           for i, p in enumerate(ul_pages)) + "}}")
    return {
        "mini_mct": b"\x03" + mini_mct.encode(),
        "ul_nfc": b"\x04" + nfc.encode(),
        "mini_nfc_by_content": b"\xff" + classic_nfc.encode(),
        "ul_json": b"\x02" + ul_json.encode(),
        "ul_eml": b"\x01" + "".join(p.replace(" ", "") + "\n" for p in ul_pages).encode(),
        "light_raw": b"\x00" + bytes(range(48)),
    }


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    targets = {"serial_receive": serial_receive, "hid_reply": hid_reply,
               "exports_reply": exports_reply, "pcsc_replies": pcsc_replies, "dump_files": dump_files,
               "demo_parsers": demo_parsers}
    for name, make in targets.items():
        folder = os.path.join(root, name)
        os.makedirs(folder, exist_ok=True)
        for seed, data in make().items():
            with open(os.path.join(folder, seed), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
