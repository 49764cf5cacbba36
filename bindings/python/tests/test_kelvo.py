# SPDX-License-Identifier: MIT
"""The package against kelvo-emu: the main paths of each family, the error
mapping, a dump/restore round trip, and arguments refused before any call."""
import os
import subprocess

import pytest

import kelvo
from kelvo import _exports
from kelvo.dumps import DumpFileError

HERE = os.path.dirname(os.path.abspath(__file__))


def test_declarations_are_the_headers():
    import runpy
    render = runpy.run_path(os.path.join(HERE, "..", "gen_exports.py"))["render"]
    with open(os.environ["KELVO_HEADER"], encoding="utf-8") as f:
        assert render(f.read()) == open(_exports.__file__, encoding="utf-8").read()
    assert len(_exports.EXPORTS) > 170


def test_reader_card_blocks_and_values(reader):
    assert reader.status_text
    assert len(reader.serial_number) == 16
    reader.beep(10)
    card = reader.select()
    assert (card.kind, card.uid.hex(), card.atqa, card.sak) == ("classic_1k", "78563412", 4, 8)
    card.authenticate(1)
    card.write_block(4, bytes(range(16)))
    assert card.read_block(4) == bytes(range(16))
    card.set_value(5, 100)
    card.increment(5, 20)
    card.decrement(5, 5)
    assert card.get_value(5) == 115


@pytest.mark.parametrize("status, cls", [
    (-17, kelvo.LinkError), (0, kelvo.LinkError), (1, kelvo.NoCardError), (8, kelvo.NoCardError),
    (4, kelvo.AuthenticationError), (10, kelvo.AuthenticationError), (6, kelvo.RefusedError),
    (-80, kelvo.RefusedError), (-82, kelvo.MismatchError), (-65, kelvo.ReaderError), (200, kelvo.ReaderError),
])
def test_the_error_class_follows_the_kind_of_the_status(status, cls):
    assert type(kelvo.errors.error_for(status, "rf_read")) is cls


def test_errors_carry_status_text_and_export(reader, emulator):
    card = reader.select()
    with pytest.raises(kelvo.AuthenticationError) as e:
        card.authenticate(2, key=bytes.fromhex("A0A1A2A3A4A5"))
    assert e.value.status == 4 and e.value.export == "rf_authentication_key"
    assert "authentication failed" in e.value.text
    with pytest.raises(kelvo.ReaderError):
        card.read_block(8)  # not authenticated
    with kelvo.Reader(port=emulator("--card", "none")) as empty:
        with pytest.raises(kelvo.NoCardError):
            empty.select()
    with pytest.raises(kelvo.LinkError):
        kelvo.Reader(port="/nonexistent/tty").open()


def test_a_port_opens_that_reader_and_no_other(emulator, monkeypatch):
    monkeypatch.setenv("KELVO_COM1", "/nonexistent/kelvo-com1")  # never consulted for a port
    with kelvo.Reader(port=emulator("--uid", "A1A2A3A4")) as a, kelvo.Reader(port=emulator("--uid", "B1B2B3B4")) as b:
        assert (a.link, b.link) == ("serial", "serial")
        assert a.select().uid == bytes.fromhex("A4A3A2A1")  # least significant byte first
        assert b.select().uid == bytes.fromhex("B4B3B2B1")
    assert a.link is None


def test_list_readers_names_hidraw_nodes():
    readers = kelvo.list_readers()
    assert all(isinstance(p, str) and p.startswith("/dev/hidraw") for p in readers)


