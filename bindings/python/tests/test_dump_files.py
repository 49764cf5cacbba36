# SPDX-License-Identifier: MIT
"""Dump and key files: parsed exactly as the command-line tool parses them,
every broken file a DumpFileError naming the file and the field, inputs
bounded, and a failed write leaving the old file as it was."""
import json
import os
import resource
import signal
import subprocess
import sys

import pytest

import kelvo
from kelvo import dumps
from kelvo.dumps import DumpFileError

UID = bytes.fromhex("0A0B0C0D")
TRAILER = bytes.fromhex("FFFFFFFFFFFF FF078069 FFFFFFFFFFFF")


def classic_1k():
    data = bytearray(1024)
    data[0:4] = UID
    for s in range(16):
        data[64 * s + 48: 64 * s + 64] = TRAILER
    return kelvo.Dump("classic_1k", bytes(data), uid=UID, atqa=4, sak=8, keys={0: {"A": b"\xff" * 6}})


def edited(edit):
    j = dumps.dump_json(classic_1k())
    edit(j)
    return json.dumps(j).encode()


def eml(lines):
    return "".join(line + "\n" for line in lines).encode("utf-8")


BLOCK = "00112233445566778899AABBCCDDEEFF"
BROKEN = [  # file name, content, what the message names
    ("spaced.json", edited(lambda j: j["blocks"].update({"1": "00112233445566778899AABBCCDD EE "})), "block 1"),
    ("short_key.json", edited(lambda j: j["SectorKeys"]["0"].update(KeyA="FFFF FFFFFF ")), "SectorKeys.0.KeyA"),
    ("string_sectors.json", edited(lambda j: j.update(UnreadableSectors="12")), "UnreadableSectors"),
    ("float_sector.json", edited(lambda j: j.update(UnreadableSectors=[1.0])), "UnreadableSectors[0]"),
    ("bool_sector.json", edited(lambda j: j.update(UnreadableSectors=[True])), "UnreadableSectors[0]"),
    ("big_sector.json", edited(lambda j: j.update(UnreadableSectors=[16])), "UnreadableSectors"),
    ("negative_sector.json", edited(lambda j: j.update(UnreadableSectors=[-1])), "UnreadableSectors"),
    ("other_uid.json", edited(lambda j: j["Card"].update(UID="01020304")), "Card.UID"),
    ("uid_3_bytes.json", edited(lambda j: j["Card"].update(UID="0A0B0C")), "Card.UID"),
    ("uid_number.json", edited(lambda j: j["Card"].update(UID=168496141)), "Card.UID"),
    ("card_list.json", edited(lambda j: j.update(Card=[])), "Card"),
    ("type_number.json", edited(lambda j: j.update(FileType=5)), "FileType"),
    ("keys_list.json", edited(lambda j: j.update(SectorKeys=[])), "SectorKeys"),
    ("keys_text.json", edited(lambda j: j["SectorKeys"].update({"0": "FFFFFFFFFFFF"})), "SectorKeys.0"),
    ("keys_name.json", edited(lambda j: j["SectorKeys"].update({"x": {"KeyA": "FFFFFFFFFFFF"}})), "SectorKeys.x"),
    ("keys_sector.json", edited(lambda j: j["SectorKeys"].update({"16": {"KeyA": "FFFFFFFFFFFF"}})), "SectorKeys"),
    ("nested.json", b'{"blocks": ' + b"[" * 100000 + b"]" * 100000 + b"}", "not JSON"),
    ("nan.json", edited(lambda j: j.update(Created="NAN")).replace(b'"NAN"', b"NaN"), "not JSON"),
    ("not_utf8.json", edited(lambda j: j.update(Created="\xff")).replace(b'"\\u00ff"', b'"\xff"'), "not UTF-8"),
    # The tool splits lines at newlines alone and trims spaces, tabs and CR.
    ("form_feed.eml", eml([BLOCK] * 10 + [BLOCK + "\x0c" + BLOCK] + [BLOCK] * 52), ":11:"),
    ("nbsp.eml", eml([BLOCK] * 5 + [BLOCK + "\xa0"] + [BLOCK] * 58), ":6:"),
]
BROKEN_KEYS = [
    ("FFFFFFFFFFFF\nFF FF FFFFFF\n", ":2:"),
    ("FFFFFFFFFFFF\x0cA0A1A2A3A4A5\n", ":1:"),
]


