# SPDX-License-Identifier: MIT
"""Card dumps and key files, the same files as the command-line tool `kelvo`
writes, parsed as strictly as it parses them: raw bytes (.bin, .mfd), one
block or page per line in hex (.eml, '#' comment lines), JSON (.json); key files of one
12-hex-digit key per line ('#' comments). Anything else is a DumpFileError."""
from __future__ import annotations

import json
import re
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Set

from . import _args
from ._files import FileProblem, read_bounded, replace_whole
from .layout import (KINDS, data_condition_text, decode_access, is_classic, is_ultralight, kind_for_size,
                     sector_count, trailer_block, trailer_condition_text, uid_in_memory, unit_count)

# The largest file of each format (the tool's own limits), a 4K card's, with room for whitespace
# (and for comments in key files); larger files are refused unread.
SIZE_LIMITS = {"bin": 4096, "eml": 64 * 1024, "json": 256 * 1024, "keys": 1024 * 1024}
_HEX = re.compile(r"[0-9A-Fa-f]*")
_BLANK = " \t\r\n"  # what the tool trims around a line


class DumpFileError(ValueError):
    """A file that cannot be read whole, does not parse whole, or cannot be
    written: its name, line (0: the whole file) and what is wrong (naming
    the field of a JSON file)."""

    def __init__(self, path: str, line: int, what: str) -> None:
        self.path, self.line, self.what = path, line, what
        super().__init__(f"{path}:{line}: {what}" if line else f"{path}: {what}")


@dataclass
class Dump:
    """A card's memory. The JSON file's fields: uid, atqa and sak are
    Card.UID/ATQA/SAK, card_fields the Card's other fields, keys SectorKeys
    (sector -> {"A": key, "B": key}), unreadable UnreadableSectors."""
    kind: str
    data: bytes
    uid: Optional[bytes] = None
    atqa: Optional[int] = 0  # as the library gives it; None: the file read did not say
    sak: Optional[int] = 0
    keys: Dict[int, Dict[str, bytes]] = field(default_factory=dict)
    unreadable: Set[int] = field(default_factory=set)
    # The Card's other fields, kept as read and written back in that order
    # (an Ultralight's Version, Signature, counters... in Proxmark3's files).
    card_fields: Dict[str, bytes] = field(default_factory=dict)

    def unit(self, n: int) -> bytes:
        size = KINDS[self.kind][1]
        return self.data[size * n: size * (n + 1)]


def check_dump(d: Dump) -> None:
    """Raises TypeError or ValueError (naming the JSON field) unless the dump
    is whole and agrees with itself: a known kind with its memory size, a
    UID of 4 or 7 bytes that the memory holds (unless sector 0 is
    unreadable: the memory holds zeros there), keys of 6 bytes and sector
    numbers within the card."""
    _args.of_type(d, "dump", Dump)
    _args.choice(d.kind, "kind", list(KINDS))
    _args.data(d.data, "blocks", KINDS[d.kind][0])
    if d.atqa is not None:
        _args.integer(d.atqa, "Card.ATQA", 0, 0xFFFF)
    if d.sak is not None:
        _args.integer(d.sak, "Card.SAK", 0, 0xFF)
    _args.of_type(d.card_fields, "Card", dict)
    for name, value in d.card_fields.items():
        _args.of_type(name, "Card field", str)
        _args.data(value, f"Card.{name}", 0, 4096)
    last = sector_count(d.kind) - 1
    _args.of_type(d.keys, "SectorKeys", dict)
    for sector, keys in d.keys.items():
        _args.integer(sector, "SectorKeys sector", 0, last)
        _args.of_type(keys, f"SectorKeys.{sector}", dict)
        for which, key in keys.items():
            _args.choice(which, f"SectorKeys.{sector} key", ("A", "B"))
            _args.data(key, f"SectorKeys.{sector}.Key{which}", 6)
    _args.of_type(d.unreadable, "UnreadableSectors", (set, frozenset, list, tuple))
    for sector in d.unreadable:
        _args.integer(sector, "UnreadableSectors", 0, last)
    if d.uid is not None:
        uid = _args.data(d.uid, "Card.UID", 4, 7)
        if len(uid) not in (4, 7):
            raise ValueError("Card.UID must be 4 or 7 bytes")
        if 0 not in d.unreadable and uid_in_memory(d.kind, d.data)[:len(uid)] != uid:
            where = "pages 0 and 1" if is_ultralight(d.kind) else "block 0"
            raise ValueError(f"Card.UID {uid.hex().upper()} is not the UID that {where} of the memory holds")


