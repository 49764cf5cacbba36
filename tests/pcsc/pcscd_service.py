# SPDX-License-Identifier: MIT
"""kelvo-emu on a fixed link, and a private pcscd serving ifd-kelvo on it:
for the PC/SC tests and the PC/SC benchmark.

pcscd's socket is fixed under /run/pcscd: it runs in a mount namespace of its
own with a private folder over /run (root only), and clients find it through
PCSCLITE_CSOCK_NAME, which must be set before pyscard first connects."""
import os
import shutil
import subprocess
import tempfile
import time

SLOTS = 6


class Emulator:
    """kelvo-emu on a fixed link path, so that a restarted one is the same
    serial device to pcscd's reader.conf."""

    def __init__(self, program, link):
        self.program = program
        self.link = link
        self.process = None

    def start(self, *options):
        self.process = subprocess.Popen([self.program, "--link", self.link, *options],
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
            if not answer:
                raise RuntimeError(f"{line}: kelvo-emu ended")
            if answer.startswith((b"ok", b"error")):
                if answer.strip() != b"ok":
                    raise RuntimeError(f"{line}: {answer.decode()}")
                return

    def kill(self):
        self.process.kill()
        self.process.wait(5)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(5)


class Service:
    """kelvo-emu and a private pcscd with one reader.conf entry for it.
    names: the reader names pcscd lists (one per slot)."""

    def __init__(self, emulator_program, driver, *emulator_options):
        self.work = tempfile.mkdtemp(prefix="kelvo-pcscd-")
        run = os.path.join(self.work, "run")
        conf = os.path.join(self.work, "reader.conf.d")
        os.makedirs(run)
        os.makedirs(conf)
        self.emulator = Emulator(emulator_program, os.path.join(self.work, "ttyKELVO"))
        self.emulator.start(*emulator_options)
        with open(os.path.join(conf, "kelvo"), "w") as f:
            f.write(f'FRIENDLYNAME "Kelvo Test"\nDEVICENAME {self.emulator.link}\nLIBPATH {os.path.abspath(driver)}\n')
        self.log = open(os.path.join(self.work, "pcscd.log"), "w")
        self.pcscd = subprocess.Popen(
            ["unshare", "-m", "sh", "-c", f"mount --bind {run} /run && mkdir -p /run/pcscd && exec pcscd -f -c {conf}"],
            stdout=self.log, stderr=subprocess.STDOUT)
        os.environ["PCSCLITE_CSOCK_NAME"] = os.path.join(run, "pcscd", "pcscd.comm")
        self.names = self._wait_for_readers()

    def _wait_for_readers(self):
        from smartcard.System import readers
        names = []
        for _ in range(100):
            try:
                names = [str(r) for r in readers()]
            except Exception:
                names = []
            if len(names) == SLOTS:
                return names
            time.sleep(0.1)
        self.close()
        raise RuntimeError(f"pcscd lists {names}")

    def close(self):
        if self.pcscd.poll() is None:
            self.pcscd.terminate()
        self.pcscd.wait(10)
        self.emulator.stop()
        self.log.close()
        if os.environ.get("KELVO_KEEP_PCSCD_LOG"):
            print(f"pcscd log: {self.log.name}")
        else:
            shutil.rmtree(self.work, ignore_errors=True)
