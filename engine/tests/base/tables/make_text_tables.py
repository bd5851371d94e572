#!/usr/bin/env python3
"""Writes the expected values of the text and regex primitives, as python3 on
the build machine computes them. Run once from the repository root; the JSON
files it writes are committed and read by text_test.cpp and regex_test.cpp.

    python3 engine/tests/base/tables/make_text_tables.py
"""
import json
import os
import re
import sys
import unicodedata
import warnings

# "[[" in a test pattern is meant: it checks that "[" inside a set is literal.
warnings.simplefilter("ignore", FutureWarning)

HERE = os.path.dirname(os.path.abspath(__file__))


def runs(pred):
    """[start, end] inclusive ranges of the code points where pred holds."""
    out, start = [], None
    for cp in range(0x110000):
        if pred(cp):
            if start is None:
                start = cp
        elif start is not None:
            out.append([start, cp - 1])
            start = None
    if start is not None:
        out.append([start, 0x10FFFF])
    return out


def category_runs():
    out, start, cat = [], 0, unicodedata.category(chr(0))
    for cp in range(1, 0x110000):
        c = unicodedata.category(chr(cp))
        if c != cat:
            out.append([start, cp - 1, cat])
            start, cat = cp, c
    out.append([start, 0x10FFFF, cat])
    return out


def properties():
    ch = chr
    return {
        "python": sys.version.split()[0],
        "unicode": unicodedata.unidata_version,
        "unassigned": runs(lambda c: unicodedata.category(ch(c)) == "Cn"),
        "isspace": runs(lambda c: ch(c).isspace()),
        "isalpha": runs(lambda c: ch(c).isalpha()),
        "isdecimal": runs(lambda c: ch(c).isdecimal()),
        "isdigit": runs(lambda c: ch(c).isdigit()),
        "isnumeric": runs(lambda c: ch(c).isnumeric()),
        "isalnum": runs(lambda c: ch(c).isalnum()),
        "isupper": runs(lambda c: ch(c).isupper()),
        "islower": runs(lambda c: ch(c).islower()),
        "linebreak": runs(lambda c: len(("a" + ch(c) + "b").splitlines()) == 2),
        "word": runs(lambda c: re.fullmatch(r"\w", ch(c)) is not None),
        "decimal_value": [[c, unicodedata.decimal(ch(c))] for c in range(0x110000)
                          if unicodedata.decimal(ch(c), None) is not None and c > 0x7F][::7],
        "digit_value": [[c, unicodedata.digit(ch(c))] for c in range(0x110000)
                        if unicodedata.digit(ch(c), None) is not None
                        and unicodedata.decimal(ch(c), None) is None],
        "category": category_runs(),
        "combining": [[c, unicodedata.combining(ch(c))] for c in range(0x110000)
                      if unicodedata.combining(ch(c))],
    }


# Texts that exercise every boundary and special mapping the engine relies on.
TEXTS = [
    "", " ", "abc", "  a  b  ", "a\tb\nc", "\x1c\x1d\x1e\x1fx\x1f", "\x85a\x85",
    "\u00a0nbsp\u00a0", "\u2000\u200a\u3000x\u202f", "\u180ex\u180e", "\u200bzw\u200b",
    "a\nb\rc\r\nd\x0be\x0cf\x1cg\x1dh\x1ei\x85j\u2028k\u2029l", "line\n", "\n\n", "\r\n\r",
    "a\r\n", "x\x1fy",
    "Straße", "İstanbul", "ﬁle ﬂow", "ǅungla", "ΣΑΣ ΟΔΟΣ", "ΌΣΟΣ.", "Ǆ", "ŉ", "ﬀ", "ΐ",
    "Ⅻ", "²", "½", "٣٤٥", "१२३", "五", "①", "𝟘𝟙", "ⅻ", "Ａｂｃ１２３", "x²", "e\u0301",
    "\u00e9", "Å", "ℌ", "µ", "ﬃ", "ᾳ", "ǰ", "ẞ", "ß", "İ", "ﬁ", "K",
    "abc123", "abc 123", "abc_1", "-12", "12.5", "٫", "𐍈", "😀x", "\ud7ff\ue000",
    "The Quick Brown", "ǈ", "ǋ", "ﬅ", "և", "Ⓐⓑ", "AB-12", "ab-12", "123", "ǅX", "ΑΣ", "ßEN",
    "ⓐB", "ᵃb", "ǆungla DŽ", "ΣΑΣ", "İİ", "ŉa", "'ab", " x",
]

SEPS = [",", "ab", "\u00a0", "ß", "\n"]
STRIP_CHARS = ["ab", " \x85", "\u00a0x", "\x1f", "ßs", ""]


