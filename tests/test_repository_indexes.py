"""The indexes the statements rely on: present in every opened index file, used with and without statistics."""

from __future__ import annotations

import pytest
from sample_index import build_sample_index
from small_index import SmallIndex

from dovra_quendel.storage.database import Database
from dovra_quendel.storage.repository import Repository, create_repository

NEW_INDEXES = ("idx_symbols_name_search", "idx_symbols_exported_file", "idx_symbols_exported_name",
               "idx_edges_target_import_call", "idx_edges_target_call")


def index_names(db):
    return {row[0] for row in db.fetchall("SELECT name FROM sqlite_master WHERE type = 'index'")}


def plan(db, sql, params=()):
    return " | ".join(row[3] for row in db.fetchall("EXPLAIN QUERY PLAN " + sql, params))


def answers(repo):
    return (
        repo.search_symbols("engine"),
        repo.search_symbols("%a%", kind="function"),
        repo.get_exported_symbols(),
        repo.get_tests_for("src/core/engine.py", include_indirect=True),
        repo.get_code_for_test("tests/test_engine.py"),
    )


def test_an_index_file_made_before_the_indexes_gets_them_when_opened(tmp_path):
    path = tmp_path / ".dq" / "index" / "index.db"
    old = Database(path)
    old.connect()
    old.create_schema()
    build_sample_index(old, tmp_path)
    for name in NEW_INDEXES:
        old.execute(f"DROP INDEX IF EXISTS {name}")
    # The narrower name index of earlier files, which the searching one replaces.
    old.execute("CREATE INDEX idx_symbols_name_nocase ON symbols(name COLLATE NOCASE)")
    before = answers(Repository(old))
    old.close()

    repo = create_repository(path)
    try:
        assert set(NEW_INDEXES) <= index_names(repo.db)
        assert "idx_symbols_name_nocase" not in index_names(repo.db)
        assert answers(repo) == before
    finally:
        repo.close()


# (operation, a text that picks its statements, the index each of them must use)
USES = [
    pytest.param(lambda r: r.search_symbols("engine"), "LIKE ?", "idx_symbols_name_search", id="search"),
    pytest.param(lambda r: r.search_symbols("Eng%", kind="class", limit=5), "LIKE ?", "idx_symbols_name_search",
                 id="search by kind"),
    pytest.param(lambda r: r.search_symbols("engine", source_only=False), "LIKE ?", "idx_symbols_name_search",
                 id="search every language"),
    # A pattern that begins with a wildcard gets nothing from the name index:
    # the kind index narrows the rows instead.
    pytest.param(lambda r: r.search_symbols("%ngin%", kind="class", limit=5), "LIKE ?", "idx_symbols_kind",
                 id="search by kind, leading wildcard"),
    pytest.param(lambda r: r.get_exported_symbols(), "SELECT COUNT(*)", "idx_symbols_exported_file",
                 id="exported count"),
    pytest.param(lambda r: r.get_exported_symbols(), "ORDER BY", "idx_symbols_exported_name", id="exported page"),
    pytest.param(lambda r: r.get_tests_for("src/core/engine.py"), "test_path", "idx_edges_target_import_call",
                 id="tests"),
    pytest.param(lambda r: r.get_tests_for("src/core/engine.py", include_indirect=True), "test_path",
                 "idx_edges_target_import_call", id="tests indirect"),
    pytest.param(lambda r: r.get_callers(r.get_symbol_by_fqn("core.engine.Engine.run").id, depth=3), "caller_chain",
                 "idx_edges_target_call", id="callers"),
    pytest.param(lambda r: r.analyze_impact("core.engine.Engine.run"), "DISTINCT s.id", "idx_edges_target_call",
                 id="impact"),
]


@pytest.mark.parametrize("statistics", [False, True], ids=["no statistics", "analyzed"])
@pytest.mark.parametrize("operation, marker, index", USES)
def test_statements_find_their_rows_through_the_indexes(sample, repo, recorder, recorded_repo, operation, marker,
                                                        index, statistics):
    if statistics:
        repo.db.execute("ANALYZE")
    operation(recorded_repo)
    picked = [call for call in recorder.calls if marker in call[1]]
    assert picked
    for _, sql, *params in picked:
        assert index in plan(repo.db, sql, *params), sql


@pytest.fixture
def tied(db):
    """Four exported symbols named "run", in files of two languages, with ids out of file order."""
    index = SmallIndex(db)
    files = {path: index.file(path, language) for path, language in
             [("a.py", "python"), ("b.go", "go"), ("c.py", "python"), ("d.go", "go")]}
    for path in ("b.go", "c.py", "d.go", "a.py"):
        index.symbol(files[path], "run", fqn=path)
    db.execute("UPDATE symbols SET is_export = 1")
    return db


BY_LANGUAGE_AND_FILE = ["b.go", "d.go", "a.py", "c.py"]  # as the language index used to find them
BY_ID = ["b.go", "c.py", "d.go", "a.py"]


@pytest.mark.parametrize("statistics", [False, True], ids=["no statistics", "analyzed"])
@pytest.mark.parametrize(
    "operation, order",
    [
        pytest.param(lambda r: r.search_symbols("run"), BY_LANGUAGE_AND_FILE, id="search"),
        pytest.param(lambda r: r.search_symbols("run", source_only=False), BY_ID, id="search every language"),
        pytest.param(lambda r: r.search_symbols("run", kind="function"), BY_ID, id="search by kind"),
        pytest.param(lambda r: r.search_symbols("%un"), BY_LANGUAGE_AND_FILE, id="search, leading wildcard"),
        pytest.param(lambda r: r.search_symbols("%un", kind="function"), BY_ID, id="search by kind, leading wildcard"),
        pytest.param(lambda r: r.search_symbols("run", exact_match=True), BY_ID, id="exact search"),
        pytest.param(lambda r: r.get_exported_symbols(), BY_LANGUAGE_AND_FILE, id="exported"),
        pytest.param(lambda r: r.get_exported_symbols(kind="function"), BY_ID, id="exported by kind"),
        pytest.param(lambda r: r.get_exported_symbols(exclude_extensions=(".md",)), BY_LANGUAGE_AND_FILE,
                     id="exported, extensions excluded"),
    ],
)
def test_rows_tied_on_the_order_keep_their_order(tied, operation, order, statistics):
    if statistics:
        tied.execute("ANALYZE")
    found, total, _ = operation(Repository(tied))
    assert [s.fqn for s in found] == order and total == 4
