"""Symbol search and exported symbols: relevance order, the backslash escape, filters, paging and statements."""

from __future__ import annotations

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from dovra_quendel.models import File, Symbol
from dovra_quendel.utils.language_filter import SOURCE_LANGUAGES

LANGS = tuple(SOURCE_LANGUAGES)
COLUMNS = "s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, s.end_line, s.signature, s.is_export, s.docstring"
FROM = " FROM symbols s JOIN files f ON s.file_id = f.id WHERE "
SYMBOLS_FIRST = " FROM symbols s CROSS JOIN files f ON s.file_id = f.id WHERE "
FILES_FIRST = " FROM files f CROSS JOIN symbols s ON s.file_id = f.id WHERE "
NAME_SCORE = (
    "CASE WHEN LOWER(s.name) = LOWER(?) THEN 100 "
    "WHEN LOWER(s.name) LIKE LOWER(? || '%') ESCAPE '\\' THEN 80 "
    "WHEN LOWER(s.name) LIKE LOWER('%' || ? || '%') ESCAPE '\\' THEN 60 "
    "ELSE 40 END + "
)
BONUSES = (
    "CASE WHEN s.is_export = 1 THEN 20 ELSE 0 END + "
    "CASE WHEN s.fqn NOT LIKE '%test%' AND s.fqn NOT LIKE '%Test%' THEN 10 ELSE 0 END AS score"
)


def names(result):
    return [s.name for s in result[0]]


def add_symbols(repo, rows, path="src/extra.py", language="python"):
    """One file holding a function per (name, is_export) row; returns the file id."""
    file_id = repo.insert_file(File(None, path, language, "h", 1.0))
    for line, (name, export) in enumerate(rows, start=1):
        repo.insert_symbol(Symbol(None, file_id, name, "function", f"extra.{name}", line, line, None, export))
    return file_id


@pytest.mark.parametrize(
    "query, kwargs, expected",
    [
        # name score 100 / 80 / 60, exported +20, no "test" in the fqn +10
        ("%parse%", {}, ["parse", "parse_file", "do_parse"]),
        ("parse", {}, ["parse"]),
        ("PARSE_%", {}, ["parse_file"]),
        # "_" stands for any one character: getXuser scores 80 + 10 behind get_user's 130
        ("get_user", {}, ["get_user", "getXuser"]),
        # 100 (TestEngine: 80 + 20 + 0), then 80 + 0 + 0 twice in name order (upper case first)
        ("test%", {}, ["TestEngine", "TestTrim", "test_run"]),
        # Engine 80+20+10; Base and Server 60+20+10 by name; TestEngine 60+20+0
        ("%e%", {"kind": "class"}, ["Engine", "Base", "Server", "TestEngine"]),
        ("%e%", {"kind": "nothing"}, []),
        # exact match: the score is the bonuses alone, ties by name
        ("parse", {"exact_match": True}, ["parse"]),
        ("Parse", {"exact_match": True}, []),
        # a shell script is not source code
        ("deploy", {}, []),
        ("deploy", {"source_only": False}, ["deploy"]),
        ("nothing%", {}, []),
    ],
)
def test_search_order_and_filters(repo, sample, query, kwargs, expected):
    items, total, truncated = repo.search_symbols(query, **kwargs)
    assert [s.name for s in items] == expected
    assert (total, truncated) == (len(expected), False)
    assert all(isinstance(s, Symbol) for s in items)


def test_search_returns_full_symbols(repo, sample):
    (sym,) = repo.search_symbols("parse_file")[0]
    assert sym == repo.get_symbol_by_id(sample.ids["core.models.parse_file"])


def test_search_case_and_exported_bonus(repo, sample):
    add_symbols(repo, [("PARSE", 0), ("Parse", 1)])
    # All three score 100 by name; Parse adds 20 for export, then PARSE < parse by code point.
    assert names(repo.search_symbols("parse")) == ["Parse", "parse", "PARSE"]


