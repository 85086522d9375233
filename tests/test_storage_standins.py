"""The host stand-ins: schema contract, durability, cache and model records."""

from __future__ import annotations

import sqlite3
from datetime import datetime

import pytest

from dovra_quendel.models import AIUnderstanding, Component, Edge, File
from dovra_quendel.models.ai_understanding import VALID_SCOPES
from dovra_quendel.storage.cache import QueryCache
from dovra_quendel.storage.database import Database
from dovra_quendel.utils.language_filter import SOURCE_LANGUAGES

COLUMNS = {
    "files": ["id", "path", "language", "content_hash", "file_mtime", "component_id", "indexed_at"],
    "symbols": ["id", "file_id", "name", "kind", "fqn", "start_line", "end_line", "signature",
                "is_export", "docstring"],
    "edges": ["id", "source_id", "target_id", "kind"],
    "pending_references": ["id", "file_id", "source_symbol_id", "target_name", "line", "kind"],
    "components": ["id", "name", "layer", "path_pattern"],
    "ai_understanding": ["id", "scope", "target_path", "understanding", "source_hash", "created_at",
                         "accessed_at", "access_count"],
}


def add_file(db, path="src/a.py"):
    return db.execute(
        "INSERT INTO files (path, language, content_hash, file_mtime, component_id, indexed_at) "
        "VALUES (?, ?, ?, ?, ?, ?)", (path, "python", "h", 1.5, None, "2024-05-01T13:45:30"),
    ).lastrowid


def add_symbol(db, file_id, name="f"):
    return db.execute(
        "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", (file_id, name, "function", "m." + name, 1, 2, None, 0, None),
    ).lastrowid


@pytest.mark.parametrize("table", sorted(COLUMNS))
def test_full_row_reads_in_column_order(db, table):
    assert [row[1] for row in db.fetchall(f"PRAGMA table_info({table})")] == COLUMNS[table]


def test_row_shapes(db):
    file_id = add_file(db)
    row = db.fetchone("SELECT * FROM files WHERE id = ?", (file_id,))
    assert isinstance(row, tuple) and row == (file_id, "src/a.py", "python", "h", 1.5, None, "2024-05-01T13:45:30")
    assert db.fetchone("SELECT * FROM files WHERE id = ?", (file_id + 1,)) is None
    assert db.fetchall("SELECT id FROM files WHERE id > ?", (file_id,)) == []
    assert db.fetchone("SELECT COUNT(*) FROM files") == (1,)


def test_deleting_a_file_cascades_to_symbols_and_pending_references(db):
    kept, gone = add_file(db, "keep.py"), add_file(db, "gone.py")
    add_symbol(db, kept)
    add_symbol(db, gone, "g")
    db.execute("INSERT INTO pending_references (file_id, source_symbol_id, target_name, line, kind) "
               "VALUES (?, ?, ?, ?, ?)", (gone, None, "x", 3, "call"))
    cursor = db.execute("DELETE FROM files WHERE id = ?", (gone,))
    assert cursor.rowcount == 1
    assert db.fetchall("SELECT file_id FROM symbols") == [(kept,)]
    assert db.fetchall("SELECT * FROM pending_references") == []


def test_edges_are_unique_per_source_target_kind(db):
    sql = "INSERT OR IGNORE INTO edges (source_id, target_id, kind) VALUES (?, ?, ?)"
    first = db.execute(sql, (1, 2, "call"))
    assert first.rowcount == 1 and first.lastrowid > 0
    assert db.execute(sql, (1, 2, "call")).rowcount == 0
    assert db.execute(sql, (1, 2, "import")).rowcount == 1
    db.executemany(sql, [(1, 2, "call"), (2, 1, "call"), (2, 1, "call")])
    assert db.fetchone("SELECT COUNT(*) FROM edges") == (3,)
    with pytest.raises(sqlite3.IntegrityError):
        db.execute("INSERT INTO edges (source_id, target_id, kind) VALUES (?, ?, ?)", (1, 2, "call"))


