"""Repository reads and bulk loads against the same statements run through the database wrapper alone.

Builds a synthetic index (20,000 files, 200,000 symbols, 1,000,000 edges) twice: through the
repository, and with the same statements through the bare wrapper into a second database (one
execute per component and per file, as insert_component and insert_file run one statement a call;
executemany batches for symbols and edges). Then times the list reads of the repository against
their own statements through the wrapper (best of rounds). Every ratio is ours ÷ bare, target 1.5.
"""

from __future__ import annotations

import random
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from benchlib import best_of, header, row  # noqa: E402

from dovra_quendel.models import Component, Edge, File, Symbol  # noqa: E402
from dovra_quendel.storage.database import Database  # noqa: E402
from dovra_quendel.storage.repository import create_repository  # noqa: E402

FILES = 20_000
SYMBOLS_PER_FILE = 10
EDGES_PER_SYMBOL = 5
COMPONENTS = 50
BATCH = 50_000
TARGET = 1.5

FILE_INSERT = (
    "INSERT INTO files (path, language, content_hash, file_mtime, component_id, indexed_at) VALUES (?, ?, ?, ?, ?, ?)"
)
SYMBOL_INSERT = (
    "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"
)
EDGE_INSERT = "INSERT OR IGNORE INTO edges (source_id, target_id, kind) VALUES (?, ?, ?)"
COMPONENT_INSERT = "INSERT INTO components (name, layer, path_pattern) VALUES (?, ?, ?)"

SYMBOLS_BY_FILE = (
    "SELECT id, file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring "
    "FROM symbols WHERE file_id = ?"
)
REFERENCES_TO = (
    "SELECT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, s.end_line, s.signature, s.is_export, "
    "s.docstring, e.id, e.source_id, e.target_id, e.kind FROM edges e JOIN symbols s ON e.source_id = s.id "
    "WHERE e.target_id = ?"
)
OUTGOING = (
    "SELECT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, s.end_line, s.signature, s.is_export, "
    "s.docstring, e.id, e.source_id, e.target_id, e.kind FROM edges e JOIN symbols s ON e.target_id = s.id "
    "WHERE e.source_id = ?"
)
ALL_COMPONENTS = (
    "SELECT c.id, c.name, c.layer, c.path_pattern, COUNT(DISTINCT f.id) as file_count, "
    "COUNT(DISTINCT s.id) as symbol_count FROM components c LEFT JOIN files f ON f.component_id = c.id "
    "LEFT JOIN symbols s ON s.file_id = f.id GROUP BY c.id, c.name, c.layer, c.path_pattern"
)
COMPONENT_DEPENDENCIES = (
    "SELECT c1.name as source_component, c2.name as target_component, COUNT(*) as dependency_count "
    "FROM edges e JOIN symbols s1 ON e.source_id = s1.id JOIN symbols s2 ON e.target_id = s2.id "
    "JOIN files f1 ON s1.file_id = f1.id JOIN files f2 ON s2.file_id = f2.id "
    "JOIN components c1 ON f1.component_id = c1.id JOIN components c2 ON f2.component_id = c2.id "
    "WHERE c1.id != c2.id GROUP BY c1.name, c2.name ORDER BY dependency_count DESC"
)


def synthetic_rows(rng: random.Random):
    components = [(f"comp{c}", ("api", "domain", "infra")[c % 3], f"src/comp{c}/**") for c in range(COMPONENTS)]
    files = []
    for f in range(FILES):
        comp = f % (COMPONENTS + 1)  # every 51st file has no component
        component_id = comp + 1 if comp < COMPONENTS else None
        files.append((f"src/comp{comp}/pkg{f // 100}/mod{f}.py", "python", f"{f:040x}", 1.7e9 + f, component_id))
    symbols = []
    for f in range(FILES):
        for s in range(SYMBOLS_PER_FILE):
            line = 1 + 10 * s
            name = f"func{s}_{f}"
            symbols.append(
                (f + 1, name, "function" if s else "class", f"pkg{f // 100}.mod{f}.{name}", line, line + 8,
                 f"def {name}(a, b)", s % 3 == 0, "Does the thing." if s % 2 else None)
            )
    n_symbols = len(symbols)
    edges = []
    for source in range(1, n_symbols + 1):
        targets = rng.sample(range(1, n_symbols + 1), EDGES_PER_SYMBOL)
        for i, target in enumerate(targets):
            edges.append((source, target, "import" if i == 0 else "call"))
    return components, files, symbols, edges


def timed_batches(rows, prepare, insert):
    """Seconds that `insert` takes over all batches; preparing each batch is not timed."""
    took = 0.0
    for start in range(0, len(rows), BATCH):
        batch = prepare(rows[start:start + BATCH])
        began = time.perf_counter()
        insert(batch)
        took += time.perf_counter() - began
    return took


