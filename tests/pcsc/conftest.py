# SPDX-License-Identifier: MIT
"""A real pcscd serving ifd-kelvo against kelvo-emu, for PC/SC clients.

pcscd's socket is fixed under /run/pcscd: it runs in a mount namespace of its
own with a private folder over /run, and clients find it through
PCSCLITE_CSOCK_NAME (set before pyscard first connects). The driver and the
emulator come from the build (KELVO_IFD, KELVO_EMU)."""
import os
import shutil
import subprocess
import tempfile
import time

import pytest

SLOTS = 6


class Emulator:
    """kelvo-emu on a fixed link path, so that a restarted one is the same
    serial device to pcscd's reader.conf."""

    def __init__(self, link):
        self.link = link
        self.process = None

    def start(self, *options):
        self.process = subprocess.Popen([os.environ["KELVO_EMU"], "--link", self.link, *options],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        for _ in range(400):
            if os.path.islink(self.link):
                return
            time.sleep(0.01)
        raise RuntimeError("kelvo-emu made no link")

    def field(self, line):
        """Sends a field command (insert KIND, remove) and waits for its answer."""
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()
        while True:
            answer = self.process.stdout.readline()
            assert answer, f"{line}: kelvo-emu ended"
            if answer.startswith((b"ok", b"error")):
                assert answer.strip() == b"ok", f"{line}: {answer.decode()}"
                return

    def kill(self):
        self.process.kill()
        self.process.wait(5)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(5)


@pytest.fixture(scope="session")
def service():
    """(emulator, reader names): kelvo-emu with a Mifare Classic 1K card and
    pcscd with one reader.conf entry for it."""
    if os.geteuid() != 0:
        pytest.skip("a private pcscd needs root (a mount namespace of its own)")
    work = tempfile.mkdtemp(prefix="kelvo-pcscd-")
    run = os.path.join(work, "run")
    conf = os.path.join(work, "reader.conf.d")
    os.makedirs(run)
    os.makedirs(conf)
    emulator = Emulator(os.path.join(work, "ttyKELVO"))
    emulator.start("--card", "mf1k", *os.environ.get("KELVO_EMU_OPTIONS", "").split())
    with open(os.path.join(conf, "kelvo"), "w") as f:
        f.write(f'FRIENDLYNAME "Kelvo Test"\nDEVICENAME {emulator.link}\nLIBPATH {os.environ["KELVO_IFD"]}\n')
    log = open(os.path.join(work, "pcscd.log"), "w")
    pcscd = subprocess.Popen(
        ["unshare", "-m", "sh", "-c",
         f"mount --bind {run} /run && mkdir -p /run/pcscd && exec pcscd -f -c {conf}"],
        stdout=log, stderr=subprocess.STDOUT)
    os.environ["PCSCLITE_CSOCK_NAME"] = os.path.join(run, "pcscd", "pcscd.comm")
    try:
        from smartcard.System import readers
        names = []
        for _ in range(100):
            try:
                names = [str(r) for r in readers()]
            except Exception:
                names = []
            if len(names) == SLOTS:
                break
            time.sleep(0.1)
        assert len(names) == SLOTS, f"pcscd lists {names}"
        yield emulator, names
    finally:
        pcscd.terminate()
        pcscd.wait(10)
        emulator.stop()
        log.close()
        if os.environ.get("KELVO_KEEP_PCSCD_LOG"):
            print(f"pcscd log: {log.name}")
        else:
            shutil.rmtree(work, ignore_errors=True)