def _format(path: str) -> str:
    """The format of the file's extension (what follows the last dot of its
    name, in any case)."""
    name = path.rpartition("/")[2]
    ext = name.rpartition(".")[2].lower() if "." in name else ""
    if ext in ("bin", "mfd", "raw"):
        return "bin"
    if ext in ("eml", "json"):
        return ext
    raise DumpFileError(path, 0, "unknown dump format (use .bin, .mfd, .raw, .eml or .json)")


def _hex(text: object, size: int) -> Optional[bytes]:
    """Exactly 2 * size hex digits and nothing else (no space, sign or 0x)."""
    if not isinstance(text, str) or len(text) != 2 * size or not _HEX.fullmatch(text):
        return None
    return bytes.fromhex(text)


def _lines(raw: bytes) -> List[str]:
    """The file's lines as the tool splits them: at each newline alone, one
    character a byte."""
    lines = raw.decode("latin-1").split("\n")
    if lines[-1] == "":
        lines.pop()
    return lines


def _read(path: str, kind: str) -> bytes:
    try:
        return read_bounded(path, SIZE_LIMITS[kind])
    except FileProblem as e:
        raise DumpFileError(path, 0, str(e)) from None


def read_dump(path) -> Dump:
    """The dump in the file (str or os.PathLike); DumpFileError for a file
    that is not one whole dump of a known card."""
    path = _args.path(path)
    fmt = _format(path)
    raw = _read(path, fmt)
    if fmt == "bin":
        pm3 = _proxmark_ultralight(raw)
        if pm3 is not None:
            return pm3
        kind = kind_for_size(len(raw))
        if kind is None:
            raise DumpFileError(path, 0, f"{len(raw)} bytes is the size of no card (Classic: 320, 1024, 2048 or "
                                         "4096 bytes; page cards: 48, 64, 80, 164, 180, 540 or 924 bytes)")
        return Dump(kind, raw)
    if fmt == "eml":
        return _from_eml(path, raw)
    return _from_json(path, raw)


