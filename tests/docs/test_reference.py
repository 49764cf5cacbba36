# SPDX-License-Identifier: MIT
"""The references written from the public header: the demo help's library
chapter, the Doxygen HTML reference and the example in kelvo_L(3).

Environment: KELVO_SOURCE_DIR (the source tree), KELVO_DOXYFILE (the
configured Doxyfile; its tests are skipped without it)."""
import os
import re
import shutil
import subprocess
import sys

import pytest

SOURCE = os.environ.get("KELVO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
HEADER = os.path.join(SOURCE, "library", "kelvo_L", "kelvo_L.h")
HELP = os.path.join(SOURCE, "demo", "resources", "help")
GENERATOR = os.path.join(SOURCE, "doc", "help_library.py")


def exports():
    """The export list the linker uses, not the header."""
    with open(os.path.join(SOURCE, "library", "kelvo_L", "kelvo_L.map")) as f:
        return re.findall(r"^\s+(\w+);", f.read(), re.M)


def read(path, encoding="utf-8"):
    with open(path, encoding=encoding) as f:
        return f.read()


def header_without_comment(tmp_path, name):
    """The header with the doc comment above export `name` made a plain one."""
    text = read(HEADER)
    at = re.search(r"KELVO_API[^;]*\b%s\(" % name, text).start()
    start = text.rindex("/**", 0, at)
    path = tmp_path / "kelvo_L.h"
    path.write_text(text[:start] + "/*" + text[start + 3:])
    return str(path)


def generate(header, out):
    return subprocess.run([sys.executable, GENERATOR, header, HELP, str(out)], capture_output=True, text=True)


@pytest.fixture(scope="module")
def chapter(tmp_path_factory):
    out = tmp_path_factory.mktemp("help")
    for name in os.listdir(HELP):
        shutil.copy(os.path.join(HELP, name), out)
    done = generate(HEADER, out)
    assert done.returncode == 0, done.stderr
    return out


def test_the_chapter_has_an_entry_for_every_export(chapter):
    pages = {p: read(chapter / p) for p in os.listdir(chapter) if p.startswith("lib_")}
    entries = {}
    for page, text in pages.items():
        for name in re.findall(r'<h3 id="(\w+)">', text):
            entries.setdefault(name, []).append(page)
    names = exports()
    assert len(names) > 150
    assert sorted(entries) == sorted(names)
    assert all(len(at) == 1 for at in entries.values()), entries
    # Each entry carries the header's prototype and a comment.
    mifare = pages["lib_mifare_classic.html"]
    assert ("<pre>int16_t rf_load_key(int32_t icdev, uint8_t mode, uint8_t secnr, const uint8_t *key);</pre>\n"
            "<p>Stores a 6-byte key in the reader for sector secnr") in mifare
    # The chapter's opening page names every family and every status code.
    opening = read(chapter / "library.html")
    for page in pages:
        assert 'href="%s"' % page in opening
    for code in re.findall(r"#define (KL_E_\w+)", read(HEADER)):
        assert "<code>%s</code>" % code in opening


def test_the_pages_are_in_the_contents_index_and_file_list(chapter):
    pages = sorted(p for p in os.listdir(chapter) if p.startswith("lib_"))
    toc = read(chapter / "toc.hhc", "gb2312")
    project = read(chapter / "zarnhelp.hhp", "gb2312")
    index = read(chapter / "index.hhk", "gb2312")
    files = project.split("[FILES]")[1].split()
    for page in pages:
        assert 'value="%s"' % page in toc
        assert page in files
        assert read(chapter / page).startswith(
            '<html><head><meta http-equiv="Content-Type" content="text/html; charset=utf-8">')
    # Nested under the chapter's own entry, before the next chapter.
    chapter_at, next_at = toc.index('value="library.html"'), toc.index('value="demo.html"')
    assert all(chapter_at < toc.index('value="%s"' % p) < next_at for p in pages)
    for name in exports():
        assert re.search(r'value="%s"><param name="Local" value="lib_\w+\.html#%s"' % (name, name), index), name
    # The help's other entries are kept.
    assert 'value="files.html"' in index and "[OPTIONS]" in project


def test_an_export_without_its_comment_stops_the_chapter(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    done = generate(header_without_comment(tmp_path, "rf_load_key"), out)
    assert done.returncode == 1
    assert "rf_load_key has no comment in the header" in done.stderr


DOXYFILE = os.environ.get("KELVO_DOXYFILE")
needs_doxygen = pytest.mark.skipif(not DOXYFILE or not shutil.which("doxygen"), reason="doxygen not configured")


def doxygen(tmp_path, header):
    config = read(DOXYFILE) + "\nINPUT = %s %s\nOUTPUT_DIRECTORY = %s\n" % (
        header, os.path.join(SOURCE, "doc", "mainpage.md"), tmp_path / "out")
    return subprocess.run(["doxygen", "-"], input=config, capture_output=True, text=True)


@needs_doxygen
def test_doxygen_fails_on_an_undocumented_export(tmp_path):
    done = doxygen(tmp_path, header_without_comment(tmp_path, "rf_authentication"))
    assert done.returncode != 0
    assert "Member rf_authentication(int32_t icdev, uint8_t mode, uint8_t secnr) (function)" in done.stderr
    assert "is not documented" in done.stderr


@needs_doxygen
def test_doxygen_groups_the_exports_by_family(tmp_path):
    done = doxygen(tmp_path, HEADER)
    assert done.returncode == 0, done.stderr
    group = read(tmp_path / "out" / "html" / "group__mifare__classic.html")
    for name in ("rf_card", "rf_load_key", "rf_authentication", "rf_read"):
        assert ">%s</a>" % name in group
    examples = read(tmp_path / "out" / "html" / "examples.html")
    for example in ("mifare.c", "ultralight.c", "cpu_card.c", "iso15693.c", "reader.c"):
        assert example in examples


def test_the_man_page_example_is_the_mifare_example():
    page = read(os.path.join(SOURCE, "man", "kelvo_L.3.scd"))
    section = page[page.index("\n# EXAMPLES\n"):]
    shown = re.search(r"\n```\n(.*?)\n```\n", section, re.S).group(1) + "\n"
    program = read(os.path.join(SOURCE, "examples", "mifare.c"))
    # scdoc passes a literal block's backslashes on to roff: there they are doubled.
    assert shown.replace("\\\\", "\\") == program[program.index("#include"):]
