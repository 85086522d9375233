"""Code search over files on disk: lines, paging, filters, regex errors, symbols and confinement."""

from __future__ import annotations

import json
import math
import os
import re
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from dovra_quendel.storage.repository import Repository
from snippet_builder import snippets

BOUNDARIES = ["\n", "\r", "\r\n", "\v", "\f", "\x1c", "\x1d", "\x1e", "\x85", "\u2028", "\u2029"]


class Index:
    """An index in `db` whose files are written under `root` (tmp_path)."""

    def __init__(self, db, root: Path):
        self.db = db
        self.root = root
        self.repo = Repository(db)
        self.components: dict[str, int] = {}

    def add(self, path: str, content: bytes | str | None = None, language="python", component=None) -> int:
        if content is not None:
            target = self.root / path
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(content.encode() if isinstance(content, str) else content)
        component_id = None
        if component is not None:
            if component not in self.components:
                self.components[component] = self.db.execute(
                    "INSERT INTO components (name, layer, path_pattern) VALUES (?, ?, ?)", (component, "l", "p")
                ).lastrowid
            component_id = self.components[component]
        return self.db.execute(
            "INSERT INTO files (path, language, component_id) VALUES (?, ?, ?)", (path, language, component_id)
        ).lastrowid

    def register_once(self, paths):
        """Index `paths` (contents written later) unless the index has files already."""
        if not self.db.fetchone("SELECT COUNT(*) FROM files")[0]:
            for path in paths:
                self.add(path)

    def symbol(self, file_id, name, kind, start, end):
        self.db.execute(
            "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line) VALUES (?, ?, ?, ?, ?, ?)",
            (file_id, name, kind, f"m.{name}", start, end),
        )

    def search(self, query, **kwargs):
        return self.repo.search_code(query, **kwargs)

    def lines(self, query, **kwargs):
        return [(m["file"], m["line"], m["column"]) for m in self.search(query, **kwargs)["matches"]]


@pytest.fixture
def index(db, tmp_path):
    return Index(db, tmp_path)


# --- Result shape and paging ---------------------------------------------------------------------


def test_result_and_entry_shapes(index):
    fid = index.add("src/a.py", "import os\n    value = 1  \nend\n", component="core")
    index.symbol(fid, "block", "function", 1, 3)
    query, is_regex, offset = "value", False, 0
    result = index.repo.search_code(query, is_regex, None, None, True, 1, 50, offset, False)
    assert list(result) == ["query", "is_regex", "matches", "total_count", "truncated", "has_more", "offset"]
    assert result["query"] is query and result["is_regex"] is is_regex and result["offset"] is offset
    assert result["matches"] == [
        {
            "file": "src/a.py",
            "line": 2,
            "column": 4,
            "content": "value = 1",
            "context_before": [{"line": 1, "content": "import os"}],
            "context_after": [{"line": 3, "content": "end"}],
            "language": "python",
            "component": "core",
            "symbol": {"name": "block", "kind": "function", "fqn": "m.block"},
        }
    ]
    assert list(result["matches"][0]["symbol"]) == ["name", "kind", "fqn"]
    assert list(result["matches"][0]["context_before"][0]) == ["line", "content"]
    assert (result["total_count"], result["truncated"], result["has_more"]) == (1, False, False)


@pytest.mark.parametrize(
    "offset, limit, lines, truncated, has_more",
    [
        (3, 2, [4, 5], True, True),
        (0, 10, list(range(1, 11)), False, False),
        (8, 2, [9, 10], False, False),
        (10, 5, [], False, False),
        (25, 5, [], False, False),
        (0, 0, [], True, True),
        (-1, 2, [1, 2], True, True),
        (2, -1, [], True, True),
        (10**30, 10**30, [], False, False),
    ],
)
def test_paging_counts_every_match(index, offset, limit, lines, truncated, has_more):
    index.add("a.py", "".join(f"hit {n}\nmiss\n" for n in range(1, 7)))
    index.add("b.py", "".join(f"hit {n}\n" for n in range(7, 11)))
    result = index.search("hit", offset=offset, limit=limit, context_lines=0)
    assert [int(m["content"].split()[1]) for m in result["matches"]] == lines
    assert result["total_count"] == 10
    assert (result["truncated"], result["has_more"]) == (truncated, has_more)


def test_one_match_per_line_at_first_occurrence(index):
    index.add("a.py", "x todo todo todo\n")
    assert index.lines("todo") == [("a.py", 1, 2)]
    assert index.lines("") == [("a.py", 1, 0)]


# --- Lines, decoding and context ---------------------------------------------------------------


@pytest.mark.parametrize("boundary", BOUNDARIES)
def test_every_python_line_boundary_ends_a_line(index, boundary):
    text = f"one{boundary}  two hit{boundary}three{boundary}"
    index.add("a.py", text)
    [match] = index.search("hit", context_lines=5)["matches"]
    assert (match["line"], match["column"], match["content"]) == (2, 6, "two hit")
    assert match["context_before"] == [{"line": 1, "content": "one"}]
    assert match["context_after"] == [{"line": 3, "content": "three"}]


@pytest.mark.parametrize("case_sensitive", [True, False])
@pytest.mark.parametrize("boundary", BOUNDARIES)
def test_a_literal_holding_a_line_boundary_matches_no_line(index, boundary, case_sensitive):
    # Lines never hold their boundary, so no line holds such a needle, even
    # where the text holds it across two lines.
    index.add("a.py", f"one hit{boundary}two{boundary}")
    assert index.lines(f"hit{boundary}two", case_sensitive=case_sensitive) == []
    assert index.lines(boundary, case_sensitive=case_sensitive) == []


@pytest.mark.parametrize("boundary", ["\n", "\r\n", "\x85", "\u2028"])
def test_matching_lines_are_found_after_lines_of_every_length(index, boundary):
    # The line before each match, and the text before the match within its
    # line, take every length up to a few scan blocks.
    text = "".join(f"{'a' * n}{boundary}{'b' * (n % 37)}needle{boundary}" for n in range(70))
    index.add("a.py", text)
    for query, is_regex, case_sensitive in [("needle", False, True), ("NEEDLE", False, False),
                                            ("b*ne+dle", True, True)]:
        assert_as_plain_search(index, "a.py", query, is_regex, case_sensitive)


# Characters whose UTF-8 bytes share a byte with a line boundary, and end no
# line: х (d1 85, the last byte of U+0085), £ ° © « (c2 xx, the lead of
# U+0085), 怨 倩 (e6 80 a8, e5 80 a9: the end of U+2028 and U+2029), — ₩
# (e2 80 94, e2 82 a9: their start, or their lead and last byte).
LOOKALIKES = ["х", "£", "°", "©", "«", "怨", "倩", "—", "₩"]
# Literal, caseless, by a required text, anchored (as a whole text, or line
# by line where the text holds U+001C..U+001E), and every line tested.
LINE_QUERIES = [("needle", False, True), ("NEEDLE", False, False), ("ne+dle", True, True), ("^NEEDLE", True, False),
                ("NEEDLE$", True, False), ("^.", True, True), ("\\S$", True, True)]