@pytest.mark.parametrize("name,content,field", BROKEN, ids=[case[0] for case in BROKEN])
def test_broken_dump_files_are_refused_naming_file_and_field(tmp_path, name, content, field):
    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises(DumpFileError) as e:
        kelvo.read_dump(str(path))
    assert e.value.path == str(path) and field in str(e.value)


@pytest.mark.parametrize("content,where", BROKEN_KEYS)
def test_broken_key_files_are_refused_without_showing_the_line(tmp_path, content, where):
    path = tmp_path / "k.keys"
    path.write_text(content, encoding="latin-1")
    with pytest.raises(DumpFileError) as e:
        kelvo.read_keys(str(path))
    assert where in str(e.value) and "FF FF" not in str(e.value)


def test_a_proxmark_ultralight_file_comes_back_with_every_field(tmp_path):
    card = {"UID": "04112233445566", "Version": "0004030101000B03", "TBO_0": "0000", "TBO_1": "00",
            "Signature": "A" * 64, "Counter0": "000000", "Tearing0": "BD", "Counter1": "000000",
            "Tearing1": "BD", "Counter2": "000000", "Tearing2": "BD"}
    blocks = {str(i): "04112277" if i == 0 else "33445566" if i == 1 else "00000000" for i in range(16)}
    (tmp_path / "pm3.json").write_text(json.dumps({"Created": "proxmark3", "FileType": "mfu", "Card": card,
                                                   "blocks": blocks}))
    kelvo.write_dump(tmp_path / "ours.json", kelvo.read_dump(tmp_path / "pm3.json"))
    ours = json.loads((tmp_path / "ours.json").read_text())
    assert ours["FileType"] == "mfu"
    assert list(ours["Card"].items()) == list(card.items())
    assert ours["blocks"] == blocks


@pytest.mark.parametrize("text, atqa", [("0400", 0x0004), ("0004", 0x0004), ("4400", 0x0044), ("0044", 0x0044),
                                        ("4403", 0x0344), ("0344", 0x0344), ("0200", 0x0002), ("0101", 0x0101)])
def test_atqa_is_read_in_either_byte_order_where_the_value_tells_which(tmp_path, text, atqa):
    j = dumps.dump_json(classic_1k())
    assert j["Card"]["ATQA"] == "0400"
    j["Card"]["ATQA"] = text
    (tmp_path / "a.json").write_text(json.dumps(j))
    assert kelvo.read_dump(tmp_path / "a.json").atqa == atqa


@pytest.mark.parametrize("kind, page_count", [("ultralight", 16), ("ntag213", 45), ("ntag216", 231)])
def test_a_proxmark_ultralight_dump_with_its_header_reads_raw_and_as_eml(tmp_path, kind, page_count):
    header = bytes(page_count - 1 if i == 11 else 0x80 + i for i in range(56))
    pages = bytes.fromhex("0411227733445566") + bytes(4 * page_count - 8)
    (tmp_path / "pm3.bin").write_bytes(header + pages)
    raw = header + pages
    (tmp_path / "pm3.eml").write_bytes(eml([raw[i:i + 4].hex() for i in range(0, len(raw), 4)]))
    for name in ("pm3.bin", "pm3.eml"):
        d = kelvo.read_dump(tmp_path / name)
        assert (d.kind, d.data, d.uid, d.atqa, d.sak) == (kind, pages, bytes.fromhex("04112233445566"), None, None)
        assert list(d.card_fields) == ["Version", "TBO_0", "TBO_1", "Signature", "Counter0", "Tearing0",
                                       "Counter1", "Tearing1", "Counter2", "Tearing2"]
        assert d.card_fields["Signature"] == header[12:44] and d.card_fields["Tearing2"] == b"\xb7"
    assert kelvo.read_dump(tmp_path / "pm3.bin") == kelvo.read_dump(tmp_path / "pm3.eml")
    (tmp_path / "card.raw").write_bytes(bytes(1024))
    assert kelvo.read_dump(tmp_path / "card.raw").kind == "classic_1k"