def text_cases():
    out = []
    for t in TEXTS:
        case = {
            "text": t,
            "len": len(t),
            "split": t.split(),
            "split1": t.split(None, 1),
            "strip": t.strip(),
            "lstrip": t.lstrip(),
            "rstrip": t.rstrip(),
            "splitlines": t.splitlines(),
            "splitlines_keep": t.splitlines(True),
            "casefold": t.casefold(),
            "upper": t.upper(),
            "lower": t.lower(),
            "nfkd": unicodedata.normalize("NFKD", t),
            "nfc": unicodedata.normalize("NFC", t),
            "isspace": t.isspace(),
            "isalpha": t.isalpha(),
            "isdecimal": t.isdecimal(),
            "isdigit": t.isdigit(),
            "isnumeric": t.isnumeric(),
            "isalnum": t.isalnum(),
            "isascii": t.isascii(),
            "isupper": t.isupper(),
            "islower": t.islower(),
            "capitalize": t.capitalize(),
        }
        out.append(case)
    seps = []
    for t in ["a,b,,c,", ",", "", "xabyabz", "ab", "a\u00a0b\u00a0\u00a0c", "Straße ß",
              "l1\nl2\n"]:
        for sep in SEPS:
            for maxsplit in (-1, 0, 1, 2):
                seps.append({"text": t, "sep": sep, "maxsplit": maxsplit,
                             "split": t.split(sep, maxsplit),
                             "rsplit": t.rsplit(sep, maxsplit)})
    ws = []
    for t in ["  a b  c  ", "a b c", "\x1ca\x1db\x1e", "", "   ", "a\u3000b\u3000\u3000c "]:
        for maxsplit in (-1, 0, 1, 2):
            ws.append({"text": t, "maxsplit": maxsplit, "split": t.split(None, maxsplit)})
    strips = []
    for t in ["abcba", " \x85x\x85 ", "\u00a0xx\u00a0", "\x1fz\x1f", "ßassß", "", "ba"]:
        for chars in STRIP_CHARS:
            strips.append({"text": t, "chars": chars, "strip": t.strip(chars),
                           "lstrip": t.lstrip(chars), "rstrip": t.rstrip(chars)})
    replaces = []
    for t in ["", "abcab", "ßaß", "a\u00a0b", "aaa"]:
        for old, new in [("", "-"), ("ab", "X"), ("ß", "ss"), ("a", ""), ("aa", "b")]:
            for count in (-1, 0, 1, 2):
                replaces.append({"text": t, "old": old, "new": new, "count": count,
                                 "result": t.replace(old, new, count)})
    folded = [{"text": t, "result": " ".join(t.split())} for t in TEXTS]
    return {"texts": out, "sep_split": seps, "ws_split": ws, "strip_chars": strips,
            "replace": replaces, "join_split": folded}


# Ill-formed UTF-8: what Python sees after decoding with "replace".
BAD_BYTES = [
    b"\xff", b"a\x80b", b"\xc3", b"\xc3(", b"\xe2\x82", b"\xe2\x82x", b"\xf0\x9f\x98",
    b"\xf0\x9f\x98\x80\xf0", b"\xed\xa0\x80", b"\xc0\xaf", b"\xf4\x90\x80\x80",
    b"\xe0\x80\x80", b" \xff \xfe ", b"\x85\xff", b"\xef\xbf\xbd\xff", b"\xc2\x85\xff\xc2\x85",
    b"\xf8\x88\x80\x80\x80", b"x\xe2\x80\xa8\xe2\x80y",
]


def bad_cases():
    out = []
    for b in BAD_BYTES:
        t = b.decode("utf-8", "replace")
        out.append({
            "hex": b.hex(),
            "decoded": t,
            "len": len(t),
            "split": t.split(),
            "strip": t.strip(),
            "splitlines_keep": t.splitlines(True),
            "casefold": t.casefold(),
            "upper": t.upper(),
            "nfkd": unicodedata.normalize("NFKD", t),
            "isalnum": t.isalnum(),
            "isspace": t.isspace(),
        })
    return out