def load_through_repository(repo, components, files, symbols, edges, indexed_at):
    took = {}
    start = time.perf_counter()
    for name, layer, pattern in components:
        repo.insert_component(Component(None, name, layer, pattern))
    took["components"] = time.perf_counter() - start

    records = [File(None, *row, indexed_at) for row in files]
    start = time.perf_counter()
    for record in records:
        repo.insert_file(record)
    took["files"] = time.perf_counter() - start

    took["symbols"] = timed_batches(
        symbols, lambda chunk: [Symbol(None, *row) for row in chunk], repo.insert_symbols_batch
    )
    took["edges"] = timed_batches(edges, lambda chunk: [Edge(None, *row) for row in chunk], repo.insert_edges_batch)
    return took


def load_bare(db, components, files, symbols, edges, indexed_text):
    took = {}
    start = time.perf_counter()
    for values in components:
        db.execute(COMPONENT_INSERT, values)
    took["components"] = time.perf_counter() - start

    rows = [(*row, indexed_text) for row in files]
    start = time.perf_counter()
    for values in rows:
        db.execute(FILE_INSERT, values)
    took["files"] = time.perf_counter() - start

    took["symbols"] = timed_batches(
        symbols,
        lambda chunk: [(*row[:7], 1 if row[7] else 0, row[8]) for row in chunk],
        lambda rows: db.executemany(SYMBOL_INSERT, rows),
    )
    took["edges"] = timed_batches(edges, list, lambda rows: db.executemany(EDGE_INSERT, rows))
    return took


def main() -> int:
    import datetime as dt

    rng = random.Random(20240501)
    components, files, symbols, edges = synthetic_rows(rng)
    indexed_at = dt.datetime(2024, 5, 1, 12, 0, 0)
    print(f"index: {len(files):,} files, {len(symbols):,} symbols, {len(edges):,} edges, {len(components)} components")

    with tempfile.TemporaryDirectory() as tmp:
        repo = create_repository(Path(tmp) / "repo.db")
        bare_db = Database(Path(tmp) / "bare.db")
        bare_db.connect()
        bare_db.create_schema()

        ours = load_through_repository(repo, components, files, symbols, edges, indexed_at)
        bare = load_bare(bare_db, components, files, symbols, edges, indexed_at.isoformat())
        bare_db.close()
        print()
        print(header("bulk load (one run each)", "bare wrapper"))
        loaded = {"components": components, "files": files, "symbols": symbols, "edges": edges}
        for table, rows in loaded.items():
            print(row(f"{table}: {len(rows):,} rows", ours[table], bare[table], target=TARGET))
        print(row("total", sum(ours.values()), sum(bare.values()), target=TARGET))

        repo.run_optimization()
        db = repo.db
        n_symbols = len(symbols)
        file_ids = rng.sample(range(1, FILES + 1), 2000)
        symbol_ids = rng.sample(range(1, n_symbols + 1), 2000)
        picked = [repo.get_symbol_by_id(i) for i in rng.sample(range(1, n_symbols + 1), 100 * 500)]
        symbol_batches = [picked[i:i + 500] for i in range(0, len(picked), 500)]
        file_id_batches = [tuple(dict.fromkeys(s.file_id for s in batch)) for batch in symbol_batches]

        def paths_sql(ids):
            return "SELECT id, path FROM files WHERE id IN (" + ",".join("?" * len(ids)) + ")"

        cases = [
            ("get_symbols_by_file", 2000, 5,
             lambda: [repo.get_symbols_by_file(i) for i in file_ids],
             lambda: [db.fetchall(SYMBOLS_BY_FILE, (i,)) for i in file_ids]),
            ("get_references_to", 2000, 5,
             lambda: [repo.get_references_to(i) for i in symbol_ids],
             lambda: [db.fetchall(REFERENCES_TO, (i,)) for i in symbol_ids]),
            ("get_outgoing_edges", 2000, 5,
             lambda: [repo.get_outgoing_edges(i) for i in symbol_ids],
             lambda: [db.fetchall(OUTGOING, (i,)) for i in symbol_ids]),
            ("get_all_components", 5, 3,
             lambda: [repo.get_all_components() for _ in range(5)],
             lambda: [db.fetchall(ALL_COMPONENTS) for _ in range(5)]),
            ("get_file_paths_batch", len(symbol_batches), 5,
             lambda: [repo.get_file_paths_batch(batch) for batch in symbol_batches],
             lambda: [db.fetchall(paths_sql(ids), ids) for ids in file_id_batches]),
            ("get_component_dependencies", 1, 3,
             repo.get_component_dependencies,
             lambda: db.fetchall(COMPONENT_DEPENDENCIES)),
        ]
        print()
        print(header("reads (best of rounds)", "bare statement"))
        for name, calls, rounds, ours_fn, bare_fn in cases:
            bare_s, _ = best_of(bare_fn, repeat=rounds)
            ours_s, _ = best_of(ours_fn, repeat=rounds)
            print(row(f"{name} x {calls:,}", ours_s, bare_s, target=TARGET))
        repo.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