def test_a_proxmark_key_file_holds_key_a_of_every_sector_then_key_b(tmp_path):
    (tmp_path / "card-key.bin").write_bytes(b"".join(bytes([i]) * 6 for i in range(32)))
    keys = kelvo.read_keys(tmp_path / "card-key.bin")
    assert len(keys) == 32 and keys[16] == bytes([16]) * 6
    (tmp_path / "short-key.bin").write_bytes(bytes(100))
    with pytest.raises(DumpFileError, match="100 bytes"):
        kelvo.read_keys(tmp_path / "short-key.bin")


@pytest.mark.parametrize("kind, size, sectors", [("classic_mini", 320, 5), ("classic_2k", 2048, 32)])
def test_mini_and_2k_dumps_round_trip_in_every_format(tmp_path, kind, size, sectors):
    data = bytearray(i * 7 % 256 for i in range(size))
    for s in range(sectors):
        data[64 * s + 48: 64 * s + 64] = TRAILER
    d = kelvo.Dump(kind, bytes(data))
    assert dumps.sector_count(kind) == sectors
    for name in ("a.bin", "a.eml", "a.json", "a.mfd"):
        kelvo.write_dump(tmp_path / name, d)
        back = kelvo.read_dump(tmp_path / name)
        assert (back.kind, back.data) == (kind, d.data), name


@pytest.mark.parametrize("kind, page_count", [("ultralight_ev1_20", 20), ("ultralight_ev1_41", 41), ("ntag213", 45),
                                              ("ntag215", 135), ("ntag216", 231)])
def test_page_cards_of_each_size_read_and_write_as_the_tool_does(tmp_path, kind, page_count):
    data = bytes.fromhex("04A1B29FC3D4E5F6") + bytes(i * 7 % 256 for i in range(4 * page_count - 8))
    (tmp_path / "a.bin").write_bytes(data)
    d = kelvo.read_dump(tmp_path / "a.bin")
    assert (d.kind, dumps.unit_count(d.kind), dumps.sector_count(d.kind)) == (kind, page_count, 1)
    d.uid = bytes.fromhex("04A1B2C3D4E5F6")
    for name in ("ours.json", "ours.eml"):
        kelvo.write_dump(tmp_path / name, d)
        subprocess.run([os.environ["KELVO_TOOL"], "-q", "convert", str(tmp_path / name), str(tmp_path / ("tool-" + name))],
                       check=True)
        assert (tmp_path / ("tool-" + name)).read_bytes() == (tmp_path / name).read_bytes()
        assert kelvo.read_dump(tmp_path / name).data == data


def test_eml_comment_lines_are_skipped(tmp_path):
    lines = ["# written by hand"] + [BLOCK] * 32 + ["  # half-way"] + [BLOCK] * 32
    (tmp_path / "c.eml").write_bytes(eml(lines))
    assert kelvo.read_dump(tmp_path / "c.eml").data == bytes.fromhex(BLOCK) * 64


def test_files_the_tool_reads_still_read(tmp_path):
    d = classic_1k()
    for name in ("a.json", "a.eml", "a.bin"):
        kelvo.write_dump(tmp_path / name, d)
        assert kelvo.read_dump(tmp_path / name).data == d.data
    (tmp_path / "a.eml").write_bytes(b"\t" + (tmp_path / "a.eml").read_bytes().replace(b"\n", b" \r\n") + b"\n\n")
    assert kelvo.read_dump(tmp_path / "a.eml").data == d.data
    # The first versions wrote a sector no key opened as zeros listed in UnreadableSectors.
    j = dumps.dump_json(d)
    j["UnreadableSectors"] = [0, 3]
    (tmp_path / "old.json").write_text(json.dumps(j))
    old = kelvo.read_dump(tmp_path / "old.json")
    assert old.unreadable == {0, 3} and old.uid == UID and old.unknown == set(range(64)) | set(range(192, 256))
    assert old.data[192:256] == bytes(64) and old.data[64:192] == d.data[64:192]
    # An Ultralight's UID is UID0..2 in page 0 and UID3..6 in page 1.
    data = bytes.fromhex("04112288 33445566") + bytes(56)
    for uid, ok in (("04112233445566", True), ("04112233", True), ("04112288", False)):
        blocks = {str(i): data[4 * i: 4 * i + 4].hex() for i in range(16)}
        (tmp_path / "ul.json").write_text(json.dumps({"FileType": "mfu v2", "Card": {"UID": uid}, "blocks": blocks}))
        if ok:
            assert kelvo.read_dump(tmp_path / "ul.json").uid.hex().upper() == uid
        else:
            with pytest.raises(DumpFileError, match="Card.UID"):
                kelvo.read_dump(tmp_path / "ul.json")


