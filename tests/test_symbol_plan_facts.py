"""What the symbol plans keep between reads is a cache of the data: a read chooses as a new Repository would,
whatever was read before, and values read from the database are checked before they bound any work."""

from __future__ import annotations

import random

import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

from conftest import RecordingDatabase
from dovra_quendel.storage.repository import Repository, create_repository
from test_symbol_search_plans import (EXPORTED_PLANS, SEARCH_PLANS, as_rows, build, chosen_plan, kept_reader,
                                      reference_exported, reference_search, searched, statements)

KINDS = ["method", "function", "class", "constant", "heading"]


def facts_index(path, symbols, order="random", seed=3):
    """`symbols` rows in 300 files (a fifth markdown, a tenth Go, the rest Python): methods most, headings in the
    markdown files, a few dozen constants; names under a handful of prefixes of very different sizes; a third of
    the rows exported, but constants nearly all. `order` stores the rows by name or in random order."""
    rng = random.Random(seed)
    repo = create_repository(path)
    files = [(n + 1, f"pkg{n % 9}/m{n}{ext}", language) for n in range(300)
             for language, ext in [("markdown", ".md") if n % 5 == 0 else ("go", ".go") if n % 10 == 1
                                   else ("python", ".py")]]
    repo.db.executemany("INSERT INTO files (id, path, language) VALUES (?, ?, ?)", files)
    rows = []
    for n in range(symbols):
        file_id, path_, language = files[rng.randrange(len(files))]
        r = rng.random()
        kind = ("heading" if language == "markdown" else "constant" if r < 0.01 else "class" if r < 0.1
                else "function" if r < 0.3 else "method")
        prefix = rng.choices(["get", "set", "Run", "parse", "_p", "zq", "Alpha"], [40, 20, 15, 10, 10, 0.3, 5])[0]
        name = (prefix.upper() if kind == "constant" else prefix) + f"_{rng.choice('aeiou')}{rng.randrange(500)}"
        exported = int(kind == "constant" or rng.random() < 0.33)
        rows.append([file_id, name, kind, f"{path_}.{name}", n + 1, n + 2, exported])
    if order == "name":
        rows.sort(key=lambda row: row[1].lower())
    repo.db.executemany("INSERT INTO symbols (id, file_id, name, kind, fqn, start_line, end_line, is_export) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)", [(n + 1, *row) for n, row in enumerate(rows)])
    return repo


@pytest.fixture(scope="module", params=[(700, "random"), (4000, "random"), (4000, "name"), (9000, "random")],
                ids=lambda p: f"{p[0]} symbols, {p[1]} order")
def index(request, tmp_path_factory):
    symbols, order = request.param
    repo = facts_index(tmp_path_factory.mktemp("facts") / "a" / "b" / "index.db", symbols, order)
    yield repo
    repo.close()


QUERIES = ["get%", "set\\_a%", "Run_e1%", "parse%", "p%", "zq%", "GET%", "%a%", "_e%", "%", "%_u4%", "run_o7",
           "Alpha_i3"]
PAGES = [(20, 0), (50, 300), (5, 2000), (100, 0), (0, 0)]

searches = st.tuples(st.just("search"), st.sampled_from(QUERIES), st.sampled_from([None, *KINDS, "interface"]),
                     st.booleans(), st.sampled_from([False, False, False, True]), st.sampled_from(PAGES))
exported_reads = st.tuples(st.just("exported"), st.sampled_from([None, *KINDS, "interface"]),
                           st.sampled_from([None, (".py",), (".go", ".md"), (".GO",)]),
                           st.sampled_from(PAGES + [(10, 1200), (100, 3000)]))
reads = st.one_of(searches, exported_reads)


def run(read, repo):
    if read[0] == "search":
        _, query, kind, source, exact, (limit, offset) = read
        return repo.search_symbols(query, kind, limit, offset, source, exact)
    _, kind, excluded, (limit, offset) = read
    return repo.get_exported_symbols(kind, limit, offset, excluded)


