# SPDX-License-Identifier: MIT
"""Inside the dump files: the text helpers the readers share, the lines of
hex (.eml, and Proxmark3's Ultralight dumps with their header), MIFARE
Classic Tool's dumps (.mct) and Flipper's NFC files (.nfc), read and written
as the command-line tool reads and writes them, with its messages and line
numbers.

.mct: "+Sector: N" before each sector's blocks (4, or 16 from sector 32),
32 hex digits a block, "--" for a byte not read, a line beginning with '*'
for a sector not read; missing sectors were not read either; the highest
sector tells the card's size. Classic cards only.

.nfc: "Key: value" lines and '#' comments, the first line "Filetype:
Flipper NFC device", versions 2..4. Classic blocks carry "??" for a byte not
read; an Ultralight's pages from "Pages read" on were not read. The ATQA is
high byte first from version 3 on, low byte first in version 2."""
from __future__ import annotations

from typing import Callable, Dict, List, Optional, Tuple

from .dumps import Dump, DumpFileError, _hex, range_known
from .layout import KIND_NAMES, KINDS, blocks_in, first_block, is_classic, kind_for_size, is_ultralight, \
    sector_count, uid_byte_at, unit_count

_BLANK = " \t\r\n"
_HEX_DIGITS = frozenset("0123456789abcdefABCDEF")
_DIGITS = frozenset("0123456789")


def trimmed(line: str) -> str:
    return line.strip(_BLANK)


def excerpt(line: str) -> str:
    """A line of the file in a message: its start, at most 40 characters."""
    return line[:40] + "..." if len(line) > 40 else line


def parse_byte(text: str, at: int, mark: str) -> Optional[Tuple[int, bool]]:
    """(byte, unknown) from two hex digits at `at`, or (0, True) from two
    `mark` characters; None for anything else."""
    pair = text[at: at + 2]
    if len(pair) != 2:
        return None
    if pair == mark * 2:
        return 0, True
    if pair[0] in _HEX_DIGITS and pair[1] in _HEX_DIGITS:
        return int(pair, 16), False
    return None


def bytes_text(d: Dump, at: int, n: int, mark: str, separator: str = "") -> str:
    """n bytes as hex, an unknown one as two `mark` characters."""
    return separator.join("%02X" % d.data[i] if i not in d.unknown else mark * 2 for i in range(at, at + n))


# Lines of hex, and what a file's content shows

