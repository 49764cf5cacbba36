# SPDX-License-Identifier: MIT
"""Failures of the reader and the card, as exceptions: the class follows
from the status, in error_for()."""
from __future__ import annotations

import os
from errno import errorcode
from typing import Any, Optional, Tuple

from ._lib import strerror

NO_CARD = 1
AUTH_ERROR = 4
VALUE_READ = -64  # KL_E_VALUE_READ: the card refused the read a value operation starts with
MISMATCH = -82  # KL_E_MISMATCH: a block reads back otherwise after a write

# The link statuses of kelvo_L.h: HID refused and report id (-1, -2), check
# (-16), timeout (-17), open (-32), port settings (-33, -34), port in use
# (-36), null handle (-37). Every other negative status is the library's
# verdict on an exchange that went through (range, value, mismatch, ...).
LINK_STATUSES = frozenset({-1, -2, -16, -17, -32, -33, -34, -36, -37})
# OpenUSB alone returns 0 for a failure: a device opened but did not answer.
NOT_ANSWERING = 0


class ReaderError(Exception):
    """A call that did not succeed: its status, the library's text for it and
    the export that returned it."""

    def __init__(self, status: int, export: str, text: str | None = None) -> None:
        self.status = status
        self.export = export
        self.text = text if text is not None else strerror(status)
        super().__init__(f"{export}: {self.text} ({status})")

    def __reduce__(self) -> Tuple[Any, ...]:
        return type(self), (self.status, self.export, self.text), self.__dict__


class NoCardError(ReaderError):
    """No card answered (status 1), or another card than this one is in
    the field."""


class AuthenticationError(ReaderError):
    """The key did not open the sector (status 4)."""


class LinkError(ReaderError, OSError):
    """No reader, or the link to it failed: a link status of kelvo_L.h, or
    0 from OpenUSB (a device opened but did not answer). An OSError too.

    errno: when opening the reader failed, the system's error number the
    library kept for it (ENOENT: no such port, EACCES: no permission, EBUSY:
    another program has it, ...), and strerror its text; both None when the
    library kept none, and for a failed exchange (the library resets its
    number only when an open begins, so it could be older than the failure)."""

    def __init__(self, status: int, export: str, text: str | None = None, errno: Optional[int] = None) -> None:
        super().__init__(status, export, text)  # OSError's errno and strerror start as None
        if errno is not None:
            self.errno, self.strerror = errno, os.strerror(errno)

    def __str__(self) -> str:
        message = BaseException.__str__(self)  # not OSError's "[Errno n] text"
        if self.errno is None:
            return message
        return f"{message}: {self.strerror} ({errorcode.get(self.errno, f'errno {self.errno}')})"

    def __reduce__(self) -> Tuple[Any, ...]:
        return type(self), (self.status, self.export, self.text, self.errno), self.__dict__


def error_for(status: int, export: str, text: str | None = None, errno: Optional[int] = None) -> ReaderError:
    """The exception that fits a non-zero status (or OpenUSB's 0); errno
    goes to a LinkError."""
    if status in LINK_STATUSES:
        return LinkError(status, export, text, errno)
    if status == NOT_ANSWERING:
        return LinkError(status, export, text or "a device opened but did not answer", errno)
    if status == NO_CARD:
        return NoCardError(status, export, text)
    if status == AUTH_ERROR:
        return AuthenticationError(status, export, text)
    return ReaderError(status, export, text)


def leaves_card_idle(status: int) -> bool:
    """Whether a card command that failed with this status may have left the
    card idle, so that it must be selected again: the card or the reader
    refused (1..255), a read inside the call failed, or the link failed.
    The library's own verdicts on an exchange that went through (underflow,
    overflow, read-back mismatch, ...) leave the card as it was."""
    return status > 0 or status == VALUE_READ or status in LINK_STATUSES


def check(status: int, export: str) -> None:
    """Raises the error that fits a non-zero status."""
    if status != 0:
        raise error_for(status, export)
