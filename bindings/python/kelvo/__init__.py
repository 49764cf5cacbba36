# SPDX-License-Identifier: MIT
"""kelvo: the kelvo contactless card reader from Python, through the
libkelvo_L shared library.

    import kelvo
    with kelvo.Reader() as reader:
        card = reader.select()
        card.authenticate(1, key=bytes.fromhex("FFFFFFFFFFFF"))
        print(card.read_block(4).hex())
"""
from .dumps import Dump, DumpFileError, read_dump, read_keys, write_dump
from .errors import AuthenticationError, LinkError, MismatchError, NoCardError, ReaderError, RefusedError
from .reader import FACTORY_KEY, Card, Reader, list_readers

__all__ = [
    "AuthenticationError", "Card", "Dump", "DumpFileError", "FACTORY_KEY", "LinkError", "MismatchError", "NoCardError",
    "Reader", "ReaderError", "RefusedError", "list_readers", "read_dump", "read_keys", "write_dump",
]
__version__ = "1.0.0"