@pytest.mark.parametrize(
    "query, expected",
    [
        ("my\\_name", ["my_name"]),
        ("my_name", ["my_name", "myXname"]),  # unescaped "_": any character (100 + 10, then 80 + 10)
        ("%\\_name", ["my_name"]),
        ("50\\%", ["50%"]),
        # "ab%" is 100 only when the exact term is compared without its escape;
        # otherwise both score 80 and "AB%x" sorts first.
        ("%ab\\%%", ["ab%", "AB%x"]),
        ("a\\\\b", ["a\\b"]),
        ("a\\b", ["ab"]),  # a backslash before an ordinary letter: the letter itself
        ("trailing\\", []),  # a lone trailing backslash escapes nothing and matches nothing
    ],
)
def test_backslash_escape(repo, query, expected):
    add_symbols(repo, [(n, 0) for n in ["my_name", "myXname", "50%", "50X", "ab%", "AB%x", "a\\b", "ab"]])
    assert names(repo.search_symbols(query)) == expected
    assert repo.search_symbols(query)[1] == len(expected)


_escape = str.maketrans({"\\": "\\\\", "%": "\\%", "_": "\\_"})


@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    pool=st.lists(st.text(alphabet="aB%_\\x", min_size=1, max_size=5), min_size=1, max_size=8, unique=True),
    pick=st.integers(min_value=0),
)
def test_escaped_query_finds_the_literal_name(tmp_path_factory, pool, pick):
    """An escaped text finds exactly the names equal to it up to ASCII case, exact ones first."""
    from dovra_quendel.storage.repository import create_repository

    repo = create_repository(tmp_path_factory.mktemp("esc") / "a" / "b" / "index.db")
    try:
        add_symbols(repo, [(n, 0) for n in pool])
        text = pool[pick % len(pool)]
        found = names(repo.search_symbols(text.translate(_escape)))
        assert sorted(found) == sorted(n for n in pool if n.lower() == text.lower())
        found = names(repo.search_symbols("%" + text.translate(_escape) + "%"))
        assert sorted(found) == sorted(n for n in pool if text.lower() in n.lower())
        # Every name equal to the text (score 100) ranks before those that only contain it.
        exact = [n.lower() == text.lower() for n in found]
        assert exact == sorted(exact, reverse=True)
    finally:
        repo.close()


def count_and_page(recorder):
    """The count and page statements of one read, after the probes (reads of their own) that chose their plan."""
    *probes, count, page = recorder.calls
    assert all(call[0] == "fetchall" and "LIMIT ? OFFSET ?" not in call[1] for call in probes)
    assert count[0] == "fetchone" and page[0] == "fetchall"
    return count, page


def test_search_statements_and_parameters(sample, recorder, recorded_repo):
    # A pattern that begins with a wildcard cannot use the name index; the
    # sample index has four methods, so their kind index finds the rows.
    recorded_repo.search_symbols("%pa\\_rse%", kind="method", limit=5, offset=2)
    where = ("+s.name LIKE ? ESCAPE '\\' AND (f.language IN (" + ",".join("?" * len(LANGS)) + ") OR s.file_id <> f.id)"
             " AND s.kind = ?")
    assert count_and_page(recorder) == (
        ("fetchone", "SELECT COUNT(*)" + SYMBOLS_FIRST + where, ("%pa\\_rse%", *LANGS, "method")),
        (
            "fetchall",
            f"SELECT {COLUMNS}, " + NAME_SCORE + BONUSES + SYMBOLS_FIRST + where
            + " ORDER BY score DESC, s.name ASC, s.id LIMIT ? OFFSET ?",
            ("pa_rse", "pa\\_rse", "pa\\_rse", "%pa\\_rse%", *LANGS, "method", 6, 2),
        ),
    )


