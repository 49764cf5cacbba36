# SPDX-License-Identifier: MIT
"""The reader and the card after failures, against kelvo-emu: the error
class follows the status, a refused command leaves the card usable but
never another card, a dropped Reader frees its port, restore refuses
trailers it cannot write faithfully."""
import errno
import gc
import os
import pickle

import pytest

import kelvo
from kelvo._lib import library

TRAILER = bytes.fromhex("FFFFFFFFFFFF FF078069 FFFFFFFFFFFF")


def test_a_refused_command_leaves_the_card_usable(reader):
    card = reader.select()
    card.authenticate(1)
    with pytest.raises(kelvo.ReaderError):
        card.read_block(8)  # sector 2 is not open: the card goes idle
    card.authenticate(2)  # the card is selected again first
    assert card.read_block(8) == bytes(16)
    card.set_value(9, 10)
    with pytest.raises(kelvo.ReaderError) as e:
        card.decrement(9, 20)
    assert type(e.value) is kelvo.RefusedError and e.value.status == -80
    card.increment(9, 1)  # the library refused, not the card: the sector is still open
    assert card.get_value(9) == 11


def test_another_card_in_the_field_is_not_touched(reader, emulator, tmp_path):
    card = reader.select()
    with pytest.raises(kelvo.ReaderError):
        card.read_block(4)  # not authenticated: the card goes idle
    other = tmp_path / "other.bin"
    other.write_bytes(bytes.fromhex("0A0B0C0D") + bytes(44) + TRAILER + (bytes(48) + TRAILER) * 15)
    emulator.field(f"insert image {other}")
    for call in (lambda: card.authenticate(1), lambda: card.write_block(4, b"\x55" * 16)):
        with pytest.raises(kelvo.NoCardError, match="another card"):
            call()
    fresh = reader.select()
    fresh.authenticate(1)
    assert fresh.uid.hex() == "0a0b0c0d" and fresh.read_block(4) == bytes(16)


def test_open_failures_carry_the_librarys_status(monkeypatch):
    monkeypatch.setattr(library(), "OpenUSB", lambda: 0)  # a device opened but did not answer
    with pytest.raises(kelvo.LinkError) as e:
        kelvo.Reader().open()
    assert e.value.status == 0 and "did not answer" in e.value.text


def test_a_dropped_reader_frees_its_port_and_the_environment(emulator, monkeypatch):
    port = emulator("--card", "mf1k")
    monkeypatch.delenv("KELVO_COM1", raising=False)
    kelvo.Reader(port=port).open()  # dropped at once
    gc.collect()
    with kelvo.Reader(port=port) as reader:  # the port is free again
        assert reader.select().kind == "classic_1k"
    assert "KELVO_COM1" not in os.environ
    monkeypatch.setenv("KELVO_COM1", "/dev/ttyS7")
    kelvo.Reader(port=port).open().close()
    assert os.environ["KELVO_COM1"] == "/dev/ttyS7"


def test_restore_refuses_a_hidden_key_b_it_does_not_hold(reader):
    card = reader.select()
    data = bytearray(card.dump().data)
    data[64:80] = b"\x33" * 16
    data[112:128] = bytes.fromhex("FFFFFFFFFFFF 7F078869 000000000000")  # key B hidden, held as the masked zeros
    dump = kelvo.Dump("classic_1k", bytes(data), card.uid, card.atqa, card.sak, keys={1: {"A": kelvo.FACTORY_KEY}})
    with pytest.raises(ValueError, match="sector 1: the card hides key B"):
        card.restore(dump, trailers=True)
    card.authenticate(1)
    assert card.read_block(4) == bytes(16)  # nothing was written
    dump.keys[1]["B"] = bytes.fromhex("B0B1B2B3B4B5")  # the key B the dump recorded goes in its place
    assert card.restore(dump, trailers=True) == 63
    card.authenticate(1, key=bytes.fromhex("B0B1B2B3B4B5"), key_type="B")
    assert card.read_block(4) == b"\x33" * 16


def test_dump_through_a_lossy_line_tries_again_and_is_exact(emulator, caplog):
    with kelvo.Reader(port=emulator("--card", "mf1k")) as r:
        clean = r.select().dump()
    # Seed 1 loses bytes of two exchanges of the dump (the run is the same each time).
    with kelvo.Reader(port=emulator("--card", "mf1k", "--lose", "0.01", "--seed", "1")) as r:
        with caplog.at_level("INFO", logger="kelvo"):
            noisy = r.select().dump()
    assert any("trying again (1 of 3)" in m for m in caplog.messages)
    assert noisy.data == clean.data


@pytest.mark.parametrize("emulator_options, expected", [
    (None, errno.ENOENT),  # no such port
    (("--silent",), None),  # the port opens, nothing answers: no system call failed
], ids=["no such port", "nothing answers"])
def test_a_failed_open_carries_the_systems_errno(emulator, emulator_options, expected):
    port = "/nonexistent/tty" if emulator_options is None else emulator(*emulator_options)
    with pytest.raises(OSError) as e:  # LinkError is an OSError
        kelvo.Reader(port=port).open()
    error = e.value
    assert type(error) is kelvo.LinkError and error.export == "kelvo_open" and error.errno == expected
    if expected is None:
        assert error.strerror is None and str(error) == f"kelvo_open: {error.text} ({error.status})"
    else:
        assert error.strerror == os.strerror(expected)
        assert str(error).endswith(f": {os.strerror(expected)} ({errno.errorcode[expected]})")
    again = pickle.loads(pickle.dumps(error))
    assert (type(again), again.status, again.errno, str(again)) == (kelvo.LinkError, error.status, expected, str(error))
