# SPDX-License-Identifier: MIT
"""The reader and the card in its field."""
from __future__ import annotations

import ctypes
import functools
import logging
import os
import weakref
from typing import Any, Callable, Dict, Iterable, List, Optional, TypeVar, Union

from . import _args, dumps, layout
from ._exports import KL_E_MISMATCH, KL_R_AUTH_ERROR, KL_R_NO_CARD
from ._lib import last_os_error, library
from .errors import (AuthenticationError, LinkError, NoCardError, ReaderError, check,
                     error_for, leaves_card_idle)

FACTORY_KEY = b"\xff" * 6
RETRIES = 3  # how often dump() and restore() try again an exchange the link lost or garbled
_log = logging.getLogger("kelvo")
_T = TypeVar("_T")
_SLOTS: Dict[str, Optional[int]] = {"cpu": None, "contact": None, "sam0": 0, "sam1": 1, "sam2": 2, "sam3": 3}


def list_readers() -> List[str]:
    """The device paths of the USB readers present (hidraw nodes), each one
    a port for Reader(port=...); serial readers are not listed."""
    lib = library()
    size = 4096
    while True:
        buffer = ctypes.create_string_buffer(size)
        count = lib.kelvo_list(buffer, size)
        if count >= 0:
            return [line for line in buffer.value.decode("utf-8", "replace").split("\n") if line]
        if size >= 1 << 20:
            raise error_for(count, "kelvo_list")
        size *= 4


