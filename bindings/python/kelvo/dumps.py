# SPDX-License-Identifier: MIT
"""Card dumps and key files, the same files as the command-line tool `kelvo`
writes: raw bytes (.bin, .mfd), one block or page per line in hex (.eml),
JSON (.json); key files of one 12-hex-digit key per line ('#' comments)."""
from __future__ import annotations

import json
import os
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Set

# Card kinds by memory size: (name, bytes, unit).
KINDS = {
    "classic_1k": (1024, 16),
    "classic_4k": (4096, 16),
    "ultralight": (64, 4),
    "light": (48, 4),
}

_DATA_RIGHTS = [  # read, write, increment, decrement/transfer/restore
    ("A|B", "A|B", "A|B", "A|B"), ("A|B", "never", "never", "A|B"), ("A|B", "never", "never", "never"),
    ("B", "B", "never", "never"), ("A|B", "B", "never", "never"), ("B", "never", "never", "never"),
    ("A|B", "B", "B", "A|B"), ("never", "never", "never", "never"),
]
_TRAILER_RIGHTS = [  # write key A, read bits, write bits, read key B, write key B
    ("A", "A", "never", "A", "A"), ("A", "A", "A", "A", "A"), ("never", "A", "never", "A", "never"),
    ("B", "A|B", "B", "never", "B"), ("B", "A|B", "never", "never", "B"), ("never", "A|B", "B", "never", "never"),
    ("never", "A|B", "never", "never", "never"), ("never", "A|B", "never", "never", "never"),
]


class DumpFileError(ValueError):
    """A file that does not parse whole: its name, line (0: the whole file)
    and what is wrong."""

    def __init__(self, path: str, line: int, what: str) -> None:
        self.path, self.line, self.what = path, line, what
        super().__init__(f"{path}:{line}: {what}" if line else f"{path}: {what}")


def kind_for_size(size: int, unit: Optional[int] = None) -> Optional[str]:
    for name, (memory, kind_unit) in KINDS.items():
        if memory == size and (unit is None or unit == kind_unit):
            return name
    return None


def is_classic(kind: str) -> bool:
    return kind.startswith("classic")


def sector_count(kind: str) -> int:
    return {"classic_1k": 16, "classic_4k": 40}.get(kind, 1)


def first_block(sector: int) -> int:
    return 4 * sector if sector < 32 else 128 + 16 * (sector - 32)


def blocks_in(sector: int) -> int:
    return 4 if sector < 32 else 16


def trailer_block(sector: int) -> int:
    return first_block(sector) + blocks_in(sector) - 1


def decode_access(bits: bytes) -> Optional[List[int]]:
    """Conditions C1C2C3 of block groups 0..2 and the trailer from trailer
    bytes 6..8; None when the inverted copies disagree."""
    c1, n1 = bits[1] >> 4, bits[0] & 15
    c2, n2 = bits[2] & 15, bits[0] >> 4
    c3, n3 = bits[2] >> 4, bits[1] & 15
    if (c1 ^ n1) != 15 or (c2 ^ n2) != 15 or (c3 ^ n3) != 15:
        return None
    return [((c1 >> b) & 1) << 2 | ((c2 >> b) & 1) << 1 | ((c3 >> b) & 1) for b in range(4)]


def data_condition_text(c: int) -> str:
    r = _DATA_RIGHTS[c & 7]
    return f"read {r[0]}, write {r[1]}, increment {r[2]}, decrement/transfer/restore {r[3]}"


def trailer_condition_text(c: int) -> str:
    r = _TRAILER_RIGHTS[c & 7]
    return (f"key A read never write {r[0]}, access bits read {r[1]} write {r[2]}, "
            f"key B read {r[3]} write {r[4]}")


def key_b_readable(trailer_condition: int) -> bool:
    return _TRAILER_RIGHTS[trailer_condition & 7][3] != "never"


@dataclass
class Dump:
    kind: str
    data: bytes
    uid: Optional[bytes] = None
    atqa: int = 0
    sak: int = 0
    keys: Dict[int, Dict[str, bytes]] = field(default_factory=dict)  # sector -> {"A": key, "B": key}
    unreadable: Set[int] = field(default_factory=set)

    def unit(self, n: int) -> bytes:
        size = KINDS[self.kind][1]
        return self.data[size * n: size * (n + 1)]


def _format(path: str) -> str:
    ext = os.path.splitext(path)[1].lower().lstrip(".")
    if ext in ("bin", "mfd"):
        return "bin"
    if ext in ("eml", "json"):
        return ext
    raise DumpFileError(path, 0, "unknown dump format (use .bin, .mfd, .eml or .json)")


def _hex(text: str, size: int) -> Optional[bytes]:
    if len(text) != 2 * size:
        return None
    try:
        return bytes.fromhex(text)
    except ValueError:
        return None


