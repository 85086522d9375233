"""SQLite connection wrapper that holds the index schema.

Every statement runs in autocommit mode, so a write is committed before the
call returns; a batch runs in one transaction, so it is written whole or
not at all.
"""

from __future__ import annotations

import os
import sqlite3
from pathlib import Path
from typing import Any, Iterable, Sequence

_SCHEMA = """
CREATE TABLE IF NOT EXISTS components (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    layer TEXT,
    path_pattern TEXT
);
CREATE TABLE IF NOT EXISTS files (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL,
    language TEXT,
    content_hash TEXT,
    file_mtime REAL,
    component_id INTEGER,
    indexed_at TEXT
);
CREATE TABLE IF NOT EXISTS symbols (
    id INTEGER PRIMARY KEY,
    file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    kind TEXT NOT NULL,
    fqn TEXT NOT NULL,
    start_line INTEGER,
    end_line INTEGER,
    signature TEXT,
    is_export INTEGER NOT NULL DEFAULT 0,
    docstring TEXT
);
CREATE TABLE IF NOT EXISTS edges (
    id INTEGER PRIMARY KEY,
    source_id INTEGER NOT NULL,
    target_id INTEGER NOT NULL,
    kind TEXT NOT NULL,
    UNIQUE (source_id, target_id, kind)
);
CREATE TABLE IF NOT EXISTS pending_references (
    id INTEGER PRIMARY KEY,
    file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
    source_symbol_id INTEGER,
    target_name TEXT NOT NULL,
    line INTEGER,
    kind TEXT
);
CREATE TABLE IF NOT EXISTS ai_understanding (
    id INTEGER PRIMARY KEY,
    scope TEXT NOT NULL,
    target_path TEXT NOT NULL,
    understanding TEXT NOT NULL,
    source_hash TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    accessed_at TEXT NOT NULL DEFAULT (datetime('now')),
    access_count INTEGER NOT NULL DEFAULT 0,
    UNIQUE (scope, target_path)
);
CREATE INDEX IF NOT EXISTS idx_files_path ON files(path);
CREATE INDEX IF NOT EXISTS idx_files_component ON files(component_id);
CREATE INDEX IF NOT EXISTS idx_files_language ON files(language);
CREATE INDEX IF NOT EXISTS idx_symbols_file ON symbols(file_id);
CREATE INDEX IF NOT EXISTS idx_symbols_name ON symbols(name);
CREATE INDEX IF NOT EXISTS idx_symbols_fqn ON symbols(fqn);
CREATE INDEX IF NOT EXISTS idx_symbols_kind ON symbols(kind);
CREATE INDEX IF NOT EXISTS idx_edges_source ON edges(source_id);
CREATE INDEX IF NOT EXISTS idx_edges_target ON edges(target_id);
CREATE INDEX IF NOT EXISTS idx_pending_target ON pending_references(target_name);
CREATE INDEX IF NOT EXISTS idx_pending_file ON pending_references(file_id);
CREATE INDEX IF NOT EXISTS idx_components_name ON components(name);
-- LIKE ignores ASCII case, so symbol search needs a NOCASE index on names;
-- it also holds every column that filters and scores a row, so that a name
-- prefix that matches many symbols is ranked from the index alone. The
-- narrower NOCASE index it replaced is dropped from older files. Exported
-- symbols, test mapping and callers read the partial ones (README: Indexes).
CREATE INDEX IF NOT EXISTS idx_symbols_name_search ON symbols(name COLLATE NOCASE, kind, file_id, is_export, fqn);
DROP INDEX IF EXISTS idx_symbols_name_nocase;
CREATE INDEX IF NOT EXISTS idx_symbols_exported_file ON symbols(file_id) WHERE is_export = 1;
CREATE INDEX IF NOT EXISTS idx_symbols_exported_name ON symbols(name) WHERE is_export = 1;
CREATE INDEX IF NOT EXISTS idx_edges_target_import_call ON edges(target_id, source_id) WHERE kind IN ('import', 'call');
CREATE INDEX IF NOT EXISTS idx_edges_target_call ON edges(target_id, source_id) WHERE kind = 'call';
"""

_COUNTED_TABLES = ("files", "symbols", "edges", "components", "pending_references", "ai_understanding")


class Database:
    """Connection to one index database file."""

    def __init__(self, db_path: str | os.PathLike[str]) -> None:
        self.db_path = Path(db_path)
        self._conn: sqlite3.Connection | None = None

    def connect(self) -> None:
        if self._conn is not None:
            return
        self.db_path.parent.mkdir(parents=True, exist_ok=True)
        conn = sqlite3.connect(str(self.db_path), isolation_level=None, check_same_thread=False)
        # Cascades from files to symbols and pending references rely on this;
        # SQLite leaves foreign keys off on every new connection.
        conn.execute("PRAGMA foreign_keys = ON")
        conn.execute("PRAGMA journal_mode = WAL")
        # In WAL mode NORMAL keeps every committed write across a crash of the
        # process; only a power loss can drop the last commits.
        conn.execute("PRAGMA synchronous = NORMAL")
        self._conn = conn

    @property
    def conn(self) -> sqlite3.Connection:
        if self._conn is None:
            raise RuntimeError("Database is not connected")
        return self._conn

    def create_schema(self) -> None:
        self.conn.executescript(_SCHEMA)

    def execute(self, sql: str, params: Sequence[Any] = ()) -> sqlite3.Cursor:
        return self.conn.execute(sql, params)

    def executemany(self, sql: str, rows: Iterable[Sequence[Any]]) -> sqlite3.Cursor:
        conn = self.conn
        conn.execute("BEGIN")
        try:
            cursor = conn.executemany(sql, rows)
        except BaseException:
            conn.execute("ROLLBACK")
            raise
        conn.execute("COMMIT")
        return cursor

    def fetchone(self, sql: str, params: Sequence[Any] = ()) -> tuple | None:
        return self.conn.execute(sql, params).fetchone()

    def fetchall(self, sql: str, params: Sequence[Any] = ()) -> list[tuple]:
        return self.conn.execute(sql, params).fetchall()

    def get_stats(self) -> dict[str, int]:
        conn = self.conn
        return {
            table: conn.execute(f"SELECT COUNT(*) FROM {table}").fetchone()[0]
            for table in _COUNTED_TABLES
        }

    def close(self) -> None:
        if self._conn is not None:
            self._conn.close()
            self._conn = None
