# SPDX-License-Identifier: MIT
"""The memory of the card kinds the package dumps: Mifare Classic 1K and 4K
(16-byte blocks in sectors of 4, and of 16 above sector 31), Mini (5 sectors)
and Mifare Plus 2K in SL1 (32 sectors), Mifare Light (12 pages of 4 bytes),
and the Ultralight family of 4-byte pages: Ultralight (16 pages), Ultralight
EV1 and NTAG21x (20 to 231 pages, one kind for each size); the access bits of
a Classic trailer."""
from __future__ import annotations

from typing import List, Optional

# Card kinds: (memory bytes, bytes of a block or page).
KINDS = {
    "classic_1k": (1024, 16),
    "classic_4k": (4096, 16),
    "ultralight": (64, 4),
    "light": (48, 4),
    "classic_mini": (320, 16),
    "classic_2k": (2048, 16),
    "ultralight_ev1_20": (4 * 20, 4),  # Ultralight EV1 MF0UL11 or NTAG210
    "ultralight_ev1_41": (4 * 41, 4),  # Ultralight EV1 MF0UL21 or NTAG212
    "ntag213": (4 * 45, 4),
    "ntag215": (4 * 135, 4),
    "ntag216": (4 * 231, 4),
}

# The names messages give the kinds.
KIND_NAMES = {
    "classic_1k": "Mifare Classic 1K",
    "classic_4k": "Mifare Classic 4K",
    "ultralight": "Mifare Ultralight",
    "light": "Mifare Light",
    "classic_mini": "Mifare Classic Mini",
    "classic_2k": "Mifare Plus 2K (SL1)",
    "ultralight_ev1_20": "Mifare Ultralight EV1 (MF0UL11) or NTAG210",
    "ultralight_ev1_41": "Mifare Ultralight EV1 (MF0UL21) or NTAG212",
    "ntag213": "NTAG213",
    "ntag215": "NTAG215",
    "ntag216": "NTAG216",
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


def kind_for_size(size: int, unit: Optional[int] = None) -> Optional[str]:
    """The kind whose memory is `size` bytes (of `unit`-byte blocks or pages
    when given); None when no kind is that size."""
    for name, (memory, kind_unit) in KINDS.items():
        if memory == size and (unit is None or unit == kind_unit):
            return name
    return None


def is_classic(kind: str) -> bool:
    """Whether the kind is a Mifare Classic (or Plus in SL1): sectors and keys."""
    return kind.startswith("classic")


def is_ultralight(kind: str) -> bool:
    """The Ultralight family: every page card but the Mifare Light."""
    return not is_classic(kind) and kind != "light"


def unit_count(kind: str) -> int:
    """Blocks (Classic) or pages of the kind."""
    memory, unit = KINDS[kind]
    return memory // unit


def sector_count(kind: str) -> int:
    """Sectors of a Classic kind; 1 for a page card."""
    return {"classic_mini": 5, "classic_1k": 16, "classic_2k": 32, "classic_4k": 40}.get(kind, 1)


def first_block(sector: int) -> int:
    """The Classic sector's first block."""
    return 4 * sector if sector < 32 else 128 + 16 * (sector - 32)


def blocks_in(sector: int) -> int:
    """Blocks of the Classic sector: 4, and 16 from sector 32 on."""
    return 4 if sector < 32 else 16


def trailer_block(sector: int) -> int:
    """The Classic sector's trailer, its last block."""
    return first_block(sector) + blocks_in(sector) - 1


def sector_of(block: int) -> int:
    """The Classic sector holding the block."""
    return block // 4 if block < 128 else 32 + (block - 128) // 16


def is_trailer(block: int) -> bool:
    """Whether the Classic block is its sector's trailer."""
    return block == trailer_block(sector_of(block))


def uid_in_memory(kind: str, data: bytes) -> bytes:
    """The 7 bytes a UID is laid out as in memory, of which a 4-byte UID is
    the start: the Ultralight family's UID0..2 in page 0 bytes 0..2 and
    UID3..6 in page 1; the others from byte 0 of block 0."""
    return data[0:3] + data[4:8] if is_ultralight(kind) else data[0:7]


def uid_byte_at(kind: str, i: int) -> int:
    """Where UID byte i is in the card's memory (see uid_in_memory)."""
    return i + 1 if is_ultralight(kind) and i >= 3 else i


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
    """The rights that access condition C1C2C3 (0..7) gives on a data block, in words."""
    r = _DATA_RIGHTS[c & 7]
    return f"read {r[0]}, write {r[1]}, increment {r[2]}, decrement/transfer/restore {r[3]}"


def trailer_condition_text(c: int) -> str:
    """The rights that access condition C1C2C3 (0..7) gives on the trailer, in words."""
    r = _TRAILER_RIGHTS[c & 7]
    return (f"key A read never write {r[0]}, access bits read {r[1]} write {r[2]}, "
            f"key B read {r[3]} write {r[4]}")


def key_b_readable(trailer_condition: int) -> bool:
    """Whether the trailer's condition lets key B be read, so that it is
    data rather than a key (and the card shows it)."""
    return _TRAILER_RIGHTS[trailer_condition & 7][3] != "never"
