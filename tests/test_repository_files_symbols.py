"""Files and symbols store: lookups by path and id, writes, deletes and their cascade."""

from __future__ import annotations

import datetime as dt
import pathlib
import re

import pytest

from dovra_quendel.models import Component, File, Symbol

FILE_BY_PATH = "SELECT id, path, language, content_hash, file_mtime, component_id, indexed_at FROM files WHERE path = ?"
SYMBOL_INSERT = (
    "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"
)


def add_file(repo, path="src/app.py", component_id=None, when=None):
    return repo.insert_file(File(None, path, "python", "hash", 1.5, component_id, when))


def add_symbol(repo, file_id, name="run", fqn=None, exported=False, start=1, end=2):
    return repo.insert_symbol(
        Symbol(None, file_id, name, "function", fqn or f"app.{name}", start, end, "def run()", exported, "Doc.")
    )


def stored_text(repo, sql, params=()):
    return repo.db.fetchone(sql, params)


# --- Files --------------------------------------------------------------------


@pytest.mark.parametrize(
    ("stored", "asked", "found", "lookups"),
    [
        ("src/app.py", "src\\app.py", True, [("src/app.py",)]),
        ("src/app.py", pathlib.PurePosixPath("src/app.py"), True, [("src/app.py",)]),
        ("src/app.py", pathlib.PureWindowsPath("src/app.py"), True, [("src/app.py",)]),
        ("src/app.py", "src/other.py", False, [("src/other.py",)]),
        ("src/app.py", "./app.py", False, [("app.py",), ("./app.py",)]),
        ("src/app.py", "", False, [(".",), ("",)]),
        # Stored in a foreign form: only the very same text finds it, on the second read.
        ("src\\app.py", "src\\app.py", True, [("src/app.py",), ("src\\app.py",)]),
        ("src\\app.py", "src/app.py", False, [("src/app.py",)]),
    ],
)
def test_get_file_by_path_lookups(repo, recorder, recorded_repo, stored, asked, found, lookups):
    repo.db.execute("INSERT INTO files (path, language) VALUES (?, ?)", (stored, "python"))
    result = recorded_repo.get_file_by_path(asked)
    assert (result is not None) == found
    if found:
        assert isinstance(result, File) and result.path == stored
    assert recorder.calls == [("fetchone", FILE_BY_PATH, params) for params in lookups]


def test_insert_file_stores_normalised_path_and_reads_back(repo):
    record = File(None, "src\\pkg/./mod/../app.py", "python", "abc", 12.5, None, dt.datetime(2024, 5, 1, 13, 45, 30))
    file_id = repo.insert_file(record)
    assert file_id == 1 and record.id is None and record.path == "src\\pkg/./mod/../app.py"
    back = repo.get_file_by_id(file_id)
    assert back == File(1, "src/pkg/app.py", "python", "abc", 12.5, None, dt.datetime(2024, 5, 1, 13, 45, 30))
    assert repo.get_file_by_path("src/pkg/app.py") == back
    assert repo.get_file_by_id(99) is None


@pytest.mark.parametrize(
    ("when", "text"),
    [
        (dt.datetime(2024, 5, 1, 13, 45, 30), "2024-05-01T13:45:30"),
        (dt.datetime(2024, 5, 1, 13, 45, 30, 123456), "2024-05-01T13:45:30.123456"),
        (
            dt.datetime(2024, 5, 1, 13, 45, 30, tzinfo=dt.timezone(dt.timedelta(hours=2))),
            "2024-05-01T13:45:30+02:00",
        ),
    ],
)
def test_indexed_at_is_written_as_iso_text(repo, when, text):
    file_id = add_file(repo, when=when)
    assert stored_text(repo, "SELECT indexed_at FROM files WHERE id = ?", (file_id,)) == (text,)


def test_indexed_at_defaults_to_local_now(repo):
    before = dt.datetime.now()
    file_id = add_file(repo)
    after = dt.datetime.now()
    (text,) = stored_text(repo, "SELECT indexed_at FROM files WHERE id = ?", (file_id,))
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?", text)
    assert before <= dt.datetime.fromisoformat(text) <= after


def test_update_file_keeps_path_and_ignores_missing_rows(repo):
    file_id = add_file(repo, "src/app.py")
    when = dt.datetime(2024, 1, 2, 3, 4, 5)
    repo.update_file(File(file_id, "elsewhere.py", "rust", "new", 9.0, 4, when))
    assert repo.get_file_by_id(file_id) == File(file_id, "src/app.py", "rust", "new", 9.0, 4, when)
    repo.update_file(File(777, "x.py", "go", "h", 1.0, None, None))
    assert repo.get_file_count() == 1