@pytest.mark.parametrize("neighbour", LOOKALIKES + BOUNDARIES)
@pytest.mark.parametrize("boundary", BOUNDARIES)
def test_lines_are_those_of_splitlines_beside_characters_that_share_their_bytes(index, boundary, neighbour):
    # The neighbour sits around each needle, alone on lines, at the start and
    # end of files, and at every offset of a scan block from the needle and
    # the line's ends; files begin with an empty line, or the neighbour.
    lines = []
    for k in range(18):
        lines += [f"{neighbour}{'a' * k}needle{'b' * k}{neighbour}", neighbour, "", "needle"]
    body = boundary.join(lines)
    files = {"a.py": body, "b.py": boundary + body + neighbour, "c.py": neighbour + boundary + body + boundary}
    for path, text in files.items():
        index.add(path, text)
    rows = [(path, "python", None) for path in files]
    for query, is_regex, case_sensitive in LINE_QUERIES:
        expected = reference_search(index.root, rows, query, is_regex, case_sensitive, 3, 1000)
        found = index.search(query, is_regex=is_regex, case_sensitive=case_sensitive, context_lines=3, limit=1000)
        assert found["matches"] == expected["matches"], query  # says which entry differs
        assert found == expected, query


def test_bom_and_undecodable_bytes(index):
    index.add("a.py", b"\xef\xbb\xbfhead\nab\xffcd \xe2\x80x\n\xed\xa0\x80z\n")
    assert index.lines("head") == [("a.py", 1, 1)]
    assert index.lines("cd") == [("a.py", 2, 3)]
    assert index.lines("b.c", is_regex=True) == [("a.py", 2, 1)]
    matches = index.search("\ufffd")["matches"]
    assert [(m["line"], m["column"], m["content"]) for m in matches] == [
        (2, 2, "ab\ufffdcd \ufffdx"),
        (3, 0, "\ufffd\ufffd\ufffdz"),
    ]


@pytest.mark.parametrize("odd", [b"\xff", b"\xc3\xa9", b"\xe2\x80", b"\xe2\x80\xa8"])
def test_bytes_beyond_ascii_anywhere_in_long_lines(index, odd):
    # Text is checked and scanned in blocks: put the byte sequence at every
    # offset of a few of them, in a file that is ASCII up to there.
    body = b"".join(b"a" * k + odd + b" needle" + b"b" * (130 - k) + b"\n" for k in range(140))
    index.add("a.py", body)
    for query, case_sensitive in [("needle", True), ("NEEDLE", False), ("\ufffd", True)]:
        assert_as_plain_search(index, "a.py", query, False, case_sensitive)


def test_context_is_untrimmed_and_bounded_by_the_file(index):
    index.add("a.py", "first\n\tsecond \n  \u3000third\u3000\nfourth\nlast")
    [first] = index.search("first")["matches"]
    assert first["context_before"] == []
    assert first["context_after"] == [{"line": 2, "content": "\tsecond "}, {"line": 3, "content": "  \u3000third\u3000"}]
    [third] = index.search("third")["matches"]
    assert third["content"] == "third"
    [last] = index.search("last", context_lines=10)["matches"]
    assert [c["line"] for c in last["context_before"]] == [1, 2, 3, 4]
    assert last["context_after"] == []
    for n in (0, -3):
        [m] = index.search("third", context_lines=n)["matches"]
        assert m["context_before"] == m["context_after"] == []


def test_empty_files_and_trailing_boundary(index):
    index.add("empty.py", "")
    index.add("nl.py", "\n")
    index.add("end.py", "a\r\n")
    assert index.lines("") == [("end.py", 1, 0), ("nl.py", 1, 0)]


# --- Case-insensitive literals -------------------------------------------------------------------


@pytest.mark.parametrize(
    "line, query, expected",
    [
        ("TODO: fix", "todo", 0),
        ("x TODO", "ToDo", 2),
        ("aİb", "b", 3),  # İ lowers to two characters: the column counts the lower-cased line
        ("İ", "i", 0),
        ("\u212a", "k", 0),  # Kelvin sign
        ("ΟΔΟΣ", "ος", 2),  # final sigma
        ("ΟΔΟΣ", "σ", None),
        ("ΣΑ", "σα", 0),
        ("ÉCOLE", "école", 0),
        ("straße", "STRASSE", None),  # lower(), not casefold()
        # Characters beyond ASCII that lower to ASCII: a line that holds one
        # can match an ASCII query without holding the query's letters.
        ("temp \u212aelvin", "kelvin", 5),
        ("\u212aey key", "KEY", 0),  # the lowered line matches before its ASCII occurrence
        ("K", "\u212a", 0),  # the query lowers to ASCII
        ("Àİ ERROR", "error", 4),  # the column counts the lowered line (not 3 characters, 5 bytes)
        ("ERROR İ", "error", 0),
        ("xİY", "i\u0307y", 1),
        ("ΣΑΣ ", "σας", 0),  # final sigma before a blank, at the line's end of letters
        # A long line that begins with the only character beyond ASCII, before
        # the query's rare letters (which the scan looks for first).
        ("\u212aeezqj " + "x" * 40, "KEEZQJ", 0),
    ],
)
def test_case_insensitive_literal_lowers_both_sides(index, line, query, expected):
    index.add("a.py", line + "\n")
    found = index.lines(query, case_sensitive=False)
    assert found == ([] if expected is None else [("a.py", 1, expected)])
    if query == line:
        assert index.lines(query) == [("a.py", 1, 0)]


@pytest.mark.parametrize("query", ["needle", "NEEDLE", "é", "É", "\u212a", "k", "İ", "i", "σ", "e n"])
def test_case_insensitive_literal_in_mixed_lines_matches_the_plain_algorithm(index, query):
    # ASCII lines and lines beyond ASCII, before and after each other and
    # around the occurrences, with letters that lower to ASCII.
    text = ("é\nNEEDLE é\nx\nα needle\nneedle\nÉÉ\nKey \u212aey\nNeedle\u2028needle İ\n"
            "ΣΣ needle\nplain\n\u0130NE needle\nlast needle")
    index.add("a.py", text)
    assert_as_plain_search(index, "a.py", query, False, False)


def test_case_sensitive_literal_does_not_fold(index):
    index.add("a.py", "TODO\n")
    assert index.lines("todo") == []


def test_native_lowering_matches_the_host_for_every_cased_character(index):
    chars = [chr(c) for c in range(0x110000) if not 0xD800 <= c < 0xE000 and chr(c).lower() != chr(c)]
    chars = [c for c in chars if c not in "".join(BOUNDARIES)]
    index.add("chars.txt", "\n".join(chars))
    lowered = sorted({c.lower() for c in chars})
    for low in lowered:
        expected = [i + 1 for i, c in enumerate(chars) if low in c.lower()]
        result = index.search(low, case_sensitive=False, limit=len(chars), context_lines=0)
        assert [m["line"] for m in result["matches"]] == expected, repr(low)


# --- Regular expressions -------------------------------------------------------------------------


