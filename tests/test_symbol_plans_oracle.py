"""The probes that choose a symbol read's access never change its answer: odd queries, names and kinds (NUL,
case beyond ASCII, escapes, wildcards, names stored as text that is not UTF-8) give what one plain statement gives,
with or without statistics."""

from __future__ import annotations

import random
import sqlite3

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from dovra_quendel.storage.repository import Repository, create_repository
import test_symbol_search_plans as shaped_plans
from test_symbol_search_plans import (COLUMNS, EXPORTED_PLANS, SEARCH_PLANS, as_rows, chosen_plan,  # noqa: F401
                                      forced, indexes, reference_exported, reference_search)

# Names holding a NUL: SQLite's LIKE reads a pattern and a name only up to their first NUL.
NUL_NAMES = [("main", "function", 1), ("MAIN", "method", 1), ("main\x00x", "function", 1), ("get", "function", 1),
             ("get_x", "method", 1), ("Getter", "function", 2), ("ge\x00t", "function", 1),
             ("get\x00zz", "constant", 1), ("\x00hidden", "function", 1), ("g\x00et", "constant", 2)]
NUL_QUERIES = ["main\x00", "MAIN\x00x", "main\x00zzz%", "get\x00x%", "get%\x00", "ge\x00", "ge\x00t", "\x00",
               "\x00get%", "%\x00", "g\x00%", "get\\\x00", "get\x00zz", "_\x00", "ma\x00in"]
NUL_KINDS = [None, "function", "constant", "absent", "function\x00"]
PAGES = [(20, 0), (1, 1), (0, 0)]

# The plain statements' rows with each name read as bytes: which rows a page holds is known without decoding them.
UNDECODED = COLUMNS.replace("s.name", "CAST(s.name AS BLOB)")
UNDECODABLE = "a row read for the page is not UTF-8"


class CountKept:
    """A database wrapper that keeps the first count a read runs: a page that cannot be decoded raises before the
    read returns its total."""

    def __init__(self, db):
        self.inner, self.count = db, None

    def __getattr__(self, name):
        return getattr(self.inner, name)

    def fetchone(self, sql, *params):
        row = self.inner.fetchone(sql, *params)
        if self.count is None:
            self.count = row
        return row


def answer(repo, read):
    """What a read gives: (rows, total, truncated), or (UNDECODABLE, total) where its page cannot be decoded."""
    db = repo.db if isinstance(repo.db, CountKept) else None
    if db is not None:
        db.count = None
    try:
        items, total, truncated = read()
    except sqlite3.OperationalError as error:
        assert "decode" in str(error)
        return UNDECODABLE, (db.count[0] if db is not None and db.count else None)
    return as_rows(items), total, truncated


def expected(ordered, limit, offset):
    """The plain statement's answer for a page of `ordered` (its rows in full order, names as bytes): the page
    reads one row past those it keeps, and fails where a row it reads holds a name that is not UTF-8."""
    try:
        read = [(*row[:2], row[2].decode(), *row[3:]) for row in ordered[offset:offset + limit + 1]]
    except UnicodeDecodeError:
        return UNDECODABLE, len(ordered)
    return read[:limit], len(ordered), len(ordered) > offset + limit


def plans(repo, read):
    """The plans a read can be forced to take, each with its answer: None (the chosen one) first."""
    taken = []
    for plan in (None, *(EXPORTED_PLANS if read.__name__ == "get_exported_symbols" else SEARCH_PLANS)):
        with forced(plan):
            try:
                taken.append((plan, answer(repo, read)))
            except ValueError as error:  # a plan this read cannot take, or a read without a choice
                assert "plan" in str(error)
    return taken


def index_of(path, rows, analyzed):
    """An index of two files (a source one, id 1, and a markdown one, id 2) holding `rows` of (name, kind, file),
    a name given as bytes stored as text as it is. Its wrapper keeps each read's count."""
    repo = create_repository(path)
    repo.db.executemany("INSERT INTO files (id, path, language) VALUES (?, ?, ?)",
                        [(1, "src/a.py", "python"), (2, "docs/b.md", "markdown")])
    insert_symbols(repo.db, [(name, kind, file_id, n % 2) for n, (name, kind, file_id) in enumerate(rows)])
    if analyzed:
        repo.db.execute("ANALYZE")
    return Repository(CountKept(repo.db))


def insert_symbols(db, rows):
    """Rows of (name, kind, file, exported); a name given as bytes is stored as text, whether UTF-8 or not."""
    db.executemany("INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, is_export) "
                   "VALUES (?, CAST(? AS TEXT), ?, ?, 1, 1, ?)",
                   [(file_id, name, kind, "m." + (name if isinstance(name, str) else name.hex()), exported)
                    for name, kind, file_id, exported in rows])


