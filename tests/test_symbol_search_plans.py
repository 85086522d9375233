"""Symbol search and exported symbols choose how to find their rows from the data: every choice gives the
answer of a plain statement (rows, their order, totals, pages at any offset), with or without statistics."""

from __future__ import annotations

import random
import re
import shutil
import sqlite3
from contextlib import contextmanager

import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st
from conftest import RecordingDatabase

import dovra_quendel.storage.repository as repository_module
from dovra_quendel.storage.repository import Repository, create_repository
from dovra_quendel.utils.language_filter import SOURCE_LANGUAGES

LANGS = tuple(SOURCE_LANGUAGES)
COLUMNS = "s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, s.end_line, s.signature, s.is_export, s.docstring"
SCORE = (
    "CASE WHEN LOWER(s.name) = LOWER(?) THEN 100 WHEN LOWER(s.name) LIKE LOWER(? || '%') ESCAPE '\\' THEN 80 "
    "WHEN LOWER(s.name) LIKE LOWER('%' || ? || '%') ESCAPE '\\' THEN 60 ELSE 40 END + "
)
BONUSES = ("CASE WHEN s.is_export = 1 THEN 20 ELSE 0 END + "
           "CASE WHEN s.fqn NOT LIKE '%test%' AND s.fqn NOT LIKE '%Test%' THEN 10 ELSE 0 END")
WORDS = ["alpha", "beta", "Gamma", "delta", "run", "read", "parse", "omega"]


