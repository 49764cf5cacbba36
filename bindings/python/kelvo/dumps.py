# SPDX-License-Identifier: MIT
"""Card dumps and key files, the same files as the command-line tool `kelvo`
writes, parsed as strictly as it parses them: raw bytes (.bin, .mfd, .raw),
one block or page per line in hex (.eml, '#' comment lines), JSON (.json),
MIFARE Classic Tool's .mct and Flipper's .nfc (see _forms); a file of
another name is known by its content. Bytes nobody read stay unknown in the
formats that can say so (JSON and .nfc "??", .mct "--"); raw and .eml files
need a fill byte for them. Key files of one 12-hex-digit key per line ('#'
comments). Anything else is a DumpFileError."""
from __future__ import annotations

import json
import os
import re
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Set, Tuple, Union

from . import _args
from ._files import FileProblem, read_bounded, replace_whole
from .layout import (KIND_NAMES, KINDS, blocks_in, data_condition_text, decode_access, first_block, is_classic,
                     is_ultralight, kind_for_size, sector_count, trailer_block, trailer_condition_text, uid_byte_at,
                     unit_count)

# The largest file of each format (the tool's own limits), a 4K card's, with room for whitespace
# (and for comments in key files); larger files are refused unread.
# A file read by its content may be of any format: the largest limit.
SIZE_LIMITS = {"bin": 4096, "eml": 64 * 1024, "mct": 64 * 1024, "nfc": 64 * 1024, "json": 256 * 1024,
               "keys": 1024 * 1024}
# The formats by the names of the files' extensions (and of write_dump's fmt).
FORMATS = {"bin": "bin", "mfd": "bin", "raw": "bin", "eml": "eml", "json": "json", "mct": "mct", "nfc": "nfc"}
FORMAT_LIST = ".bin, .mfd, .raw, .eml, .json, .mct or .nfc"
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
    (sector -> {"A": key, "B": key}). unknown: the offsets of the bytes
    nobody read (a sector no key opened, a key the card hides), empty when
    every byte is known; those bytes are written as zeros, "??" or the fill
    byte, whatever `data` holds there."""
    kind: str
    data: bytes
    uid: Optional[bytes] = None
    atqa: Optional[int] = 0  # as the library gives it; None: the file read did not say
    sak: Optional[int] = 0
    keys: Dict[int, Dict[str, bytes]] = field(default_factory=dict)
    unknown: Set[int] = field(default_factory=set)
    # The Card's other fields, kept as read and written back in that order
    # (an Ultralight's Version, Signature, counters... in Proxmark3's files).
    card_fields: Dict[str, bytes] = field(default_factory=dict)

    def unit(self, n: int) -> bytes:
        """The bytes of block (Classic) or page n."""
        size = KINDS[self.kind][1]
        return self.data[size * n: size * (n + 1)]

    def known(self, at: int, n: int = 1) -> bool:
        """Whether bytes at..at+n-1 were all read."""
        return not self.unknown or not any(i in self.unknown for i in range(at, at + n))

    @property
    def unreadable(self) -> Set[int]:
        """The Classic sectors none of whose bytes is known (UnreadableSectors)."""
        return unread_sectors(self)


def range_known(d: Dump, at: int, n: int) -> bool:
    """Whether the dump's bytes at..at+n-1 were all read (Dump.known)."""
    return d.known(at, n)


def unread_sectors(d: Dump) -> Set[int]:
    """The Classic sectors none of whose bytes is known; none on other cards."""
    if not is_classic(d.kind) or not d.unknown:
        return set()
    return {s for s in range(sector_count(d.kind))
            if all(i in d.unknown for i in range(16 * first_block(s), 16 * (first_block(s) + blocks_in(s))))}


def check_dump(d: Dump) -> None:
    """Raises TypeError or ValueError (naming the JSON field) unless the dump
    is whole and agrees with itself: a known kind with its memory size, a
    UID of 4 or 7 bytes that the memory holds where it was read, keys of 6
    bytes, sector numbers within the card, unknown byte offsets within the
    memory."""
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
    _args.of_type(d.unknown, "unknown", (set, frozenset))
    for at in d.unknown:
        _args.integer(at, "unknown byte", 0, len(d.data) - 1)
    if d.uid is not None:
        uid = _args.data(d.uid, "Card.UID", 4, 7)
        if len(uid) not in (4, 7):
            raise ValueError("Card.UID must be 4 or 7 bytes")
        if any(d.known(uid_byte_at(d.kind, i)) and d.data[uid_byte_at(d.kind, i)] != b for i, b in enumerate(uid)):
            where = "pages 0 and 1" if is_ultralight(d.kind) else "block 0"
            raise ValueError(f"Card.UID {uid.hex().upper()} is not the UID that {where} of the memory holds")