def check_search(repo, query, kind, source_only, exact_match, pages=PAGES):
    """The differences between the read and the plain statement, as a list of readable entries."""
    ordered = reference_search(repo.db, query, kind=kind, source_only=source_only, exact_match=exact_match,
                               columns=UNDECODED)
    wrong = []
    for limit, offset in pages:
        def search_symbols():
            return repo.search_symbols(query, kind=kind, limit=limit, offset=offset, source_only=source_only,
                                       exact_match=exact_match)
        want = expected(ordered, limit, offset)
        taken = plans(repo, search_symbols)
        assert taken[0][0] is None and ("scan" in dict(taken)) != exact_match
        wrong += [(plan, query, kind, source_only, exact_match, limit, offset, got, want) for plan, got in taken
                  if got != want]
    return wrong


@pytest.mark.parametrize("analyzed", [False, True], ids=["no statistics", "analyzed"])
def test_a_nul_in_the_query_or_the_names_reads_as_the_plain_statement(tmp_path, analyzed):
    repo = index_of(tmp_path / "a" / "b" / "index.db", NUL_NAMES, analyzed)
    try:
        # The pattern ends at the NUL: "main\0" is "main", which finds the name cut at its NUL too.
        assert sorted(s.name for s in repo.search_symbols("main\x00")[0]) == ["MAIN", "main", "main\x00x"]
        assert sorted(s.name for s in repo.search_symbols("get\x00x%")[0]) == ["get", "get\x00zz"]
        wrong = []
        for query in NUL_QUERIES:
            for kind in NUL_KINDS:
                for source_only in (True, False):
                    for exact_match in (False, True):
                        wrong += check_search(repo, query, kind, source_only, exact_match)
        assert wrong == []
    finally:
        repo.close()


# Literal starts at the end of ASCII, where a name range's bounds part from the query's UTF-8 bytes: (rows, query,
# source_only, page, the answer as ids, total and truncated).
LITERAL_STARTS = [
    # A byte above ASCII after an ASCII head: the name stored as 67 65 74 a3 (not UTF-8) is "get£" to LIKE, yet lies
    # outside the range of the query's bytes 67 65 74 c2 a3; only the head's range "get" holds it. The page reads
    # no row, so none is decoded.
    pytest.param([(f"get_{n}", "function", 1) for n in range(30)] + [(b"get\xa3", "function", 1),
                                                                      ("get\u00a3x", "function", 1)],
                 "get\u00a3%", False, (0, 5), ([], 2, False), id="a byte above ASCII after an ASCII head"),
    # The range of "a\x7f" ends at U+0080, a character the bound text can hold; one byte past 7f is not UTF-8.
    pytest.param([("a\x7fb", "function", 1), ("a\x7f", "function", 1), ("ab", "function", 1)],
                 "a\x7f%", True, (20, 0), ([2, 1], 2, False), id="a start ending in U+007F"),
]


@pytest.mark.parametrize("analyzed", [False, True], ids=["no statistics", "analyzed"])
@pytest.mark.parametrize("rows, query, source_only, page, want", LITERAL_STARTS)
def test_a_name_range_holds_what_like_reads_at_the_end_of_ascii(tmp_path, analyzed, rows, query, source_only, page,
                                                                 want):
    repo = index_of(tmp_path / "a" / "b" / "index.db", rows, analyzed)
    try:
        def read(r):
            return r.search_symbols(query, source_only=source_only, limit=page[0], offset=page[1])
        items, total, truncated = read(repo)
        assert ([s.id for s in items], total, truncated) == want
        assert check_search(repo, query, None, source_only, False, [page]) == []
        assert chosen_plan(repo, read, SEARCH_PLANS) == "name"
    finally:
        repo.close()


@pytest.fixture(scope="module")
def overlong(tmp_path_factory):
    """1,500 functions, 20 functions named U+FFFD and a number, 7 constants, and a constant stored as the bytes
    c0 af 34: an overlong "/", which LIKE reads as U+FFFD, then "4"."""
    repo = index_of(tmp_path_factory.mktemp("overlong") / "a" / "b" / "index.db",
                    [(f"f{n}", "function", 1) for n in range(1500)] + [(f"\ufffd{n}", "function", 1) for n in range(20)]
                    + [(f"k{n}", "constant", 1) for n in range(7)] + [(b"\xc0\xaf4", "constant", 1)], False)
    yield repo
    repo.close()


@pytest.mark.parametrize("plan, read_before", [(None, False), (None, True), *((plan, False) for plan in SEARCH_PLANS)],
                         ids=["chosen", "chosen after another read", *SEARCH_PLANS])
