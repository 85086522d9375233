"""Small indexes written from compact tables, for tests that need a graph of their own.

Rows go in through plain SQL on the database wrapper, in table order, so
the `files` table yields them in that order.
"""

from __future__ import annotations


def build_index(db, files, symbols=(), edges=(), components=()):
    """Fill an empty index; returns a map from each path, fqn and component name to its row id.

    files: (path, language) or (path, language, component name or None)
    symbols: (path, fqn, start_line); the name is the fqn's last dotted part
    edges: (source fqn, target fqn, kind)
    components: component names
    """
    ids = {}
    for name in components:
        ids[name] = db.execute(
            "INSERT INTO components (name, layer, path_pattern) VALUES (?, ?, ?)", (name, "layer", f"{name}/**")
        ).lastrowid
    for path, language, *component in files:
        component_id = ids[component[0]] if component and component[0] else None
        ids[path] = db.execute(
            "INSERT INTO files (path, language, content_hash, file_mtime, component_id, indexed_at) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            (path, language, "hash", 1.0, component_id, "2024-01-01T00:00:00"),
        ).lastrowid
    for path, fqn, line in symbols:
        ids[fqn] = db.execute(
            "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            (ids[path], fqn.rsplit(".", 1)[-1], "function", fqn, line, line + 1, None, 0, None),
        ).lastrowid
    for source, target, kind in edges:
        db.execute("INSERT INTO edges (source_id, target_id, kind) VALUES (?, ?, ?)", (ids[source], ids[target], kind))
    return ids
