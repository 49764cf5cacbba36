# SPDX-License-Identifier: MIT
"""Checks of the public arguments, before any call into the library: the
wrong type raises TypeError, the right type out of range ValueError. bool
is not taken for an integer."""
from __future__ import annotations

import os
from typing import List, Optional, Sequence, Tuple, Union


def integer(value: object, name: str, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be {low}..{high}")
    return value


def data(value: object, name: str, low: int, high: Optional[int] = None) -> bytes:
    """bytes or bytearray of `low` bytes (low..high when high is given)."""
    if not isinstance(value, (bytes, bytearray)):
        raise TypeError(f"{name} must be bytes, not {type(value).__name__}")
    high = low if high is None else high
    if not low <= len(value) <= high:
        raise ValueError(f"{name} must be {low} bytes" if low == high else f"{name} must be {low}..{high} bytes")
    return bytes(value)


def choice(value: object, name: str, options: Sequence[str]) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    if value not in options:
        raise ValueError(f"{name} must be one of " + ", ".join(options))
    return value


def flag(value: object, name: str) -> bool:
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be a bool, not {type(value).__name__}")
    return value


def keys(value: object, name: str = "keys") -> List[bytes]:
    """A list or tuple of 6-byte keys."""
    if not isinstance(value, (list, tuple)):
        raise TypeError(f"{name} must be a list of 6-byte keys, not {type(value).__name__}")
    return [data(k, f"{name}[{i}]", 6) for i, k in enumerate(value)]


def path(value: object, name: str = "path") -> str:
    """A str or os.PathLike naming a file: not empty, no NUL."""
    if not isinstance(value, (str, os.PathLike)):
        raise TypeError(f"{name} must be a str or os.PathLike, not {type(value).__name__}")
    text = os.fspath(value)
    if not isinstance(text, str):
        raise TypeError(f"{name} must name the file as text, not {type(text).__name__}")
    if not text or "\0" in text:
        raise ValueError(f"{name} must be a non-empty path without NUL")
    return text


def of_type(value: object, name: str, kind: Union[type, Tuple[type, ...]]) -> None:
    if not isinstance(value, kind):
        expected = kind.__name__ if isinstance(kind, type) else " or ".join(k.__name__ for k in kind)
        raise TypeError(f"{name} must be a {expected}, not {type(value).__name__}")