# Patterns in Python's syntax, with flags, subject texts and a replacement
# template: what re.search/match/fullmatch/finditer/sub/split give.
PHONE = r"^(\+|00)?[\d\s().\-/]{7,20}$"
NUMBER_TEXT = r"^[+-]?\(?[\d.,'\s\u00a0\u202f]+\)?$"
CODE = r"^(?=.*\d)[A-Za-z0-9]+([\-_/.#][A-Za-z0-9]+)*$"
ADDRESS = (r"^(via|viale|v\.le|piazza|corso|calle|rue|avenue|av\.|street|st\.?|road|rd\.?)\s")
GERMAN_STREET = r"(stra(ss|ß)e|str\.|weg|platz|allee|gasse|ring|damm)\s*\d"
WORD = r"[^\W\d_](?:[\w'\-]*[^\W_])?"
COMMON = ["", "abc", "abc\n", "a b\tc\x85d\x1ce", "Straße 5", "Ünïcödé wörd", "٣٤٥ 12",
          "x²y", "AP-HP S.p.A.", "l'été", "\u00a0\u202f", "+39 02 1234 5678", "(1.234,56)",
          "AB-12/c#3", "Hauptstraße 5", "Lindenweg  3", "Via Roma 1", "st. Ives", "K\u212a",
          "a\nb\n", "foo_bar baz_1", "日本語 テキスト", "ſ", "ẞß", "e\u0301t\u00e9"]

REGEX_CASES = [
    (r"^[a-z]+$", [], COMMON, "<\\g<0>>"),
    (r"[a-z]+", [], COMMON, "[\\g<0>]"),
    (r"\w+", [], COMMON, "<\\g<0>>"),
    (r"\W+", [], COMMON, "|"),
    (r"\d+", [], COMMON, "#"),
    (r"\D+", [], COMMON, "."),
    (r"\s+", [], COMMON, "_"),
    (r"\S+", [], COMMON, "(\\g<0>)"),
    (r"[\S]+", [], COMMON, "(\\g<0>)"),
    (r"[^\S\n]+", [], COMMON, "_"),
    (r"[\D\s]+", [], COMMON, "."),
    (r"[^\D5]+", [], COMMON, "#"),
    (r"[\W\d]+", [], COMMON, "~"),
    (r"\b\w", [], COMMON, "^"),
    (r"\B", [], ["abc d", "", " ", "é!"], "-"),
    (r"\b", [], COMMON, "|"),
    (r"x*", [], ["abxd", "", "xx", "axxb"], "-"),
    (r"(?m)^", [], ["a\n", "a\nb", "\n\n", ""], ">"),
    (r"$", [], ["a\n", "a\nb", "\n\n", ""], "<"),
    (r"(?m)$", [], ["a\nb\n", "\n\n"], "<"),
    (r"^", ["MULTILINE"], ["a\n", "a\nb\n"], ">"),
    (r"a.c", [], ["abc", "a\nc", "a\u00e9c", "a\u2028c"], "!"),
    (r"a.c", ["DOTALL"], ["abc", "a\nc"], "!"),
    (r"(a)|(b)", [], ["ab", "b", "c"], "[\\1|\\2]"),
    (r"(?P<word>\w+)-(?P<num>\d+)", [], ["ab-12 cd-3", "x-"], "\\g<num>:\\g<word>"),
    (r"(:)|x", [], ["a:bxc", "x"], "_"),
    (r"\Z", [], ["ab", "ab\n"], "$"),
    (r"b\Z", [], ["ab", "ab\n"], "$"),
    (r"\u00e9|\U0001F600", [], ["\u00e9 \U0001F600", "e"], "?"),
    (r"[\u00a0\u202f]", [], ["1\u00a0000\u202f0"], " "),
    (r"\v", [], ["a\x0bb\nc"], "V"),
    (r"stra(ss|ß)e", ["IGNORECASE"], ["STRASSE", "Straße", "STRAẞE"], "S"),
    (r"k", ["IGNORECASE"], ["K\u212ak"], "x"),
    (r"ß", ["IGNORECASE"], ["ẞß"], "x"),
    (r"s", ["IGNORECASE"], ["ſS"], "x"),
    (r"é", ["IGNORECASE"], ["ÉÉé"], "x"),
    (r"[a-z]+", ["IGNORECASE"], ["ABC déf", "K\u212aſ", "ǅ"], "x"),
    (r"[^a-z]+", ["IGNORECASE"], ["K\u212aſ.ß"], "x"),
    (r"σ+", ["IGNORECASE"], ["ΣσςϲΣ"], "x"),
    (r" a \  b # comment [ \n | c", ["VERBOSE"], ["a b", "ab", "c"], "x"),
    (r"a(?#comment [ )b", [], ["ab"], "x"),
    (r"(?x) a  b # [ comment", [], ["ab", "a b"], "x"),
    (r"(?ui)stra\u00dfe \w", [], ["STRASSE x", "STRAẞE \u00e9"], "x"),
    (r"(?s).+", [], ["a\nb"], "x"),
    (r"[]a]+", [], ["]a]b"], "x"),
    (r"[^]a]+", [], ["]a]b"], "x"),
    (r"[[:a]+", [], ["[:a]b"], "x"),
    (r"a{2}|a{,1}b|{", [], ["aaab{", "b"], "x"),
    (r"(\w)(\w)?", [], ["ab c"], "\\2\\1\\n\\t\\\\\\&"),
    (PHONE, [], COMMON + ["+39 02 1234 5678\n", "0039 (02) 1234-5678", "12345"], "P"),
    (NUMBER_TEXT, [], COMMON + ["1 234,56", "-1.5\n"], "N"),
    (CODE, [], COMMON + ["AB12", "AB12-", "A-B-1", "abc\n1"], "C"),
    (ADDRESS, ["IGNORECASE"], COMMON + ["VIA Roma", "Rue de la Paix", "St. Ives"], "A"),
    (GERMAN_STREET, ["IGNORECASE"], COMMON + ["Hauptstrasse 5", "Ringstr.7", "Allee"], "G"),
    (WORD, [], COMMON + ["S.p.A.", "it's", "_x_ x1 1x -a-"], "W"),
    (r"(?<!\w)" + re.escape("roma") + r"(?!\w)", ["IGNORECASE"],
     ["Roma", "romano", "via roma.", "_roma", "²roma", "roma²", "éroma"], "R"),
    (r"\s*" + re.escape("a.b") + r"\s*", [], [" a.b ", "a.b\n", "\x85a.b", "axb"], "X"),
    (r"[\s.\-/]", [], ["a.b-c/d e\x1cf"], "|"),
]