BAD_ARGUMENTS = [  # (reader, card) -> call; the wrong type is TypeError (bool is no int), out of range ValueError
    (lambda r, c: c.authenticate(1, key=b"\xff" * 5), ValueError), (lambda r, c: c.authenticate(16), ValueError),
    (lambda r, c: c.read_block(64), ValueError), (lambda r, c: c.write_block(4, b"short"), ValueError),
    (lambda r, c: c.authenticate(1, key_type="C"), ValueError), (lambda r, c: r.apdu(b""), ValueError),
    (lambda r, c: r.apdu(b"\x00", slot="sam9"), ValueError), (lambda r, c: c.set_value(4, -1), ValueError),
    (lambda r, c: c.set_value(7, 1), ValueError),  # a trailer holds no value
    (lambda r, c: c.write_block(7, bytes(6) + b"\xff\x17\x80" + bytes(7)), ValueError),  # would block the sector
    (lambda r, c: r.read_label_blocks(bytes(8), 250, 10), ValueError),
    (lambda r, c: c.read_block(True), TypeError), (lambda r, c: c.authenticate("1"), TypeError),
    (lambda r, c: c.authenticate(1, key="FFFFFFFFFFFF"), TypeError), (lambda r, c: c.authenticate(1, key_type=0), TypeError),
    (lambda r, c: c.write_block(4, list(range(16))), TypeError), (lambda r, c: c.increment(5, 1.0), TypeError),
    (lambda r, c: c.dump(keys=b"\xff" * 6), TypeError), (lambda r, c: c.restore(object()), TypeError),
    (lambda r, c: c.restore(kelvo.Dump("classic_1k", bytes(1024)), trailers=1), TypeError),
    (lambda r, c: r.beep(True), TypeError), (lambda r, c: r.apdu("0084000008"), TypeError),
    (lambda r, c: r.apdu(b"\x00", slot=0), TypeError), (lambda r, c: kelvo.Reader(port=3), TypeError),
]


@pytest.mark.parametrize("call,error", BAD_ARGUMENTS)
def test_bad_arguments_raise_before_any_call(reader, call, error):
    card = reader.select()
    card.authenticate(1)
    with pytest.raises(error):
        call(reader, card)
    assert card.read_block(4) == bytes(16)  # nothing reached the card: sector 1 is still open


def test_apdu_to_each_slot(emulator):
    with kelvo.Reader(port=emulator("--card", "cpu")) as reader:
        for slot in ("cpu", "contact", "sam0"):
            answer = reader.apdu(bytes.fromhex("0084000008"), slot=slot)
            assert answer[-2:] == b"\x90\x00" and len(answer) == 10, slot


def test_iso15693_inventory_and_blocks(emulator):
    with kelvo.Reader(port=emulator("--card", "iso15693")) as reader:
        uids = reader.inventory()
        assert len(uids) == 1 and len(uids[0]) == 8
        reader.write_label_block(uids[0], 3, b"\x01\x02\x03\x04")
        assert reader.read_label_blocks(uids[0], 3, 1) == b"\x01\x02\x03\x04"


def test_dump_and_restore_round_trip(reader, tmp_path):
    card = reader.select()
    card.authenticate(1)
    card.write_block(4, b"\x11" * 16)
    dump = card.dump()
    assert dump.data[64:80] == b"\x11" * 16 and dump.keys[1]["A"] == kelvo.FACTORY_KEY
    path = str(tmp_path / "card.json")
    kelvo.write_dump(path, dump)
    again = kelvo.read_dump(path)
    again_data = bytearray(again.data)
    again_data[64:80] = b"\x22" * 16
    again.data = bytes(again_data)
    assert card.restore(again) == 47  # 64 blocks - 16 trailers - block 0
    card.authenticate(1)
    assert card.read_block(4) == b"\x22" * 16
    bad = kelvo.Dump(again.kind, again.data[:54] + b"\xff\x17\x80" + again.data[57:])
    with pytest.raises(ValueError):
        card.restore(bad, trailers=True)


def test_a_mini_dumps_its_five_sectors(emulator):
    with kelvo.Reader(port=emulator("--card", "mini")) as reader:
        card = reader.select()
        assert card.kind == "classic_mini"
        dump = card.dump()
        assert len(dump.data) == 320 and sorted(dump.keys) == [0, 1, 2, 3, 4]


