# SPDX-License-Identifier: MIT
"""PC/SC clients (pyscard, pcsc_scan) reach the emulated reader through a
real pcscd and ifd-kelvo: every card kind, the reader's own commands for
memory cards, APDUs to CPU cards and contact slots, cards coming and going,
the reader's program killed and started again, clients in parallel."""
import os
import shutil
import subprocess
import tempfile
import threading
import time

import pytest
from smartcard.Exceptions import CardConnectionException
from smartcard.scard import (SCARD_SCOPE_USER, SCARD_STATE_EMPTY, SCARD_STATE_PRESENT, SCARD_STATE_UNAWARE,
                             SCardEstablishContext, SCardGetStatusChange, SCardReleaseContext)
from smartcard.System import readers
from smartcard.util import toBytes, toHexString

CONTACTLESS, CONTACT, SAM0 = 0, 1, 2

ATRS = {
    "mf1k": "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A",
    "mf4k": "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 02 00 00 00 00 69",
    "ul": "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 03 00 00 00 00 68",
    "mini": "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 26 00 00 00 00 4D",
    # ISO 14443-4 type A: the historical bytes of the card's ATS ("KVCPU1").
    "cpu": "3B 86 80 01 4B 56 43 50 55 31 6D",
    # Type B: application data and protocol info of the ATQB, MBLI 0.
    "typeb": "3B 88 80 01 00 00 00 01 00 81 71 00 F8",
    # An ISO 15693 label of IC manufacturer 04: I-CODE SLI.
    "iso15693": "3B 8F 80 01 80 4F 0C A0 00 00 03 06 0B 00 14 00 00 00 00 77",
}
SELECT_PAYMENT = toBytes("00 A4 04 00 0E") + list(b"1PAY.SYS.DDF01")
GET_CHALLENGE = toBytes("00 84 00 00 08")


def field_state(name):
    """(event state, ATR) of a reader as pcscd reports it now."""
    _, context = SCardEstablishContext(SCARD_SCOPE_USER)
    try:
        _, states = SCardGetStatusChange(context, 0, [(name, SCARD_STATE_UNAWARE)])
        return states[0][1], toHexString(states[0][2])
    finally:
        SCardReleaseContext(context)