def neighbours(read):
    """Reads that share a filter with `read` (its kind, its pattern, its exclusions), whose facts it can take."""
    if read[0] == "search":
        _, query, kind, source, exact, page = read
        return st.one_of(st.tuples(st.just("search"), st.sampled_from(QUERIES), st.just(kind), st.booleans(),
                                   st.just(False), st.sampled_from(PAGES)),
                         st.tuples(st.just("search"), st.just(query), st.sampled_from([None, *KINDS]), st.booleans(),
                                   st.just(exact), st.sampled_from(PAGES)),
                         st.tuples(st.just("exported"), st.just(kind), st.sampled_from([None, (".py",)]),
                                   st.sampled_from(PAGES)))
    _, kind, excluded, page = read
    return st.one_of(st.tuples(st.just("exported"), st.just(kind), st.sampled_from([None, (".py",)]),
                               st.sampled_from(PAGES)),
                     st.tuples(st.just("exported"), st.sampled_from([None, *KINDS]), st.just(excluded),
                               st.sampled_from(PAGES)),
                     st.tuples(st.just("search"), st.sampled_from(QUERIES), st.just(kind), st.booleans(),
                               st.just(False), st.sampled_from(PAGES)))


@st.composite
def histories(draw):
    """A read, and the reads before it: drawn at random, and among those that share a filter with it."""
    read = draw(reads)
    return draw(st.lists(st.one_of(reads, neighbours(read)), max_size=8)), read