def test_regex_lines_anchors_and_flags(index):
    index.add("a.py", "def f():\n  def g():\nxdef h\nDEF k\nnaïve café\n")
    assert index.lines("^def ", is_regex=True) == [("a.py", 1, 0)]
    assert index.lines("def \\w+", is_regex=True) == [("a.py", 1, 0), ("a.py", 2, 2), ("a.py", 3, 1)]
    assert index.lines("^def", is_regex=True, case_sensitive=False) == [("a.py", 1, 0), ("a.py", 4, 0)]
    assert index.lines("(?i)^def k$", is_regex=True) == [("a.py", 4, 0)]
    assert index.lines("\\w+é", is_regex=True) == [("a.py", 5, 6)]
    assert index.lines("f\\(\\)|g", is_regex=True) == [("a.py", 1, 4), ("a.py", 2, 6)]
    # Lines without a letter that every match holds are passed over: a
    # case-sensitive pattern needs it in its own case, a caseless one in either.
    assert index.lines("\\s*D", is_regex=True) == [("a.py", 4, 0)]
    assert index.lines("\\s*d", is_regex=True, case_sensitive=False) == [
        ("a.py", 1, 0), ("a.py", 2, 0), ("a.py", 3, 1), ("a.py", 4, 0)]


@pytest.mark.parametrize("pattern", ["(", "a{2,1}", "[z-a]", "(?<n>a)(?<n>b)", "\\"])
def test_regex_that_does_not_compile_gives_the_error_dict(index, pattern):
    index.add("a.py", "anything\n")
    result = index.search(pattern, is_regex=True)
    assert list(result) == ["error", "matches", "total_count"]
    assert result["error"].startswith("Invalid regex pattern: ") and len(result["error"]) > 23
    assert (result["matches"], result["total_count"]) == ([], 0)


def test_regex_error_is_answered_even_without_files(index):
    assert index.search("(", is_regex=True)["error"].startswith("Invalid regex pattern: ")


@pytest.mark.parametrize("pattern", ["^(a+)+$", "(a|aa)+$", "^(\\w+\\s?)*$", "(?R)"])
def test_catastrophic_regex_is_answered_as_too_costly(index, pattern):
    index.add("a.py", "ok\n" + "a" * 40 + "!\n")
    result = index.search(pattern, is_regex=True)
    assert list(result) == ["error", "matches", "total_count"]
    assert result["error"].startswith("Invalid regex pattern: ") and "too costly" in result["error"]


# --- File selection ------------------------------------------------------------------------------


def test_source_only_leaves_out_documentation(index):
    for path in ["README.md", "docs/guide.RST", "notes.md.bak", "src/a.py", "NOTES.TXT", "x.adoc"]:
        index.add(path, "needle\n")
    assert [f for f, _, _ in index.lines("needle", source_only=True)] == ["notes.md.bak", "src/a.py"]
    assert len(index.lines("needle")) == 6


@pytest.mark.parametrize(
    "pattern, expected",
    [
        ("*.py", ["a.py", "deep/er/b.py", "test_?.py", "test_x.py"]),
        ("deep/**/*.py", ["deep/er/b.py"]),
        ("test_?.py", ["test_?.py"]),  # "?" stays a literal character
        ("%.txt", ["c.txt"]),  # LIKE wildcards act as such
        (None, ["a.py", "c.txt", "deep/er/b.py", "test_?.py", "test_x.py"]),
        ("", ["a.py", "c.txt", "deep/er/b.py", "test_?.py", "test_x.py"]),
    ],
)
def test_file_pattern_is_a_broad_like(index, pattern, expected):
    for path in ["a.py", "deep/er/b.py", "test_?.py", "test_x.py", "c.txt"]:
        index.add(path, "needle\n")
    assert [f for f, _, _ in index.lines("needle", file_pattern=pattern)] == expected


def test_component_filter(index):
    index.add("a.py", "needle\n", component="core")
    index.add("b.py", "needle\n", component="api")
    index.add("c.py", "needle\n")
    assert [f for f, _, _ in index.lines("needle", component="core")] == ["a.py"]
    assert index.lines("needle", component="nowhere") == []
    assert [m["component"] for m in index.search("needle")["matches"]] == ["core", "api", None]


def test_missing_files_and_directories_are_skipped(index, confinement):
    index.add("gone.py")
    index.add("adir", None)
    (index.root / "adir").mkdir()
    index.add("z.py", "needle\n")
    assert index.search("needle")["total_count"] == 1


# --- Enclosing symbols ---------------------------------------------------------------------------


def test_enclosing_symbol_is_the_innermost(index):
    fid = index.add("a.py", "".join(f"line {n}\n" for n in range(1, 13)))
    index.symbol(fid, "Engine", "class", 2, 10)
    index.symbol(fid, "run", "method", 4, 6)
    found = {m["line"]: m["symbol"] for m in index.search("line", limit=20)["matches"]}
    assert found[1] is None and found[11] is None
    assert found[2]["name"] == found[10]["name"] == "Engine"
    assert [found[n]["name"] for n in (4, 5, 6)] == ["run"] * 3
    assert index.repo._find_symbol_at_line(fid, 4) == {"name": "run", "kind": "method", "fqn": "m.run"}
    assert index.repo._find_symbol_at_line(fid, 12) is None


def test_sample_index_search(db, sample):
    repo = Repository(db)
    result = repo.search_code("engine", case_sensitive=False, limit=2)
    assert result["total_count"] == 81
    assert [(m["file"], m["line"]) for m in result["matches"]] == [("docs/guide.md", 3), ("src/core/engine.py", 1)]
    [match] = repo.search_code("engine line 9$", is_regex=True)["matches"]
    assert match["symbol"] == {"name": "run", "kind": "method", "fqn": "core.engine.Engine.run"}
    assert match["component"] == "core"
    assert repo.search_code("TODO", source_only=True)["total_count"] == 0


# The statement of _find_symbol_at_line, one line at a time: the reference
# for the symbol that encloses each match on a page, ties and storage
# classes included.
SYMBOL_AT_LINE = """SELECT name, kind, fqn
            FROM symbols
            WHERE file_id = ? AND start_line <= ? AND end_line >= ?
            ORDER BY (end_line - start_line) ASC
            LIMIT 1"""


def symbol_by_statement(db, file_id, line):
    row = db.fetchone(SYMBOL_AT_LINE, (file_id, line, line))
    return None if row is None else {"name": row[0], "kind": row[1], "fqn": row[2]}


# How the symbol statement finds a file's rows: through the file index with no
# statistics, with those ANALYZE gathers, or by a scan of the whole table
# where the statistics call the file index useless (as ANALYZE does when
# one file holds most symbols).
STATISTICS = {"none": "SEARCH", "analyzed": None, "unselective": "SCAN"}


def gather_statistics(db, statistics):
    if statistics == "none":
        return
    db.execute("ANALYZE")
    if statistics == "unselective":
        db.execute("DELETE FROM sqlite_stat1 WHERE idx = 'idx_symbols_file'")
        db.execute("INSERT INTO sqlite_stat1 VALUES ('symbols', 'idx_symbols_file', '1000000 1000000')")
        db.execute("ANALYZE sqlite_schema")  # reloads the statistics
    plan = [step[3] for step in db.fetchall("EXPLAIN QUERY PLAN " + SYMBOL_AT_LINE, (1, 1, 1))]
    if STATISTICS[statistics]:
        assert plan[0].startswith(STATISTICS[statistics] + " symbols"), plan


