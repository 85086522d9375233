"""Builders for small hand-made indexes: files, symbols and edges written with plain SQL.

Tests that need a handful of symbols with chosen names, spans, signatures and
edges build them here instead of bending the shared sample index. Rows go in
in table order, so the `files` table yields them in that order.
"""

from __future__ import annotations

# How a statement reads a caller's list of texts bound as one JSON value.
LIST_TEXTS = (
    "SELECT replace(replace(CAST(value AS TEXT), char(1) || 'A', char(0)), char(1) || 'B', char(1)) "
    "FROM json_each(?)"
)

class SmallIndex:
    """Writes rows through a database wrapper and keeps the ids by fqn and path."""

    def __init__(self, db):
        self.db = db
        self.ids: dict[str, int] = {}

    def component(self, name: str) -> int:
        cur = self.db.execute(
            "INSERT INTO components (name, layer, path_pattern) VALUES (?, ?, ?)", (name, "layer", name + "/**")
        )
        self.ids[name] = cur.lastrowid
        return cur.lastrowid

    def file(self, path: str, language: str = "python", component: int | None = None) -> int:
        cur = self.db.execute(
            "INSERT INTO files (path, language, content_hash, file_mtime, component_id, indexed_at) "
            "VALUES (?, ?, 'h', 0, ?, '2026-01-01T00:00:00')",
            (path, language, component),
        )
        self.ids[path] = cur.lastrowid
        return cur.lastrowid

    def symbol(self, file_id: int, name: str, kind: str = "function", fqn: str | None = None,
               start: int | None = 1, end: int | None = 1, signature: str | None = None) -> int:
        fqn = fqn if fqn is not None else name
        cur = self.db.execute(
            "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, 0, NULL)",
            (file_id, name, kind, fqn, start, end, signature),
        )
        self.ids.setdefault(fqn, cur.lastrowid)
        return cur.lastrowid

    def edge(self, source: int, target: int, kind: str = "call") -> None:
        self.db.execute("INSERT INTO edges (source_id, target_id, kind) VALUES (?, ?, ?)", (source, target, kind))


def build_index(db, files, symbols=(), edges=(), components=()):
    """Fill an empty index from compact tables; returns a map from each path, fqn and component name to its id.

    files: (path, language) or (path, language, component name or None)
    symbols: (path, fqn, start_line); the name is the fqn's last dotted part, the span two lines
    edges: (source fqn, target fqn, kind)
    components: component names
    """
    index = SmallIndex(db)
    for name in components:
        index.component(name)
    for path, language, *component in files:
        index.file(path, language, index.ids[component[0]] if component and component[0] else None)
    for path, fqn, line in symbols:
        index.ids[fqn] = index.symbol(index.ids[path], fqn.rsplit(".", 1)[-1], fqn=fqn, start=line, end=line + 1)
    for source, target, kind in edges:
        index.edge(index.ids[source], index.ids[target], kind)
    return index.ids