@pytest.fixture
def unbounded(tmp_path):
    """Files that are no regular file, or larger than any file of their kind."""
    os.mkdir(tmp_path / "folder.json")
    os.symlink("/dev/zero", tmp_path / "zero.bin")
    os.symlink("/dev/zero", tmp_path / "zero.keys")
    os.mkfifo(tmp_path / "pipe.eml")
    (tmp_path / "padded.json").write_bytes(json.dumps(dumps.dump_json(classic_1k())).encode() + b" " * (1 << 20))
    return tmp_path


@pytest.mark.parametrize("name,what", [
    ("folder.json", "not a regular file"), ("zero.bin", "not a regular file"), ("pipe.eml", "not a regular file"),
    ("padded.json", "more than"), ("zero.keys", "not a regular file"),
])
def test_unbounded_inputs_are_refused_unread(unbounded, name, what):
    read = kelvo.read_keys if name.endswith(".keys") else kelvo.read_dump
    with pytest.raises(DumpFileError, match=what):
        read(str(unbounded / name))


def _write_limited(target, source, limit):
    """write_dump in a child whose files cannot grow past `limit` bytes."""
    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    code = "import sys, kelvo; kelvo.write_dump(sys.argv[1], kelvo.read_dump(sys.argv[2]))"
    return subprocess.run([sys.executable, "-c", code, str(target), str(source)], preexec_fn=limited,
                          capture_output=True, text=True)


def test_a_failed_write_leaves_the_old_file(tmp_path):
    target, source = tmp_path / "card.json", tmp_path / "other.bin"
    kelvo.write_dump(target, classic_1k())
    os.chmod(target, 0o640)
    before = target.read_bytes()
    source.write_bytes(bytes(range(256)) * 4)
    failed = _write_limited(target, source, 4096)
    assert failed.returncode != 0 and "DumpFileError" in failed.stderr and "cannot be written" in failed.stderr
    assert target.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["card.json", "other.bin"]  # no temporary file left
    assert _write_limited(target, source, 1 << 20).returncode == 0
    assert kelvo.read_dump(target).data == source.read_bytes()
    assert os.stat(target).st_mode & 0o777 == 0o640


@pytest.mark.parametrize("dump,error", [
    (kelvo.Dump("classic_1k", bytes(1000)), ValueError),
    (kelvo.Dump("classic_1k", bytes(1024), uid=UID), ValueError),
    (kelvo.Dump("classic_1k", bytes(1024), unknown={1024}), ValueError),
    (kelvo.Dump("classic_1k", bytes(1024), unknown=[1]), TypeError),
    (kelvo.Dump("classic_1k", bytes(1024), unknown={True}), TypeError),
    (kelvo.Dump("classic_1k", bytes(1024), keys={0: {"A": "FFFFFFFFFFFF"}}), TypeError),
    (kelvo.Dump("classic_8k", bytes(8192)), ValueError),
])
def test_a_dump_that_would_not_read_back_is_not_written(tmp_path, dump, error):
    target = tmp_path / "card.json"
    kelvo.write_dump(target, classic_1k())
    before = target.read_bytes()
    with pytest.raises(error):
        kelvo.write_dump(target, dump)
    assert target.read_bytes() == before


DATA = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tests", "data")
SAMPLES = ["mct-1k-partial.mct", "flipper-1k-partial.nfc", "flipper-v2-ultralight.nfc", "pm3-mfc-1k.json",
           "pm3-ultralight.bin", "raw-1k.mfd"]


def _tool(*args):
    return subprocess.run([os.environ["KELVO_TOOL"], *args], capture_output=True, text=True)