# Patterns of the kinds the engine compiles, beyond the ones above.
REGEX_CASES += [
    (r"^(?P<a>\d{1,2})(?P<s1>[/.\-])(?P<b>\d{1,2})(?P<s2>[/.\-])(?P<y>\d{4}|\d{2})$"
     r"|^(?P<iy>\d{4})-(?P<im>\d{2})-(?P<id>\d{2})$", [],
     ["12/05/2024", "1.2.24", "2024-05-12", "2024-05-12\n", "١٢/٠٥/٢٠٢٤", "12/05-2024", "x"], "\\g<y>"),
    (r"^\s*(?:[\u20ac$\u00a3]|EUR|USD|GBP)?\s*[-+]?\s*(\d[\d.,\u00a0\u202f']*)\s*"
     r"(?:[\u20ac$\u00a3%]|EUR|USD|GBP|euro)?\s*$", [],
     ["\u20ac 1.234,50", "12 %", "EUR-5", "1\u202f000 euro\x85", "$", "5 USD\n"], "\\1"),
    (r"^[A-Za-z0-9._%+'-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}$", [],
     ["a.b@example.org", "a@b", "é@x.org", "x@y.co\n", "o'neil+1@mail.example.it"], "E"),
    (r"^[^\W\d_][\w'.-]*$", [], ["José", "O'Neil", "_x", "1a", "Zoë-Ann.", "a b"], "N"),
    (r"[^\W_](?:[\w.'\u2019@&/+-]*[^\W_])?", [],
     ["Rossi & Figli S.r.l.", "AT&T", "l\u2019Oréal", "__x__", "C++"], "T"),
    (r"^[A-Za-z0-9_.:/\-]{1,64}$", [], ["bad_zip", "xl/worksheets", "a b", "abc\n", "", "é"], "S"),
    (r"(\s+[-\u2013\u2014/|]\s+)", [], ["a - b", "a \u2013 b|c", "a-b"], "~"),
    (r"/(\d{1,3})(?![\w/])", [], ["x/12", "x/12a", "x/1234", "x/٣/"], "#"),
    (r"\[\$[^\]-]+(-[0-9A-Fa-f]+)?\]", [], ["[$\u20ac-410]#,##0", "[$USD]", "[$-F800]"], "C"),
    (r"(?<=[A-Za-z]_)\d{2,}$", [], ["Sheet_12", "a_1", "x_١٢"], "9"),
]