def test_a_seven_byte_uid_is_dumped_whole(emulator, tmp_path):
    block0 = bytes.fromhex("04112233445566084400626364656667")
    data = bytearray(1024)
    data[0:16] = block0
    for s in range(16):
        data[64 * s + 48: 64 * s + 64] = bytes.fromhex("FFFFFFFFFFFF FF078069 FFFFFFFFFFFF")
    kelvo.write_dump(tmp_path / "uid7.json", kelvo.Dump("classic_1k", bytes(data), uid=block0[0:7], atqa=0x0044, sak=8))
    with kelvo.Reader(port=emulator("--image", str(tmp_path / "uid7.json"))) as reader:
        card = reader.select()
        assert (card.uid, card.atqa) == (block0[0:4], 0x0044)
        assert card.dump().uid == block0[0:7]


def test_files_are_the_command_line_tools(tmp_path):
    data = bytes((i * 13 + 1) % 256 for i in range(1024))
    (tmp_path / "a.bin").write_bytes(data)
    tool = os.environ["KELVO_TOOL"]
    subprocess.run([tool, "-q", "convert", str(tmp_path / "a.bin"), str(tmp_path / "b.json")], check=True)
    assert kelvo.read_dump(str(tmp_path / "b.json")).data == data
    kelvo.write_dump(str(tmp_path / "c.eml"), kelvo.read_dump(str(tmp_path / "b.json")))
    subprocess.run([tool, "-q", "convert", str(tmp_path / "c.eml"), str(tmp_path / "d.json")], check=True)
    kelvo.write_dump(str(tmp_path / "e.json"), kelvo.read_dump(str(tmp_path / "d.json")))
    assert (tmp_path / "e.json").read_text() == (tmp_path / "d.json").read_text()
    (tmp_path / "bad.eml").write_text("00" * 16 + "\n" + "0" * 31 + "\n")
    with pytest.raises(DumpFileError) as e:
        kelvo.read_dump(str(tmp_path / "bad.eml"))
    assert e.value.line == 2
    (tmp_path / "k.keys").write_text("# keys\nFFFFFFFFFFFF\n\nA0A1A2A3A4A5 # other\n")
    assert kelvo.read_keys(str(tmp_path / "k.keys")) == [b"\xff" * 6, bytes.fromhex("A0A1A2A3A4A5")]


def test_a_partial_dump_leaves_unknown_what_no_key_read_as_the_tool_does(emulator, tmp_path):
    other_a, other_b, hiding_b = bytes.fromhex("A0A1A2A3A4A5"), bytes.fromhex("B0B1B2B3B4B5"), bytes.fromhex("7F078800")
    data = bytearray()
    for s in range(16):
        a, b = {2: (kelvo.FACTORY_KEY, other_b), 3: (other_a, kelvo.FACTORY_KEY), 5: (other_a, other_b)}.get(
            s, (kelvo.FACTORY_KEY, kelvo.FACTORY_KEY))
        data += bytes([s + 1]) * 48 + a + (hiding_b if s in (2, 3, 5) else bytes.fromhex("FF078069")) + b
    data[0:16] = bytes.fromhex("0A0B0C0D00080400") + bytes(8)
    kelvo.write_dump(tmp_path / "card.json", kelvo.Dump("classic_1k", bytes(data), uid=data[0:4], atqa=4, sak=8))
    port = emulator("--image", str(tmp_path / "card.json"))
    tool = subprocess.run([os.environ["KELVO_TOOL"], "--port", port, "-q", "dump", "-o", str(tmp_path / "tool.json")],
                          capture_output=True, text=True)
    assert "partial dump: no key opened sector 5" in tool.stderr
    with kelvo.Reader(port=port) as reader:
        card = reader.select()
        d = card.dump()
        # Key B of sector 2 hidden and not found, key A of sector 3 not found, sector 5 not opened.
        assert d.unknown == set(range(186, 192)) | set(range(240, 246)) | set(range(320, 384))
        assert d.unreadable == {5} and sorted(d.keys) == [s for s in range(16) if s != 5]
        kelvo.write_dump(tmp_path / "ours.json", d)
        assert (tmp_path / "ours.json").read_bytes() == (tmp_path / "tool.json").read_bytes()
        with pytest.raises(ValueError, match="sector 2: the card hides key B"):
            card.restore(d, trailers=True)
        # Sector 5's data blocks are left as the card has them.
        assert card.restore(d) == 47 - 3
