# SPDX-License-Identifier: MIT
"""The package's Mifare Classic sector arithmetic against its one home, the
C++ protocol header: the same constants give the same blocks."""
import os
import re

from kelvo import layout

HEADER = os.path.join(os.path.dirname(os.environ["KELVO_HEADER"]), "..", "..", "protocol", "mifare_layout.h")


def _constants():
    with open(HEADER, encoding="utf-8") as f:
        text = f.read()
    found = dict(re.findall(r"constexpr int (k\w+) = (\d+);", text))
    return {name: int(value) for name, value in found.items()}


def test_sector_layout_agrees_with_the_protocol_header():
    c = _constants()
    small, small_blocks, large_blocks = c["kSmallSectors"], c["kSmallSectorBlocks"], c["kLargeSectorBlocks"]
    first_large = small * small_blocks
    for sector in range(c["kLargestSectorCount"]):
        first = small_blocks * sector if sector < small else first_large + large_blocks * (sector - small)
        count = small_blocks if sector < small else large_blocks
        assert (layout.first_block(sector), layout.blocks_in(sector)) == (first, count), sector
        assert layout.trailer_block(sector) == first + count - 1
        for block in range(first, first + count):
            assert layout.sector_of(block) == sector
            assert layout.is_trailer(block) == (block == first + count - 1)
    for kind, (memory, unit) in layout.KINDS.items():
        if unit == 16:
            blocks = memory // 16
            sectors = blocks // small_blocks if blocks <= first_large else small + (blocks - first_large) // large_blocks
            assert layout.sector_count(kind) == sectors, kind