def _from_eml(path: str, raw: bytes) -> Dump:
    lines = _lines(raw)
    while lines and not lines[-1].strip(_BLANK):
        lines.pop()
    data, width, units = bytearray(), 0, 0
    for number, line in enumerate(lines, 1):
        line = line.strip(_BLANK)
        if line.startswith("#"):  # a comment line
            continue
        units += 1
        width = width or len(line)
        if len(line) != width or width not in (32, 8):
            raise DumpFileError(path, number, "a line must hold 32 hex digits (a block) or 8 (a page), like the first")
        unit = _hex(line, width // 2)
        if unit is None:
            raise DumpFileError(path, number, "not hex: only the digits 0-9, A-F and a-f, no spaces")
        data += unit
    pm3 = _proxmark_ultralight(bytes(data)) if width == 8 else None
    if pm3 is not None:
        return pm3
    kind = kind_for_size(len(data), width // 2)
    if kind is None:
        raise DumpFileError(path, 0, f"{units} lines is the size of no card")
    return Dump(kind, bytes(data))


_PROXMARK_HEADER = 56


def _proxmark_ultralight(raw: bytes) -> Optional[Dump]:
    """Proxmark3's dump of a card of the Ultralight family: a 56-byte header
    (Version 8 bytes, TBO_0 2, TBO_1 1, the last page's number 1, Signature
    32, then Counter 3 and Tearing 1 three times) before the pages; the
    header becomes the Card fields its JSON names. None for anything else."""
    kind = kind_for_size(len(raw) - _PROXMARK_HEADER, 4) if len(raw) > _PROXMARK_HEADER else None
    if kind is None or not is_ultralight(kind) or raw[11] + 1 != unit_count(kind):
        return None
    data = raw[_PROXMARK_HEADER:]
    d = Dump(kind, data, uid=data[0:3] + data[4:8], atqa=None, sak=None)
    d.card_fields = {"Version": raw[0:8], "TBO_0": raw[8:10], "TBO_1": raw[10:11], "Signature": raw[12:44]}
    for i in range(3):
        d.card_fields[f"Counter{i}"] = raw[44 + 4 * i: 47 + 4 * i]
        d.card_fields[f"Tearing{i}"] = raw[47 + 4 * i: 48 + 4 * i]
    return d


def _from_json(path: str, raw: bytes) -> Dump:
    def fail(what: str, line: int = 0) -> DumpFileError:
        return DumpFileError(path, line, what)

    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        raise fail("not JSON: not UTF-8 text", raw.count(b"\n", 0, e.start) + 1) from None
    try:
        j = json.loads(text[1:] if text.startswith("\ufeff") else text, parse_constant=_not_json)
        json.dumps(j, ensure_ascii=False).encode("utf-8")  # no half of a UTF-16 pair anywhere
    except json.JSONDecodeError as e:
        raise fail("not JSON", e.lineno) from None
    except (ValueError, RecursionError):  # NaN, a number too long, a lone surrogate, nesting too deep
        raise fail("not JSON") from None
    if not isinstance(j, dict):
        raise fail("not a JSON object")
    blocks = j.get("blocks")
    if not isinstance(blocks, dict) or not blocks:
        raise fail('"blocks" holds no blocks')
    file_type = j.get("FileType", "mfc v2")
    if not isinstance(file_type, str):
        raise fail("FileType is not a string")
    unit = 4 if file_type.startswith("mfu") else 16
    kind = kind_for_size(len(blocks) * unit, unit)
    if kind is None:
        raise fail(f"{len(blocks)} blocks is the size of no card")
    data = bytearray()
    for i in range(len(blocks)):
        if str(i) not in blocks:
            raise fail(f"block {i} is missing")
        b = _hex(blocks[str(i)], unit)
        if b is None:
            raise fail(f"block {i} is not {2 * unit} hex digits")
        data += b
    d = Dump(kind, bytes(data))
    if "Card" in j:
        card = j["Card"]
        if not isinstance(card, dict):
            raise fail("Card is not an object")
        uid_text = card.get("UID")
        d.uid = _hex(uid_text, len(uid_text) // 2) if isinstance(uid_text, str) else None
        if d.uid is None or len(d.uid) not in (4, 7):
            raise fail("Card.UID is not 4 or 7 bytes of hex (8 or 14 hex digits)")
        atqa, sak = _hex(card.get("ATQA", "0000"), 2), _hex(card.get("SAK", "00"), 1)
        if atqa is None or sak is None:
            raise fail("Card.ATQA or Card.SAK is not hex (4 and 2 hex digits)")
        d.atqa = _atqa_of(atqa) if "ATQA" in card else None
        d.sak = sak[0] if "SAK" in card else None
        for name, value in card.items():
            if name in ("UID", "ATQA", "SAK"):
                continue
            b = _hex(value, len(value) // 2) if isinstance(value, str) and len(value) % 2 == 0 else None
            if b is None:
                raise fail(f"Card.{name} is not hex")
            d.card_fields[name] = b
    if "SectorKeys" in j:
        sectors = j["SectorKeys"]
        if not isinstance(sectors, dict):
            raise fail("SectorKeys is not an object")
        for name, keys in sectors.items():
            if not (name.isascii() and name.isdigit()):
                raise fail(f"SectorKeys.{name}: not a sector number")
            if not isinstance(keys, dict):
                raise fail(f"SectorKeys.{name} is not an object")
            for which in ("A", "B"):
                if "Key" + which in keys:
                    key = _hex(keys["Key" + which], 6)
                    if key is None:
                        raise fail(f"SectorKeys.{name}.Key{which} is not 12 hex digits")
                    d.keys.setdefault(int(name), {})[which] = key
    if "UnreadableSectors" in j:
        unreadable = j["UnreadableSectors"]
        if not isinstance(unreadable, list):
            raise fail("UnreadableSectors is not a list")
        for i, sector in enumerate(unreadable):
            if isinstance(sector, bool) or not isinstance(sector, int):
                raise fail(f"UnreadableSectors[{i}] is not an integer")
            d.unreadable.add(sector)
    try:
        check_dump(d)
    except ValueError as e:
        raise fail(str(e)) from None
    return d


def _not_json(constant: str) -> None:
    raise ValueError(constant)


def _atqa_of(b: bytes) -> int:
    """An ATQA from its two bytes in a file: in the order the card sends them
    (Proxmark3's files), or high byte first (this package's first versions)
    where only that order gives the low byte its one anticollision bit."""
    def valid_low(x: int) -> bool:
        return bin(x & 0x1F).count("1") == 1
    if not valid_low(b[0]) and valid_low(b[1]):
        return int.from_bytes(b, "big")
    return int.from_bytes(b, "little")


def dump_json(d: Dump) -> dict:
    # The file types Proxmark3 writes and loads: "mfu" for page cards.
    j: dict = {"Created": "kelvo", "FileType": "mfc v2" if is_classic(d.kind) else "mfu"}
    if d.uid is not None:
        card: dict = {"UID": d.uid.hex().upper()}
        if d.atqa is not None:  # its bytes in the order the card sends them
            card["ATQA"] = d.atqa.to_bytes(2, "little").hex().upper()
        if d.sak is not None:
            card["SAK"] = bytes([d.sak]).hex().upper()
        card.update({name: value.hex().upper() for name, value in d.card_fields.items()})
        j["Card"] = card
    j["blocks"] = {str(i): d.unit(i).hex().upper() for i in range(unit_count(d.kind))}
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


def write_dump(path, d: Dump) -> None:
    """Writes the dump in the format of the file's extension. The file is
    replaced whole or not at all: a failure (a full disk, a size limit)
    leaves an existing file as it was, and raises DumpFileError. TypeError
    or ValueError, before anything is written, for a dump that is not whole
    (see check_dump)."""
    path = _args.path(path)
    check_dump(d)
    fmt = _format(path)
    if fmt == "bin":
        content = bytes(d.data)
    elif fmt == "eml":
        content = "".join(d.unit(i).hex().upper() + "\n" for i in range(unit_count(d.kind))).encode()
    else:
        content = (json.dumps(dump_json(d), indent=2) + "\n").encode()
    try:
        replace_whole(path, content)
    except FileProblem as e:
        raise DumpFileError(path, 0, str(e)) from None


def _proxmark_keys(path: str) -> List[bytes]:
    """Proxmark3's binary key file (.bin): key A of every sector, then key B,
    6 bytes each, for a card of 5, 16, 32 or 40 sectors."""
    try:
        raw = read_bounded(path, 12 * 40)
    except FileProblem as e:
        raise DumpFileError(path, 0, str(e)) from None
    if len(raw) % 12 or len(raw) // 12 not in (5, 16, 32, 40):
        raise DumpFileError(path, 0, f"{len(raw)} bytes is the size of no Proxmark3 key file (60, 192, 384 or 480 bytes)")
    return [raw[i: i + 6] for i in range(0, len(raw), 6)]


def read_keys(path) -> List[bytes]:
    """The keys of a key file (str or os.PathLike): one key of 12 hex digits
    a line, blank lines and '#' comments skipped. DumpFileError for any other
    line, and for a file without a key; the message names the line, never
    its content (it may hold a key). A .bin file is Proxmark3's binary key
    file: key A of every sector, then key B."""
    path = _args.path(path)
    if path.rpartition("/")[2].lower().endswith(".bin"):
        return _proxmark_keys(path)
    keys = []
    for number, line in enumerate(_lines(_read(path, "keys")), 1):
        line = line.split("#", 1)[0].strip(_BLANK)
        if not line:
            continue
        key = _hex(line, 6)
        if key is None:
            raise DumpFileError(path, number, f"a key is 12 hex digits and nothing else, this line holds {len(line)} characters")
        keys.append(key)
    if not keys:
        raise DumpFileError(path, 0, "holds no key")
    return keys
