# SPDX-License-Identifier: MIT
"""A real pcscd serving ifd-kelvo against kelvo-emu, for PC/SC clients. The
driver and the emulator come from the build (KELVO_IFD, KELVO_EMU)."""
import os

import pytest

from pcscd_service import Service


@pytest.fixture(scope="session")
def service():
    """(emulator, reader names): kelvo-emu with a Mifare Classic 1K card and
    pcscd with one reader.conf entry for it."""
    if os.geteuid() != 0:
        pytest.skip("a private pcscd needs root (a mount namespace of its own)")
    s = Service(os.environ["KELVO_EMU"], os.environ["KELVO_IFD"], "--card", "mf1k")
    try:
        yield s.emulator, s.names
    finally:
        s.close()