@pytest.mark.parametrize("sample", SAMPLES)
def test_samples_round_trip_through_every_format_that_holds_them_as_the_tool_writes_them(tmp_path, sample):
    path = os.path.join(DATA, sample)
    d = kelvo.read_dump(path)
    (tmp_path / "sample.dat").write_bytes(open(path, "rb").read())
    assert kelvo.read_dump(tmp_path / "sample.dat") == d  # by its content
    for fmt in ("bin", "eml", "json", "mct", "nfc"):
        for fill in (None, 0xAB):
            ours, theirs = tmp_path / f"ours-{fill}.{fmt}", tmp_path / f"tool-{fill}.{fmt}"
            tool = _tool("-q", "convert", path, str(theirs), *(["--fill", "AB"] if fill is not None else []))
            why = dumps.cannot_hold(d, fmt, fill)
            if why is not None:
                with pytest.raises(DumpFileError, match="^" + str(ours)):
                    kelvo.write_dump(ours, d, fill=fill)
                assert tool.returncode != 0 and f"{theirs}: {why} (--fill)" in tool.stderr, (fmt, fill)
                continue
            kelvo.write_dump(tmp_path / "out", d, fmt=fmt, fill=fill)
            kelvo.write_dump(ours, d, fill=fill)
            assert tool.returncode == 0, tool.stderr
            assert ours.read_bytes() == theirs.read_bytes() == (tmp_path / "out").read_bytes(), (fmt, fill)
            back = kelvo.read_dump(ours)
            if fmt in ("bin", "eml"):
                assert back.data == bytes(fill if i in d.unknown else b for i, b in enumerate(d.data))
            else:
                assert (back.data, back.unknown) == (d.data, d.unknown), (fmt, fill)
            if fmt == "json":
                assert back == d


def test_sample_key_files_read_as_the_tool_reads_them():
    assert kelvo.read_keys(os.path.join(DATA, "mct-std.keys"))[:3] == [
        bytes.fromhex(k) for k in ("FFFFFFFFFFFF", "A0A1A2A3A4A5", "D3F7D3F7D3F7")]
    keys = kelvo.read_keys(os.path.join(DATA, "pm3-1k-key.bin"))
    assert len(keys) == 32


def _mct(*sectors):
    return "".join(f"+Sector: {s}\n" + "".join(line + "\n" for line in lines) for s, lines in sectors)


TRAILER_HEX = "FFFFFFFFFFFFFF078069FFFFFFFFFFFF"
NFC = open(os.path.join(DATA, "flipper-1k-partial.nfc")).read()
PAGES = open(os.path.join(DATA, "flipper-v2-ultralight.nfc")).read()
BROKEN_FORMS = [  # file name, content, the tool's message after the file's name
    ("header.mct", _mct((0, [BLOCK] * 3 + [TRAILER_HEX])) + "+Sector: 40\n", ":6: not a sector header (+Sector: 0..39): +Sector: 40"),
    ("twice.mct", _mct((0, [BLOCK] * 3 + [TRAILER_HEX]), (0, ["*"])), ":6: sector 0 a second time (several dumps in one file?)"),
    ("short.mct", _mct((1, [BLOCK] * 3), (2, ["*"])), ":1: sector 1 has 3 blocks, not 4"),
    ("star.mct", _mct((1, [BLOCK, "*"])), ":3: a '*' line after blocks of the sector"),
    ("dashes.mct", _mct((1, [BLOCK[:30] + "-0"])), ":2: a block is 32 hex digits, -- for a byte not read: " + BLOCK[:30] + "-0"),
    ("orphan.mct", "+Sector: 1\n*\n" + BLOCK + "\n", ":3: a block with no sector header before it: " + BLOCK),
    ("version.nfc", NFC.replace("Version: 4", "Version: 5"), ":2: Version is not 2, 3 or 4"),
    ("uid.nfc", NFC.replace("UID: 2A 3B 4C 5D", "UID: 2A 3B 4C 5E"), ":6: UID disagrees with the card's memory (block 0)"),
    ("type.nfc", NFC.replace("type: 1K", "type: 2K"), ":11: Mifare Classic type is 2K, not MINI, 1K or 4K"),
    ("block.nfc", NFC.replace("Block 7: A0", "Block 7: ?A"), ":21: Block 7 is not 16 bytes of hex (?? for a byte not read)"),
    ("missing.nfc", NFC.replace("Block 9: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n", ""), ": Block 9 is missing"),
    ("twice.nfc", NFC.replace("SAK: 08", "SAK: 08\nSAK: 08"), ":10: SAK a second time"),
    ("read.nfc", PAGES.replace("Pages read: 16", "Pages read: 17"), ":20: Pages read is not a number of pages up to Pages total"),
    ("kind.nfc", PAGES.replace("Mifare Ultralight", "NTAG299"), ":4: Device type is NTAG299: not the memory of a Mifare Classic, Ultralight or NTAG21x card"),
    ("counter.nfc", PAGES.replace("Mifare version: 00", "Mifare version: 01").replace("Counter 1: 0", "Counter 1: 16777216"),
     ":15: Counter 1 is not a number of 24 bits"),
    ("first.nfc", "# c\nVersion: 4\n", ':2: not a Flipper NFC file (its first line is "Filetype: Flipper NFC device")'),
    ("junk.dat", bytes(1000), ": neither its name nor its content is a dump (.bin, .mfd, .raw, .eml, .json, .mct or .nfc)"),
]