def read_dump(path: str) -> Dump:
    fmt = _format(path)
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError:
        raise DumpFileError(path, 0, "cannot be read") from None
    if fmt == "bin":
        kind = kind_for_size(len(raw))
        if kind is None:
            raise DumpFileError(path, 0, f"{len(raw)} bytes is the size of no card (1024, 4096, 64 or 48 bytes)")
        return Dump(kind, raw)
    text = raw.decode("utf-8", "replace")
    if fmt == "eml":
        lines = text.splitlines()
        while lines and not lines[-1].strip():
            lines.pop()
        data, width = bytearray(), 0
        for number, line in enumerate(lines, 1):
            line = line.strip()
            width = width or len(line)
            if len(line) != width or width not in (32, 8):
                raise DumpFileError(path, number, "a line must hold 32 hex digits (a block) or 8 (a page), like the first")
            unit = _hex(line, width // 2)
            if unit is None:
                raise DumpFileError(path, number, "not hex: " + line)
            data += unit
        kind = kind_for_size(len(data), width // 2)
        if kind is None:
            raise DumpFileError(path, 0, f"{len(lines)} lines is the size of no card")
        return Dump(kind, bytes(data))
    try:
        j = json.loads(text)
    except json.JSONDecodeError as e:
        raise DumpFileError(path, e.lineno, "not JSON") from None
    blocks = j.get("blocks") if isinstance(j, dict) else None
    if not isinstance(blocks, dict) or not blocks:
        raise DumpFileError(path, 0, '"blocks" holds no blocks')
    unit = 4 if str(j.get("FileType", "mfc v2")).startswith("mfu") else 16
    kind = kind_for_size(len(blocks) * unit, unit)
    if kind is None:
        raise DumpFileError(path, 0, f"{len(blocks)} blocks is the size of no card")
    data = bytearray()
    for i in range(len(blocks)):
        b = _hex(str(blocks.get(str(i), "")), unit)
        if b is None:
            raise DumpFileError(path, 0, f"block {i} is missing or not {2 * unit} hex digits")
        data += b
    d = Dump(kind, bytes(data))
    card = j.get("Card")
    if isinstance(card, dict):
        uid = card.get("UID", "")
        d.uid = _hex(uid, len(uid) // 2)
        atqa, sak = _hex(card.get("ATQA", "0000"), 2), _hex(card.get("SAK", "00"), 1)
        if not d.uid or atqa is None or sak is None:
            raise DumpFileError(path, 0, "Card.UID, ATQA or SAK is not hex")
        d.atqa, d.sak = int.from_bytes(atqa, "big"), sak[0]
    for name, keys in (j.get("SectorKeys") or {}).items():
        for which in ("A", "B"):
            if "Key" + which in keys:
                key = _hex(keys["Key" + which], 6)
                if key is None:
                    raise DumpFileError(path, 0, f"SectorKeys.{name}.Key{which} is not 12 hex digits")
                d.keys.setdefault(int(name), {})[which] = key
    d.unreadable = set(j.get("UnreadableSectors", []))
    return d


def dump_json(d: Dump) -> dict:
    j: dict = {"Created": "kelvo", "FileType": "mfc v2" if is_classic(d.kind) else "mfu v2"}
    if d.uid is not None:
        j["Card"] = {"UID": d.uid.hex().upper(), "ATQA": d.atqa.to_bytes(2, "big").hex().upper(),
                     "SAK": bytes([d.sak]).hex().upper()}
    j["blocks"] = {str(i): d.unit(i).hex().upper() for i in range(len(d.data) // KINDS[d.kind][1])}
    if is_classic(d.kind):
        sectors = {}
        for s in range(sector_count(d.kind)):
            trailer = d.data[16 * trailer_block(s): 16 * trailer_block(s) + 16]
            entry: dict = {}
            for which in ("A", "B"):
                if which in d.keys.get(s, {}):
                    entry["Key" + which] = d.keys[s][which].hex().upper()
            entry["AccessConditions"] = trailer[6:10].hex().upper()
            c = decode_access(trailer[6:9])
            if c is None:
                entry["AccessConditionsText"] = {"error": "the inverted copies disagree: the sector is blocked"}
            else:
                texts = {f"block{b}": data_condition_text(c[b]) for b in range(3)}
                texts["block3"] = trailer_condition_text(c[3])
                entry["AccessConditionsText"] = texts
            sectors[str(s)] = entry
        j["SectorKeys"] = sectors
    if d.unreadable:
        j["UnreadableSectors"] = sorted(d.unreadable)
    return j


def write_dump(path: str, d: Dump) -> None:
    fmt = _format(path)
    if fmt == "bin":
        content = d.data
    elif fmt == "eml":
        n = len(d.data) // KINDS[d.kind][1]
        content = "".join(d.unit(i).hex().upper() + "\n" for i in range(n)).encode()
    else:
        content = (json.dumps(dump_json(d), indent=2) + "\n").encode()
    with open(path, "wb") as f:
        f.write(content)


def read_keys(path: str) -> List[bytes]:
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        raise DumpFileError(path, 0, "cannot be read") from None
    keys = []
    for number, line in enumerate(lines, 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        key = _hex(line, 6)
        if key is None:
            raise DumpFileError(path, number, "a key is 12 hex digits: " + line)
        keys.append(key)
    if not keys:
        raise DumpFileError(path, 0, "holds no key")
    return keys