def test_file_lists_and_counts(repo):
    assert repo.get_file_count() == 0
    assert repo.get_all_files() == [] and repo.get_files_by_component(1) == []
    a = add_file(repo, "a.py", component_id=1)
    b = add_file(repo, "b.py", component_id=2)
    c = add_file(repo, "c.py", component_id=1)
    assert repo.get_file_count() == 3
    assert sorted(f.id for f in repo.get_all_files()) == [a, b, c]
    assert sorted(f.path for f in repo.get_files_by_component(1)) == ["a.py", "c.py"]
    assert all(isinstance(f, File) for f in repo.get_all_files())


def test_delete_file_cascades_to_its_symbols(repo):
    file_id = add_file(repo)
    add_symbol(repo, file_id, "run", "app.run")
    repo.delete_file(file_id)
    assert repo.get_file_by_id(file_id) is None
    assert repo.get_symbol_by_fqn("app.run") is None


@pytest.mark.parametrize(
    ("stored", "asked", "deleted"),
    [
        ("src/app.py", "src\\app.py", True),
        ("src/app.py", pathlib.PurePath("src/./app.py"), True),
        ("src\\app.py", "src\\app.py", False),
        ("src\\app.py", "src/app.py", False),
    ],
)
def test_delete_file_by_path_matches_normalised_form_only(repo, stored, asked, deleted):
    repo.db.execute("INSERT INTO files (path, language) VALUES (?, ?)", (stored, "python"))
    repo.delete_file_by_path(asked)
    assert repo.get_file_count() == (0 if deleted else 1)


# --- Symbols ------------------------------------------------------------------


@pytest.mark.parametrize("exported", [True, False])
def test_insert_symbol_round_trip(repo, exported):
    file_id = add_file(repo)
    symbol = Symbol(None, file_id, "run", "function", "app.run", 3, 9, "def run()", exported, "Runs.")
    symbol_id = repo.insert_symbol(symbol)
    assert stored_text(repo, "SELECT is_export FROM symbols WHERE id = ?", (symbol_id,)) == (int(exported),)
    expected = Symbol(symbol_id, file_id, "run", "function", "app.run", 3, 9, "def run()", exported, "Runs.")
    assert repo.get_symbol_by_id(symbol_id) == expected
    assert repo.get_symbol_by_fqn("app.run") == expected
    assert repo.get_symbol_by_name_in_file("run", file_id) == expected
    assert repo.get_symbol_by_name_in_file("run", file_id + 1) is None
    assert repo.get_symbol_by_fqn("app.nothing") is None and repo.get_symbol_by_id(999) is None


def test_insert_symbols_batch_one_statement_in_list_order(repo, recorder, recorded_repo):
    file_id = add_file(repo)
    symbols = [
        Symbol(None, file_id, n, "function", f"app.{n}", i + 1, i + 1, None, i == 1) for i, n in enumerate("abc")
    ]
    assert recorded_repo.insert_symbols_batch(symbols) is None
    (call,) = recorder.calls
    assert call[:2] == ("executemany", SYMBOL_INSERT)
    assert call[2] == [
        (file_id, "a", "function", "app.a", 1, 1, None, 0, None),
        (file_id, "b", "function", "app.b", 2, 2, None, 1, None),
        (file_id, "c", "function", "app.c", 3, 3, None, 0, None),
    ]
    assert [s.name for s in sorted(repo.get_symbols_by_file(file_id), key=lambda s: s.id)] == ["a", "b", "c"]


def test_insert_symbols_batch_empty_and_broken(repo, recorder, recorded_repo):
    recorded_repo.insert_symbols_batch([])
    assert recorder.calls == [("executemany", SYMBOL_INSERT, [])]
    file_id = add_file(repo)
    good = Symbol(None, file_id, "a", "function", "app.a", 1, 1)
    with pytest.raises(AttributeError):
        repo.insert_symbols_batch([good, Component(None, "not a symbol", None, None)])
    assert repo.get_symbols_by_file(file_id) == []


def test_symbol_deletes_keep_the_file(repo):
    file_id = add_file(repo)
    other = add_file(repo, "other.py")
    for name in ("a", "b"):
        add_symbol(repo, file_id, name)
    add_symbol(repo, other, "c", "other.c")
    assert len(repo.get_symbols_by_file(file_id)) == 2
    repo.delete_symbols_for_file(file_id)
    assert repo.get_symbols_by_file(file_id) == []
    assert repo.get_file_by_id(file_id) is not None
    assert len(repo.get_symbols_by_file(other)) == 1
    repo.delete_symbols_by_file(other)
    assert repo.get_symbols_by_file(other) == []
    assert repo.get_symbols_by_file(12345) == []


def test_get_component_by_id(repo):
    component_id = repo.insert_component(Component(None, "core", "domain", "src/core/**"))
    assert repo.get_component_by_id(component_id) == Component(component_id, "core", "domain", "src/core/**")
    assert repo.get_component_by_id(component_id + 1) is None


def test_wrapper_errors_pass_through(repo):
    repo.close()
    with pytest.raises(RuntimeError, match="not connected"):
        repo.get_file_by_path("a.py")