@pytest.mark.parametrize("name,content,message", BROKEN_FORMS, ids=[case[0] for case in BROKEN_FORMS])
def test_broken_mct_and_nfc_files_are_refused_as_the_tool_refuses_them(tmp_path, name, content, message):
    path = tmp_path / name
    path.write_bytes(content.encode() if isinstance(content, str) else content)
    with pytest.raises(DumpFileError) as e:
        kelvo.read_dump(path)
    assert str(e.value) == f"{path}{message}"
    assert _tool("convert", str(path), str(tmp_path / "out.json")).stderr == f"kelvo: {e.value}\n"


def test_unknown_bytes_are_refused_by_raw_files_without_a_fill_byte(tmp_path):
    d = kelvo.read_dump(os.path.join(DATA, "mct-1k-partial.mct"))
    d.unknown |= set(range(16 * 12, 1024))  # sectors 3..15 as well
    assert d.unreadable == {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}
    assert dumps.cannot_hold(d, "eml") == ("the dump holds bytes nobody read (sector 1, 3, 4, 5, 6, 7, 8, 9, ...) and a .eml "
                                           "file cannot mark them: give a fill byte for them, or write .json, .mct or .nfc")
    kelvo.write_dump(tmp_path / "a.json", d)
    tool = _tool("-q", "convert", str(tmp_path / "a.json"), str(tmp_path / "a.eml"))
    assert f"{dumps.cannot_hold(d, 'eml')} (--fill)" in tool.stderr
    assert dumps.cannot_hold(d, "mct") is None and dumps.cannot_hold(kelvo.Dump("light", bytes(48)), "mct")
    with pytest.raises(ValueError):
        dumps.dump_text(d, "bin")
    with pytest.raises(ValueError):
        kelvo.write_dump(tmp_path / "a.bin", d, fill=256)
    with pytest.raises(ValueError):
        kelvo.write_dump(tmp_path / "a.bin", d, fmt="txt")
    with pytest.raises(DumpFileError, match="unknown dump format"):
        kelvo.write_dump(tmp_path / "a.txt", d)


@pytest.mark.parametrize("unknown_pages,fill,message", [
    (range(10, 16), None, None), (range(2, 3), None, "mark only the last pages"), (range(2, 3), 0x5A, None),
    (range(0, 2), None, "need the card's UID"),
])
def test_a_page_card_with_pages_not_read_goes_to_nfc_as_the_tool_writes_it(tmp_path, unknown_pages, fill, message):
    d = kelvo.read_dump(os.path.join(DATA, "pm3-ultralight.bin"))
    d.uid = None if message and "UID" in message else d.uid
    for p in unknown_pages:
        dumps.mark_unknown(d, 4 * p, 4)
    kelvo.write_dump(tmp_path / "a.json", d)
    back = kelvo.read_dump(tmp_path / "a.json")
    assert (back.data, back.unknown) == (d.data, d.unknown)
    tool = _tool("-q", "convert", str(tmp_path / "a.json"), str(tmp_path / "tool.nfc"), *(["--fill", "5A"] if fill else []))
    if message:
        with pytest.raises(DumpFileError, match=message):
            kelvo.write_dump(tmp_path / "ours.nfc", d, fill=fill)
        assert message in tool.stderr
        return
    kelvo.write_dump(tmp_path / "ours.nfc", d, fill=fill)
    assert (tmp_path / "ours.nfc").read_bytes() == (tmp_path / "tool.nfc").read_bytes()
    assert kelvo.read_dump(tmp_path / "ours.nfc").unknown == (set() if fill else set(range(40, 64)))