def put_symbols(db, rows):
    """Inserts (id, file_id, name, start, end) rows in the order given, so that ids need not grow with it."""
    db.executemany(
        "INSERT INTO symbols (id, file_id, name, kind, fqn, start_line, end_line) VALUES (?, ?, ?, 'function', ?, ?, ?)",
        [(i, f, name, f"m.{name}", start, end) for i, f, name, start, end in rows],
    )


# (symbols as (id, name, start, end) in insertion order, the line, the name
# that encloses it). Each answer is also the old statement's.
ENCLOSING_CASES = [
    ([(1, "outer", 1, 20), (2, "inner", 5, 10)], 7, "inner"),
    ([(1, "outer", 1, 20), (2, "inner", 5, 10)], 10, "inner"),  # both ends belong to the span
    ([(1, "outer", 1, 20), (2, "inner", 5, 10)], 11, "outer"),
    ([(1, "outer", 1, 20), (2, "inner", 5, 10)], 21, None),
    ([(9, "late", 4, 8), (3, "early", 5, 9)], 6, "early"),  # equal spans: the lower id, not the first inserted
    ([(3, "early", 5, 9), (9, "late", 4, 8)], 8, "early"),
    ([(5, "left", 2, 6), (6, "right", 4, 8), (7, "wide", 1, 9)], 5, "left"),  # overlapping, equal spans
    ([(1, "open", 3, None), (2, "outer", 1, 20)], 4, "outer"),  # a NULL end never encloses
    ([(1, "open", None, 9), (2, "outer", 1, 20)], 4, "outer"),
    ([(1, "backwards", 9, 3), (2, "outer", 1, 20)], 5, "outer"),
    # Not integers: SQLite's own rules decide. A text end is above every
    # number, and counts as 0 in the subtraction: the least span of all.
    ([(1, "outer", 1, 20), (2, "inner", 5, 10), (3, "texty", 3, "x")], 6, "texty"),
    ([(1, "outer", 1, 20), (2, "texty", "x", 30)], 6, "outer"),  # a text start is above the line
    ([(1, "outer", 1, 20), (2, "half", 4.5, 7)], 6, "half"),
    ([(1, "outer", 1, 20), (2, "half", 4.5, 7)], 4, "outer"),
    ([(1, "outer", 1, 20), (2, "half", 4.5, 7), (3, "two", 5, 7)], 6, "two"),
    ([(1, "outer", 1, 20), (2, "digits", "4", "8")], 6, "digits"),  # stored as integers by the column's affinity
    ([(1, "outer", 1, 20), (2, "blob", 2, b"\x01")], 6, "blob"),
    # A span past 64 bits is a real number in SQLite, not a wrapped integer.
    ([(1, "huge", -(2**63), 2**63 - 1), (2, "small", 1, 10)], 5, "small"),
    ([(1, "huge", -(2**63), 2**63 - 1), (2, "huger", -(2**63), 2**63 - 1)], 5, "huge"),
]


@pytest.mark.parametrize("statistics", list(STATISTICS))
@pytest.mark.parametrize("symbols, line, expected", ENCLOSING_CASES)
def test_enclosing_symbol_cases(index, symbols, line, expected, statistics):
    fid = index.add("a.py", "".join(f"row {n}\n" for n in range(1, 31)))
    other = index.add("b.py", "row\n")
    put_symbols(index.db, [(i, fid, name, start, end) for i, name, start, end in symbols])
    put_symbols(index.db, [(100, other, "elsewhere", 1, 40)])
    gather_statistics(index.db, statistics)
    found = {m["line"]: m["symbol"] for m in index.search("row", file_pattern="a.py", limit=30)["matches"]}
    assert found[line] == (expected and {"name": expected, "kind": "function", "fqn": f"m.{expected}"})
    assert found[line] == symbol_by_statement(index.db, fid, line) == index.repo._find_symbol_at_line(fid, line)


@pytest.fixture
def recorded_index(repo, tmp_path):
    """An Index over the `repo` fixture's wrapper, whose statements `recorder` sees through `recorded_repo`."""
    return Index(repo.db, tmp_path)


def test_page_reads_each_file_with_a_match_on_it_once(recorded_index, recorder, recorded_repo):
    index = recorded_index
    files = {}
    for path in ["a.py", "b.py", "c.py", "d.py"]:
        files[path] = index.add(path, "".join(f"{'hit' if n % 3 == 0 else 'miss'} {n}\n" for n in range(1, 13)))
    index.add("e.py", "miss\n")
    put_symbols(index.db, [(1, files["b.py"], "whole", 1, 12), (2, files["c.py"], "half", 1, 6)])
    # Lines 3, 6, 9, 12 hit in each file; offset 5, limit 6: b.py 6-12, c.py 3-12, d.py 3.
    result = recorded_repo.search_code("hit", offset=5, limit=6, context_lines=0)
    page = [(m["file"], m["line"], m["symbol"] and m["symbol"]["name"]) for m in result["matches"]]
    assert page == [("b.py", 6, "whole"), ("b.py", 9, "whole"), ("b.py", 12, "whole"),
                    ("c.py", 3, "half"), ("c.py", 6, "half"), ("c.py", 9, None)]
    reads = [(method, sql, params) for method, sql, params in recorder.calls[1:]]
    across = ("SELECT name, kind, fqn, start_line, end_line\n            FROM symbols\n"
              "            WHERE file_id = ? AND start_line <= ? AND end_line >= ?\n            ORDER BY id")
    assert reads == [("fetchall", across, (files["b.py"], 12, 6)), ("fetchall", across, (files["c.py"], 9, 3))]
    assert recorder.statements()[0].startswith("SELECT f.id, f.path, f.language, c.name as component")


def test_a_file_with_lines_that_are_not_integers_is_asked_line_by_line(recorded_index, recorder, recorded_repo):
    index = recorded_index
    fid = index.add("a.py", "hit\nhit\nmiss\nhit\n")
    put_symbols(index.db, [(1, fid, "outer", 1, 4), (2, fid, "half", 1.5, 2)])
    result = recorded_repo.search_code("hit", context_lines=0)
    assert [m["symbol"]["name"] for m in result["matches"]] == ["outer", "half", "outer"]
    assert [(method, params) for method, _, params in recorder.calls[1:]] == [
        ("fetchall", (fid, 4, 1)), ("fetchone", (fid, 1, 1)), ("fetchone", (fid, 2, 2)), ("fetchone", (fid, 4, 4))]
    assert [sql for _, sql, _ in recorder.calls[2:]] == [SYMBOL_AT_LINE] * 3


# Line values of random symbols: small integers, so that spans nest, overlap
# and tie; NULLs; and now and then a value of another storage class or at the
# edge of 64 bits.
SPAN_LINES = 24
ODD_LINE_VALUES = [3.0, 4.5, "7", "x", "", b"\x01", 2**63 - 1, -(2**63), 1e300]
ordinary_lines = st.one_of(st.integers(-2, SPAN_LINES + 1), st.none())
odd_lines = st.one_of(ordinary_lines, st.sampled_from(ODD_LINE_VALUES))