def _format(path: str) -> Optional[str]:
    """The format of the file's extension (what follows the last dot of its
    name, in any case); None for another one."""
    name = path.rpartition("/")[2]
    return FORMATS.get(name.rpartition(".")[2].lower()) if "." in name else None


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


def read_dump(path: Union[str, "os.PathLike[str]"]) -> Dump:
    """The dump in the file (str or os.PathLike), in the format of its
    extension (.bin, .mfd, .raw, .eml, .json, .mct, .nfc), else of its
    content; DumpFileError for a file that is not one whole dump of a known
    card."""
    path = _args.path(path)
    named = _format(path)
    raw = _read(path, named or "json")
    fmt = named or _forms.format_of_content(raw)
    if fmt == "bin":
        pm3 = _forms.proxmark_ultralight(raw)
        if pm3 is not None:
            return pm3
        kind = kind_for_size(len(raw))
        if kind is None and named is None:
            raise DumpFileError(path, 0, f"neither its name nor its content is a dump ({FORMAT_LIST})")
        if kind is None:
            raise DumpFileError(path, 0, f"{len(raw)} bytes is the size of no card (Classic: 320, 1024, 2048 or "
                                         "4096 bytes; page cards: 48, 64, 80, 164, 180, 540 or 924 bytes)")
        return Dump(kind, raw)
    if fmt == "eml":
        return _forms.from_eml(path, _lines(raw))
    if fmt == "json":
        return _from_json(path, raw)
    return _forms.from_mct(path, _lines(raw)) if fmt == "mct" else _forms.from_nfc(path, _lines(raw))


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
        raise fail('"blocks" ' + ("is missing" if "blocks" not in j else "is not an object"
                                  if not isinstance(blocks, dict) else "holds no blocks"))
    file_type = j.get("FileType", "mfc v2")
    if not isinstance(file_type, str):
        raise fail("FileType is not a string")
    unit = 4 if file_type.startswith("mfu") else 16
    kind = kind_for_size(len(blocks) * unit, unit)
    if kind is None:
        raise fail(f"{len(blocks)} blocks is the size of no card")
    data = bytearray()
    d = Dump(kind, b"")
    for i in range(len(blocks)):
        if str(i) not in blocks:
            raise fail(f"block {i} is missing")
        read = _unit_of(blocks[str(i)], unit)
        if read is None:
            raise fail(f"block {i} is not {2 * unit} hex digits (?? for a byte not read)")
        d.unknown.update(unit * i + at for at in read[1])
        data += read[0]
    d.data = bytes(data)
    if "UnreadableSectors" in j:
        unreadable = j["UnreadableSectors"]
        if not isinstance(unreadable, list):
            raise fail("UnreadableSectors is not a list")
        last = sector_count(kind) - 1
        for i, sector in enumerate(unreadable):
            if isinstance(sector, bool) or not isinstance(sector, int) or not 0 <= sector <= last:
                raise fail(f"UnreadableSectors[{i}] is {json.dumps(sector)[:40]}, not a sector of a "
                           f"{KIND_NAMES[kind]} (an integer 0..{last})")
            # Files of the first versions hold zeros there.
            if is_classic(kind):
                mark_unknown(d, 16 * first_block(sector), 16 * blocks_in(sector))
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
    try:
        check_dump(d)
    except ValueError as e:
        raise fail(str(e)) from None
    return d


def _unit_of(text: object, size: int) -> Optional[Tuple[bytes, List[int]]]:
    """(bytes, offsets of the unknown ones) from 2 * size hex digits, "??"
    for a byte not read (held as zero)."""
    if not isinstance(text, str) or len(text) != 2 * size:
        return None
    pairs = [text[i: i + 2] for i in range(0, len(text), 2)]
    unknown = [i for i, pair in enumerate(pairs) if pair == "??"]
    data = _hex("".join("00" if pair == "??" else pair for pair in pairs), size)
    return None if data is None else (data, unknown)


def mark_unknown(d: Dump, at: int, n: int) -> None:
    """Marks bytes at..at+n-1 (within the memory) as not read; they hold zeros."""
    end = min(at + n, len(d.data))
    d.unknown.update(range(at, end))
    d.data = d.data[:at] + bytes(end - at) + d.data[end:]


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


