# SPDX-License-Identifier: MIT
"""The reader and the card in its field."""
from __future__ import annotations

import ctypes
import os
from typing import Iterable, List, Optional

from . import dumps, layout
from ._lib import library
from .errors import AuthenticationError, LinkError, NoCardError, ReaderError, check

FACTORY_KEY = b"\xff" * 6
_SLOTS = {"cpu": None, "contact": None, "sam0": 0, "sam1": 1, "sam2": 2, "sam3": 3}


def _bytes_arg(data: bytes, size: int, what: str) -> bytes:
    if not isinstance(data, (bytes, bytearray)) or len(data) != size:
        raise ValueError(f"{what} must be {size} bytes")
    return bytes(data)


def _block_arg(block: int, last: int = 255) -> int:
    if not isinstance(block, int) or not 0 <= block <= last:
        raise ValueError(f"block must be 0..{last}")
    return block


class Reader:
    """The reader: opened by `with kelvo.Reader() as reader:` (or open()),
    closed at the end. `port` names a serial device; without it the library
    looks for the USB reader, then COM1."""

    def __init__(self, port: Optional[str] = None) -> None:
        self.port = port
        self.handle = 0
        self._lib = library()

    def open(self) -> "Reader":
        if self.port:
            os.environ["KELVO_COM1"] = self.port
        handle = self._lib.OpenUSB()
        if handle <= 0:
            raise LinkError(handle if handle < 0 else -33, "OpenUSB")
        self.handle = handle
        return self

    def close(self) -> None:
        if self.handle > 0:
            self._lib.CloseUSB(self.handle)
        self.handle = 0

    def __enter__(self) -> "Reader":
        return self.open()

    def __exit__(self, *exc) -> None:
        self.close()

    def call(self, name: str, *args) -> None:
        """Calls export `name` with the handle first; raises on a failure."""
        check(getattr(self._lib, name)(self.handle, *args), name)

    @property
    def status_text(self) -> str:
        buffer = ctypes.create_string_buffer(256)
        self.call("rf_get_status", buffer)
        return buffer.value.decode("latin-1")

    @property
    def serial_number(self) -> str:
        buffer = ctypes.create_string_buffer(17)
        self.call("rf_srd_snr", 16, buffer)
        return buffer.value.decode("latin-1")

    def beep(self, ms: int) -> None:
        """Beeps for about `ms` milliseconds (the reader counts tens)."""
        if not 0 <= ms <= 655350:
            raise ValueError("ms must be 0..655350")
        self.call("rf_beep", ms // 10)

    def select(self) -> "Card":
        """Wakes and selects the card in the field."""
        atqa, snr, sak = ctypes.c_uint16(), ctypes.c_uint32(), ctypes.c_uint8()
        self.call("rf_request", 1, ctypes.byref(atqa))
        self.call("rf_anticoll", 0, ctypes.byref(snr))
        self.call("rf_select", snr.value, ctypes.byref(sak))
        return Card(self, snr.value.to_bytes(4, "little"), atqa.value, sak.value)

    def apdu(self, data: bytes, slot: str = "cpu") -> bytes:
        """Resets the card of the slot (cpu: contactless, contact, sam0..sam3)
        once, sends the APDU and returns the answer with its SW1 SW2."""
        if slot not in _SLOTS:
            raise ValueError("slot must be one of " + ", ".join(_SLOTS))
        if not isinstance(data, (bytes, bytearray)) or not 1 <= len(data) <= 246:
            raise ValueError("an APDU is 1..246 bytes")
        reply = ctypes.create_string_buffer(256)
        if slot == "cpu":
            self.call("rf_pro_rst", reply)
            self.call("rf_pro_trn", bytes([0, 0, 0, len(data)]) + bytes(data), reply)
            return reply.raw[4:4 + reply.raw[3]]
        sam = _SLOTS[slot]
        if sam is None:
            self.call("rf_cpu_rst", 1, reply)
        else:
            self.call("rf_sam_sel_rst", sam, 1, reply)
        block = bytes([0, 0, len(data)]) + bytes(data)
        lrc = 0
        for b in block:
            lrc ^= b
        block += bytes([lrc])
        if sam is None:
            self.call("rf_cpu_trn", block, reply)
        else:
            self.call("rf_sam_sel_trn", sam, block, reply)
        return reply.raw[3:3 + reply.raw[2]]

    # ISO 15693 labels.
    def inventory(self) -> List[bytes]:
        """The UIDs (8 bytes, least significant first) of the labels in the field."""
        result = ctypes.create_string_buffer(145)
        status = self._lib.rf_inventory(self.handle, 0, 0, result)
        if status == 1:
            return []
        check(status, "rf_inventory")
        raw = result.raw
        count = (raw[0] - 1) // 9  # the count byte says 1 + 9 per label: DSFID and UID each
        return [raw[2 + 9 * i: 10 + 9 * i] for i in range(count)]

    def read_label_blocks(self, uid: bytes, first: int, count: int) -> bytes:
        _bytes_arg(uid, 8, "uid")
        if not 0 <= first <= 255 or not 1 <= count <= 62 or first + count > 256:
            raise ValueError("blocks must be within 0..255, at most 62 at once")
        data = ctypes.create_string_buffer(255)
        self.call("rf_read_mulblock", 2, first, count, bytes(uid), data)
        return data.raw[1:1 + data.raw[0]]

    def write_label_block(self, uid: bytes, block: int, data: bytes) -> None:
        _bytes_arg(uid, 8, "uid")
        _block_arg(block)
        self.call("rf_write_single_block", 2, block, bytes(uid), _bytes_arg(data, 4, "data"))


class Card:
    """A card selected in the field: its UID, ATQA and SAK; Mifare Classic
    authentication, blocks, value blocks, dump and restore."""

    def __init__(self, reader: Reader, uid: bytes, atqa: int, sak: int) -> None:
        self.reader, self.uid, self.atqa, self.sak = reader, uid, atqa, sak
        self._open: Optional[tuple] = None  # (sector, key, key_type) last opened

    @property
    def kind(self) -> str:
        if self.sak == 0x08:
            return "classic_1k"
        if self.sak == 0x18:
            return "classic_4k"
        if self.sak == 0x00 and self.atqa == 0x0044:
            return "ultralight"
        if self.sak == 0x01 and self.atqa == 0x0010:
            return "light"
        return "cpu" if self.sak & 0x20 else "unknown"

    def _reselect(self) -> None:
        fresh = self.reader.select()
        self.uid, self.atqa, self.sak = fresh.uid, fresh.atqa, fresh.sak

    def authenticate(self, sector: int, key: bytes = FACTORY_KEY, key_type: str = "A") -> None:
        if not isinstance(sector, int) or not 0 <= sector <= 39:
            raise ValueError("sector must be 0..39")
        if key_type not in ("A", "B"):
            raise ValueError('key_type must be "A" or "B"')
        key = _bytes_arg(key, 6, "key")
        try:
            self.reader.call("rf_authentication_key", 0 if key_type == "A" else 4, layout.first_block(sector), key)
        except ReaderError:
            self._open = None
            self._reselect()  # a failed authentication leaves the card idle
            raise
        self._open = (sector, key, key_type)

    def read_block(self, block: int) -> bytes:
        data = ctypes.create_string_buffer(16)
        self.reader.call("rf_read", _block_arg(block), data)
        return data.raw

    def write_block(self, block: int, data: bytes) -> None:
        """Writes the block and reads it back; ReaderError(-82) when the card
        holds something else."""
        data = _bytes_arg(data, 16, "data")
        self.reader.call("rf_write", _block_arg(block), data)
        if self.read_block(block) != data:
            raise ReaderError(-82, "rf_write", "the block reads back otherwise")

    def get_value(self, block: int) -> int:
        value = ctypes.c_uint32()
        self.reader.call("rf_readval", _block_arg(block), ctypes.byref(value))
        return value.value

    def set_value(self, block: int, value: int) -> None:
        if not 0 <= value <= 0xFFFFFFFE:
            raise ValueError("value must be 0..4294967294")
        self.reader.call("rf_initval", _block_arg(block), value)

    def increment(self, block: int, amount: int) -> None:
        if not 0 <= amount <= 0xFFFFFFFE:
            raise ValueError("amount must be 0..4294967294")
        self.reader.call("rf_increment", _block_arg(block), amount)

    def decrement(self, block: int, amount: int) -> None:
        if not 0 <= amount <= 0xFFFFFFFE:
            raise ValueError("amount must be 0..4294967294")
        self.reader.call("rf_decrement", _block_arg(block), amount)

    def _open_with(self, sector: int, keys: Iterable[bytes], key_type: str) -> Optional[bytes]:
        for key in keys:
            try:
                self.authenticate(sector, key, key_type)
                return key
            except AuthenticationError:
                continue
        return None

    def dump(self, keys: Optional[List[bytes]] = None) -> dumps.Dump:
        """The whole Mifare Classic card, as the command-line tool dumps it:
        each sector opened with the first key that works (A, then B), the
        trailer's masked key bytes filled with the keys that worked,
        sectors no key opens as zeros in `unreadable`."""
        kind = self.kind
        if not layout.is_classic(kind):
            raise ValueError("dump() takes Mifare Classic cards")
        keys = [_bytes_arg(k, 6, "key") for k in (keys or [FACTORY_KEY])]
        size = layout.KINDS[kind][0]
        data = bytearray(size)
        d = dumps.Dump(kind, b"", self.uid, self.atqa, self.sak)
        for sector in range(layout.sector_count(kind)):
            first, count = layout.first_block(sector), layout.blocks_in(sector)
            found = {}
            blocks: dict = {}
            for key_type in ("A", "B"):
                key = self._open_with(sector, keys, key_type)
                if key is None:
                    continue
                found[key_type] = key
                for i in range(count):
                    if i in blocks:
                        continue
                    try:
                        blocks[i] = self.read_block(first + i)
                    except (NoCardError, LinkError):
                        raise
                    except ReaderError:
                        self._reselect()
                        self.authenticate(sector, key, key_type)
            if len(blocks) < count:
                d.unreadable.add(sector)
                continue
            trailer = bytearray(blocks[count - 1])
            conditions = layout.decode_access(bytes(trailer[6:9]))
            if "A" in found:
                trailer[0:6] = found["A"]
            if "B" in found and not (conditions and layout.key_b_readable(conditions[3])):
                trailer[10:16] = found["B"]
            blocks[count - 1] = bytes(trailer)
            data[16 * first: 16 * (first + count)] = b"".join(blocks[i] for i in range(count))
            d.keys[sector] = found
        d.data = bytes(data)
        return d

    def restore(self, dump: dumps.Dump, trailers: bool = False, keys: Optional[List[bytes]] = None) -> int:
        """Writes the dump's data blocks (and trailers when asked) back, each
        read back; refuses, before writing anything, trailers whose access bits
        disagree with their inverted copies or whose key A is the masked
        000000000000. Returns the number of blocks written."""
        if dump.kind != self.kind:
            raise ValueError(f"the dump holds a {dump.kind} card, the card is a {self.kind}")
        if trailers:
            for s in range(layout.sector_count(dump.kind)):
                t = dump.unit(layout.trailer_block(s))
                if s in dump.unreadable:
                    continue
                if layout.decode_access(t[6:9]) is None:
                    raise ValueError(f"sector {s}: access bits disagree with their inverted copies; nothing written")
                if t[0:6] == bytes(6):
                    raise ValueError(f"sector {s}: key A is 000000000000, a masked key; nothing written")
        candidates = list(keys or []) + [k for ks in dump.keys.values() for k in ks.values()] + [FACTORY_KEY]
        written = 0
        for s in range(layout.sector_count(dump.kind)):
            if s in dump.unreadable:
                continue
            first, count = layout.first_block(s), layout.blocks_in(s)
            opened = self._open_with(s, candidates, "A") is not None or self._open_with(s, candidates, "B") is not None
            if not opened:
                raise AuthenticationError(4, "rf_authentication_key", f"sector {s}: no key opens it")
            for block in range(first, first + count):
                is_trailer = block == first + count - 1
                if block == 0 or (is_trailer and not trailers):
                    continue
                data = dump.unit(block)
                self.reader.call("rf_write", block, data)
                if is_trailer:
                    self.authenticate(s, data[0:6], "A")  # the new key A must open it
                else:
                    if self.read_block(block) != data:
                        raise ReaderError(-82, "rf_write", f"block {block} reads back otherwise")
                written += 1
        return written
