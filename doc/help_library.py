#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the demo help's library chapter from the public header's comments.

    help_library.py HEADER HELP_SOURCE_DIR OUT_DIR

HELP_SOURCE_DIR holds the help's sources (library.html is the chapter's
hand-written opening; toc.hhc, index.hhk and zarnhelp.hhp the project files).
OUT_DIR, the help's build folder, gets library.html with the status codes and
the families, one page lib_<family>.html per family (the header's groups) with
every export's prototype and comment, and the project files with those pages
in the table of contents, the index and the file list. The pages are UTF-8,
as the help's other pages; the project files stay GB2312, as chmcmd reads them.
An export without its comment, or a family without a title here, is an error.
"""
import html
import os
import re
import sys

# The families' titles in the help's language, by the header's group names.
TITLES = {
    "opening": "打开和关闭",
    "status": "状态和应答长度",
    "diagnostics": "诊断（本库新增的 kelvo_ 函数）",
    "configuration": "读写器设置",
    "hex_des": "十六进制转换和 DES",
    "mifare_classic": "Mifare Classic",
    "mifare_hl": "Mifare 高级命令和 Mifare Light",
    "device": "LED 显示、时钟、EEPROM、序列号、端口和外设",
    "cpu": "SAM 和接触式 CPU 卡座、ISO 14443-4 和 B 型卡",
    "labels": "ISO 15693 和 I-CODE 标签",
    "tags": "AT88RF020、SRIX4K 和 AT080 标签",
}
MARKER = "<!-- generated -->"
PROJECT_ENCODING = "gb2312"


class HeaderError(Exception):
    pass


def comment_text(raw):
    """The words of a comment: markers, leading stars and commands gone."""
    body = re.sub(r"^/\*\*?<?|\*/$", "", raw.strip())
    lines = [re.sub(r"^\s*\* ?", "", line) for line in body.split("\n")]
    return " ".join(line.strip() for line in lines if line.strip()).strip()


def parse(header_text):
    """Families (id, English title, parts), status codes, export names.

    A part is (heading or None, description or None, [(name, prototype, doc)])."""
    tokens = re.finditer(
        r"(?P<comment>/\*.*?\*/)|(?P<decl>KELVO_API\b[^;]*;)|(?P<define>#define[^\n/]*)", header_text, re.S)
    families, codes = [], []
    family = None
    pending = None  # the doc comment waiting for its declaration
    last_define = None
    for m in tokens:
        if m.group("comment"):
            raw = m.group("comment")
            group = re.match(r"/\*\* @defgroup (\w+) (.*?)\n", raw)
            if group:
                if group.group(1) in ("status_codes", "reader_status", "status_kinds"):
                    continue
                family = (group.group(1), group.group(2).strip(), [(None, None, [])])
                families.append(family)
            elif raw.startswith("/** @name ") and family:
                lines = raw.split("\n")
                heading = lines[0][len("/** @name "):].strip()
                text = comment_text("\n".join(lines[1:]).replace("@{", ""))
                family[2].append((heading, text, []))
            elif raw.startswith("/**<"):
                if last_define and not last_define[0].startswith("KL_KIND_"):  # kinds are no codes
                    codes.append((last_define[0], last_define[1], comment_text(raw)))
                last_define = None
            elif raw.startswith("/**") and "@}" not in raw and "@cond" not in raw and "@file" not in raw:
                pending = comment_text(raw)
            elif re.match(r"/\* ---- ", raw):
                family = None
        elif m.group("define"):
            d = re.match(r"#define (KL_\w+) (\(?-?\w+\)?)", m.group("define"))
            last_define = (d.group(1), d.group(2)) if d else None
            if d and pending and d.group(1).startswith("KL_E_") and not d.group(2).startswith("(-"):
                codes.append((d.group(1), d.group(2), pending))  # an earlier name of a code
            pending = None
        else:
            decl = " ".join(m.group("decl").replace("KELVO_CALL ", "").split())
            prototype = decl[len("KELVO_API "):].replace("( ", "(")
            name = re.search(r"(\w+)\s*\(", prototype).group(1)
            if not pending:
                raise HeaderError("%s has no comment in the header" % name)
            if not family:
                raise HeaderError("%s is outside every family" % name)
            family[2][-1][2].append((name, prototype, pending))
            pending = None
    for fid, _, _ in families:
        if fid not in TITLES:
            raise HeaderError("family %s has no title in %s" % (fid, os.path.basename(__file__)))
    return families, codes


def page_name(fid):
    return "lib_%s.html" % fid


def linker(where):
    """Marks up a comment: export names become links to their entries."""
    pattern = re.compile(r"\b(%s)\b" % "|".join(sorted(where, key=len, reverse=True)))

    def mark(text, here):
        text = html.escape(text, quote=False)
        text = re.sub(r"`([^`]*)`", r"<code>\1</code>", text)

        def link(m):
            name = m.group(1)
            page = where[name]
            target = ("" if page == here else page) + "#" + name
            return '<a href="%s"><code>%s</code></a>' % (target, name)

        return pattern.sub(link, text)

    return mark


def head(title):
    return ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=utf-8">\n'
            '<title>%s</title><link rel="stylesheet" href="style.css"></head><body>\n' % html.escape(title))


def family_page(family, mark):
    fid, english, parts = family
    page = page_name(fid)
    also = "" if english == TITLES[fid] else "（<i>%s</i>）" % html.escape(english)
    out = [head("库函数：" + TITLES[fid]), "<h1>%s</h1>\n" % html.escape(TITLES[fid]),
           '<p><a href="library.html">库函数</a>：%s%s。说明取自头文件 '
           '<code>kelvo_L.h</code> 的注释。</p>\n' % (html.escape(TITLES[fid]), also)]
    for heading, text, exports in parts:
        if heading:
            out.append("<h2>%s</h2>\n" % html.escape(heading))
        if text:
            out.append('<p class="note">%s</p>\n' % mark(text, page))
        for name, prototype, doc in exports:
            out.append('<h3 id="%s"><code>%s</code></h3>\n' % (name, name))
            out.append("<pre>%s</pre>\n" % html.escape(prototype, quote=False))
            out.append("<p>%s</p>\n" % mark(doc, page))
    out.append("</body></html>\n")
    return "".join(out)


def chapter_page(template, families, codes, mark):
    if MARKER not in template:
        raise HeaderError("library.html has no %s where the chapter goes" % MARKER)
    out = ["<h2>错误码</h2>\n<table>\n<tr><th>值</th><th>名称</th><th>含义</th></tr>\n"]
    for name, value, text in codes:
        out.append("<tr><td>%s</td><td><code>%s</code></td><td>%s</td></tr>\n"
                   % (html.escape(value.strip("()")), name, mark(text, "library.html")))
    out.append("</table>\n<h2>函数分类</h2>\n<table>\n<tr><th>分类</th><th>函数</th></tr>\n")
    for fid, _, parts in families:
        names = [n for _, _, exports in parts for n, _, _ in exports]
        links = ", ".join('<a href="%s#%s"><code>%s</code></a>' % (page_name(fid), n, n) for n in names)
        out.append('<tr><td><a href="%s">%s</a></td><td>%s</td></tr>\n'
                   % (page_name(fid), html.escape(TITLES[fid]), links))
    out.append("</table>\n")
    return template.replace(MARKER, "".join(out))


def sitemap_item(name, local):
    return ('<LI><OBJECT type="text/sitemap"><param name="Name" value="%s"><param name="Local" value="%s"></OBJECT>'
            % (html.escape(name), local))


def write(path, text, encoding="utf-8"):
    with open(path, "w", encoding=encoding, newline="\n") as f:
        f.write(text)


def read(path, encoding="utf-8"):
    with open(path, encoding=encoding) as f:
        return f.read()


def build(header, source, out):
    families, codes = parse(read(header))
    where = {n: page_name(fid) for fid, _, parts in families for _, _, ex in parts for n, _, _ in ex}
    mark = linker(where)
    pages = [page_name(fid) for fid, _, _ in families]
    for family in families:
        write(os.path.join(out, page_name(family[0])), family_page(family, mark))
    write(os.path.join(out, "library.html"),
          chapter_page(read(os.path.join(source, "library.html")), families, codes, mark))

    # The table of contents: the family pages under the chapter's entry.
    toc = read(os.path.join(source, "toc.hhc"), PROJECT_ENCODING).split("\n")
    at = next(i for i, line in enumerate(toc) if 'value="library.html"' in line)
    toc[at + 1:at + 1] = (["<UL>"] + [sitemap_item(TITLES[fid], page_name(fid)) for fid, _, _ in families]
                          + ["</UL>"])
    write(os.path.join(out, "toc.hhc"), "\n".join(toc), PROJECT_ENCODING)

    # The index: every export, to its entry (in place of hand-made entries).
    index = [line for line in read(os.path.join(source, "index.hhk"), PROJECT_ENCODING).split("\n")
             if not re.search(r'value="(%s)"' % "|".join(where), line)]
    at = max(i for i, line in enumerate(index) if line.strip() == "</UL>")
    index[at:at] = [sitemap_item(n, "%s#%s" % (where[n], n)) for n in sorted(where, key=str.lower)]
    write(os.path.join(out, "index.hhk"), "\n".join(index), PROJECT_ENCODING)

    # The project's file list.
    project = read(os.path.join(source, "zarnhelp.hhp"), PROJECT_ENCODING).split("\n")
    at = project.index("library.html")
    project[at + 1:at + 1] = pages
    write(os.path.join(out, "zarnhelp.hhp"), "\n".join(project), PROJECT_ENCODING)
    return families


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: help_library.py HEADER HELP_SOURCE_DIR OUT_DIR\n")
        return 2
    try:
        build(*argv[1:])
    except (HeaderError, OSError, UnicodeError, StopIteration, ValueError) as e:
        sys.stderr.write("help_library.py: %s\n" % (e or "the help's project files lack the library chapter"))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