def dump_json(d: Dump) -> Dict[str, Any]:
    """The dump as the JSON file holds it (the fields in the order written)."""
    # The file types Proxmark3 writes and loads: "mfu" for page cards.
    j: Dict[str, Any] = {"Created": "kelvo", "FileType": "mfc v2" if is_classic(d.kind) else "mfu"}
    if d.uid is not None:
        card: Dict[str, str] = {"UID": d.uid.hex().upper()}
        if d.atqa is not None:  # its bytes in the order the card sends them
            card["ATQA"] = d.atqa.to_bytes(2, "little").hex().upper()
        if d.sak is not None:
            card["SAK"] = bytes([d.sak]).hex().upper()
        card.update({name: value.hex().upper() for name, value in d.card_fields.items()})
        j["Card"] = card
    size = KINDS[d.kind][1]
    j["blocks"] = {str(i): _forms.bytes_text(d, size * i, size, "?") for i in range(unit_count(d.kind))}
    if is_classic(d.kind):
        sectors = {}
        for s in range(sector_count(d.kind)):
            trailer = d.data[16 * trailer_block(s): 16 * trailer_block(s) + 16]
            entry: Dict[str, Any] = {}
            for which in ("A", "B"):
                if which in d.keys.get(s, {}):
                    entry["Key" + which] = d.keys[s][which].hex().upper()
            if not d.known(16 * trailer_block(s) + 6, 4):  # a trailer nobody read is not described
                if entry:
                    sectors[str(s)] = entry
                continue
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
    unread = unread_sectors(d)
    if unread:
        j["UnreadableSectors"] = sorted(unread)
    return j


def cannot_hold(d: Dump, fmt: str, fill: Optional[int] = None) -> Optional[str]:
    """Why the format (bin, mfd, raw, eml, json, mct or nfc) cannot hold the
    dump, as the tool says it: a card kind it has no form for, unknown bytes
    and no fill byte (an int 0..255) for them; None when it can."""
    form = FORMATS[_args.choice(fmt, "fmt", list(FORMATS))]
    if fill is not None:
        _args.integer(fill, "fill", 0, 255)
    if form == "json":
        return None
    if form == "mct":
        return None if is_classic(d.kind) else \
            f"MIFARE Classic Tool's files hold Mifare Classic cards, not a {KIND_NAMES[d.kind]}"
    if form == "nfc":
        return _forms.nfc_cannot_hold(d, fill)
    if not d.unknown or fill is not None:
        return None
    what = ".eml" if form == "eml" else "raw"
    return (f"the dump holds bytes nobody read ({_forms.unknown_where(d)}) and a {what} file cannot mark them: "
            "give a fill byte for them, or write .json, .mct or .nfc")


def dump_text(d: Dump, fmt: str, fill: Optional[int] = None) -> bytes:
    """The file's content in the format (bin, mfd, raw, eml, json, mct or
    nfc), byte for byte what the tool writes; unknown bytes as `fill` (an
    int 0..255) where the format cannot mark them. TypeError or ValueError
    for a dump that is not whole (see check_dump) or that the format cannot
    hold (see cannot_hold)."""
    check_dump(d)
    why = cannot_hold(d, fmt, fill)
    if why is not None:
        raise ValueError(why)
    form = FORMATS[fmt]
    if form == "json":
        return (json.dumps(dump_json(d), indent=2) + "\n").encode()
    if form == "mct":
        return _forms.to_mct(d).encode()
    if form == "nfc":
        return _forms.to_nfc(d, fill).encode()
    data = bytes((fill or 0) if i in d.unknown else b for i, b in enumerate(d.data)) if d.unknown else d.data
    if form == "bin":
        return data
    size = KINDS[d.kind][1]
    return "".join(data[i: i + size].hex().upper() + "\n" for i in range(0, len(data), size)).encode()


def write_dump(path: Union[str, "os.PathLike[str]"], d: Dump, fmt: Optional[str] = None,
               fill: Optional[int] = None) -> None:
    """Writes the dump in the format `fmt` (bin, mfd, raw, eml, json, mct or
    nfc), by default that of the file's extension; unknown bytes as `fill`
    (an int 0..255) where the format cannot mark them. The file is replaced
    whole or not at all: a failure (a full disk, a size limit) leaves an
    existing file as it was, and raises DumpFileError, as does a format
    that cannot hold the dump (see cannot_hold). TypeError or ValueError,
    before anything is written, for a dump that is not whole (see
    check_dump)."""
    path = _args.path(path)
    check_dump(d)
    form = _format(path) if fmt is None else _args.choice(fmt, "fmt", list(FORMATS))
    if fill is not None:
        _args.integer(fill, "fill", 0, 255)
    if form is None:
        raise DumpFileError(path, 0, f"unknown dump format (use {FORMAT_LIST}, or fmt)")
    why = cannot_hold(d, form, fill)
    if why is not None:
        raise DumpFileError(path, 0, why)
    content = dump_text(d, form, fill)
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


def read_keys(path: Union[str, "os.PathLike[str]"]) -> List[bytes]:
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


# The formats' readers and writers build on the Dump above.
from . import _forms  # noqa: E402