def wait_for(name, present, timeout=15.0):
    """Waits until pcscd sees a card (and returns its ATR) or sees none."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        state, atr = field_state(name)
        if present and state & SCARD_STATE_PRESENT and atr:
            return atr
        if not present and state & SCARD_STATE_EMPTY:
            return None
        time.sleep(0.05)
    raise AssertionError(f"{name}: still {'no card' if present else 'a card'} after {timeout} s")


def put_card(service, kind):
    """Takes the card out of the field, puts one of `kind` in; its ATR."""
    emulator, names = service
    emulator.field("remove")
    wait_for(names[CONTACTLESS], present=False)
    emulator.field(f"insert {kind}")
    return wait_for(names[CONTACTLESS], present=True)


class Card:
    """A connection to one slot; transmit returns (data, "SW1SW2")."""

    def __init__(self, name):
        self.connection = next(r for r in readers() if str(r) == name).createConnection()
        self.connection.connect()

    def __call__(self, apdu):
        data, sw1, sw2 = self.connection.transmit(toBytes(apdu) if isinstance(apdu, str) else apdu)
        return data, f"{sw1:02X}{sw2:02X}"

    def close(self):
        self.connection.disconnect()
        self.connection = None  # its PC/SC context goes while pcscd still runs


@pytest.fixture
def card(service):
    opened = []

    def connect(slot=CONTACTLESS):
        c = Card(service[1][slot])
        opened.append(c)
        return c

    yield connect
    for c in opened:
        try:
            c.close()
        except Exception:
            c.connection = None


@pytest.mark.parametrize("kind", ["mf1k", "mf4k", "mini", "ul", "cpu", "typeb", "iso15693"])
def test_each_card_kind_gets_its_pcsc_atr(service, kind):
    assert put_card(service, kind) == ATRS[kind]


def test_pcsc_scan_names_the_cards(service):
    home = tempfile.mkdtemp(prefix="kelvo-home-")
    # The installed list as a fresh cache: the ATR analysis does not go to
    # the network for a newer one.
    os.makedirs(os.path.join(home, ".cache"))
    shutil.copy("/usr/share/pcsc/smartcard_list.txt", os.path.join(home, ".cache"))
    seen = {}
    for kind in ["mf1k", "mf4k", "ul", "cpu"]:
        put_card(service, kind)
        out = subprocess.run(["pcsc_scan", "-t", "1"], env={**os.environ, "HOME": home}, capture_output=True,
                             text=True, timeout=30).stdout
        seen[kind] = out
    shutil.rmtree(home)
    assert "MIFARE Classic 1K" in seen["mf1k"]
    assert "4k" in seen["mf4k"].lower() and "Mifare" in seen["mf4k"]
    assert "Ultralight" in seen["ul"]
    assert ATRS["cpu"] in seen["cpu"] and "Historical bytes: 4B 56 43 50 55 31" in seen["cpu"]
    assert "correct checksum" in seen["cpu"]


def test_a_classic_block_is_read_and_written_after_a_wrong_key_without_reconnecting(service, card):
    put_card(service, "mf1k")
    c = card()
    assert c("FF CA 00 00 00") == (toBytes("78 56 34 12"), "9000")
    assert c("FF 82 00 00 06 FF FF FF FF FF FF")[1] == "9000"
    assert c("FF 82 00 01 06 A0 A1 A2 A3 A4 A5")[1] == "9000"
    assert c("FF B0 00 04 10")[1] == "6982"  # not authenticated
    assert c("FF 86 00 00 05 01 00 04 60 01")[1] == "6300"  # wrong key: the card halts
    assert c("FF 86 00 00 05 01 00 04 60 00")[1] == "9000"  # the right one, same connection
    data = list(range(0x10, 0x20))
    assert c([0xFF, 0xD6, 0x00, 0x04, 0x10] + data) == ([], "9000")
    assert c("FF B0 00 04 10") == (data, "9000")
    assert c("FF B0 00 08 10")[1] == "6982"  # another sector
    assert c("FF 88 00 08 60 00") == ([], "9000")  # the older command
    assert c("FF B0 00 08 10")[1] == "9000"
    # Key B that the transport conditions let be read opens no block.
    assert c("FF 86 00 00 05 01 00 08 61 00")[1] == "9000"
    assert c("FF B0 00 08 10")[1] == "6300"
    assert c("FF 86 00 00 05 01 00 08 60 00")[1] == "9000"  # the card is selected again
    assert c("FF B0 00 40 10")[1] == "6B00"  # past a 1K card's 64 blocks
    assert c("FF D6 00 08 04 00 00 00 00")[1] == "6700"


def test_a_trailer_whose_access_bits_disagree_is_refused_and_the_card_keeps_its_own(service, card):
    put_card(service, "mf1k")
    c = card()
    c("FF 82 00 00 06 FF FF FF FF FF FF")
    assert c("FF 86 00 00 05 01 00 07 60 00")[1] == "9000"
    before = c("FF B0 00 07 10")
    assert before[1] == "9000"
    # FF 0F 80 69: C1 of block 0 disagrees with its inverted copy.
    assert c("FF D6 00 07 10 FF FF FF FF FF FF FF 0F 80 69 FF FF FF FF FF FF")[1] == "6986"
    assert c("FF B0 00 07 10") == before
    # A consistent trailer (transport conditions, new key B) is written and checked.
    assert c("FF D6 00 07 10 FF FF FF FF FF FF FF 07 80 69 B0 B1 B2 B3 B4 B5") == ([], "9000")
    assert c("FF B0 00 07 10")[0][6:16] == toBytes("FF 07 80 69 B0 B1 B2 B3 B4 B5")


def test_value_blocks_are_stored_changed_read_and_copied(service, card):
    put_card(service, "mf1k")
    c = card()
    c("FF 82 00 00 06 FF FF FF FF FF FF")
    assert c("FF 86 00 00 05 01 00 05 60 00")[1] == "9000"
    assert c("FF D7 00 05 05 00 00 00 01 00")[1] == "9000"  # store 256
    assert c("FF D7 00 05 05 01 00 00 00 20")[1] == "9000"  # + 32
    assert c("FF D7 00 05 05 02 00 00 00 08")[1] == "9000"  # - 8
    assert c("FF B1 00 05 04") == (toBytes("00 00 01 18"), "9000")
    assert c("FF D7 00 05 02 03 06")[1] == "9000"  # restore 5 into 6
    assert c("FF B1 00 06 04") == (toBytes("00 00 01 18"), "9000")
    assert c("FF D7 00 05 05 02 00 00 10 00")[1] == "6300"  # below zero: refused
    assert c("FF B1 00 05 04") == (toBytes("00 00 01 18"), "9000")
    assert c("FF B1 00 04 04")[1] == "6300"  # block 4 holds no value
    assert c("FF 86 00 00 05 01 00 05 60 00")[1] == "9000"  # the card answers after it


def test_ultralight_pages_and_its_seven_byte_uid(service, card):
    put_card(service, "ul")
    c = card()
    uid, sw = c("FF CA 00 00 00")
    assert sw == "9000" and len(uid) == 7
    assert c("FF 86 00 00 05 01 00 04 60 00")[1] == "6A81"  # no keys on an Ultralight
    assert c("FF D6 00 04 04 DE AD BE EF") == ([], "9000")
    data, sw = c("FF B0 00 04 10")
    assert sw == "9000" and data[:4] == toBytes("DE AD BE EF")
    assert c("FF B0 00 04 04") == (toBytes("DE AD BE EF"), "9000")
    assert c("FF B0 00 10 04")[1] == "6B00"


def test_iso15693_label_blocks(service, card):
    put_card(service, "iso15693")
    c = card()
    assert c("FF CA 00 00 00") == (toBytes("78 56 34 12 00 01 04 E0"), "9000")
    assert c("FF D6 00 01 04 CA FE F0 0D") == ([], "9000")
    assert c("FF B0 00 00 08") == (toBytes("00 00 00 00 CA FE F0 0D"), "9000")
    assert c("FF B0 00 1B 04")[1] == "9000"  # the last of its 28 blocks
    assert c("FF B0 00 1B 08")[1] == "6B00"
    assert c("FF 86 00 00 05 01 00 01 60 00")[1] == "6A81"


@pytest.mark.parametrize("kind", ["cpu", "typeb"])
def test_cpu_cards_answer_apdus(service, card, kind):
    put_card(service, kind)
    c = card()
    data, sw = c(SELECT_PAYMENT)
    assert sw == "9000" and data[:2] == [0x6F, 2 + 14 + 2] and bytes(data[4:18]) == b"1PAY.SYS.DDF01"
    first, sw = c(GET_CHALLENGE)
    assert sw == "9000" and len(first) == 8
    assert c(GET_CHALLENGE)[0] != first
    assert c("00 A4 04 00 03 A0 00 00")[1] == "6A82"
    assert c("FF CA 00 00 00")[1] == "9000"
    if kind == "cpu":
        assert c("FF CA 01 00 00") == (list(b"KVCPU1"), "9000")


@pytest.mark.parametrize("slot", range(CONTACT, 6))
def test_contact_and_sam_slots_carry_apdus(service, card, slot):
    c = card(slot)
    suffix = "30" if slot == CONTACT else f"{slot - SAM0:02X}"
    assert toHexString(c.connection.getATR()).startswith("3B 86 81 31 FE 45 4B 56")
    for _ in range(3):  # block numbers alternate
        data, sw = c(GET_CHALLENGE)
        assert sw == "9000" and len(data) == 8
    assert c("00 A4 00 00 02 3F 00") == ([], "9000")


def test_the_readers_own_functions_through_scardcontrol(service, card):
    c = card(SAM0)
    escape = 0x42000000 + 3500
    assert bytes(c.connection.control(escape, [0x03])).startswith(b"KV")  # the status text
    assert c.connection.control(escape, [0x01, 0x00, 0x0A]) == []  # a 10 ms beep
    assert c.connection.control(escape, [0x02, 0x04, 0xD2]) == []  # 1234 on the display
    with pytest.raises(Exception):
        c.connection.control(escape, [0x7F])
    assert c.connection.control(0x42000000 + 3400, []) == []  # no part 10 features


def test_a_card_taken_away_is_seen_and_the_next_one_is_used(service, card):
    emulator, names = service
    put_card(service, "mf1k")
    c = card()
    c("FF 82 00 00 06 FF FF FF FF FF FF")
    assert c("FF 86 00 00 05 01 00 04 60 00")[1] == "9000"
    emulator.field("remove")
    # The card in use is not disturbed by polling: its next command finds it gone.
    with pytest.raises(CardConnectionException):
        c("FF B0 00 04 10")
    wait_for(names[CONTACTLESS], present=False)
    emulator.field("insert mf4k")
    assert wait_for(names[CONTACTLESS], present=True) == ATRS["mf4k"]
    c2 = card()
    assert c2("FF CA 00 00 00")[1] == "9000"


def test_the_reader_killed_and_started_again_comes_back(service, card):
    emulator, names = service
    put_card(service, "mf1k")
    emulator.kill()
    for name in names:
        wait_for(name, present=False)
    emulator.start("--card", "mf1k")
    assert wait_for(names[CONTACTLESS], present=True) == ATRS["mf1k"]
    wait_for(names[SAM0], present=True)
    c = card()
    c("FF 82 00 00 06 FF FF FF FF FF FF")
    assert c("FF 86 00 00 05 01 00 04 60 00")[1] == "9000"
    assert c("FF B0 00 04 10")[1] == "9000"


def test_clients_in_parallel_each_get_their_own_answers(service):
    put_card(service, "mf1k")
    names = service[1]
    failures = []

    def client(slot, rounds):
        try:
            c = Card(names[slot])
            try:
                for i in range(rounds):
                    if slot == CONTACTLESS:
                        c("FF 82 00 02 06 FF FF FF FF FF FF")
                        assert c("FF 86 00 00 05 01 00 04 60 02")[1] == "9000"
                        assert c("FF B0 00 04 10")[1] == "9000"
                    else:
                        data, sw = c(GET_CHALLENGE)
                        assert sw == "9000" and len(data) == 8
            finally:
                c.close()
        except Exception as e:  # reported by the main thread
            failures.append(f"slot {slot}: {e!r}")

    threads = [threading.Thread(target=client, args=(slot, 20)) for slot in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert not failures