def test_prefix_search_statements_rank_before_reading_rows(tmp_path):
    # A literal prefix that covers many names reads a range of the name
    # index: the other filters are kept off their indexes, and a deep page is
    # ranked on the index's columns before its rows are read whole; a
    # shallow one reads them as it ranks.
    from conftest import RecordingDatabase

    from dovra_quendel.storage.repository import Repository, create_repository

    repo = create_repository(tmp_path / "a" / "b" / "index.db")
    try:
        add_symbols(repo, [(f"pa{n}", n % 2) for n in range(700)])
        recorder = RecordingDatabase(repo.db)
        Repository(recorder).search_symbols("pa%", limit=5, offset=2)
        assert " AS p " not in count_and_page(recorder)[1][1]
        recorder.calls.clear()
        Repository(recorder).search_symbols("pa%", limit=5, offset=600)
    finally:
        repo.close()
    where = "s.name LIKE ? ESCAPE '\\' AND (f.language IN (" + ",".join("?" * len(LANGS)) + ") OR s.file_id <> f.id)"
    assert count_and_page(recorder) == (
        ("fetchone", "SELECT COUNT(*)" + SYMBOLS_FIRST + where, ("pa%", *LANGS)),
        (
            "fetchall",
            f"SELECT {COLUMNS}, p.score FROM (SELECT s.id AS id, s.name AS name, f.language AS language, "
            "s.file_id AS file_id, " + NAME_SCORE + BONUSES + SYMBOLS_FIRST + where
            + " ORDER BY score DESC, s.name ASC, f.language, s.file_id, s.id LIMIT ? OFFSET ?) AS p"
            " JOIN symbols s ON s.id = p.id ORDER BY p.score DESC, p.name ASC, p.language, p.file_id, p.id",
            ("pa", "pa", "pa", "pa%", *LANGS, 6, 600),
        ),
    )


def test_exact_search_statements(sample, recorder, recorded_repo):
    # One name is a seek of the NOCASE name index, with no probe; the binary
    # test keeps the names equal up to case out.
    recorded_repo.search_symbols("parse", exact_match=True, source_only=False)
    where = "s.name = ? COLLATE NOCASE AND +s.name = ?"
    assert recorder.calls == [
        ("fetchone", "SELECT COUNT(*)" + SYMBOLS_FIRST + where, ("parse", "parse")),
        (
            "fetchall",
            f"SELECT {COLUMNS}, p.score FROM (SELECT s.id AS id, s.name AS name, f.language AS language, "
            "s.file_id AS file_id, " + BONUSES + SYMBOLS_FIRST + where
            + " ORDER BY score DESC, s.name ASC, s.id LIMIT ? OFFSET ?) AS p"
            " JOIN symbols s ON s.id = p.id ORDER BY p.score DESC, p.name ASC, p.id",
            ("parse", "parse", 21, 0),
        ),
    ]


def test_exact_name_is_bound_as_it_came(repo, sample):
    # Only a pattern is read as text; an exact name of another type is compared by SQLite.
    add_symbols(repo, [("5", 0)])
    assert names(repo.search_symbols(5, exact_match=True)) == ["5"]
    with pytest.raises(TypeError):
        repo.search_symbols(5)


@pytest.mark.parametrize("query", ["%a%b%", "%%x_y", "plain", "%", "", "a%"])
def test_query_without_backslash_binds_the_stripped_term(repo, sample, recorder, recorded_repo, query):
    add_symbols(repo, [("plain", 0), ("a", 0)])  # so that no probe finds the name range empty
    recorded_repo.search_symbols(query, source_only=False)
    term = query.strip("%")
    assert count_and_page(recorder)[1][2] == (term, term, term, query, 21, 0)


# The 30 symbols of source files, in relevance order for "%".
ALL_SOURCE = 30


@pytest.mark.parametrize(
    "limit, offset",
    [(5, 0), (5, 25), (5, 26), (30, 0), (29, 0), (0, 0), (0, 29), (0, 30), (10, 30), (10, 100)],
)
def test_search_paging(repo, sample, limit, offset):
    everything, total, truncated = repo.search_symbols("%", limit=1000)
    assert (len(everything), total, truncated) == (ALL_SOURCE, ALL_SOURCE, False)
    items, total, truncated = repo.search_symbols("%", limit=limit, offset=offset)
    assert items == everything[offset : offset + limit]
    assert total == ALL_SOURCE
    assert truncated is (offset + limit < ALL_SOURCE)


def test_search_errors_propagate(repo, sample):
    bad = Symbol(None, sample.ids["src/core/engine.py"], "bad", "function", "x.bad", 1, 1)
    repo.insert_symbol(bad)
    repo.db.execute("UPDATE symbols SET start_line = -5 WHERE name = 'bad'")
    with pytest.raises(ValueError):
        repo.search_symbols("bad")
    repo.close()
    with pytest.raises(Exception):
        repo.search_symbols("x")


