# SPDX-License-Identifier: MIT
"""kelvo-emu on a pseudo-terminal for each test that asks for a reader; the
programs and the library come from the build (KELVO_EMU, KELVO_TOOL,
KELVO_LIBRARY)."""
import os
import subprocess
import time

import pytest

import kelvo


@pytest.fixture
def emulator(tmp_path):
    """Starts kelvo-emu with the given options; returns its terminal's path.
    emulator.field(line) sends a field command (insert, remove, ...) to the
    last one started and waits for its answer."""
    started = []

    def start(*options):
        link = str(tmp_path / f"tty{len(started)}")
        process = subprocess.Popen([os.environ["KELVO_EMU"], "--link", link, *options],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        started.append(process)
        for _ in range(400):
            if os.path.exists(link):
                return link
            time.sleep(0.01)
        raise RuntimeError("kelvo-emu made no link")

    def field(line):
        process = started[-1]
        process.stdin.write(line.encode() + b"\n")
        process.stdin.flush()
        while True:
            answer = process.stdout.readline()
            assert answer, f"{line}: kelvo-emu ended"
            if answer.startswith((b"ok", b"error")):
                assert answer.strip() == b"ok", f"{line}: {answer.decode()}"
                return

    start.field = field
    yield start
    for process in started:
        process.terminate()
        process.wait(5)


@pytest.fixture
def reader(emulator):
    with kelvo.Reader(port=emulator("--card", "mf1k")) as r:
        yield r