def test_a_name_that_is_not_utf8_is_read_alike_by_every_plan_and_after_any_read(overlong, plan, read_before):
    ordered = reference_search(overlong.db, "\ufffd%", kind="constant", columns=UNDECODED)
    # The plain statement counts the constant; a page that reads it fails to decode it.
    assert expected(ordered, 5, 1) == ([], 1, False) and expected(ordered, 20, 0) == (UNDECODABLE, 1)
    with pytest.raises(sqlite3.OperationalError, match="decode"):
        reference_search(overlong.db, "\ufffd%", kind="constant")
    repo = Repository(overlong.db)  # a new one, which has learnt nothing of the table
    if read_before:
        repo.search_symbols("f%", kind="constant")
    for limit, offset in [(5, 1), (20, 0)]:
        with forced(plan):
            if plan in ("name", "name ranked"):  # no name range bounds a start above ASCII
                with pytest.raises(ValueError, match="cannot take"):
                    repo.search_symbols("\ufffd%", kind="constant", limit=limit, offset=offset)
                continue
            got = answer(repo, lambda: repo.search_symbols("\ufffd%", kind="constant", limit=limit, offset=offset))
        assert got == expected(ordered, limit, offset)


def check_exported(repo, kind, excluded, pages):
    ordered = reference_exported(repo.db, kind=kind, exclude_extensions=excluded, columns=UNDECODED)
    wrong = []
    for limit, offset in pages:
        want = expected(ordered, limit, offset)

        def get_exported_symbols():
            return repo.get_exported_symbols(kind, limit, offset, excluded)
        taken = plans(repo, get_exported_symbols)
        assert len(taken) == 1 + len([plan for plan in EXPORTED_PLANS if kind or not plan.startswith("kind")])
        wrong += [(plan, kind, excluded, limit, offset, got, want) for plan, got in taken if got != want]
    return wrong


def test_a_walk_whose_page_ends_at_its_budget_still_tells_that_more_rows_follow(tmp_path):
    """401 exported headings of a markdown file named before 1,000 exported functions of a Python file: a walk
    passes over every heading before it keeps a row, so a budget's end name lies 401 rows short of where even
    names would put it (the 512th exported name is the 111th function, the 1,024th the 623rd). The row just past
    each page lies at such an end or one row to either side of it, or past the first budget's end (0 and 1 rows
    at offset 0): a walk that holds `limit` rows there is not full, and only the row past them tells whether
    more follow."""
    headings = 401
    repo = index_of(tmp_path / "a" / "b" / "index.db", [(f"a{n:05}", "heading", 2) for n in range(headings)] +
                    [(f"b{n:05}", "function", 1) for n in range(1000)], False)
    try:
        repo.db.execute("UPDATE symbols SET is_export = 1")
        assert repo.get_exported_symbols(None, 0, 0) == ([], 1000, True)
        pages = [(0, 0), (1, 0)] + [(limit, end - 1 - headings - limit + shift) for end in (512, 1024)
                                    for limit in (0, 1, 10) for shift in (-1, 0, 1)]
        for page in pages:
            # A new Repository each page: a walk kept as short would skip its budget on the next page.
            assert check_exported(Repository(repo.db), None, None, [page]) == []
    finally:
        repo.close()


@pytest.mark.parametrize("args, kwargs, found_by", shaped_plans.SEARCHES)
def test_every_plan_of_a_search_answers_as_the_plain_statement(indexes, args, kwargs, found_by):
    assert check_search(indexes["shaped"], *args, kwargs.get("kind"), kwargs.get("source_only", True),
                        kwargs.get("exact_match", False), shaped_plans.PAGES) == []


@pytest.mark.parametrize("index, kwargs, page_by, count_by", shaped_plans.EXPORTED)
def test_every_plan_of_exported_symbols_answers_as_the_plain_statement(indexes, index, kwargs, page_by, count_by):
    assert check_exported(indexes[index], kwargs.get("kind"), kwargs.get("exclude_extensions"),
                          shaped_plans.PAGES) == []


# Characters where a probe's bounds or counts could part from LIKE: NUL, ASCII letters of both cases and the
# characters around them in code point order, wildcards, the escape, letters with a case beyond ASCII (which
# neither LIKE nor NOCASE folds), and the ends of the code point ranges.
ODD = "aAgGtTzZ_%\\\x00@[`{\x7f\x80éÉßσΣ\ud7ff\U0010ffff"
odd_text = st.text(alphabet=ODD, max_size=5)
KINDS = ["function", "method", "constant", "Function", "func\x00tion"]
BASE_ROWS = 1500  # over the size below which no sample is drawn


def base_rows():
    """Filler rows of plain names: most of kind function, a few of each other kind, half under "get"."""
    rng = random.Random(26)
    return [(("get" if rng.random() < 0.5 else "t") + f"{rng.choice('aeiou')}{n}",
             "function" if n % 10 else rng.choice(KINDS[1:]), 1 + (n % 3 == 0)) for n in range(BASE_ROWS)]