def build(path, exported_share=0.05):
    """About 4,000 symbols: four in five in markdown files, half the names under "get_", a kind of three rows,
    few exported, and names repeated across files of two languages with ids out of file order."""
    rng = random.Random(21)
    repo = create_repository(path)
    db = repo.db
    files = []
    for n in range(200):
        language, extension = ("markdown", ".md") if n % 5 else (("python", ".py") if n % 10 else ("go", ".GO"))
        files.append((n + 1, f"pkg{n % 7}/m{n}{extension}", language))
    db.executemany("INSERT INTO files (id, path, language) VALUES (?, ?, ?)", files)
    rows = []
    for number in range(4000):
        file_id, path, language = files[rng.randrange(len(files))]
        r = rng.random()
        kind = ("heading" if language == "markdown" else
                "method" if r < 0.6 else "function" if r < 0.85 else "class")
        word = rng.choice(WORDS)
        name = f"get_{word}{rng.randrange(40)}" if rng.random() < 0.5 else rng.choice([word, f"{word}_x", "__init__"])
        fqn = f"{path}.{name}" + (".Test" if rng.random() < 0.1 else "")
        rows.append((number + 1, file_id, name, kind, fqn, number, number + 2, None, int(rng.random() < exported_share),
                     None))
    for row_id in (700, 2100, 3900):  # the rare kind, in source files, under the big prefix
        rows[row_id - 1] = (row_id, 6, f"get_rare{row_id}", "constant", f"c.get_rare{row_id}", 1, 1, None, 1, None)
    db.executemany("INSERT INTO symbols VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
    repo.close()


@pytest.fixture(scope="module", params=[False, True], ids=["no statistics", "analyzed"])
def indexes(request, tmp_path_factory):
    """The shaped index, and one of the same shape with about 20 exported symbols (fewer than a quarter of the
    200 files)."""
    repos = {}
    for name, shares in [("shaped", {}), ("few_exported", {"exported_share": 0.005})]:
        path = tmp_path_factory.mktemp("plans") / "a" / "b" / "index.db"
        build(path, **shares)
        if request.param:
            with sqlite3.connect(path) as connection:
                connection.execute("ANALYZE")
            connection.close()
        repos[name] = create_repository(path)
    yield repos
    for repo in repos.values():
        repo.close()


@pytest.fixture
def shaped(indexes):
    return indexes["shaped"]


def like_term(query):
    """The plain text and the pattern (twice) of the query without its leading and trailing wildcards: a backslash
    makes the character after it literal (one at the very end stays as it is)."""
    tokens, n = [], 0
    while n < len(query):
        if query[n] == "\\" and n + 1 < len(query):
            tokens.append((query[n:n + 2], query[n + 1], True))
            n += 2
        else:
            tokens.append((query[n], query[n], False))
            n += 1
    while tokens and tokens[0] == ("%", "%", False):
        tokens.pop(0)
    while tokens and tokens[-1] == ("%", "%", False):
        tokens.pop()
    pattern = "".join(raw for raw, _, _ in tokens)
    return "".join(text for _, text, _ in tokens), pattern, pattern


def reference_search(db, query, kind=None, source_only=True, exact_match=False, columns=COLUMNS):
    """The rows in full order, from one plain statement without any plan of its own (of `columns`, which may
    read a name as bytes where it is not UTF-8)."""
    # Every name is read through LIKE (the unary plus): where SQLite narrows a LIKE by a literal start to a range
    # of its NOCASE name index itself, it leaves out stored text that is not UTF-8 but that LIKE reads as that start.
    where = "s.name = ?" if exact_match else "+s.name LIKE ? ESCAPE '\\'"
    params = [query]
    if source_only:
        where += f" AND f.language IN ({','.join('?' * len(LANGS))})"
        params += LANGS
    if kind:
        where += " AND s.kind = ?"
        params.append(kind)
    score = BONUSES if exact_match else SCORE + BONUSES
    ties = ", f.language, s.file_id, s.id" if not exact_match and source_only and not kind else ", s.id"
    lead = [] if exact_match else list(like_term(query))
    rows = db.fetchall(f"SELECT {columns}, {score} AS score FROM symbols s JOIN files f ON s.file_id = f.id "
                       f"WHERE {where} ORDER BY score DESC, s.name ASC{ties}", (*lead, *params))
    return [tuple(r[:10]) for r in rows]


def reference_exported(db, kind=None, exclude_extensions=None, columns=COLUMNS):
    where = f"s.is_export = 1 AND f.language IN ({','.join('?' * len(LANGS))})"
    params = list(LANGS)
    if kind:
        where += " AND s.kind = ?"
        params.append(kind)
    for extension in exclude_extensions or ():
        where += " AND LOWER(f.path) NOT LIKE ?"
        params.append("%" + extension.lower())
    ties = ", s.id" if kind else ", f.language, s.file_id, s.id"
    rows = db.fetchall(f"SELECT {columns} FROM symbols s JOIN files f ON s.file_id = f.id WHERE {where} "
                       f"ORDER BY s.name ASC{ties}", params)
    return [tuple(r) for r in rows]


def as_rows(symbols):
    return [(s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, s.end_line, s.signature, int(s.is_export),
             s.docstring) for s in symbols]


SEARCH_PLANS = ["name", "name ranked", "kind", "files", "scan", "plain"]
EXPORTED_PLANS = [f"{count}{walk}" for count in ("files", "kind", "exported") for walk in ("", " walk")]


@contextmanager
def forced(plan):
    """Every filtered symbol read takes `plan` (None: the one its probes choose)."""
    repository_module._FORCED_SYMBOL_PLAN = plan
    try:
        yield
    finally:
        repository_module._FORCED_SYMBOL_PLAN = None


# A walk of exported names tried within a budget: the look-up of the name that ends it, and its bound. What the
# walk's last budget is made of (the rows a sorted page reads) is counted by a probe after the read's count, which
# probes write in lower case.
BUDGET_END = "SELECT x.id FROM symbols x WHERE x.is_export = 1 ORDER BY x.name LIMIT 1 OFFSET ?"
BUDGET_BOUND = re.compile(re.escape(" AND s.name < (SELECT x.name FROM symbols x WHERE x.id = ?)"))
PROBE = "SELECT count(*) "


def statements(repo, read, kept=None):
    """The count's and the page's statements of a read (the probes before them left out), on a new Repository
    over a recorder, or on `kept`: a (recorder, Repository over it) pair, whose probes' facts outlive a read. A
    walk within a budget that answered stands for the walk; one that gave way to another page is left out."""
    recorder, reader = kept or (RecordingDatabase(repo.db), None)
    recorder.calls.clear()
    read(reader or Repository(recorder))
    counted = [n for n, call in enumerate(recorder.calls) if call[0] == "fetchone"]
    if not counted:
        return []
    texts = [call[1] for call in recorder.calls[counted[0]:] if call[1] != BUDGET_END and not
             call[1].startswith(PROBE)]
    return [text for text in texts[:-1] if not BUDGET_BOUND.search(text)] + [BUDGET_BOUND.sub("", texts[-1])]


def chosen_plan(repo, read, plans, kept=None):
    """The plan whose statements the read runs unforced; None where a probe ended it."""
    chosen = statements(repo, read, kept)
    if not chosen:
        return None
    matching = []
    for plan in plans:
        with forced(plan):
            try:
                if statements(repo, read, kept) == chosen:
                    matching.append(plan)
            except ValueError:  # a plan this read cannot take
                pass
    assert len(matching) == 1, matching
    return matching[0]


def plan_of(db, call):
    return " | ".join(row[3] for row in db.fetchall("EXPLAIN QUERY PLAN " + call[1], call[2]))


PAGES = [(20, 0), (7, 3), (50, 1500), (5, 10**6), (0, 0)]

# (arguments, what finds the count's rows: a text of its query plan, or None when a probe ends the read)
SEARCHES = [
    pytest.param(("get%",), {"kind": "constant"}, "idx_symbols_kind (kind=?)", id="rare kind under a big prefix"),
    pytest.param(("get%",), {"source_only": False}, "idx_symbols_name_search (name>? AND name<?)", id="big prefix"),
    pytest.param(("GET_Alpha1%",), {"source_only": False}, "idx_symbols_name_search (name>? AND name<?)",
                 id="small prefix"),
    # A name range under the cap is read whatever the kind, even one no row has.
    pytest.param(("GET\\_Alpha1%",), {"kind": "method"}, "idx_symbols_name_search (name>? AND name<?)",
                 id="small prefix, broad kind"),
    pytest.param(("alpha%",), {"kind": "interface"}, "idx_symbols_name_search (name>? AND name<?)",
                 id="small prefix, kind no row has"),
    pytest.param(("%a%",), {}, "idx_files_language", id="source files first"),
    # Most names match: the table in rowid order, where each row's file lies where the last one's did.
    pytest.param(("%a%",), {"source_only": False}, "SCAN s |", id="table in turn"),
    # A sixth of the names match: the covering name index and the table in turn read about as much.
    pytest.param(("__init__",), {"kind": "heading", "source_only": False}, "SCAN s", id="underscore, broad kind"),
    pytest.param(("%",), {"kind": "class"}, "idx_symbols_kind (kind=?)", id="any name, medium kind"),
    pytest.param(("",), {"kind": "heading", "source_only": False}, "SCAN", id="empty pattern"),
    pytest.param(("get%",), {"kind": "interface"}, None, id="kind no row has"),
    pytest.param(("zz%",), {}, None, id="empty name range"),
    # A name range with neither kind nor language to test has no other way than the scan: no probe runs.
    pytest.param(("zz%",), {"source_only": False}, "idx_symbols_name_search (name>? AND name<?)",
                 id="empty name range, any file"),
    pytest.param(("get\\_rare%",), {}, "idx_symbols_name_search (name>? AND name<?)", id="escaped prefix"),
    pytest.param(("run",), {}, "idx_symbols_name_search (name>? AND name<?)", id="one name, ties"),
    # Its range and the source files read about as many rows: either may serve.
    pytest.param(("\\_\\_init%",), {}, "SEARCH", id="many of one name, ties"),
    pytest.param(("run",), {"exact_match": True}, "idx_symbols_name_search (name=?)", id="exact name"),
    pytest.param(("run",), {"exact_match": True, "kind": "method", "source_only": False},
                 "idx_symbols_name_search (name=? AND kind=?)", id="exact name and kind"),
]


@pytest.mark.parametrize("args, kwargs, found_by", SEARCHES)
def test_search_answers_as_a_plain_statement_whatever_the_plan(shaped, args, kwargs, found_by):
    expected = reference_search(shaped.db, *args, **kwargs)
    if found_by is None:
        assert expected == []
    recorder = RecordingDatabase(shaped.db)
    for limit, offset in PAGES:
        recorder.calls.clear()
        items, total, truncated = Repository(recorder).search_symbols(*args, limit=limit, offset=offset, **kwargs)
        assert as_rows(items) == expected[offset:offset + limit]
        assert (total, truncated) == (len(expected), len(expected) > offset + limit)
    counts = [call for call in recorder.calls if call[0] == "fetchone"]
    if found_by is None:
        assert counts == []  # the probe's empty answer
    else:
        assert found_by in plan_of(shaped.db, counts[0])


# (index, arguments, what finds the page's rows and what finds the count's, or None where either way may serve)
EXPORTED = [
    pytest.param("shaped", {}, None, None, id="all"),
    pytest.param("shaped", {"kind": "constant"}, "idx_symbols_kind", None, id="rare kind"),
    pytest.param("shaped", {"kind": "method"}, None, None, id="broad kind"),
    pytest.param("shaped", {"kind": "interface"}, None, None, id="kind no row has"),
    pytest.param("shaped", {"exclude_extensions": (".py",)}, "idx_files_language", None, id="most files excluded"),
    # Few are exported: their files first, even where the excluded files are few.
    pytest.param("shaped", {"exclude_extensions": (".go", ".md")}, "idx_files_language", None,
                 id="few files excluded"),
    pytest.param("shaped", {"kind": "class", "exclude_extensions": (".py",)}, None, None, id="kind and exclusions"),
    # Fewer exported symbols than a quarter of the files: counted through their index.
    *(pytest.param("few_exported", kwargs, None, "idx_symbols_exported_file (file_id>?)", id=f"few exported, {name}")
      for name, kwargs in [("all", {}), ("broad kind", {"kind": "method"}),
                           ("most files excluded", {"exclude_extensions": (".py",)}),
                           ("few files excluded", {"exclude_extensions": (".GO", ".md")}),
                           ("kind and exclusions", {"kind": "function", "exclude_extensions": (".go",)})]),
]


@pytest.mark.parametrize("index, kwargs, page_by, count_by", EXPORTED)
def test_exported_answers_as_a_plain_statement_whatever_the_plan(indexes, index, kwargs, page_by, count_by):
    repo = indexes[index]
    expected = reference_exported(repo.db, **kwargs)
    recorder = RecordingDatabase(repo.db)
    for limit, offset in PAGES:
        recorder.calls.clear()
        items, total, truncated = Repository(recorder).get_exported_symbols(limit=limit, offset=offset, **kwargs)
        assert as_rows(items) == expected[offset:offset + limit]
        assert (total, truncated) == (len(expected), len(expected) > offset + limit)
        if page_by and (limit, offset) == (20, 0):
            assert page_by in plan_of(repo.db, recorder.calls[-1])
        if count_by:
            assert count_by in plan_of(repo.db, next(call for call in recorder.calls if call[0] == "fetchone"))


@pytest.mark.parametrize("limit", [-1, -2, 0, 3])
def test_a_read_ended_by_its_probe_keeps_the_paging_arithmetic(shaped, limit):
    # LIMIT limit + 1 of no rows: truncated is 0 > limit, also for a negative limit.
    for read in (lambda r: r.search_symbols("zz%", limit=limit), lambda r: r.get_exported_symbols("interface", limit)):
        assert read(shaped) == ([], 0, limit < 0)


def test_values_that_are_not_plain_text_keep_the_fixed_statements(tmp_path):
    repo = create_repository(tmp_path / "a" / "b" / "index.db")
    try:
        file_id = repo.db.execute("INSERT INTO files (path, language) VALUES ('a.py', 'python')").lastrowid
        for name, kind in [("x5", "5"), ("xa", "function")]:
            repo.db.execute("INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, is_export) "
                            "VALUES (?, ?, ?, ?, 1, 1, 1)",
                            (file_id, name, kind, name))
        # A kind that is not a str compares as in the plain statement, whatever the form: the kind column's
        # affinity makes 5 the text "5" (and 1.5 "1.5"), in a name range, by an exact name and elsewhere.
        repo.db.execute("INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, is_export) "
                        "VALUES (?, 'x15', '1.5', 'x15', 1, 1, 1)", (file_id,))
        for args, kwargs in [(("%x%",), {"kind": 5}), (("x%",), {"kind": 5}),
                             (("x5",), {"kind": 5, "exact_match": True}), (("x%",), {"kind": 1.5, "source_only": False}),
                             (("x15",), {"kind": 1.5, "exact_match": True})]:
            found = as_rows(repo.search_symbols(*args, **kwargs)[0])
            assert found == reference_search(repo.db, *args, **kwargs) and len(found) == 1, (args, kwargs)
        for kind in (5, 1.5):
            assert as_rows(repo.get_exported_symbols(kind=kind)[0]) == reference_exported(repo.db, kind=kind)
            assert len(repo.get_exported_symbols(kind=kind, exclude_extensions=(".md",))[0]) == 1
        # A str subclass binds as text, through the fixed statements.
        assert [s.name for s in repo.search_symbols(type("Text", (str,), {})("x%"))[0]] == ["x15", "x5", "xa"]
        # Values that cannot be bound fail as the fixed count statement fails.
        fixed = ("SELECT COUNT(*) FROM symbols s JOIN files f ON s.file_id = f.id WHERE s.name LIKE ? ESCAPE '\\' AND "
                 f"+f.language IN ({','.join('?' * len(LANGS))}) AND +s.kind = ?")
        with pytest.raises(sqlite3.Error) as expected:
            repo.db.fetchone(fixed, ("x%", *LANGS, [1]))
        with pytest.raises(type(expected.value)) as raised:
            repo.search_symbols("x%", kind=[1])
        assert str(raised.value) == str(expected.value)
        with pytest.raises(UnicodeEncodeError):
            repo.search_symbols("x\udc80%")
        with pytest.raises(UnicodeEncodeError):
            repo.get_exported_symbols(kind="\udc80")
        # A limit or an offset that does not bind fails even where a probe proves the answer empty.
        with pytest.raises(sqlite3.Error):
            repo.search_symbols("zz%", limit=1.5)
        with pytest.raises(sqlite3.Error):
            repo.search_symbols("zz%", offset=1.5)
    finally:
        repo.close()


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(names=st.lists(st.text(alphabet="aAzZ_%\\@[`{é\U0010ffff\ud7ff", min_size=1, max_size=4), min_size=1,
                      max_size=6),
       pattern=st.text(alphabet="aAzZ_%\\@[`{é\U0010ffff\ud7ff", min_size=1, max_size=4))
@example(names=["Zeta", "az"], pattern="aZ")  # "Z" + 1 is "[", below "z" without case
@example(names=["\\\\", "\\"], pattern="@")  # "\\\\%": the name "\\" equals the plain text of the term
def test_the_name_range_of_a_prefix_holds_every_name_it_matches(tmp_path_factory, names, pattern):
    """Probes count the names of a literal prefix between bounds of their own; an empty count ends the read."""
    repo = create_repository(tmp_path_factory.mktemp("range") / "a" / "b" / "index.db")
    try:
        file_id = repo.db.execute("INSERT INTO files (path, language) VALUES ('a.py', 'python')").lastrowid
        repo.db.executemany("INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line) "
                            "VALUES (?, ?, 'function', ?, 1, 1)", [(file_id, n, n) for n in names])
        for query in (pattern, pattern + "%", names[0][:2] + "%"):
            items, total, _ = repo.search_symbols(query, limit=100)
            assert as_rows(items) == reference_search(repo.db, query) and total == len(items)
    finally:
        repo.close()


# Choices far from close, pinned, since answers cannot tell which plan ran: (index, read, plan, or None where a
# probe ends the read).
PINNED = [
    pytest.param("shaped", lambda r: r.search_symbols("get%", kind="constant"), "kind",
                 id="a kind of three rows against half the names"),
    pytest.param("shaped", lambda r: r.search_symbols("get\\_rare%", kind="method"), "name",
                 id="a name range of three rows against a broad kind"),
    pytest.param("shaped", lambda r: r.search_symbols("%a%"), "files", id="four symbols in five not in source files"),
    pytest.param("shaped", lambda r: r.search_symbols("get%", source_only=False), "name", id="half the names, shallow"),
    pytest.param("shaped", lambda r: r.search_symbols("get%", source_only=False, offset=1500), "name ranked",
                 id="half the names, deep"),
    pytest.param("shaped", lambda r: r.search_symbols("GET\\_Alpha1%", source_only=False, offset=1500), "name",
                 id="a few names, deep"),
    pytest.param("shaped", lambda r: r.search_symbols("get%", kind="interface"), None, id="a kind no row has"),
    # On a table of a few hundred symbols the kind is counted only past a range of 256 names (a first read does
    # not know the span, so it counts as on a large table), where it ends the read.
    pytest.param("small", lambda r: r.search_symbols("m%", kind="interface"), None, id="small table, no such kind"),
    pytest.param("small", lambda r: r.search_symbols("zz%", kind="method"), None, id="small table, empty range"),
    pytest.param("small", lambda r: r.search_symbols("%1%", kind="method"), "kind", id="small table, a kind"),
    pytest.param("small", lambda r: r.search_symbols("m1%", kind="method"), "name", id="small table, a range"),
    # A third of the rows are classes, each row 32 KiB wide: the covering name index reads a fraction of the
    # pages that the rows of the kind take (2.3 times faster); with narrow rows the kind index reads less.
    pytest.param("wide", lambda r: r.search_symbols("%", kind="class", source_only=False), "scan",
                 id="a third of rows 32 KiB wide"),
    pytest.param("shaped", lambda r: r.search_symbols("zz%"), None, id="a name range without rows"),
    pytest.param("shaped", lambda r: r.get_exported_symbols(kind="constant"), "kind",
                 id="exported, a kind of three rows"),
    pytest.param("none_exported", lambda r: r.get_exported_symbols(), None, id="no exported symbol at all"),
    pytest.param("none_exported", lambda r: r.get_exported_symbols(kind="method", exclude_extensions=(".go",)), None,
                 id="no exported symbol, kind and exclusions"),
    # The page is chosen once the count is known: a short page of many kept names walks them in order; where
    # none is kept, the walk would pass over them all.
    pytest.param("all_exported", lambda r: r.get_exported_symbols(limit=5), "files walk",
                 id="every symbol exported, a short page"),
    pytest.param("all_exported", lambda r: r.get_exported_symbols(exclude_extensions=(".py",)), "files",
                 id="every symbol exported, none kept"),
]


@pytest.mark.parametrize("index, read, plan", PINNED)
def test_a_choice_far_from_close_takes_its_plan(indexes, tmp_path, index, read, plan):
    plans = EXPORTED_PLANS if "get_exported_symbols" in read.__code__.co_names else SEARCH_PLANS
    if index in indexes:
        assert chosen_plan(indexes[index], read, plans) == plan
        return
    # 3,000 methods of one Python file, none or all exported; or 500 ("small"); or 1,200 of which every
    # third is a class, with docstrings of 32 KiB ("wide").
    repo = create_repository(tmp_path / "a" / "b" / "index.db")
    try:
        count = {"small": 500, "wide": 1200}.get(index, 3000)
        docstring = "d" * 32768 if index == "wide" else None
        repo.db.execute("INSERT INTO files (id, path, language) VALUES (1, 'a.py', 'python')")
        repo.db.executemany("INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, is_export, "
                            "docstring) VALUES (1, ?, ?, ?, 1, 1, ?, ?)",
                            [(f"m{n}", "class" if index == "wide" and n % 3 == 0 else "method",
                              f"a.m{n}", int(index == "all_exported"), docstring) for n in range(count)])
        assert chosen_plan(repo, read, plans) == plan
    finally:
        repo.close()


@pytest.mark.parametrize("classes_first", [True, False], ids=["classes named first", "classes named last"])
def test_a_walk_of_exported_names_gives_way_once_its_budget_is_spent(tmp_path, classes_first):
    """300 exported classes among 6,000 exported methods of one file, the classes' names all before or all after
    the methods': a page of classes walks the names in order where they come first; where the walk would pass
    over every method, it stops within its budget of names and the sorted page answers."""
    repo = create_repository(tmp_path / "a" / "b" / "index.db")
    try:
        repo.db.execute("INSERT INTO files (id, path, language) VALUES (1, 'a.py', 'python')")
        first, last = ("a", "z") if classes_first else ("z", "a")
        repo.db.executemany("INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, is_export) "
                            "VALUES (1, ?, ?, ?, 1, 1, 1)",
                            [(f"{last}{n:05}", "method", f"a.m{n}") for n in range(6000)] +
                            [(f"{first}{n:05}", "class", f"a.c{n}") for n in range(300)])

        def read(r):
            return r.get_exported_symbols(kind="class", limit=20, offset=10)
        plan = chosen_plan(repo, read, EXPORTED_PLANS)
        assert plan.endswith(" walk") == classes_first, plan
        recorder = RecordingDatabase(repo.db)
        assert as_rows(read(Repository(recorder))[0]) == reference_exported(repo.db, kind="class")[10:30]
        budgets = [call[2][0] + 1 for call in recorder.calls if call[1] == BUDGET_END]
        assert budgets and max(budgets) < 6000
    finally:
        repo.close()


# Pages of 6,000 exported functions named after 9,000 exported classes of the same file: (offset, limit). The
# sorted page reads the 15,000 exported symbols of the file and sorts the functions: the walk may step over 21,000
# names (16,384, the nearest power of two), which hold every function, so that it answers at any depth, and past
# the last function too, where it walks every exported name.
DEEP_PAGES = [(0, 20), (2900, 20), (5979, 20), (5980, 20), (7000, 20)]


@pytest.mark.parametrize("offset, limit", DEEP_PAGES)
def test_a_deep_page_walks_within_what_the_sorted_page_reads(tmp_path, offset, limit):
    """However deep the page (past its last row too), the walk is tried within the budget of names that the sorted
    page reads and sorts, and answers wherever its names lie within it."""
    repo = create_repository(tmp_path / "a" / "b" / "index.db")
    try:
        repo.db.executemany("INSERT INTO files (id, path, language) VALUES (?, ?, ?)",
                            [(1, "a.py", "python"), (2, "b.md", "markdown")])
        repo.db.executemany("INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, is_export) "
                            "VALUES (?, ?, ?, ?, 1, 1, 1)",
                            [(1, f"f{n:05}", "function", f"a.f{n}") for n in range(6000)] +
                            [(1, f"C{n:05}", "class", f"a.C{n}") for n in range(9000)])

        def read(r):
            return r.get_exported_symbols(kind="function", limit=limit, offset=offset)
        assert chosen_plan(repo, read, EXPORTED_PLANS).endswith(" walk")
        recorder = RecordingDatabase(repo.db)
        items, total, truncated = read(Repository(recorder))
        expected = reference_exported(repo.db, kind="function")
        assert (as_rows(items), total, truncated) == (expected[offset:offset + limit], 6000, offset + limit < 6000)
        budgets = [call[2][0] + 1 for call in recorder.calls if call[1] == BUDGET_END]
        assert budgets and max(budgets) == 16384
    finally:
        repo.close()


def searched(*args, **kwargs):
    return lambda r: r.search_symbols(*args, **kwargs)


def exported(**kwargs):
    return lambda r: r.get_exported_symbols(**kwargs)


def refusal(read, repo, plan):
    """What a read forced to take `plan` raises, or the answer it gives."""
    with forced(plan):
        try:
            return read(repo)
        except ValueError as error:
            return error


# Forced plans that a read cannot take: (the read, the plans), each refused with ValueError.
UNTAKEN = [
    pytest.param(searched("get%"), ["kind"], id="search without a kind"),
    pytest.param(searched("get%", source_only=False), ["kind", "files"], id="search without a kind, any file"),
    pytest.param(searched("%a%", kind="method"), ["name", "name ranked"], id="no literal start"),
    pytest.param(searched("_et%", kind="method", source_only=False), ["name", "name ranked", "files"],
                 id="a start of one wildcard, any file"),
    pytest.param(searched("", kind="method"), ["name", "name ranked"], id="empty pattern"),
    pytest.param(searched("get%", kind="method", source_only=False), ["files"], id="a kind in any file"),
    pytest.param(searched("run", kind="method", exact_match=True), SEARCH_PLANS, id="exact name"),
    pytest.param(searched("get%", kind="method"), ["", "Name", "scan ", "name  ranked", "files walk", "exported"],
                 id="names a search does not know"),
    pytest.param(exported(), ["kind", "kind walk"], id="exported without a kind"),
    pytest.param(exported(exclude_extensions=(".py",)), ["kind", "kind walk"], id="exported without a kind, excluded"),
    pytest.param(exported(kind="method"), ["", "walk", " walk", "Files", "files walk walk", "name", "scan"],
                 id="names exported symbols do not know"),
]


@pytest.mark.parametrize("read, plans", UNTAKEN)
def test_a_forced_plan_the_read_cannot_take_is_refused_every_time(shaped, read, plans):
    for plan in plans:
        for _ in range(2):
            assert type(refusal(read, shaped, plan)) is ValueError, plan
            read(shaped)  # unforced, its probes learning of the table in between


# Names whose message cannot be built from their bytes: a lone surrogate, a NUL inside, or after a plan's name.
@pytest.mark.parametrize("name", ["\ud800", "a\x00b", "kind\x00", "name\x00 ranked", "\udcff\x00scan"])
def test_a_forced_plan_is_refused_by_its_whole_name(shaped, name):
    for read in (searched("get%", kind="method"), exported(kind="method")):
        error = refusal(read, shaped, name)
        assert type(error) is ValueError
        assert name in str(error) or repr(name) in str(error)


# What the probes learn of the tables (the span of ids, a kind's rows, a name range's, the exported symbols, shares
# of a sample) is kept while the database is unchanged; a count of nothing, which ends a read, never is. A write
# that is rolled back leaves the counters that tell a change as they were after it: (the write, a read that it
# leaves without rows).
ROLLED_BACK = [
    pytest.param("DELETE FROM symbols WHERE kind = 'class'", lambda r: r.search_symbols("%a%", kind="class"),
                 id="a kind"),
    pytest.param("DELETE FROM symbols WHERE kind = 'class'", lambda r: r.get_exported_symbols(kind="class"),
                 id="an exported kind"),
    pytest.param("UPDATE symbols SET is_export = 0", lambda r: r.get_exported_symbols(), id="exported symbols"),
    pytest.param("DELETE FROM symbols", lambda r: r.search_symbols("get%", kind="method"), id="every symbol"),
    pytest.param("DELETE FROM symbols WHERE name LIKE 'get%'", lambda r: r.search_symbols("get%", kind="method"),
                 id="a name range"),
]


@pytest.mark.parametrize("write, read", ROLLED_BACK)
def test_a_count_of_nothing_is_not_kept_past_a_rolled_back_write(tmp_path, write, read):
    path = tmp_path / "a" / "b" / "index.db"
    build(path)
    repo = create_repository(path)
    try:
        before = read(repo)
        assert before[1] > 0
        repo.db.execute("BEGIN")
        repo.db.execute(write)
        assert read(repo) == ([], 0, False)
        repo.db.execute("ROLLBACK")
        assert read(repo) == before
    finally:
        repo.close()


def add_constants(path):
    """3,000 rows of the kind of three, none under "get", written by a connection of their own."""
    other = sqlite3.connect(path)
    with other:
        other.executemany("INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line) "
                          "VALUES (6, ?, 'constant', ?, 1, 1)", [(f"k{n}", f"c.k{n}") for n in range(3000)])
    other.close()


@contextmanager
def kept_reader(path):
    """The repository of an index, and a (recorder, Repository over it) pair whose facts outlive each read."""
    repo = create_repository(path)
    recorder = RecordingDatabase(repo.db)
    try:
        yield repo, (recorder, Repository(recorder))
    finally:
        repo.close()


def constants_under_get(r):
    return r.search_symbols("get%", kind="constant")


def test_kept_facts_follow_the_writes_of_any_connection(tmp_path):
    """The kind of three rows is read through its index until another connection writes 3,000 more, then by the
    name range; until this connection deletes them again."""
    path = tmp_path / "a" / "b" / "index.db"
    build(path)
    with kept_reader(path) as (repo, kept):
        assert chosen_plan(repo, constants_under_get, SEARCH_PLANS, kept) == "kind"
        add_constants(path)
        assert chosen_plan(repo, constants_under_get, SEARCH_PLANS, kept) == "name"
        assert as_rows(constants_under_get(kept[1])[0]) == reference_search(repo.db, "get%", kind="constant")[:20]
        repo.db.execute("DELETE FROM symbols WHERE name GLOB 'k[0-9]*' AND kind = 'constant'")
        assert chosen_plan(repo, constants_under_get, SEARCH_PLANS, kept) == "kind"


@pytest.mark.parametrize("reopen", [lambda repo, kept: kept[1].close(), lambda repo, kept: repo.db.close()],
                         ids=["the repository closes", "only the wrapper reconnects"])
def test_facts_are_not_taken_for_another_connection(tmp_path, reopen):
    """A connection opened anew counts its changes from nothing again, here on another file where the kind of
    three rows holds 3,000: the facts learnt before are not taken for it, whether the repository was closed or
    only its wrapper reconnected (which no call of ours sees)."""
    path, other = tmp_path / "a" / "b" / "index.db", tmp_path / "c" / "d" / "index.db"
    build(path)
    build(other)
    add_constants(other)
    with kept_reader(path) as (repo, kept):
        assert chosen_plan(repo, constants_under_get, SEARCH_PLANS, kept) == "kind"
        reopen(repo, kept)
        shutil.copyfile(other, path)
        repo.db.connect()
        assert chosen_plan(repo, constants_under_get, SEARCH_PLANS, kept) == "name"


def test_facts_learnt_inside_a_rolled_back_transaction_are_not_kept(tmp_path):
    """Rows written inside a transaction are counted by a read in it; once it is rolled back, neither counter of
    the version moves back, but what was learnt of those rows is not taken for the table without them."""
    path = tmp_path / "a" / "b" / "index.db"
    build(path)
    with kept_reader(path) as (repo, kept):
        assert chosen_plan(repo, constants_under_get, SEARCH_PLANS, kept) == "kind"
        repo.db.execute("BEGIN")
        repo.db.execute("WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 2999) "
                        "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line) "
                        "SELECT 6, 'k' || k, 'constant', 'c.k' || k, 1, 1 FROM n")
        assert chosen_plan(repo, constants_under_get, SEARCH_PLANS, kept) == "name"
        repo.db.execute("ROLLBACK")
        assert chosen_plan(repo, constants_under_get, SEARCH_PLANS, kept) == "kind"