@st.composite
def symbol_files(draw):
    """Symbols of three files, in insertion order, with unique ids in any order; odd values in some examples."""
    values = odd_lines if draw(st.booleans()) else ordinary_lines
    spans = st.one_of(
        st.tuples(values, values),
        st.tuples(st.integers(-1, SPAN_LINES), st.integers(0, 6)).map(lambda t: (t[0], t[0] + t[1])),  # equal lengths
    )
    rows = draw(st.lists(st.tuples(st.integers(0, 2), spans), max_size=30))
    ids = draw(st.lists(st.integers(1, 10**6), unique=True, min_size=len(rows), max_size=len(rows)))
    return [(i, file, start, end) for i, (file, (start, end)) in zip(ids, rows)]


CROSS_FILES = ["a.py", "b.py", "c.py"]


@pytest.mark.parametrize("statistics", list(STATISTICS))
@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    symbol_files(),
    st.lists(st.sets(st.integers(1, SPAN_LINES)), min_size=3, max_size=3),
    st.integers(0, 12),
    st.integers(1, 40),
)
def test_page_symbols_are_those_of_the_one_line_statement(index, statistics, symbols, hit_lines, offset, limit):
    index.register_once(CROSS_FILES)
    ids = [index.db.fetchone("SELECT id FROM files WHERE path = ?", (p,))[0] for p in CROSS_FILES]
    for path, hits in zip(CROSS_FILES, hit_lines):
        body = "".join(f"{'hit' if n in hits else 'miss'} {n}\n" for n in range(1, SPAN_LINES + 1))
        (index.root / path).write_text(body)
    index.db.execute("DELETE FROM symbols")
    put_symbols(index.db, [(i, ids[file], f"s{i}", start, end) for i, file, start, end in symbols])
    gather_statistics(index.db, statistics)
    result = index.search("hit", offset=offset, limit=limit, context_lines=0)
    assert len(result["matches"]) == max(0, min(limit, sum(map(len, hit_lines)) - offset))
    for m in result["matches"]:
        assert m["symbol"] == symbol_by_statement(index.db, ids[CROSS_FILES.index(m["file"])], m["line"]), m
    for fid in ids:
        for line in (-1, 0, 5, 13, SPAN_LINES + 2):
            assert index.repo._find_symbol_at_line(fid, line) == symbol_by_statement(index.db, fid, line)


# --- Confinement ---------------------------------------------------------------------------------

# Paths are resolved beneath the root by the kernel where it can, and in user
# space otherwise (the `confinement` fixture runs a test both ways); both must
# accept and refuse the same paths.


@pytest.fixture
def outside(tmp_path_factory):
    """A folder beside the repository root with a file that must never be read."""
    folder = tmp_path_factory.mktemp("outside")
    (folder / "secret.txt").write_text("needle outside\n")
    return folder


@pytest.fixture
def linked_tree(index, outside):
    """Files inside the root, and links of every kind that point in or out."""
    root = index.root
    index.add("in.py", "needle in\n")
    index.add("sub/in2.py", "needle in2\n")
    (root / "abs_in.py").symlink_to(root / "in.py")
    (root / "rel_in.py").symlink_to("sub/in2.py")
    (root / "sub" / "up.py").symlink_to("../in.py")
    (root / "dirlink").symlink_to("sub", target_is_directory=True)
    (root / "absdir").symlink_to(root / "sub", target_is_directory=True)
    (root / "rel_out.txt").symlink_to(f"../{outside.name}/secret.txt")
    (root / "abs_out.txt").symlink_to(outside / "secret.txt")
    (root / "outdir").symlink_to(outside, target_is_directory=True)
    (root / "dangling.py").symlink_to("missing.py")
    (root / "loop_a").symlink_to("loop_b")
    (root / "loop_b").symlink_to("loop_a")
    # Names that a leading backslash makes absolute or network paths on
    # Windows; here they are plain files of the root, still refused.
    for name in ("\\in.py", "\\\\server\\share\\in.py"):
        (root / name).write_text("needle backslash\n")
    # Likewise names that a drive letter begins, at either end of the alphabet.
    for name in ("Z:in.py", "z:in.py"):
        (root / name).write_text("needle drive\n")
    return index


# Stored paths in the linked tree, and the file each one reads (None: refused).
LINK_CASES = [
    ("in.py", "in"),
    ("./in.py", "in"),
    ("in.py/", "in"),
    ("in.py/.", "in"),
    ("sub//./in2.py", "in2"),
    ("sub/./in2.py/.", "in2"),
    ("sub/../in.py", "in"),
    ("sub/../../{root}/in.py", "in"),  # leaves the root and comes back
    ("outdir/../{root}/in.py", "in"),
    ("abs_in.py", "in"),
    ("rel_in.py", "in2"),
    ("sub/up.py", "in"),
    ("dirlink/in2.py", "in2"),
    ("absdir/in2.py", "in2"),
    ("dirlink/../in.py", "in"),
    ("rel_out.txt", None),
    ("abs_out.txt", None),
    ("outdir/secret.txt", None),
    ("../{outside}/secret.txt", None),
    ("sub/../../{outside}/secret.txt", None),
    ("in.py/../in.py", None),
    ("dangling.py", None),
    ("loop_a", None),
    ("sub", None),
    ("", None),
    (".", None),
    ("/{outside_abs}/secret.txt", None),
    ("C:/in.py", None),
    ("Z:in.py", None),
    ("z:in.py", None),
    ("in.py\0.txt", None),  # the file system would read in.py, as far as the NUL
    ("\\in.py", None),
    ("\\\\server\\share\\in.py", None),
]


@pytest.mark.parametrize("stored, read", LINK_CASES)
def test_links_and_dot_dot_are_judged_by_where_they_end(linked_tree, outside, confinement, stored, read):
    path = stored.format(root=linked_tree.root.name, outside=outside.name, outside_abs=str(outside).lstrip("/"))
    linked_tree.db.execute("DELETE FROM files")
    linked_tree.add(path)
    found = [m["content"] for m in linked_tree.search("needle")["matches"]]
    assert found == ([] if read is None else [f"needle {read}"])


@pytest.mark.parametrize("stored, read", LINK_CASES)
def test_snippets_judge_links_and_dot_dot_as_code_search_does(linked_tree, outside, confinement, stored, read):
    path = stored.format(root=linked_tree.root.name, outside=outside.name, outside_abs=str(outside).lstrip("/"))
    assert snippets([path], linked_tree.root) == [None if read is None else f"needle {read}"]


def test_paths_that_leave_the_root_are_skipped(index, outside, confinement):
    index.add("in.py", "needle inside\n")
    index.add(str(outside / "secret.txt"))  # absolute
    index.add("../" + outside.name + "/secret.txt")
    index.add("sub/../../" + outside.name + "/secret.txt")
    index.add("//server/share/secret.txt")
    index.add("C:/secret.txt", "needle drive\n")  # a real file named so on this system, still refused
    (index.root / "link.txt").symlink_to(outside / "secret.txt")
    index.add("link.txt")
    (index.root / "linkdir").symlink_to(outside, target_is_directory=True)
    index.add("linkdir/secret.txt")
    assert [m["content"] for m in index.search("needle")["matches"]] == ["needle inside"]


