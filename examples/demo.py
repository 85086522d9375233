"""A tour of the native core on a small, real index built in a temporary folder."""

from __future__ import annotations

import tempfile
from pathlib import Path

from dovra_quendel.models import Symbol
from dovra_quendel import plaudet
from dovra_quendel.plaudet import build_paginated_response
from dovra_quendel.sorrance import SORRANCE, get_annotations, get_tool_description
from dovra_quendel.storage.database import Database
from dovra_quendel.utils.wendrell import is_indexable_path

SOURCES = {
    "src/app/server.py": [
        ("Server", "class", "app.server.Server", 1, 40, "class Server", True, "HTTP front end."),
        ("handle", "method", "app.server.Server.handle", 10, 25, "def handle(self, request)", True,
         "Route one request to its handler..."),
    ],
    "src/app/auth.py": [
        ("login", "function", "app.auth.login", 1, 12, "def login(user, password)", True, "Check credentials."),
        ("_hash", "function", "app.auth._hash", 14, 18, "def _hash(text)", False, None),
    ],
}


def build_index(root: Path) -> Database:
    db = Database(root / ".index" / "index.db")
    db.connect()
    db.create_schema()
    for path, symbols in SOURCES.items():
        file_id = db.execute(
            "INSERT INTO files (path, language, content_hash, file_mtime, component_id, indexed_at) "
            "VALUES (?, ?, ?, ?, ?, ?)", (path, "python", "0" * 8, 0.0, None, "2024-05-01T12:00:00"),
        ).lastrowid
        db.executemany(
            "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, signature, is_export, "
            "docstring) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            [(file_id, *fields[:6], int(fields[6]), fields[7]) for fields in symbols],
        )
    return db


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        db = build_index(Path(tmp))
        print("Index statistics:", db.get_stats())

        print("\nSymbols read back as native records:")
        rows = db.fetchall("SELECT id, file_id, name, kind, fqn, start_line, end_line, signature, is_export, "
                           "docstring FROM symbols ORDER BY fqn")
        symbols = [Symbol.from_row(row) for row in rows]
        for s in symbols:
            flags = ("exported" if s.is_export else "private") + (", docstring cut" if s.docstring_truncated else "")
            print(f"  {s.fqn:<28} {s.kind:<9} lines {s.start_line}-{s.end_line}  ~{s.token_count()} tokens  ({flags})")

        print("\nFirst page of two, shaped as a tool answer:")
        page = build_paginated_response([s.fqn for s in symbols[:2]], len(symbols), 0, items_key="symbols")
        print(" ", page)

        print("\nOne symbol shaped as a search result, and answers while no repository is open:")
        print(" ", plaudet.build_symbol_search_result(symbols[-1], "src/app/server.py"))
        print("  get_callers ->", plaudet.get_empty_response("get_callers"))
        print("  build_doc_pack ->", plaudet.get_empty_response("build_doc_pack"))
        db.close()

    print("\nWhat the indexer takes in:")
    for path in ["src/main.py", ".github/workflows/ci.yml", "node_modules/x/index.js", "build/gen.py"]:
        print(f"  {path:26} indexable={is_indexable_path(path)}")

    print(f"\n{len(SORRANCE)} tool descriptions; get_callers:")
    tool = get_tool_description("get_callers")
    print("  short:", tool.short)
    print("  annotations:", get_annotations("get_callers"))


if __name__ == "__main__":
    main()