class Reader:
    """The reader: opened by `with kelvo.Reader() as reader:` (or open()),
    closed at the end, or when the Reader is dropped. `port` (str or
    os.PathLike) names the reader's device, a serial device or a hidraw node
    (list_readers()), and only that reader is opened; without it the library
    looks for the USB reader, then COM1. Arguments of the wrong type raise
    TypeError, out of range ValueError, before any call."""

    def __init__(self, port: Union[str, "os.PathLike[str]", None] = None) -> None:
        self.port = None if port is None else _args.path(port, "port")
        self.handle = 0
        self._lib = library()
        self._closer: Optional[Callable[[], object]] = None

    def open(self) -> "Reader":
        """Opens the reader (nothing when it is open); LinkError when none
        answers, with the system's errno where the library kept one."""
        if self.handle > 0:
            return self
        if self.port is None:
            export, handle = "OpenUSB", self._lib.OpenUSB()
        else:
            export, handle = "kelvo_open", self._lib.kelvo_open(os.fsencode(self.port))
        if handle <= 0:  # 0: a device opened but did not answer; negative: a link status
            raise error_for(handle, export, errno=last_os_error())
        self.handle = handle
        self._closer = weakref.finalize(self, self._lib.CloseUSB, handle)
        return self

    @property
    def link(self) -> Optional[str]:
        """"serial" or "HID" while the reader is open, else None."""
        name: Optional[bytes] = self._lib.kelvo_link_name(self.handle) if self.handle > 0 else None
        return None if name is None else name.decode("ascii")

    def close(self) -> None:
        """Closes the reader, once; nothing when it is not open."""
        if self._closer is not None:
            self._closer()
            self._closer = None
        self.handle = 0

    def __enter__(self) -> "Reader":
        return self.open()

    def __exit__(self, *exc: object) -> None:
        self.close()

    def call(self, name: str, *args: Any) -> None:
        """Calls export `name` with the handle first; raises on a failure."""
        check(getattr(self._lib, name)(self.handle, *args), name)

    @property
    def status_text(self) -> str:
        """The status text the reader sends."""
        buffer = ctypes.create_string_buffer(256)
        self.call("rf_get_status", buffer)
        return buffer.value.decode("latin-1")

    @property
    def serial_number(self) -> str:
        """The reader's product serial number (16 characters)."""
        buffer = ctypes.create_string_buffer(17)
        self.call("rf_srd_snr", 16, buffer)
        return buffer.value.decode("latin-1")

    def beep(self, ms: int) -> None:
        """Beeps for about `ms` milliseconds, 0..655350 (the reader counts tens)."""
        self.call("rf_beep", _args.integer(ms, "ms", 0, 655350) // 10)

    def select(self) -> "Card":
        """Wakes and selects the card in the field; NoCardError when none answers."""
        atqa, snr, sak = ctypes.c_uint16(), ctypes.c_uint32(), ctypes.c_uint8()
        self.call("rf_request", 1, ctypes.byref(atqa))
        self.call("rf_anticoll", 0, ctypes.byref(snr))
        self.call("rf_select", snr.value, ctypes.byref(sak))
        return Card(self, snr.value.to_bytes(4, "little"), atqa.value, sak.value)

    def apdu(self, data: bytes, slot: str = "cpu") -> bytes:
        """Resets the card of the slot (cpu: contactless, contact, sam0..sam3)
        once, sends the APDU (bytes, 1..246 of them) and returns the answer
        with its SW1 SW2."""
        data = _args.data(data, "data", 1, 246)
        sam = _SLOTS[_args.choice(slot, "slot", list(_SLOTS))]
        reply = ctypes.create_string_buffer(256)
        if slot == "cpu":
            self.call("rf_pro_rst", reply)
            self.call("rf_pro_trn", bytes([0, 0, 0, len(data)]) + data, reply)
            return reply.raw[4:4 + reply.raw[3]]
        if sam is None:
            self.call("rf_cpu_rst", 1, reply)
        else:
            self.call("rf_sam_sel_rst", sam, 1, reply)
        block = bytes([0, 0, len(data)]) + data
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
        if status == KL_R_NO_CARD:
            return []
        check(status, "rf_inventory")
        raw = result.raw
        count = (raw[0] - 1) // 9  # the count byte says 1 + 9 per label: DSFID and UID each
        return [raw[2 + 9 * i: 10 + 9 * i] for i in range(count)]

    def read_label_blocks(self, uid: bytes, first: int, count: int) -> bytes:
        """Blocks first..first+count-1 of the label (uid: 8 bytes; first
        0..255, count 1..62, within the label's 256 blocks)."""
        uid = _args.data(uid, "uid", 8)
        _args.integer(first, "first", 0, 255)
        _args.integer(count, "count", 1, min(62, 256 - first))
        data = ctypes.create_string_buffer(255)
        self.call("rf_read_mulblock", 2, first, count, uid, data)
        return data.raw[1:1 + data.raw[0]]

    def write_label_block(self, uid: bytes, block: int, data: bytes) -> None:
        """Writes 4 bytes to block 0..255 of the label (uid: 8 bytes)."""
        uid = _args.data(uid, "uid", 8)
        block = _args.integer(block, "block", 0, 255)
        self.call("rf_write_single_block", 2, block, uid, _args.data(data, "data", 4))


class Card:
    """A card selected in the field: its UID, ATQA and SAK; Mifare Classic
    authentication, blocks, value blocks, dump and restore.

    A command the card refuses leaves it idle (as a failed authentication
    does): the Card then selects it again before its next command, so the
    next authenticate() works as usual, but a sector must be authenticated
    again. When another card than this one answers, that command raises
    NoCardError and nothing is sent to the other card.

    Arguments of the wrong type (bool is not an int) raise TypeError, out of
    range for the card's kind ValueError, before any call."""

    def __init__(self, reader: Reader, uid: bytes, atqa: int, sak: int) -> None:
        self.reader, self.uid, self.atqa, self.sak = reader, uid, atqa, sak
        self._selected = True

    @property
    def kind(self) -> str:
        """The card's kind from its SAK and ATQA: "classic_1k", "classic_4k",
        "classic_mini", "ultralight", "light", "cpu" (ISO 14443-4) or "unknown"."""
        if self.sak == 0x08:
            return "classic_1k"
        if self.sak == 0x09:
            return "classic_mini"
        if self.sak == 0x18:
            return "classic_4k"
        if self.sak == 0x00 and self.atqa == 0x0044:
            return "ultralight"
        if self.sak == 0x01 and self.atqa == 0x0010:
            return "light"
        return "cpu" if self.sak & 0x20 else "unknown"

    def _call(self, name: str, *args: Any) -> None:
        """A card command, on this card selected again if a failure left it idle."""
        if not self._selected:
            fresh = self.reader.select()
            if fresh.uid != self.uid:
                raise error_for(KL_R_NO_CARD, "rf_select", f"another card ({fresh.uid.hex().upper()}) is in the field "
                                "instead of this one: select it with reader.select()")
            self._selected = True
        try:
            self.reader.call(name, *args)
        except ReaderError as e:
            if leaves_card_idle(e.status):
                self._selected = False
            raise

    def _block(self, block: int) -> int:
        """A block (Classic) or page within the card; 0..255 on other kinds."""
        kind = self.kind
        return _args.integer(block, "block", 0, layout.unit_count(kind) - 1 if kind in layout.KINDS else 255)

    def _data_block(self, block: int) -> int:
        """A Classic block that may hold a value: neither block 0 nor a trailer."""
        block = self._block(block)
        if layout.is_classic(self.kind) and (block == 0 or layout.is_trailer(block)):
            raise ValueError(f"block {block} holds no value: " + ("it is the manufacturer's block" if block == 0
                                                                  else "it is a sector trailer"))
        return block

    def authenticate(self, sector: int, key: bytes = FACTORY_KEY, key_type: str = "A") -> None:
        """Opens the sector (within the card's: 0..15 on a 1K card, 0..39
        otherwise) with the 6-byte key as key A or B; AuthenticationError
        when the key does not open it."""
        kind = self.kind
        sector = _args.integer(sector, "sector", 0, layout.sector_count(kind) - 1 if layout.is_classic(kind) else 39)
        key = _args.data(key, "key", 6)
        key_type = _args.choice(key_type, "key_type", ("A", "B"))
        self._call("rf_authentication_key", 0 if key_type == "A" else 4, layout.first_block(sector), key)

    def read_block(self, block: int) -> bytes:
        """The 16 bytes of the block (Classic; on Ultralight and Light 4 pages from this one)."""
        data = ctypes.create_string_buffer(16)
        self._call("rf_read", self._block(block), data)
        return data.raw

    def write_block(self, block: int, data: bytes) -> None:
        """Writes 16 bytes to the block and reads them back; ReaderError(-82)
        when the card holds something else. A Classic trailer whose access
        bits disagree with their inverted copies (they would block the sector
        for good) is ValueError, and nothing is written."""
        block, data = self._block(block), _args.data(data, "data", 16)
        if layout.is_classic(self.kind) and layout.is_trailer(block) and layout.decode_access(data[6:9]) is None:
            raise ValueError(f"block {block}: access bits disagree with their inverted copies; nothing written")
        self._call("rf_write", block, data)
        if self.read_block(block) != data:
            raise error_for(KL_E_MISMATCH, "rf_write", f"block {block} reads back otherwise")

    def get_value(self, block: int) -> int:
        """The value the value block holds (0..4294967294); ReaderError when
        the block cannot be read (-64) or its copies disagree (-49)."""
        value = ctypes.c_uint32()
        self._call("rf_readval", self._data_block(block), ctypes.byref(value))
        return value.value

    def set_value(self, block: int, value: int) -> None:
        """Makes the block a value block holding value (0..4294967294)."""
        block, value = self._data_block(block), _args.integer(value, "value", 0, 0xFFFFFFFE)
        self._call("rf_initval", block, value)

    def increment(self, block: int, amount: int) -> None:
        """Adds amount (0..4294967294); ReaderError(-81) past 4294967294."""
        block, amount = self._data_block(block), _args.integer(amount, "amount", 0, 0xFFFFFFFE)
        self._call("rf_increment", block, amount)

    def decrement(self, block: int, amount: int) -> None:
        """Subtracts amount (0..4294967294); ReaderError(-80) below zero."""
        block, amount = self._data_block(block), _args.integer(amount, "amount", 0, 0xFFFFFFFE)
        self._call("rf_decrement", block, amount)

    def _retrying(self, error: LinkError, attempt: int) -> int:
        """Counts a retry of an exchange the link lost (logged on the "kelvo"
        logger at INFO), or raises the error once RETRIES are used up."""
        attempt += 1
        if attempt > RETRIES:
            raise error
        _log.info("%s; trying again (%d of %d)", error, attempt, RETRIES)
        self._selected = False  # what the card did with the lost exchange is unknown
        return attempt

    def _again(self, op: Callable[[], _T], reopen: Optional[Callable[[], object]] = None) -> _T:
        """op(), tried again up to RETRIES times where the link lost or
        garbled its exchange: the card is selected again and reopen() (the
        sector opened again) runs first. Each retry is logged on the "kelvo"
        logger at INFO."""
        attempt = 0
        while True:
            try:
                if attempt and reopen is not None:
                    reopen()
                return op()
            except LinkError as e:
                attempt = self._retrying(e, attempt)

    def _open_with(self, sector: int, keys: Iterable[bytes], key_type: str) -> Optional[bytes]:
        for key in keys:
            try:
                self._again(lambda: self.authenticate(sector, key, key_type))
                return key
            except AuthenticationError:
                continue
        return None

    def _write_again(self, block: int, data: bytes, reopen: Callable[[], None]) -> None:
        """Writes the block and reads it back. A write whose exchange the
        link lost is tried again only when the block does not hold the data
        yet."""
        attempt = 0
        while True:
            try:
                if attempt:
                    reopen()
                    if self.read_block(block) == data:
                        break  # the lost write landed
                self._call("rf_write", block, data)
                break
            except LinkError as e:
                attempt = self._retrying(e, attempt)
        if self._again(lambda: self.read_block(block), reopen) != data:
            raise error_for(KL_E_MISMATCH, "rf_write", f"block {block} reads back otherwise")

    def dump(self, keys: Optional[List[bytes]] = None) -> dumps.Dump:
        """The whole Mifare Classic card, as the command-line tool dumps it:
        each sector opened with the first key (a list of 6-byte keys; the
        factory key when none) that works (A, then B: key B is looked for
        while blocks are left to read or where the access bits hide it), the
        trailer's masked key bytes filled with the keys that worked. Bytes
        nobody read are in the dump's `unknown`: a sector no key opens whole,
        key A where no key A opened the sector, key B where the access bits
        hide it and no key B opened the sector. The UID whole (7 bytes from
        block 0 where the ATQA announces them). An exchange the link loses or
        garbles is tried again (see RETRIES)."""
        kind = self.kind
        if not layout.is_classic(kind):
            raise ValueError("dump() takes Mifare Classic cards")
        keys = _args.keys(keys) if keys is not None else []
        keys = keys or [FACTORY_KEY]
        data = bytearray(layout.KINDS[kind][0])
        d = dumps.Dump(kind, b"", self.uid, self.atqa, self.sak)
        for sector in range(layout.sector_count(kind)):
            first, count = layout.first_block(sector), layout.blocks_in(sector)
            found = {}
            blocks: Dict[int, bytes] = {}
            b_shown = False
            for key_type in ("A", "B"):
                if key_type == "B":
                    # Key B where blocks are left to read, or where the trailer does not show it.
                    conditions = layout.decode_access(blocks[count - 1][6:9]) if count - 1 in blocks else None
                    b_shown = conditions is not None and layout.key_b_readable(conditions[3])
                    if len(blocks) == count and b_shown:
                        break
                key = self._open_with(sector, keys, key_type)
                if key is None:
                    continue
                found[key_type] = key
                reopen = functools.partial(self.authenticate, sector, key, key_type)
                for i in range(count):
                    if i in blocks:
                        continue
                    try:
                        blocks[i] = self._again(lambda: self.read_block(first + i), reopen)
                    except (NoCardError, LinkError):
                        raise
                    except ReaderError:
                        self._again(reopen)  # the refusal left the card idle
            if len(blocks) < count:
                d.unknown.update(range(16 * first, 16 * (first + count)))
                continue
            # The card shows zeros for key A (and for key B where it is a
            # key): the keys that opened the sector take their place, or the
            # bytes stay unknown.
            trailer, at = bytearray(blocks[count - 1]), 16 * layout.trailer_block(sector)
            if "A" in found:
                trailer[0:6] = found["A"]
            else:
                d.unknown.update(range(at, at + 6))
            if "B" in found and not b_shown:
                trailer[10:16] = found["B"]
            elif not b_shown:
                d.unknown.update(range(at + 10, at + 16))
            blocks[count - 1] = bytes(trailer)
            data[16 * first: 16 * (first + count)] = b"".join(blocks[i] for i in range(count))
            d.keys[sector] = found
        for at in d.unknown:
            data[at] = 0
        d.data = bytes(data)
        # An ATQA announcing a 7-byte UID (bits 6..7: 01): block 0 holds it whole.
        if (self.atqa >> 6) & 3 == 1 and d.known(0, 7):
            d.uid = d.data[0:7]
        return d

    def restore(self, dump: dumps.Dump, trailers: bool = False, keys: Optional[List[bytes]] = None) -> int:
        """Writes the Mifare Classic dump's data blocks (and trailers when
        asked) back, each read back; block 0 never, nor a block whose bytes
        the dump does not all hold (a trailer: its access bits; its keys
        come from the dump's bytes where they were read and are not the
        zeros a card shows, else from its keys). Refuses, before writing
        anything, a dump that is not whole (see dumps.check_dump), and
        trailers whose access bits disagree with their inverted copies, or
        for which the dump holds no key A, or no key B while the card hides
        it (per the access bits). `keys`: more 6-byte keys to open sectors
        with. An exchange the link loses or garbles is tried again (see
        RETRIES); a lost write only when the block does not hold the data
        yet, a lost trailer write only when its new key A does not open the
        sector. Returns the number of blocks written."""
        dumps.check_dump(dump)
        trailers = _args.flag(trailers, "trailers")
        extra = _args.keys(keys) if keys is not None else []
        if not layout.is_classic(dump.kind):
            raise ValueError("restore() takes Mifare Classic dumps")
        if dump.kind != self.kind:
            raise ValueError(f"the dump holds a {dump.kind} card, the card is a {self.kind}")
        sectors = range(layout.sector_count(dump.kind))
        new_trailers = {s: _trailer_to_write(dump, s) for s in sectors
                        if trailers and _unit_known(dump, layout.trailer_block(s))}
        candidates = extra + [k for ks in dump.keys.values() for k in ks.values()] + [FACTORY_KEY]
        written = 0
        for s in sectors:
            first, count = layout.first_block(s), layout.blocks_in(s)
            blocks = [b for b in range(max(first, 1), first + count - 1) if _unit_known(dump, b)]
            if not blocks and s not in new_trailers:
                continue
            opened: Dict[str, bytes] = {}

            def reopen(s: int = s, opened: Dict[str, bytes] = opened) -> None:
                if "A" in opened:
                    self.authenticate(s, opened["A"], "A")
                else:
                    self.authenticate(s, opened["B"], "B")

            def open_sector(s: int = s, opened: Dict[str, bytes] = opened) -> None:
                opened.clear()
                for key_type in ("A", "B"):
                    key = self._open_with(s, candidates, key_type)
                    if key is not None:
                        opened[key_type] = key
                        return
                raise error_for(KL_R_AUTH_ERROR, "rf_authentication_key", f"sector {s}: no key opens it")

            open_sector()
            for block in blocks:
                self._write_again(block, dump.unit(block), reopen)
                written += 1
            if s in new_trailers:
                self._write_trailer(s, new_trailers[s], open_sector)
                written += 1
        return written


    def _write_trailer(self, sector: int, data: bytes, open_sector: Callable[[], None]) -> None:
        """Writes the trailer; its new key A must open the sector. Where the
        link lost the write, that key tells whether it landed; if it did not,
        the sector is opened with its old keys again and the write tried
        again."""
        block = layout.trailer_block(sector)
        attempt = 0
        while True:
            try:
                self._call("rf_write", block, data)
                break
            except LinkError as e:
                attempt = self._retrying(e, attempt)
                try:
                    self._again(lambda: self.authenticate(sector, data[0:6], "A"))
                    break  # the lost write landed
                except AuthenticationError:
                    self._again(open_sector)
        self._again(lambda: self.authenticate(sector, data[0:6], "A"))  # the new key A must open it


def _unit_known(dump: dumps.Dump, block: int) -> bool:
    """Whether the dump holds the block's bytes that a write sends as they
    are: a trailer's keys are looked for apart (see _trailer_to_write)."""
    if layout.is_trailer(block):
        return dump.known(16 * block + 6, 4)
    return dump.known(16 * block, 16)


def _held_key(dump: dumps.Dump, at: int, recorded: Optional[bytes]) -> Optional[bytes]:
    """A key the card does not show: the dump holds it where its bytes were
    read and are not the zeros a card shows, or where it recorded the key
    that opened the sector."""
    key = dump.data[at: at + 6]
    return key if dump.known(at, 6) and any(key) else recorded


def _trailer_to_write(dump: dumps.Dump, sector: int) -> bytes:
    """The sector's trailer as restore writes it, with the keys the dump
    holds; ValueError when the access bits would block the sector, or the
    dump holds no key A, or no key B where the card hides it."""
    at = 16 * layout.trailer_block(sector)
    trailer = bytearray(dump.data[at: at + 16])
    recorded = dump.keys.get(sector, {})
    conditions = layout.decode_access(bytes(trailer[6:9]))
    if conditions is None:
        raise ValueError(f"sector {sector}: access bits disagree with their inverted copies; nothing written")
    key_a = _held_key(dump, at, recorded.get("A"))
    if key_a is None:
        raise ValueError(f"sector {sector}: the dump holds no key A (a card shows 000000000000 for it, and bytes "
                         "nobody read are no key); nothing written")
    trailer[0:6] = key_a
    if layout.key_b_readable(conditions[3]) and dump.known(at + 10, 6):
        return bytes(trailer)
    key_b = _held_key(dump, at + 10, recorded.get("B"))
    if key_b is None:
        raise ValueError(f"sector {sector}: the card hides key B and the dump holds only its masked "
                         "000000000000 or bytes nobody read; nothing written")
    trailer[10:16] = key_b
    return bytes(trailer)
