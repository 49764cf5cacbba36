# SPDX-License-Identifier: MIT
"""Failures of the reader and the card, as exceptions."""
from __future__ import annotations

from ._lib import strerror

NO_CARD = 1
AUTH_ERROR = 4


class ReaderError(Exception):
    """A call that did not succeed: its status, the library's text for it and
    the export that returned it."""

    def __init__(self, status: int, export: str, text: str | None = None) -> None:
        self.status = status
        self.export = export
        self.text = text if text is not None else strerror(status)
        super().__init__(f"{export}: {self.text} ({status})")


class NoCardError(ReaderError):
    """No card answered."""


class AuthenticationError(ReaderError):
    """The key did not open the sector."""


class LinkError(ReaderError):
    """No reader, or the link to it failed (a negative status)."""


def check(status: int, export: str) -> None:
    """Raises the error that fits a non-zero status."""
    if status == 0:
        return
    if status < 0:
        raise LinkError(status, export)
    if status == NO_CARD:
        raise NoCardError(status, export)
    if status == AUTH_ERROR:
        raise AuthenticationError(status, export)
    raise ReaderError(status, export)
