# SPDX-License-Identifier: MIT
"""Failures of the reader and the card, as exceptions: the class follows
from the status, in error_for()."""
from __future__ import annotations

import os
from errno import errorcode
from typing import Any, Dict, Optional, Tuple, Type

from ._exports import (KL_E_VALUE_READ, KL_KIND_AUTH, KL_KIND_LINK, KL_KIND_MISMATCH, KL_KIND_NO_CARD,
                       KL_KIND_REFUSED)
from ._lib import status_kind, strerror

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
    """No card answered (status 1), no card has the serial number asked for
    (8), or another card than this one is in the field."""


class AuthenticationError(ReaderError):
    """The key did not open the sector (status 4), or the sector was not
    opened (10)."""


class RefusedError(ReaderError):
    """The card refused the operation (status 6), or the block does not hold
    what a value operation needs (malformed, too small, too large)."""


class MismatchError(ReaderError):
    """The card reads back otherwise after a write or value operation."""


class LinkError(ReaderError, OSError):
    """No reader, or the link to it failed: a status of kind KL_KIND_LINK, or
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
    """The exception that fits a non-zero status (or OpenUSB's 0), by the
    library's kind of it; errno goes to a LinkError."""
    if status == NOT_ANSWERING:
        return LinkError(status, export, text or "a device opened but did not answer", errno)
    kind = status_kind(status)
    if kind == KL_KIND_LINK:
        return LinkError(status, export, text, errno)
    return _CLASSES.get(kind, ReaderError)(status, export, text)


_CLASSES: Dict[int, Type[ReaderError]] = {
    KL_KIND_NO_CARD: NoCardError,
    KL_KIND_AUTH: AuthenticationError,
    KL_KIND_REFUSED: RefusedError,
    KL_KIND_MISMATCH: MismatchError,
}


def leaves_card_idle(status: int) -> bool:
    """Whether a card command that failed with this status may have left the
    card idle, so that it must be selected again: the card or the reader
    refused (1..255), a read inside the call failed, or the link failed.
    The library's own verdicts on an exchange that went through (underflow,
    overflow, read-back mismatch, ...) leave the card as it was."""
    return status > 0 or status == KL_E_VALUE_READ or status_kind(status) == KL_KIND_LINK


def check(status: int, export: str) -> None:
    """Raises the error that fits a non-zero status."""
    if status != 0:
        raise error_for(status, export)