def test_symlinks_within_the_root_are_followed(index, confinement):
    index.add("real/a.py", "needle\n")
    (index.root / "alias.py").symlink_to(index.root / "real" / "a.py")
    index.add("alias.py")
    assert [f for f, _, _ in index.lines("needle")] == ["alias.py", "real/a.py"]


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs here")
def test_fifo_is_skipped_without_blocking(index, confinement):
    os.mkfifo(index.root / "pipe.py")
    index.add("pipe.py")
    index.add("z.py", "needle\n")
    done = {}
    worker = threading.Thread(target=lambda: done.setdefault("result", index.search("needle")), daemon=True)
    worker.start()
    worker.join(10)
    if worker.is_alive():  # unblock the reader before failing
        fd = os.open(index.root / "pipe.py", os.O_WRONLY | os.O_NONBLOCK)
        os.close(fd)
        pytest.fail("search blocked on a FIFO")
    assert done["result"]["total_count"] == 1


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs here")
def test_fifo_is_never_opened(index, confinement):
    # A writer's open blocks until a reader opens the FIFO: it stays blocked
    # through the search, directly or through a link, if the search never does.
    fifo = index.root / "pipe.py"
    os.mkfifo(fifo)
    (index.root / "alias.py").symlink_to("pipe.py")
    index.add("alias.py")
    index.add("pipe.py")
    opened = threading.Event()

    def writer():
        os.close(os.open(fifo, os.O_WRONLY))
        opened.set()

    thread = threading.Thread(target=writer, daemon=True)
    thread.start()
    time.sleep(0.1)  # let the writer reach its open; were it late, the test could only pass wrongly
    try:
        assert index.search("needle")["total_count"] == 0
        assert not opened.wait(0.1)
    finally:
        os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
        thread.join(10)


# --- Interrupts ----------------------------------------------------------------------------------

# A pattern that tries every word of every line and matches none: slow enough
# that a few megabytes take a while on any machine.
SLOW_PATTERN = r"(?:\w+\s)+\d"
WORDS = b"alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi\n"