EXPORTED = [
    "Base", "Engine", "Job", "Server", "TestEngine", "Trim", "get_user", "handle", "parse", "parse_file",
    "registerRoutes", "run", "schedule", "startServer",
]


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({}, EXPORTED),
        ({"kind": "class"}, ["Base", "Engine", "Job", "Server", "TestEngine"]),
        ({"kind": ""}, EXPORTED),
        ({"exclude_extensions": (".TS",)}, [n for n in EXPORTED if n not in {
            "Server", "handle", "startServer", "registerRoutes", "get_user"}]),
        ({"exclude_extensions": (".py", ".go")}, ["Server", "get_user", "handle", "registerRoutes", "startServer"]),
        ({"exclude_extensions": ()}, EXPORTED),
        ({"kind": "method", "exclude_extensions": (".ts",)}, ["run"]),
    ],
)
def test_exported_symbols(repo, sample, kwargs, expected):
    items, total, truncated = repo.get_exported_symbols(**kwargs)
    assert [s.name for s in items] == expected
    assert (total, truncated) == (len(expected), False)
    assert all(s.is_export for s in items)


def test_exported_paging(repo, sample):
    items, total, truncated = repo.get_exported_symbols(limit=3, offset=12)
    assert ([s.name for s in items], total, truncated) == (["schedule", "startServer"], 14, False)
    items, total, truncated = repo.get_exported_symbols(limit=3, offset=1)
    assert ([s.name for s in items], total, truncated) == (["Engine", "Job", "Server"], 14, True)


def test_exported_statements(sample, recorder, recorded_repo):
    # A kind of few rows: both statements read them through the kind index.
    recorded_repo.get_exported_symbols(kind="class", limit=10, offset=3, exclude_extensions=(".SQL", ".md"))
    langs = ", ".join("?" * len(LANGS))
    where = (
        "+s.is_export = 1 AND s.kind = ? AND (f.language IN ({})"
        " AND (LOWER(f.path) NOT LIKE ? AND LOWER(f.path) NOT LIKE ?) OR s.file_id <> f.id)"
    ).format(langs)
    params = ("class", *LANGS, "%.sql", "%.md")
    assert count_and_page(recorder) == (
        ("fetchone", "SELECT COUNT(*)" + SYMBOLS_FIRST + where, params),
        ("fetchall", f"SELECT {COLUMNS}" + SYMBOLS_FIRST + where + " ORDER BY +s.name ASC, s.id LIMIT ? OFFSET ?",
         (*params, 11, 3)),
    )
    recorder.calls.clear()
    # Fewer exported symbols than files: the count reads them through their
    # index by file; the page walks the exported names in order, once a look-up
    # of the name that would end a walk within its budget finds none (every
    # name lies within it).
    recorded_repo.get_exported_symbols(exclude_extensions=())
    language_test = f"s.is_export = 1 AND (f.language IN ({langs}) OR s.file_id <> f.id)"
    end = recorder.calls.pop(-2)
    assert end[:2] == ("fetchone", "SELECT x.id FROM symbols x WHERE x.is_export = 1 ORDER BY x.name LIMIT 1 OFFSET ?")
    assert count_and_page(recorder) == (
        ("fetchone", "SELECT COUNT(*)" + SYMBOLS_FIRST + "s.is_export = 1 AND s.file_id >= -9223372036854775808"
         f" AND (f.language IN ({langs}) OR s.file_id <> f.id)", LANGS),
        ("fetchall", f"SELECT {COLUMNS}" + SYMBOLS_FIRST + language_test +
         " ORDER BY s.name ASC, f.language, s.file_id, s.id LIMIT ? OFFSET ?", (*LANGS, 101, 0)),
    )


def test_count_row_missing_gives_zero(repo):
    class NoCountRow:
        def __init__(self, db):
            self.db = db

        def fetchone(self, sql, params):
            return None

        def fetchall(self, sql, params):
            return self.db.fetchall(sql, params)

    from dovra_quendel.storage.repository import Repository

    add_symbols(repo, [("f", 1)])
    assert names(Repository(NoCountRow(repo.db)).search_symbols("f")) == ["f"]
    assert Repository(NoCountRow(repo.db)).get_exported_symbols()[1:] == (0, False)