@pytest.fixture(scope="module", params=[False, True], ids=["no statistics", "analyzed"])
def base(request, tmp_path_factory):
    repo = index_of(tmp_path_factory.mktemp("oracle") / "a" / "b" / "index.db", base_rows(), request.param)
    yield repo
    repo.close()


# Names stored as text that is not UTF-8, which LIKE still reads character by character: overlong forms (c0 af is
# "/" spelt in two bytes, e0 82 80 is U+0080 in three), sequences cut short, lone continuation bytes, encoded
# surrogates, a byte that never occurs in UTF-8; mixed with ASCII and with characters above it written properly.
PIECES = [b"\xc0\xaf", b"\xe0\x82\x80", b"\xe2\x82", b"\xf0\x9f\x98", b"\x80", b"\xbf", b"\xed\xa0\x80", b"\xff",
          "\ufffd".encode(), "é".encode(), "É".encode(), b"g", b"get", b"G", b"t", b"4", b"_"]
undecodable = st.lists(st.sampled_from(PIECES), min_size=1, max_size=4).map(b"".join)
# Literal starts above ASCII, alone and after an ASCII head: U+FFFD and U+0080 to U+00BF are what LIKE reads in
# the names above; NOCASE leaves the case of "é" and "É" apart.
NON_ASCII_QUERIES = ["\ufffd%", "é%", "\x80%", "\u0080", "\xbf_", "\x82%", "g\ufffd%", "G\x80%", "getÉ%", "\ufffd4",
                     "t\ufffd\x00", "%\ufffd%"]
# The bits of a byte from c0 up that start a code point, by the bound below which the byte lies.
LEAD_BITS = [(0xE0, 0x1F), (0xF0, 0x0F), (0xF8, 0x07), (0xFC, 0x03), (0xFE, 0x01), (0x100, 0)]


def as_like_reads(name):
    """The characters SQLite's LIKE reads in a name stored as any bytes: a byte from c0 up takes the continuation
    bytes after it, and where they spell no character (an overlong form, a surrogate) U+FFFD; any other byte is
    the code point of its value."""
    if isinstance(name, str):
        return name
    chars, n = [], 0
    while n < len(name):
        code, n = name[n], n + 1
        if code >= 0xC0:
            code &= next(bits for below, bits in LEAD_BITS if code < below)
            while n < len(name) and name[n] & 0xC0 == 0x80:
                code, n = (code << 6) + (name[n] & 0x3F), n + 1
            # (Past U+10FFFF no query can spell what it reads.)
            if code < 0x80 or 0xD800 <= code < 0xE000 or code & 0xFFFFFFFE == 0xFFFE or code > 0x10FFFF:
                code = 0xFFFD
        chars.append(chr(code))
    return "".join(chars)


@st.composite
def queries(draw, names):
    """A query built from one of the names (a prefix of what LIKE reads in it, with wildcards or a NUL put in), a
    literal start above ASCII, or odd text."""
    source = draw(st.sampled_from(["names", "non-ASCII", "odd"] if names else ["non-ASCII", "odd"]))
    if source == "names":
        name = as_like_reads(draw(st.sampled_from(names)))
        start = name[:draw(st.integers(0, len(name)))]
        return draw(st.sampled_from(["", "%", "_"])) + start + draw(st.sampled_from(["", "%", "\x00", "\x00x%", "_%"]))
    return draw(st.sampled_from(NON_ASCII_QUERIES) if source == "non-ASCII" else odd_text)


@settings(max_examples=300, suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(data=st.data(), added=st.lists(st.tuples(st.one_of(odd_text, undecodable), st.sampled_from(KINDS),
                                                st.sampled_from([1, 2])), max_size=8))
def test_odd_queries_names_and_kinds_read_as_the_plain_statement(base, data, added):
    """Rows with odd names are added to a table large enough to be sampled, read, then taken away again."""
    db = base.db
    insert_symbols(db, [(name, kind, file_id, 1) for name, kind, file_id in added])
    try:
        query = data.draw(queries([name for name, _, _ in added]), label="query")
        kind = data.draw(st.sampled_from([None, *KINDS, "absent"]), label="kind")
        source_only, exact_match = data.draw(st.booleans(), label="source_only"), data.draw(st.booleans(),
                                                                                            label="exact_match")
        pages = [data.draw(st.sampled_from([(20, 0), (3, 2), (5, 50), (1, 700), (0, 0)]), label="page")]
        assert check_search(base, query, kind, source_only, exact_match, pages) == []
        excluded = data.draw(st.sampled_from([None, (".py",), (".MD", "\x00"), (".É",)]), label="excluded")
        assert check_exported(base, kind, excluded, pages) == []
    finally:
        db.execute(f"DELETE FROM symbols WHERE id > {BASE_ROWS}")
