# SPDX-License-Identifier: MIT
"""Reading a file of bounded size, and replacing a file whole or not at all."""
from __future__ import annotations

import os
import secrets
import stat
import sys


class FileProblem(Exception):
    """What is wrong with a file, for the caller to name the file."""


def read_bounded(path: str, limit: int) -> bytes:
    """The content of a regular file of at most `limit` bytes. Anything else
    (a folder, a device, a pipe, a larger file) is refused before it is read.
    The file is opened without blocking, so a pipe does not hang the open."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        raise FileProblem(f"cannot be read ({e.strerror})") from None
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise FileProblem("is not a regular file")
        if st.st_size > limit:
            raise FileProblem(f"is {st.st_size} bytes, more than the {limit} such a file can hold")
        chunks, size = [], 0
        while size <= limit:  # a file that grows meanwhile is still cut at limit + 1
            chunk = os.read(fd, limit + 1 - size)
            if not chunk:
                break
            chunks.append(chunk)
            size += len(chunk)
        if size > limit:
            raise FileProblem(f"is more than the {limit} bytes such a file can hold")
        return b"".join(chunks)
    except OSError as e:
        raise FileProblem(f"cannot be read ({e.strerror})") from None
    finally:
        os.close(fd)


def replace_whole(path: str, content: bytes) -> None:
    """Writes `content` to a new file beside `path` (a symbolic link's
    target), flushed to the disk, then renames it over `path`: a failure
    part-way leaves the old file as it was and no new file behind. An
    existing file keeps its mode; a new one gets the umask's."""
    target = os.path.realpath(path)
    try:
        old = os.stat(target)
    except FileNotFoundError:
        old = None
    except OSError as e:
        raise FileProblem(f"cannot be written ({e.strerror})") from None
    if old is not None and not stat.S_ISREG(old.st_mode):
        raise FileProblem("is not a regular file; not replaced")
    folder, name = os.path.split(target)
    while True:
        temporary = os.path.join(folder, f".{name}.{secrets.token_hex(4)}.tmp")
        try:
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
            break
        except FileExistsError:
            continue
        except OSError as e:
            raise FileProblem(f"cannot be written ({e.strerror})") from None
    try:
        try:
            view = memoryview(content)
            while view:
                view = view[os.write(fd, view):]
            # The old file's mode (Windows keeps none beyond read-only).
            if sys.platform != "win32" and old is not None:
                os.fchmod(fd, stat.S_IMODE(old.st_mode))
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(temporary, target)
    except BaseException as e:  # an interrupt too leaves no temporary file behind
        try:
            os.unlink(temporary)
        except OSError:
            pass
        if isinstance(e, OSError):
            raise FileProblem(f"cannot be written ({e.strerror}); left as it was") from None
        raise
    try:  # the rename itself reaches the disk with the folder
        folder_fd = os.open(folder or ".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            os.fsync(folder_fd)
        finally:
            os.close(folder_fd)
    except OSError:
        pass