def format_of_content(raw: bytes) -> str:
    """The format a file's content shows: Flipper's first line, MIFARE
    Classic Tool's first sector header, a JSON object, lines of hex, else
    raw bytes."""
    first = ""
    for line in raw[:4096].decode("latin-1").split("\n"):
        first = line.strip(_BLANK)
        if first and first[0] != "#":
            break
    if first.startswith("Filetype: Flipper NFC device"):
        return "nfc"
    if first.startswith("+Sector:"):
        return "mct"
    if first.startswith("{"):
        return "json"
    if len(first) in (32, 8) and _hex(first, len(first) // 2) is not None:
        return "eml"
    return "bin"


def from_eml(path: str, lines: List[str]) -> Dump:
    """One block (32 hex digits) or page (8) a line, '#' comment lines."""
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
    pm3 = proxmark_ultralight(bytes(data)) if width == 8 else None
    if pm3 is not None:
        return pm3
    kind = kind_for_size(len(data), width // 2)
    if kind is None:
        raise DumpFileError(path, 0, f"{units} lines is the size of no card")
    return Dump(kind, bytes(data))


_PROXMARK_HEADER = 56


def proxmark_ultralight(raw: bytes) -> Optional[Dump]:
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


def unknown_where(d: Dump) -> str:
    """Where a dump's unknown bytes are, for a message: its sectors, or pages."""
    where: List[str] = []
    classic = is_classic(d.kind)
    for i in range(sector_count(d.kind) if classic else unit_count(d.kind)):
        at, n = (16 * first_block(i), 16 * blocks_in(i)) if classic else (4 * i, 4)
        if d.known(at, n):
            continue
        if len(where) == 8:
            where.append("...")
            break
        where.append(str(i))
    return ("sector " if classic else "page ") + ", ".join(where)


# MIFARE Classic Tool

_HEADER = "+Sector: "


def _sector_of_header(line: str) -> Optional[int]:
    if not line.startswith(_HEADER):
        return None
    n = line[len(_HEADER):]
    if not n or len(n) > 2 or not set(n) <= _DIGITS:
        return None
    return int(n) if int(n) < 40 else None


def _kind_up_to(last: int) -> str:
    """The Classic kind whose sectors end at `last`."""
    return "classic_mini" if last < 5 else "classic_1k" if last < 16 else "classic_2k" if last < 32 else "classic_4k"


def from_mct(path: str, lines: List[str]) -> Dump:
    # Each sector's bytes and their unknown flags; no flags: the sector was not read.
    sectors: Dict[int, Tuple[bytearray, List[bool]]] = {}
    current: Optional[Tuple[bytearray, List[bool]]] = None
    sector, expected, header_line = -1, 0, 0

    def unfinished() -> None:
        if current is not None and current[1] and len(current[0]) != 16 * expected:
            raise DumpFileError(path, header_line,
                                f"sector {sector} has {len(current[0]) // 16} blocks, not {expected}")

    for number, raw_line in enumerate(lines, 1):
        line = trimmed(raw_line)
        if not line:
            continue
        if line[0] == "+":
            unfinished()
            s = _sector_of_header(line)
            if s is None:
                raise DumpFileError(path, number, "not a sector header (+Sector: 0..39): " + excerpt(line))
            if s in sectors:
                raise DumpFileError(path, number, f"sector {s} a second time (several dumps in one file?)")
            sector, expected, header_line = s, blocks_in(s), number
            current = sectors[s] = (bytearray(), [])
            continue
        if current is None:
            raise DumpFileError(path, number, "a block with no sector header before it: " + excerpt(line))
        if line[0] == "*":  # "No keys found or dead sector"
            if current[0]:
                raise DumpFileError(path, number, "a '*' line after blocks of the sector")
            current = None
            continue
        if len(current[0]) == 16 * expected:
            raise DumpFileError(path, number, f"sector {sector} has more than {expected} blocks")
        parsed = [parse_byte(line, 2 * b, "-") for b in range(16)] if len(line) == 32 else [None]
        if None in parsed:
            raise DumpFileError(path, number, "a block is 32 hex digits, -- for a byte not read: " + excerpt(line))
        for p in parsed:
            assert p is not None
            current[0].append(p[0])
            current[1].append(p[1])
    unfinished()
    if not sectors:
        raise DumpFileError(path, 0, "holds no sector (+Sector: N)")

    kind = _kind_up_to(max(sectors))
    data = bytearray(KINDS[kind][0])
    unknown = set(range(len(data)))
    for s, (content, flags) in sectors.items():
        base = 16 * first_block(s)
        for i, (byte, not_read) in enumerate(zip(content, flags)):
            data[base + i] = byte
            if not not_read:
                unknown.discard(base + i)
    return Dump(kind, bytes(data), unknown=unknown)


def to_mct(d: Dump) -> str:
    out = []
    for s in range(sector_count(d.kind)):
        out.append(f"{_HEADER}{s}\n")
        base, n = 16 * first_block(s), 16 * blocks_in(s)
        if all(i in d.unknown for i in range(base, base + n)):
            out.append("*No keys found or dead sector\n")
            continue
        out += [bytes_text(d, base + 16 * b, 16, "-") + "\n" for b in range(blocks_in(s))]
    return "".join(out)


# Flipper

_FILETYPE = "Flipper NFC device"
# Flipper's names of the Classic cards it keeps, by their sectors; of the page cards, by their pages.
_CLASSIC_TYPES = {"MINI": 5, "1K": 16, "4K": 40}
_PAGE_TYPES = {"Mifare Ultralight": 16, "Mifare Ultralight 11": 20, "Mifare Ultralight 21": 41, "NTAG213": 45,
               "NTAG215": 135, "NTAG216": 231}


def _classic_type(kind: str) -> Optional[str]:
    return next((name for name, n in _CLASSIC_TYPES.items() if n == sector_count(kind)), None)


def _page_type(kind: str) -> Optional[str]:
    return next((name for name, n in _PAGE_TYPES.items() if n == unit_count(kind)), None)


def _spaced_bytes(text: str, n: int, mark: str = "\0") -> Optional[Tuple[bytes, List[bool]]]:
    """n bytes written "0A 1B ..." ("??" for one not read, where `mark` is "?")."""
    if len(text) != 3 * n - 1:
        return None
    out, unknown = bytearray(), []
    for i in range(n):
        p = parse_byte(text, 3 * i, mark)
        if (i > 0 and text[3 * i - 1] != " ") or p is None:
            return None
        out.append(p[0])
        unknown.append(p[1])
    return bytes(out), unknown


def _spaced(data: bytes) -> str:
    return " ".join("%02X" % b for b in data)


def _decimal(text: str) -> Optional[int]:
    return int(text) if text and len(text) <= 9 and set(text) <= _DIGITS else None


def from_nfc(path: str, lines: List[str]) -> Dump:
    fields: Dict[str, Tuple[str, int]] = {}  # value, line
    for number, raw_line in enumerate(lines, 1):
        line = trimmed(raw_line)
        if not line or line[0] == "#":
            continue
        name, colon, value = line.partition(":")
        if not colon:
            raise DumpFileError(path, number, 'not a "name: value" line: ' + excerpt(line))
        name, value = trimmed(name), trimmed(value)
        if not fields and (name != "Filetype" or value != _FILETYPE):
            raise DumpFileError(path, number, f'not a Flipper NFC file (its first line is "Filetype: {_FILETYPE}")')
        if name in fields:
            raise DumpFileError(path, number, name + " a second time")
        fields[name] = (value, number)
    if not fields:
        raise DumpFileError(path, 0, "holds no field")

    def get(name: str) -> str:
        return fields[name][0] if name in fields else ""

    def need(name: str) -> str:
        if name not in fields:
            raise DumpFileError(path, 0, name + " is missing")
        return fields[name][0]

    def bad(name: str, what: str) -> DumpFileError:
        return DumpFileError(path, fields[name][1] if name in fields else 0, f"{name} {what}")

    version = _decimal(get("Version"))
    if version is None or not 2 <= version <= 4:
        raise bad("Version", "is not 2, 3 or 4")
    device = need("Device type")
    for name in ("UID", "ATQA", "SAK"):
        need(name)
    uid = _spaced_bytes(get("UID"), (len(get("UID")) + 1) // 3)
    if uid is None or len(uid[0]) not in (4, 7):
        raise bad("UID", "is not 4 or 7 bytes of hex")
    atqa, sak = _spaced_bytes(get("ATQA"), 2), _spaced_bytes(get("SAK"), 1)
    if atqa is None:
        raise bad("ATQA", "is not 2 bytes of hex")
    if sak is None:
        raise bad("SAK", "is not 1 byte of hex")
    # Version 2 wrote the bytes as the card sends them, low byte first.
    d = Dump("classic_1k", b"", uid[0], int.from_bytes(atqa[0], "little" if version == 2 else "big"), sak[0][0])

    if device == "Mifare Classic":
        classic = need("Mifare Classic type")
        sectors = _CLASSIC_TYPES.get(classic)
        if sectors is None:
            raise bad("Mifare Classic type", f"is {excerpt(classic)}, not MINI, 1K or 4K")
        d.kind = next(k for k in KINDS if is_classic(k) and sector_count(k) == sectors)
        data = bytearray()
        for b in range(unit_count(d.kind)):
            block = _spaced_bytes(need(f"Block {b}"), 16, "?")
            if block is None:
                raise bad(f"Block {b}", "is not 16 bytes of hex (?? for a byte not read)")
            d.unknown.update(16 * b + i for i, not_read in enumerate(block[1]) if not_read)
            data += block[0]
        d.data = bytes(data)
    else:
        page_type = need("NTAG/Ultralight type") if device == "NTAG/Ultralight" else device
        if page_type not in _PAGE_TYPES:
            raise bad("NTAG/Ultralight type" if "NTAG/Ultralight type" in fields else "Device type",
                      f"is {excerpt(page_type)}: not the memory of a Mifare Classic, Ultralight or NTAG21x card")
        total = _decimal(need("Pages total"))
        kind = kind_for_size(4 * total) if total is not None else None
        if total is None or kind is None or not is_ultralight(kind):
            raise bad("Pages total", "is not the size of an Ultralight or NTAG21x card")
        read = _decimal(get("Pages read") if "Pages read" in fields else get("Pages total"))
        if read is None or read > total:
            raise bad("Pages read", "is not a number of pages up to Pages total")
        d.kind = kind
        data = bytearray()
        for p in range(total):
            page = _spaced_bytes(need(f"Page {p}"), 4)
            if page is None:
                raise bad(f"Page {p}", "is not 4 bytes of hex")
            data += page[0] if p < read else bytes(4)
        d.data = bytes(data)
        d.unknown = set(range(4 * read, 4 * total))
        _read_page_extras(d, get, bad)
    # The memory holds the UID where it was read.
    for i, b in enumerate(d.uid or b""):
        at = uid_byte_at(d.kind, i)
        if at not in d.unknown and d.data[at] != b:
            raise bad("UID", "disagrees with the card's memory (" + (
                "block 0" if is_classic(d.kind) else "pages 0 and 1") + ")")
    return d


def _read_page_extras(d: Dump, get: Callable[[str], str], bad: Callable[[str, str], DumpFileError]) -> None:
    """What the card told of itself, where it answered GET_VERSION, as the
    Card fields of Proxmark3's JSON."""
    version = _spaced_bytes(get("Mifare version"), 8)
    if version is None or not any(version[0]):
        return
    d.card_fields["Version"] = version[0]
    signature = _spaced_bytes(get("Signature"), 32)
    if signature is None:
        raise bad("Signature", "is not 32 bytes of hex")
    d.card_fields["Signature"] = signature[0]
    for i in range(3):
        counter = _decimal(get(f"Counter {i}"))
        if counter is None or counter > 0xFFFFFF:
            raise bad(f"Counter {i}", "is not a number of 24 bits")
        tearing = _spaced_bytes(get(f"Tearing {i}"), 1)
        if tearing is None:
            raise bad(f"Tearing {i}", "is not 1 byte of hex")
        d.card_fields[f"Counter{i}"] = counter.to_bytes(3, "little")
        d.card_fields[f"Tearing{i}"] = tearing[0]


def _identity(d: Dump) -> Optional[Tuple[bytes, int, int]]:
    """UID, ATQA and SAK; for a dump without them, what its memory shows
    (block 0: 4 bytes where their check byte follows them, else 7; pages 0
    and 1) and what such a card answers with."""
    if d.uid is not None:
        return d.uid, d.atqa or 0, d.sak or 0
    m = d.data
    if not is_classic(d.kind):
        return (m[0:3] + m[4:8], 0x0044, 0x00) if range_known(d, 0, 8) else None
    if not range_known(d, 0, 16):
        return None
    four = m[0] ^ m[1] ^ m[2] ^ m[3] == m[4]
    sak = 0x18 if d.kind == "classic_4k" else 0x09 if d.kind == "classic_mini" else 0x08
    atqa = (0x0002 if d.kind == "classic_4k" else 0x0004) | (0 if four else 0x0040)
    return m[0:4] if four else m[0:7], atqa, sak


def _pages_read(d: Dump) -> Optional[int]:
    """Pages up to the first one not read; None when a page not read comes
    before one that was."""
    count = unit_count(d.kind)
    read = count
    for p in range(count):
        known = range_known(d, 4 * p, 4)
        if not known and read == count:
            read = p
        if known and p > read:
            return None
    return read


def nfc_cannot_hold(d: Dump, fill: Optional[int]) -> Optional[str]:
    if (_classic_type(d.kind) if is_classic(d.kind) else _page_type(d.kind)) is None:
        return "Flipper's NFC files hold no " + KIND_NAMES[d.kind]
    if _identity(d) is None:
        return "Flipper's NFC files need the card's UID, and the dump has not read it"
    if not is_classic(d.kind) and _pages_read(d) is None and fill is None:
        return "Flipper's NFC files mark only the last pages as not read: give a fill byte for the others"
    return None


def to_nfc(d: Dump, fill: Optional[int]) -> str:
    identity = _identity(d)
    assert identity is not None
    uid, atqa, sak = identity
    out = [f"Filetype: {_FILETYPE}\nVersion: 4\n",
           "# Device type can be ISO14443-3A, ISO14443-3B, ISO14443-4A, NTAG/Ultralight, Mifare Classic, "
           "Mifare DESFire\n",
           "Device type: " + ("Mifare Classic" if is_classic(d.kind) else "NTAG/Ultralight") + "\n",
           f"# UID is common for all formats\nUID: {_spaced(uid)}\n",
           "# ISO14443-3A specific data\n",
           f"ATQA: {_spaced(atqa.to_bytes(2, 'big'))}\nSAK: {_spaced(bytes([sak]))}\n"]
    if is_classic(d.kind):
        out.append(f"# Mifare Classic specific data\nMifare Classic type: {_classic_type(d.kind)}\n")
        out.append("Data format version: 2\n# Mifare Classic blocks, '??' means unknown data\n")
        out += [f"Block {b}: {bytes_text(d, 16 * b, 16, '?', ' ')}\n" for b in range(unit_count(d.kind))]
        return "".join(out)
    read = _pages_read(d)
    # Pages not read past the last one read hold zeros; others the fill byte.
    value = fill if read is None and fill is not None else 0
    data = bytes(value if i in d.unknown else b for i, b in enumerate(d.data))
    more = d.card_fields if d.uid is not None else {}
    version = more.get("Version", b"") if len(more.get("Version", b"")) == 8 else bytes(8)
    signature = more.get("Signature", b"") if len(more.get("Signature", b"")) == 32 else bytes(32)
    out.append(f"# NTAG/Ultralight specific data\nData format version: 2\nNTAG/Ultralight type: {_page_type(d.kind)}\n")
    out.append(f"Signature: {_spaced(signature)}\nMifare version: {_spaced(version)}\n")
    for i in range(3):
        counter, tearing = more.get(f"Counter{i}", b""), more.get(f"Tearing{i}", b"")
        out.append(f"Counter {i}: {int.from_bytes(counter, 'little') if len(counter) == 3 else 0}\n")
        out.append(f"Tearing {i}: {_spaced(tearing if len(tearing) == 1 else bytes(1))}\n")
    pages = unit_count(d.kind)
    out.append(f"Pages total: {pages}\nPages read: {pages if read is None else read}\n")
    out += [f"Page {p}: {_spaced(data[4 * p: 4 * p + 4])}\n" for p in range(pages)]
    out.append("Failed authentication attempts: 0\n")
    return "".join(out)
