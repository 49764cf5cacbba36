# SPDX-License-Identifier: MIT
"""The shared library through ctypes, every export declared from _exports."""
from __future__ import annotations

import ctypes
import os
import struct
import sys
from typing import Any, Dict, Optional, Type

from ._exports import EXPORTS

# The ctypes type of each type name of _EXPORTS; None: void.
_CTYPES: Dict[str, Optional[Type["ctypes._SimpleCData[Any]"]]] = {
    "void": None,
    "int": ctypes.c_int,
    "char_p": ctypes.c_char_p,
    "int16": ctypes.c_int16,
    "int32": ctypes.c_int32,
    "uint8": ctypes.c_uint8,
    "uint16": ctypes.c_uint16,
    "uint32": ctypes.c_uint32,
    "pointer": ctypes.c_void_p,
}

_lib: Optional[ctypes.CDLL] = None


def _load() -> ctypes.CDLL:
    named = os.environ.get("KELVO_LIBRARY")
    if sys.platform == "win32":
        # Python looks for a DLL given by name only in the folders it was
        # told of (not PATH): this package's folder and every folder of
        # PATH that holds kelvo_L.dll.
        folders = [os.path.dirname(os.path.abspath(__file__))]
        folders += [f for f in os.environ.get("PATH", "").split(os.pathsep) if f]
        for folder in folders:
            if os.path.isfile(os.path.join(folder, "kelvo_L.dll")):
                os.add_dll_directory(os.path.abspath(folder))
        path = named or "kelvo_L.dll"
        # A 32-bit kelvo_L.dll's exports are __stdcall.
        if struct.calcsize("P") == 4:
            return ctypes.WinDLL(path)
        return ctypes.CDLL(path)
    return ctypes.CDLL(named or "libkelvo_L.so.1")


def library() -> ctypes.CDLL:
    """libkelvo_L.so.1 (kelvo_L.dll on Windows, or the file KELVO_LIBRARY
    names), declared once."""
    global _lib
    if _lib is None:
        lib = _load()
        for name, (ret, params) in EXPORTS.items():
            function = getattr(lib, name)
            function.restype = _CTYPES[ret]
            function.argtypes = [_CTYPES[p] for p in params]
        _lib = lib
    return _lib


def last_os_error() -> Optional[int]:
    """The errno of the link's last system call that failed, as the library
    kept it since the last open began; None when none failed."""
    error: int = library().kelvo_last_os_error()
    return error or None


def strerror(status: int) -> str:
    """The library's text for a status."""
    text: bytes = library().kelvo_strerror(status)
    return text.decode("utf-8", "replace")


def status_kind(status: int) -> int:
    """The library's kind of a status (a KL_KIND_* value)."""
    kind: int = library().kelvo_status_kind(status)
    return kind
