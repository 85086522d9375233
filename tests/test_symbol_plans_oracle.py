"""The probes that choose a symbol read's access never change its answer: odd queries, names and kinds (NUL,
case beyond ASCII, escapes, wildcards) give what one plain statement gives, with or without statistics."""

from __future__ import annotations

import random

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from dovra_quendel.storage.repository import create_repository
import test_symbol_search_plans as shaped_plans
from test_symbol_search_plans import (EXPORTED_PLANS, SEARCH_PLANS, as_rows, forced, indexes,  # noqa: F401
                                      reference_exported, reference_search)

# Names holding a NUL: SQLite's LIKE reads a pattern and a name only up to their first NUL.
NUL_NAMES = [("main", "function", 1), ("MAIN", "method", 1), ("main\x00x", "function", 1), ("get", "function", 1),
             ("get_x", "method", 1), ("Getter", "function", 2), ("ge\x00t", "function", 1),
             ("get\x00zz", "constant", 1), ("\x00hidden", "function", 1), ("g\x00et", "constant", 2)]
NUL_QUERIES = ["main\x00", "MAIN\x00x", "main\x00zzz%", "get\x00x%", "get%\x00", "ge\x00", "ge\x00t", "\x00",
               "\x00get%", "%\x00", "g\x00%", "get\\\x00", "get\x00zz", "_\x00", "ma\x00in"]
NUL_KINDS = [None, "function", "constant", "absent", "function\x00"]
PAGES = [(20, 0), (1, 1), (0, 0)]


def plans(read):
    """The plans a read can be forced to take, each with its answer: None (the chosen one) first."""
    taken = []
    for plan in (None, *(EXPORTED_PLANS if read.__name__ == "get_exported_symbols" else SEARCH_PLANS)):
        with forced(plan):
            try:
                taken.append((plan, read()))
            except ValueError as error:  # a plan this read cannot take, or a read without a choice
                assert "plan" in str(error)
    return taken


def index_of(path, rows, analyzed):
    """An index of two files (a source one, id 1, and a markdown one, id 2) holding `rows` of (name, kind, file)."""
    repo = create_repository(path)
    repo.db.executemany("INSERT INTO files (id, path, language) VALUES (?, ?, ?)",
                        [(1, "src/a.py", "python"), (2, "docs/b.md", "markdown")])
    repo.db.executemany("INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, is_export) "
                        "VALUES (?, ?, ?, ?, 1, 1, ?)",
                        [(file_id, name, kind, f"m.{name}", n % 2) for n, (name, kind, file_id) in enumerate(rows)])
    if analyzed:
        repo.db.execute("ANALYZE")
    return repo


def check_search(repo, query, kind, source_only, exact_match, pages=PAGES):
    """The differences between the read and the plain statement, as a list of readable entries."""
    expected = reference_search(repo.db, query, kind=kind, source_only=source_only, exact_match=exact_match)
    wrong = []
    for limit, offset in pages:
        def search_symbols():
            return repo.search_symbols(query, kind=kind, limit=limit, offset=offset, source_only=source_only,
                                       exact_match=exact_match)
        want = (expected[offset:offset + limit], len(expected), len(expected) > offset + limit)
        taken = plans(search_symbols)
        assert taken[0][0] is None and ("scan" in dict(taken)) != exact_match
        wrong += [(plan, query, kind, source_only, exact_match, limit, offset) for plan, got in taken
                  if (as_rows(got[0]), got[1], got[2]) != want]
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


def check_exported(repo, kind, excluded, pages):
    expected = reference_exported(repo.db, kind=kind, exclude_extensions=excluded)
    wrong = []
    for limit, offset in pages:
        want = (expected[offset:offset + limit], len(expected), len(expected) > offset + limit)

        def get_exported_symbols():
            return repo.get_exported_symbols(kind, limit, offset, excluded)
        taken = plans(get_exported_symbols)
        assert len(taken) == (7 if kind else 5)
        wrong += [(plan, kind, excluded, limit, offset) for plan, (items, total, truncated) in taken
                  if (as_rows(items), total, truncated) != want]
    return wrong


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


@st.composite
def queries(draw, names):
    """A query built from one of the names (a prefix, with wildcards or a NUL put in), or odd text."""
    if names and draw(st.booleans()):
        name = draw(st.sampled_from(names))
        start = name[:draw(st.integers(0, len(name)))]
        return draw(st.sampled_from(["", "%", "_"])) + start + draw(st.sampled_from(["", "%", "\x00", "\x00x%", "_%"]))
    return draw(odd_text)


@settings(max_examples=300, suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(data=st.data(), added=st.lists(st.tuples(odd_text, st.sampled_from(KINDS), st.sampled_from([1, 2])),
                                      max_size=8))
def test_odd_queries_names_and_kinds_read_as_the_plain_statement(base, data, added):
    """Rows with odd names are added to a table large enough to be sampled, read, then taken away again."""
    db = base.db
    db.executemany("INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, is_export) "
                   "VALUES (?, ?, ?, ?, 1, 1, 1)", [(f, name, kind, "m." + name) for name, kind, f in added])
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