@settings(max_examples=150, suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(case=histories())
# A kind counted under the cap by an earlier read is not weighed where the name range is under it too.
@example(case=([("search", "get%", "constant", False, False, (20, 0))],
               ("search", "set\\_a%", "constant", False, False, (20, 0))))
# Shares kept by an earlier read leave the sample of the kind's share as large as a new Repository's.
@example(case=([("exported", None, (".go", ".md"), (20, 0))], ("exported", "class", (".go", ".md"), (20, 0))))
def test_a_read_chooses_as_a_new_repository_whatever_was_read_before(index, case):
    """The statements a read runs once its probes are done (its count and page, the walk that answered) are those
    it runs on a new Repository: kept facts may spare a probe, never change a choice."""
    history, read = case
    fresh = statements(index, lambda r: run(read, r))
    recorder = RecordingDatabase(index.db)
    kept = (recorder, Repository(recorder))
    for earlier in history:
        run(earlier, kept[1])
    assert statements(index, lambda r: run(read, r), kept) == fresh
    # And the answer is the plain statement's.
    items, total, _ = run(read, kept[1])
    if read[0] == "search":
        _, query, kind, source, exact, (limit, offset) = read
        expected = reference_search(index.db, query, kind=kind, source_only=source, exact_match=exact)
    else:
        _, kind, excluded, (limit, offset) = read
        expected = reference_exported(index.db, kind=kind, exclude_extensions=excluded)
    assert (as_rows(items), total) == (expected[offset:offset + limit], len(expected))


class Spoiled:
    """A database wrapper that answers `value` in place of column `column` of the rows of each statement that
    holds `marker`, and runs every other statement as it is."""

    def __init__(self, db, marker, column, value):
        self.db, self.marker, self.column, self.value = db, marker, column, value

    def __getattr__(self, name):
        return getattr(self.db, name)

    def spoil(self, sql, row):
        if row is None or self.marker not in sql:
            return row
        return (*row[:self.column], self.value, *row[self.column + 1:])

    def fetchone(self, sql, params=()):
        return self.spoil(sql, self.db.fetchone(sql, params))

    def fetchall(self, sql, params=()):
        return [self.spoil(sql, row) for row in self.db.fetchall(sql, params)]


VERSION = "total_changes()"
# (what the value stands for, the statement's marker and column, reads that run it): every read here plans its
# access on a new Repository, so that each runs the statement.
SPOILED = [
    ("the connection's changes", VERSION, 0), ("the data version", VERSION, 1), ("the least symbol id", VERSION, 2),
    ("the greatest symbol id", VERSION, 3), ("the page count", VERSION, 4), ("the greatest file id", VERSION, 5),
    ("a kind's rows counted", VERSION, 6), ("a read's count", "SELECT COUNT(*)", 0),
    ("the sampled rows", "WHERE s.id IN", 0), ("a sample's rows", "WHERE s.id IN", 1),
    ("an exported symbol's id", "ORDER BY x.name LIMIT 1 OFFSET", 0),
    ("the rows a sorted page reads", "SELECT count(*) FROM files f CROSS JOIN symbols s", 0),
]
JUNK = [float("inf"), float("-inf"), float("nan"), 1e300, 2**63, -1, 1.5, "12"]


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    repo = facts_index(tmp_path_factory.mktemp("large") / "a" / "b" / "index.db", 9000)
    yield repo
    repo.close()


@pytest.mark.parametrize("what, marker, column", SPOILED, ids=[case[0] for case in SPOILED])
def test_a_value_the_database_answers_where_a_count_or_an_id_belongs_is_checked(large, what, marker, column):
    """A count or an id that is not a whole number within its range ends the read with a ValueError that names
    it, before it sizes any work: an infinite count once grew a walk's budgets without end."""
    reads = [lambda r: r.get_exported_symbols("method", 5, 0), lambda r: r.search_symbols("%a%", "method", 5)]
    for value in JUNK:
        if value == -1 and what.endswith(" id"):
            continue  # a valid id
        if isinstance(value, float) and value.is_integer() and 0 <= value <= 2**53:
            continue  # a count as total() gives it
        raised = []
        for read in reads:
            try:
                read(Repository(Spoiled(large.db, marker, column, value)))
            except ValueError as error:
                raised.append(str(error))
        assert f"the database answered {value!r} for {what}" in raised, (value, raised)


def test_a_pattern_read_whole_follows_the_table_as_this_connection_grows_it(tmp_path):
    """A pattern that most names match, in any file and of any kind, reads the covering name index on a small
    table and the table itself in rowid order on a large one: once this connection has written the rows that make
    it large, the read chooses as a new Repository does."""
    def most_names(r):
        return r.search_symbols("%a%", source_only=False)
    with kept_reader(tmp_path / "a" / "b" / "index.db") as (repo, kept):
        repo.db.execute("INSERT INTO files (id, path, language) VALUES (1, 'a.py', 'python')")
        add = ("WITH RECURSIVE n(k) AS (SELECT ? UNION ALL SELECT k + 1 FROM n WHERE k < ?) "
               "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line) "
               "SELECT 1, 'a' || k, 'function', 'm.a' || k, 1, 1 FROM n")
        repo.db.execute(add, (1, 600))
        assert chosen_plan(repo, most_names, SEARCH_PLANS, kept) == "scan"
        repo.db.execute(add, (601, 9600))
        assert chosen_plan(repo, most_names, SEARCH_PLANS, kept) == chosen_plan(repo, most_names, SEARCH_PLANS)
        assert chosen_plan(repo, most_names, SEARCH_PLANS) == "plain"


# Writes rolled back after a read inside their transaction learnt facts of the rows they wrote; neither counter of
# the version moves back, nor the tables' extent (not a page is added): (the write, the read inside, the read
# after, whose first plan the stale facts change).
ROLLED_BACK = [
    # Every file source code, or none: the share of rows in source files. The read's own count (inside, every
    # row with an "a"; after, a fifth of them) differs from what the same statement counted at the same version.
    pytest.param("UPDATE files SET language = 'python'", searched("%a%"), searched("%a%"), id="all source"),
    pytest.param("UPDATE files SET language = 'markdown'", searched("get%", kind="method"),
                 searched("get%", kind="method"), id="none source"),
    # The rows of the middle ids deleted: the name range "get" counted under the cap, which the count of another
    # read of the range passes after the rollback.
    pytest.param("DELETE FROM symbols WHERE id BETWEEN 20 AND 3980", searched("get%", kind="method"),
                 searched("get%", kind="class"), id="delete in the middle"),
]


@pytest.mark.parametrize("write, inside, after", ROLLED_BACK)
def test_facts_of_a_rolled_back_write_cost_at_most_the_read_that_finds_them(tmp_path, write, inside, after):
    """The first read after the rollback answers right and, where its count passes what the kept facts allow or
    differs from what the same read counted at the same version, drops them: the next read chooses as a new
    Repository does."""
    path = tmp_path / "a" / "b" / "index.db"
    build(path)
    with kept_reader(path) as (repo, kept):
        fresh = chosen_plan(repo, after, SEARCH_PLANS)
        pages = repo.db.fetchone("PRAGMA page_count")
        before = after(kept[1])
        repo.db.execute("BEGIN")
        repo.db.execute(write)
        inside(kept[1])
        repo.db.execute("ROLLBACK")
        assert repo.db.fetchone("PRAGMA page_count") == pages
        assert chosen_plan(repo, after, SEARCH_PLANS, kept) != fresh  # the facts of the write were taken
        assert after(kept[1]) == before
        assert chosen_plan(repo, after, SEARCH_PLANS, kept) == fresh


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096


@pytest.mark.skipif(not __import__("os").path.exists("/proc/self/statm"), reason="reads the resident size from /proc")
@pytest.mark.parametrize("entries, reads, most", [(60, 256, 8), (900, 64, 32)],
                         ids=["keys within the longest kept", "keys past it"])
def test_what_is_kept_is_bounded_in_bytes(large, entries, reads, most):
    """Reads that each exclude their own extensions of a thousand characters: what they keep by those (the share of
    rows in passing files, the rows a sorted page reads, its own count) stays within the bound in bytes for as
    long as the Repository lives (`most` MiB of growth, where 60 entries each took 15 and 900 took 58)."""
    repo = Repository(large.db)
    repo.get_exported_symbols("method", 5, 0, (".x",))
    before = resident_bytes()
    for n in range(reads):
        repo.get_exported_symbols("method", 5, 0, tuple(f".{n}.{k}." + "e" * 1000 for k in range(entries)))
    assert resident_bytes() - before < most << 20


@pytest.mark.parametrize("big", [2**53 + 1, 2**62, 2**63 - 1, -2**63], ids=["2**53 + 1", "2**62", "2**63 - 1", "-2**63"])
def test_ids_anywhere_in_64_bits_leave_every_read_as_the_plain_statement(tmp_path, big):
    """One symbol whose id lies past what a double holds exactly (an indexer may store 64-bit hashes as ids): the
    probes read the ids as they are, and no read takes the table for empty."""
    repo = facts_index(tmp_path / "a" / "b" / "index.db", 3000)
    try:
        repo.db.execute("INSERT INTO symbols (id, file_id, name, kind, fqn, start_line, end_line, is_export) "
                        "VALUES (?, 2, 'zqbig', 'function', 'x.zqbig', 1, 1, 1)", (big,))
        for args, kwargs in [(("get%",), {}), (("get%", "method"), {}), (("%zq%",), {}), (("zqbig",), {}),
                             (("%a%",), {"source_only": False}), (("zq%", "function"), {})]:
            items, total, _ = Repository(repo.db).search_symbols(*args, limit=5, **kwargs)
            expected = reference_search(repo.db, *args, **kwargs)
            assert (as_rows(items), total) == (expected[:5], len(expected)), (args, kwargs)
        for kind in (None, "function", "method"):
            items, total, _ = Repository(repo.db).get_exported_symbols(kind, 5)
            expected = reference_exported(repo.db, kind=kind)
            assert (as_rows(items), total) == (expected[:5], len(expected)), kind
    finally:
        repo.close()


def test_a_kind_that_windows_of_ids_miss_is_taken_at_least_at_its_count(tmp_path):
    """1,436 classes stored together in ids that the sample's four windows miss, among 6,000 methods of one file,
    every fifteenth symbol exported: the sample finds no class, and the count found the cap. Exported symbols, as
    a search does, take the kind's share as at least the cap: reading the classes through the kind index would
    read 1,436 rows (0.43 ms) where the exported symbols of the file are 400 (0.30)."""
    repo = create_repository(tmp_path / "a" / "b" / "index.db")
    try:
        repo.db.execute("INSERT INTO files (id, path, language) VALUES (1, 'a.py', 'python')")
        repo.db.executemany("INSERT INTO symbols (id, file_id, name, kind, fqn, start_line, end_line, is_export) "
                            "VALUES (?, 1, ?, ?, ?, 1, 1, ?)",
                            [(n, f"s{n}", "class" if 1565 <= n <= 3000 else "method", f"a.s{n}", int(n % 15 == 0))
                             for n in range(1, 6001)])
        assert chosen_plan(repo, lambda r: r.get_exported_symbols(kind="class"), EXPORTED_PLANS) == "files walk"
    finally:
        repo.close()