@pytest.mark.parametrize("layout", ["many files", "one file"])
def test_interrupt_stops_a_long_search_promptly(index, sigint_raises, layout):
    mebibyte = WORDS * ((1 << 20) // len(WORDS))
    index.add("unit.txt", mebibyte)
    started = time.monotonic()
    assert index.search(SLOW_PATTERN, is_regex=True)["total_count"] == 0
    unit = time.monotonic() - started
    # Work for some seconds on this machine, as many small files or as one file.
    n = max(8, min(64, math.ceil(3 / unit)))
    if layout == "many files":
        for i in range(n):
            os.link(index.root / "unit.txt", index.root / f"f{i:02}.txt")
            index.add(f"f{i:02}.txt")
    else:
        index.add("big.txt", mebibyte * n)

    sender = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
    started = time.monotonic()
    sender.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            index.search(SLOW_PATTERN, is_regex=True)
    finally:
        sender.cancel()
        sender.join()
    assert time.monotonic() - started < n * unit / 2


# Patterns that try every way of splitting a run of "a" before they give up on
# a start: a good part of a millisecond for each line of twenty "a", with no
# way to skip such lines (the engine would pass over a text without "b" for the
# first pattern at once, so a line that matches now and then keeps it in play).
COSTLY_PATTERNS = ["(a|aa)*b", "(a|aa)*\\d"]
COSTLY_TEXT = (b"a" * 20 + b"\n") * 999 + b"b1\n"

# Runs the search in a child whose database wrapper says when the file
# statement has run; prints how the search ended.
SEARCHING_CHILD = """
import signal, sys
from dovra_quendel.storage.database import Database
from dovra_quendel.storage.repository import Repository

class Announcing(Database):
    def fetchall(self, *args):
        rows = super().fetchall(*args)
        print("searching", flush=True)
        return rows

signal.signal(signal.SIGINT, signal.default_int_handler)
db = Announcing(sys.argv[1])
db.connect()
try:
    Repository(db).search_code(sys.argv[2], is_regex=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
else:
    print("finished", flush=True)
"""


# A mebibyte of lines that the patterns dismiss at once, before the costly ones.
CHEAP_LEAD = (b"c" * 20 + b"\n") * 50000
# Lines that take tens of milliseconds each under (a|aa)*\d, after cheap lines
# enough to let a search take them in large pieces.
COSTLIER_TEXT = (b"c" * 20 + b"\n") * 150000 + (b"a" * 30 + b"\n") * 20000
# Lines of some milliseconds each that match: the clock is read after those too.
COSTLY_MATCHES = CHEAP_LEAD + (b"a" * 26 + b";1\n") * 3000
# U+001C makes the text searched line by line, the clock read after every
# few lines again and again: some ten milliseconds a line.
LINE_BY_LINE = b"\x1c\n" + CHEAP_LEAD + (b"a" * 28 + b"\n") * 20000


@pytest.mark.parametrize("pattern, text", [(COSTLY_PATTERNS[0], COSTLY_TEXT * 400),
                                           (COSTLY_PATTERNS[1], COSTLY_TEXT * 400),
                                           (COSTLY_PATTERNS[1], CHEAP_LEAD + COSTLY_TEXT * 400),
                                           (COSTLY_PATTERNS[1], COSTLIER_TEXT),
                                           (COSTLY_PATTERNS[1], COSTLY_MATCHES),
                                           (COSTLY_PATTERNS[1], LINE_BY_LINE)],
                         ids=["b", "digit", "cheap lead", "costlier after cheap", "costly matches", "line by line"])
def test_interrupt_is_prompt_whatever_each_line_costs(index, pattern, text):
    # Minutes of matching; were the signal left for a mebibyte's worth of
    # costly lines, it would wait well over ten seconds. (One call of the
    # engine on one line is not cut short: see the README.)
    index.add("costly.txt", text)
    bound = 5
    child = subprocess.Popen([sys.executable, "-c", SEARCHING_CHILD, str(index.db.db_path), pattern],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "searching\n", child.stderr.read()
        time.sleep(0.5)  # into the scan; were the child later, the test could only pass wrongly
        child.send_signal(signal.SIGINT)
        try:
            out, err = child.communicate(timeout=bound)
        except subprocess.TimeoutExpired:
            pytest.fail(f"still searching {bound} s after SIGINT")
        assert out == "interrupted\n", err
    finally:
        child.kill()
        child.wait()


# Long lines answer as the plain engine does: after a long first start, at
# the line's end, and at a bound on the engine's work or its JIT stack.
@pytest.mark.parametrize("pattern, line, expected", [
    ("a*a*\\d", "a" * 200000 + "1", 0),
    ("a*a*\\d", "a" * 30000 + "b1", 30001),
    ("\\w+\\s*=\\s*\\w+\\(.*\\)$", "var a=b(c);" * 3000 + " x", None),
    ("\\w+\\s*=\\s*\\w+\\(.*\\)$", "var a=b(c);" * 3000 + " x=y(z)", 4),
    ("[a-z]{2,}(?:x|y)*\\d", "x" * 20000, "match limit exceeded"),
    ("(a|b)*d", "a" * 200000 + "xd", "JIT stack limit reached"),
], ids=["found whole", "after a long start", "none", "at the end", "too costly", "out of JIT stack"])
def test_long_line_answers_are_those_of_the_plain_engine(index, pattern, line, expected):
    index.add("long.txt", "short\n" + line + "\nshort\n")
    result = index.search(pattern, is_regex=True)
    if isinstance(expected, str):
        assert result["error"] == f"Invalid regex pattern: pattern too costly to match ({expected})", result
    elif expected is None:
        assert result["total_count"] == 0 and "error" not in result, result
    else:
        assert [(m["line"], m["column"]) for m in result["matches"]] == [(2, expected)], result


# --- Memory --------------------------------------------------------------------------------------

# Searches under a bound on the address space, in a child; prints the result
# as JSON, or the exception's name.
BOUNDED_CHILD = """
import json, resource, sys
from dovra_quendel.storage.database import Database
from dovra_quendel.storage.repository import Repository

resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[2]), resource.RLIM_INFINITY))
db = Database(sys.argv[1])
db.connect()
try:
    result = Repository(db).search_code(sys.argv[3], context_lines=int(sys.argv[4]), offset=int(sys.argv[5]))
except Exception as e:
    print(type(e).__name__)
else:
    print(json.dumps([result["total_count"],
                      [(m["file"], m["line"], len(m["content"]), [c["line"] for c in m["context_before"]],
                        [len(c["content"]) for c in m["context_after"]]) for m in result["matches"]]]))
"""


def bounded_search(index, limit, query, context_lines, offset=0):
    try:
        import resource
    except ImportError:
        pytest.skip("no resource limits here")
    hard = resource.getrlimit(resource.RLIMIT_AS)[1] if hasattr(resource, "RLIMIT_AS") else 0
    if hard != resource.RLIM_INFINITY and hard < limit:
        pytest.skip("the address space cannot be bounded here")
    out = subprocess.run([sys.executable, "-c", BOUNDED_CHILD, str(index.db.db_path), str(limit), query,
                          str(context_lines), str(offset)], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout) if out.stdout.startswith("[") else out.stdout.strip()


GIB = 1 << 30


# Line positions are found from the hits: a file of 200 MiB of empty lines
# costs its bytes and little more, where a table of all its lines would take
# some 3 GiB. A single line of 64 MiB is held once for its entry.
@pytest.mark.parametrize("content, line, width, before", [
    (b"\n" * (200 << 20) + b"needle\n\n", (200 << 20) + 1, 6, [(200 << 20) - 1, 200 << 20]),
    (b"needle" * ((64 << 20) // 6), 1, 6 * ((64 << 20) // 6), []),
], ids=["200 MiB of empty lines", "one line of 64 MiB"])
def test_a_large_file_is_searched_within_a_small_multiple_of_its_size(index, content, line, width, before):
    index.add("a.py", "needle\n")
    index.add("big.txt", content)
    del content
    assert bounded_search(index, 3 * GIB, "needle", 2) == [
        2, [["a.py", 1, 6, [], []], ["big.txt", line, width, before, [0] if before else []]]]


def test_a_file_whose_page_cannot_be_held_is_skipped_whole(index):
    # Each match of the middle file takes every other line as context: 16
    # entries of 16 lines of 8 MiB, far beyond the bound. Its entries already
    # made go, and the files around it are answered in full.
    index.add("a.py", "x\nneedle\n")
    index.add("b.txt", (b"needle" + b"x" * (8 << 20) + b"\n") * 16)
    index.add("c.py", "needle\n")
    assert bounded_search(index, 1 * GIB, "needle", 16) == [
        2, [["a.py", 2, 6, [1], []], ["c.py", 1, 6, [], []]]]
    # The match of b.txt that the offset skipped is given back with it: the
    # page skips the one of c.py instead.
    index.add("d.py", "needle\nneedle\n")
    assert bounded_search(index, 1 * GIB, "needle", 16, offset=2) == [
        4, [["d.py", 1, 6, [], [6]], ["d.py", 2, 6, [1], []]]]


# A long file is searched in stretches that end at line starts, which grow
# while the scan is cheap. Put a boundary just before, at or just after
# byte 2**20, with matching lines on either side: each search finds what the
# plain algorithm finds in one piece.
@pytest.mark.parametrize("boundary", ["\n", "\r\n", "\u2028", "\x1c"])
@pytest.mark.parametrize("shift", [-2, -1, 0, 1])
def test_long_file_is_searched_as_one_text(index, boundary, shift):
    filler = b"".join(b"x" * 90 + (b" needle %d\n" % i if i % 997 == 0 else b"\n") for i in range(11000))
    start = (1 << 20) + shift  # where the boundary between the two lines begins
    first, after = "needle \u212a before ".encode(), "needle \u212a after\n".encode()
    body = filler[: start - len(first) - 1] + b"\n" + first + boundary.encode() + after + filler
    index.add("long.txt", body)
    rows = [("long.txt", "python", None)]
    for query, is_regex, case_sensitive in [("needle", False, True), ("NEEDLE", False, False),
                                            ("\u212a", False, False), ("^needle", True, True), ("Ne+dle", True, False),
                                            ("[ab]\\w+\\s*$", True, True)]:
        expected = reference_search(index.root, rows, query, is_regex, case_sensitive, 1, 1000)
        assert index.search(query, is_regex=is_regex, case_sensitive=case_sensitive, context_lines=1,
                            limit=1000) == expected, query
        assert expected["total_count"] >= 2


# A costly pattern makes the stretches short, a few dozen lines, so that
# their ends fall on lines of every kind: costly, matching at a later column,
# empty, beyond ASCII, ended by each boundary in turn. A pattern that matches
# an empty line, and any text that holds U+001C..U+001E, are searched line by
# line, the others as a whole. Each costly pattern matches exactly what its
# cheap twin matches, and where.
STRETCH_LINES = ["a" * 22, "x a1", "", "a" * 22, "é\u212a aa1 a"]


@pytest.mark.parametrize("boundaries", [BOUNDARIES, [b for b in BOUNDARIES if b not in "\x1c\x1d\x1e"]],
                         ids=["all boundaries", "no U+001C..U+001E"])
@pytest.mark.parametrize("costly, cheap", [("(a|aa)*\\d", "a*\\d"), ("(a|aa)*\\d|^$", "a*\\d|^$")])
def test_short_stretches_find_what_the_whole_text_holds(index, boundaries, costly, cheap):
    lines = [STRETCH_LINES[i % len(STRETCH_LINES)] + boundaries[i % len(boundaries)] for i in range(2000)]
    index.add("costly.txt", "".join(lines))
    expected = reference_search(index.root, [("costly.txt", "python", None)], cheap, True, True, 1, 2000)
    assert expected["total_count"] >= 800
    assert index.search(costly, is_regex=True, context_lines=1, limit=2000) == {**expected, "query": costly}


# Long lines hold the leftmost match, with all that lies before it in view
# of lookbehinds and \b, among characters of one, two and three bytes (the
# lines put each byte of the end of the line in turn at each offset around
# 2**15).
SPANNED_LINE = ("a" * 997 + "é" + "€") * 40 + " xb1 é"
SHIFTED_LINES = "".join(f"{'a' * (32740 + i)}é€ xb1 é\n" for i in range(32))


@pytest.mark.parametrize("pattern", ["(?<=€) x", "(?=\\w{0,3}b\\d)\\w", "b\\d|€(?= )", "(?<!a)é", "\\bx", "é$",
                                     "[^aé€]", "(?<=a)é", "1(?= é$)", "y|$"])
def test_long_lines_are_searched_in_spans_as_one_subject(index, pattern):
    index.add("long.txt", f"x\n{SPANNED_LINE}\r\n{'a' * 40000}\n{SPANNED_LINE}\n{SHIFTED_LINES}")
    assert_as_plain_search(index, "long.txt", pattern, True, True)


# --- The native scan against the plain algorithm -------------------------------------------------


def reference_search(root, rows, query, is_regex=False, case_sensitive=True, context_lines=2, limit=50, offset=0):
    """The search as the host states it, in plain Python (no symbols: the index has none)."""
    pattern = re.compile(query, 0 if case_sensitive else re.IGNORECASE) if is_regex else None
    total = skipped = 0
    matches = []
    for path, language, component in rows:
        target = root / path
        if not target.exists():
            continue
        lines = target.read_bytes().decode("utf-8", errors="replace").splitlines()
        for i, line in enumerate(lines):
            if pattern is not None:
                found = pattern.search(line)
                column = found.start() if found else -1
            elif case_sensitive:
                column = line.find(query)
            else:
                column = line.lower().find(query.lower())
            if column < 0:
                continue
            total += 1
            if skipped < offset:
                skipped += 1
                continue
            if len(matches) >= limit:
                continue
            context = range(1, context_lines + 1)
            matches.append(
                {
                    "file": path,
                    "line": i + 1,
                    "column": column,
                    "content": line.strip(),
                    "context_before": [{"line": i - k + 1, "content": lines[i - k]} for k in reversed(context) if i - k >= 0],
                    "context_after": [{"line": i + k + 1, "content": lines[i + k]} for k in context if i + k < len(lines)],
                    "language": language,
                    "component": component,
                    "symbol": None,
                }
            )
    return {
        "query": query,
        "is_regex": is_regex,
        "matches": matches,
        "total_count": total,
        "truncated": total > offset + limit,
        "has_more": offset + len(matches) < total,
        "offset": offset,
    }


def assert_as_plain_search(index, path, query, is_regex, case_sensitive):
    """Every match of the one indexed file `path`, with one line of context, as the plain algorithm finds them."""
    expected = reference_search(index.root, [(path, "python", None)], query, is_regex, case_sensitive, 1, 1000)
    assert index.search(query, is_regex=is_regex, case_sensitive=case_sensitive, context_lines=1,
                        limit=1000) == expected, query


TEXT_CHARS = list("ab AΣσςİiI\u0307'.:\t\ufeffé\u212ak\x00") + BOUNDARIES[:-1] + ["\x1f", "\u3000"]
texts = st.lists(st.sampled_from(TEXT_CHARS), max_size=60).map("".join)
raw_bytes = st.lists(
    st.sampled_from([b"a", b"\n", b"\r", b"\xe2", b"\x80", b"\xa8", b"\xc2", b"\x85", b"\xff", b"\xed\xa0\x80", b" "]),
    max_size=30,
).map(b"".join)
contents = st.one_of(texts.map(str.encode), raw_bytes)
queries = st.lists(st.sampled_from(list("abAΣσςİiI\u0307\ufffd\u212ak ") + ["\n"]), max_size=3).map("".join)
FILES = ["a.py", "b.py", "c.py"]


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    st.lists(contents, min_size=3, max_size=3),
    queries,
    st.booleans(),
    st.integers(-2, 4),
    st.integers(-1, 5),
    st.integers(-1, 3),
)
def test_literal_scan_matches_the_plain_algorithm(index, bodies, query, case_sensitive, offset, limit, context):
    index.register_once(FILES)
    for path, body in zip(FILES, bodies):
        (index.root / path).write_bytes(body)
    expected = reference_search(index.root, [(p, "python", None) for p in FILES], query, False, case_sensitive,
                                context, limit, offset)
    assert index.search(query, case_sensitive=case_sensitive, context_lines=context, limit=limit,
                        offset=offset) == expected


# Long lines of few distinct bytes: occurrences fall at every offset of the
# scan's blocks and near the text's end, with the needle's rare bytes
# anywhere in it.
long_texts = st.lists(st.sampled_from(list("aaaabbAB_(\n") + ["é", "\u212a"]), max_size=300).map("".join)
long_queries = st.lists(st.sampled_from(list("abAB_(")), min_size=1, max_size=12).map("".join)


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.lists(long_texts, min_size=3, max_size=3), long_queries, st.booleans())
def test_literal_scan_of_long_lines_matches_the_plain_algorithm(index, bodies, query, case_sensitive):
    index.register_once(FILES)
    for path, body in zip(FILES, bodies):
        (index.root / path).write_text(body, encoding="utf-8")
    expected = reference_search(index.root, [(p, "python", None) for p in FILES], query, False, case_sensitive,
                                0, 1000)
    assert index.search(query, case_sensitive=case_sensitive, context_lines=0, limit=1000) == expected


# Patterns on which the host's own engine and this one agree, to cross-check
# the native regex scan (and its shortcuts past lines that cannot match).
atoms = st.sampled_from(["a", "b", "A", " ", "_", "\\(", "\\.", ".", "[ab]", "[^a]", "\\w", "\\W", "\\s", "\\S", "\\b",
                         "\\d", "é", "Σ", "k", "1", "^", "$", "(?s:.)"])


def _compound(inner):
    return st.one_of(
        st.tuples(inner, inner).map("".join),
        st.tuples(inner, st.sampled_from(["*", "+", "?", "{1,2}", "*?"])).map(lambda t: f"(?:{t[0]}){t[1]}"),
        st.tuples(inner, inner).map(lambda t: f"({t[0]}|{t[1]})"),
        inner.map(lambda x: f"(?={x})"),
        inner.map(lambda x: f"(?!{x})"),
        st.sampled_from(["(?<=a)", "(?<!a)", "(?<= )"]),
    )


patterns = st.recursive(atoms, _compound, max_leaves=6)
regex_texts = st.lists(st.sampled_from(list("abA _().1éÉΣσςk\u212a") + BOUNDARIES), max_size=50).map("".join)


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(regex_texts, st.one_of(patterns, patterns.map(lambda p: "(?i)" + p)), st.booleans())
def test_regex_scan_matches_the_hosts_engine_on_shared_syntax(index, text, pattern, case_sensitive):
    index.register_once(["a.py"])
    (index.root / "a.py").write_text(text, encoding="utf-8", newline="")
    expected = reference_search(index.root, [("a.py", "python", None)], pattern, True, case_sensitive, 1, 1000, 0)
    assert index.search(pattern, is_regex=True, case_sensitive=case_sensitive, context_lines=1,
                        limit=1000) == expected