# Byte patterns (Python bytes patterns over the UTF-8 of the text).
BYTE_CASES = [
    (r"\s+", [], ["a \t\n\x0b\x0c\rb", "\x85\u00a0\x1c"], b"_"),
    (r"\w+", [], ["ab_9 é", "\u00e9"], b"W"),
    (r"\d+", [], ["12 \u0663"], b"D"),
    (r"\bc\b", [], ["c \u00e9c c_ \u00e9"], b"X"),
    (r"a.c", [], ["abc a\nc a\u00e9c"], b"!"),
    (r"a.c", ["DOTALL"], ["a\nc"], b"!"),
    (r"<(?:[A-Za-z_][\w.\-]*:)?row(?=[\s/>])([^>]*)>", [],
     ['<row r="1"><x:row\tspans="1:2"/><rows>'], b"<R\\1>"),
    (r"<([A-Za-z_][\w.\-]*:)?(?:row(?=[\s/>])([^>]*)>|c(?=[\s/>])([^>]*?)(?:/>|>(.*?)"
     r"</(?:[A-Za-z_][\w.\-]*:)?c>))", [],
     ['<row r="2"><c r="A2" t="s"><v>\u00e9</v></c><c r="B2"/><x:c r="C2">1</x:c>'], b"[\\2|\\3|\\4]"),
    (r"</([A-Za-z_][\w.\-]*:)?sheetData>|<([A-Za-z_][\w.\-]*:)?sheetData\s*/>", [],
     ["<sheetData/></x:sheetData><sheetData  />"], b"S"),
    (r"&(#x[0-9A-Fa-f]+|#[0-9]+|amp|lt|gt|quot|apos);", [], ["a&amp;b&#x41;&#65;&bogus;"], b"[\\1]"),
]


def byte_span(text, start, end):
    return [len(text[:start].encode()), len(text[:end].encode())]


def regex_cases():
    flag_values = {"IGNORECASE": re.I, "MULTILINE": re.M, "DOTALL": re.S, "VERBOSE": re.X}
    out = []
    for pattern, flags, texts, template in REGEX_CASES:
        value = 0
        for f in flags:
            value |= flag_values[f]
        rx = re.compile(pattern, value)
        rows = []
        for t in texts:
            def describe(m):
                if m is None:
                    return None
                return {"span": byte_span(t, *m.span()),
                        "groups": list(m.groups())}
            rows.append({
                "text": t,
                "search": describe(rx.search(t)),
                "match": describe(rx.match(t)),
                "fullmatch": describe(rx.fullmatch(t)),
                "finditer": [byte_span(t, *m.span()) for m in rx.finditer(t)],
                "sub": rx.sub(template, t),
                "sub1": rx.sub(template, t, count=1),
                "split": [p if p is not None else "" for p in rx.split(t)],
                "split1": [p if p is not None else "" for p in rx.split(t, maxsplit=1)],
            })
        out.append({"pattern": pattern, "flags": flags, "template": template, "rows": rows})
    byte_out = []
    for pattern, flags, texts, template in BYTE_CASES:
        value = 0
        for f in flags:
            value |= flag_values[f]
        rx = re.compile(pattern.encode(), value)
        rows = []
        for t in texts:
            b = t.encode()

            def describe(m):
                if m is None:
                    return None
                return {"span": list(m.span()),
                        "groups": [g.hex() if g is not None else None for g in m.groups()]}
            rows.append({
                "text": t,
                "search": describe(rx.search(b)),
                "fullmatch": describe(rx.fullmatch(b)),
                "finditer": [list(m.span()) for m in rx.finditer(b)],
                "sub": rx.sub(template, b).hex(),
                "split": [p.hex() if p is not None else "" for p in rx.split(b)],
            })
        byte_out.append({"pattern": pattern, "flags": flags, "template": template.decode(),
                         "rows": rows})
    escapes = ["", "abc", "a.b*c", "()[]{}?*+-|^$\\.&~# \t\n\r\x0b\x0c", "é_ü!\"'%@/:;<=>,`",
               "\x85\u00a0", "1+1=2"]
    return {"cases": out, "bytes": byte_out, "escape": [[e, re.escape(e)] for e in escapes]}


def case_maps():
    """Every code point whose mapping is not itself; NFKD for a sample."""
    def changed(fn, step=1):
        out = []
        for cp in range(0, 0x110000):
            if 0xD800 <= cp <= 0xDFFF:
                continue
            mapped = fn(chr(cp))
            if mapped != chr(cp):
                out.append([cp, mapped])
        return out[::step]
    return {
        "casefold": changed(str.casefold),
        "upper": changed(str.upper),
        "lower": changed(str.lower),
        "capitalize": changed(str.capitalize),
        "nfkd_sample": changed(lambda c: unicodedata.normalize("NFKD", c), 13),
    }


def main():
    tables = {
        "text_case_maps_generated.json": case_maps(),
        "text_properties_generated.json": properties(),
        "text_cases_generated.json": {**text_cases(), "ill_formed": bad_cases()},
        "regex_cases_generated.json": regex_cases(),
    }
    for name, data in tables.items():
        with open(os.path.join(HERE, name), "w", encoding="utf-8") as f:
            json.dump(data, f, ensure_ascii=True, separators=(",", ":"), sort_keys=True)
            f.write("\n")


if __name__ == "__main__":
    main()