def test_understanding_is_replaced_per_scope_and_target(db):
    sql = ("INSERT OR REPLACE INTO ai_understanding (scope, target_path, understanding, source_hash, "
           "created_at, accessed_at, access_count) VALUES (?, ?, ?, ?, datetime('now'), datetime('now'), 0)")
    first = db.execute(sql, ("file", "a.py", "{}", None)).lastrowid
    second = db.execute(sql, ("file", "a.py", '{"purpose": "x"}', None)).lastrowid
    db.execute(sql, ("module", "a.py", "{}", None))
    rows = db.fetchall("SELECT id, scope, understanding FROM ai_understanding ORDER BY id")
    assert second != first
    assert rows[0] == (second, "file", '{"purpose": "x"}') and rows[1][1] == "module"
    created = db.fetchone("SELECT created_at FROM ai_understanding")[0]
    assert datetime.strptime(created, "%Y-%m-%d %H:%M:%S")


def test_writes_survive_close_and_reopen(tmp_path):
    path = tmp_path / "index.db"
    first = Database(str(path))
    first.connect()
    first.create_schema()
    file_id = add_file(first)
    first.executemany("INSERT INTO components (name, layer, path_pattern) VALUES (?, ?, ?)",
                      [("api", "web", "src/api/*"), ("core", None, None)])
    first.close()
    # No commit was ever asked for: every write is already durable.
    again = Database(path)
    again.connect()
    again.create_schema()  # runs on every creation, also over a filled index
    assert again.fetchone("SELECT id, path FROM files") == (file_id, "src/a.py")
    assert again.fetchall("SELECT name FROM components ORDER BY id") == [("api",), ("core",)]
    assert again.get_stats()["files"] == 1 and again.get_stats()["components"] == 2
    again.close()


def test_failed_batch_writes_nothing(db):
    sql = "INSERT INTO edges (source_id, target_id, kind) VALUES (?, ?, ?)"
    with pytest.raises(sqlite3.IntegrityError):
        db.executemany(sql, [(1, 2, "call"), (3, 4, "call"), (1, 2, "call")])
    assert db.fetchone("SELECT COUNT(*) FROM edges") == (0,)
    db.executemany(sql, [])
    db.execute(sql, (1, 2, "call"))  # the connection is usable afterwards
    assert db.fetchone("SELECT COUNT(*) FROM edges") == (1,)


def test_stats_and_path(db, tmp_path):
    assert db.db_path == tmp_path / ".dq" / "index" / "index.db"
    assert db.db_path.parent.parent.parent == tmp_path
    stats = db.get_stats()
    assert {"files", "symbols", "edges", "components"} <= set(stats)
    assert all(value == 0 for value in stats.values())


def test_query_cache_is_bounded_lru():
    cache = QueryCache(capacity=2)
    value = ([1], 1, False)
    assert cache.get("callers:1") is None
    cache.set("callers:1", value)
    cache.set("callers:2", "b")
    assert cache.get("callers:1") is value  # the very object comes back
    cache.set("callers:3", "c")  # evicts the least recently used entry
    assert cache.get("callers:2") is None and cache.get("callers:3") == "c"
    assert cache.get_stats() == {"hits": 2, "misses": 2, "size": 2, "capacity": 2}
    cache.clear()
    assert cache.get("callers:1") is None and cache.get_stats()["size"] == 0


def test_model_records():
    file = File.from_row((3, "src/a.py", "python", "h", 1.5, None, "2024-05-01T13:45:30.123456"))
    assert file.indexed_at == datetime(2024, 5, 1, 13, 45, 30, 123456)
    assert file.indexed_at.isoformat() == "2024-05-01T13:45:30.123456"
    assert File.from_row((3, "a", None, None, None, None, None)).indexed_at is None
    assert Edge.from_row((1, 2, 3, "call")) == Edge(1, 2, 3, "call")
    assert Component.from_row((1, "api", "web", "src/*")) == Component(id=1, name="api", layer="web",
                                                                      path_pattern="src/*")
    entry = AIUnderstanding.from_row(
        (4, "file", "a.py", '{"purpose": "p", "importance": "high"}', None, "t1", "t2", 0), fresh=False)
    assert entry.understanding == {"purpose": "p", "importance": "high"}
    assert (entry.scope, entry.target_path, entry.fresh) == ("file", "a.py", False)
    assert VALID_SCOPES == ["file", "class", "module", "project"]
    assert isinstance(SOURCE_LANGUAGES, tuple) and "python" in SOURCE_LANGUAGES


def test_sample_index_builds(sample, db):
    stats = db.get_stats()
    assert stats["files"] == 9 and stats["components"] == 4 and stats["edges"] == 22
    assert (sample.root / "docs" / "guide.md").read_text().startswith("# Guide")
