"""Callers on a dense call graph: get_callers at depths 1 to 5 against the per-path chain it replaces.

The index holds 100,000 functions in 2,000 files with 400,000 random call edges, and, inside it, a
target called by five layers of 12 functions each, every function of a layer calling every function
of the layer below: 12**5 = 248,832 call paths of length 5 reach the target, through 60 distinct
callers (the random calls add more). For each depth the benchmark times, with the query cache
cleared, get_callers for one page of 50 and for every page of 200 (each page is its own cached query,
so each runs the chain), the second call of the first page (a cache hit from depth 2 on), and the
same count and page statements written with UNION ALL (one chain row per call path, as the
statements were first drafted), and prints the ratio of the last to the first.
"""

from __future__ import annotations

import random
import tempfile
import time
from pathlib import Path

from dovra_quendel.storage.repository import create_repository

FILES = 2_000
FUNCTIONS = 100_000
RANDOM_CALLS = 400_000
WIDTH = 12
LAYERS = 5
PER_PATH_BUDGET = 30.0  # seconds; deeper per-path runs are skipped once one takes longer

PER_PATH_CHAIN = (
    "WITH RECURSIVE caller_chain(symbol_id, depth) AS ("
    "SELECT e.source_id, 1 FROM edges e WHERE e.target_id = ? AND e.kind = 'call' "
    "UNION ALL "
    "SELECT e.source_id, cc.depth + 1 FROM edges e "
    "JOIN caller_chain cc ON e.target_id = cc.symbol_id "
    "WHERE e.kind = 'call' AND cc.depth < ?) "
)
PER_PATH_COUNT = PER_PATH_CHAIN + "SELECT COUNT(DISTINCT symbol_id) FROM caller_chain"
PER_PATH_PAGE = (
    PER_PATH_CHAIN + "SELECT DISTINCT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, f.path as file_path, "
    "MIN(cc.depth) as depth FROM caller_chain cc JOIN symbols s ON cc.symbol_id = s.id "
    "JOIN files f ON s.file_id = f.id GROUP BY s.id ORDER BY depth, f.path, s.start_line LIMIT ? OFFSET ?"
)


def build(db, rng):
    db.executemany(
        "INSERT INTO files (path, language, content_hash, file_mtime, component_id, indexed_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        [(f"src/pkg{f // 50}/mod{f}.py", "python", f"{f:040x}", 1.7e9, None, None) for f in range(FILES)],
    )
    db.executemany(
        "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        [(1 + s % FILES, f"f{s}", "function", f"pkg.f{s}", 1 + s // FILES * 5, 4 + s // FILES * 5, None, 0, None)
         for s in range(FUNCTIONS)],
    )
    calls = {(rng.randrange(1, FUNCTIONS + 1), rng.randrange(1, FUNCTIONS + 1)) for _ in range(RANDOM_CALLS)}
    # The dense part: layer k calls every function of layer k - 1; layer 0 is the target alone.
    ids = rng.sample(range(1, FUNCTIONS + 1), WIDTH * LAYERS + 1)
    target, rest = ids[0], ids[1:]
    below = [target]
    for k in range(LAYERS):
        layer = rest[k * WIDTH : (k + 1) * WIDTH]
        calls.update((s, t) for s in layer for t in below)
        below = layer
    db.executemany("INSERT OR IGNORE INTO edges (source_id, target_id, kind) VALUES (?, ?, 'call')", sorted(calls))
    return target


def timed(run):
    start = time.perf_counter()
    result = run()
    return time.perf_counter() - start, result


def all_pages(repo, target, depth):
    page, offset = None, 0
    while page is None or page[2]:
        page = repo.get_callers(target, depth=depth, limit=200, offset=offset)
        offset += 200
    return page[1]


def main():
    rng = random.Random(7)
    with tempfile.TemporaryDirectory() as tmp:
        repo = create_repository(Path(tmp) / ".dq" / "index" / "index.db")
        try:
            target = build(repo.db, rng)
            print(f"{FUNCTIONS:,} functions, {repo.get_stats()['edges']:,} call edges; "
                  f"{WIDTH ** LAYERS:,} call paths of length {LAYERS} into the target")
            print("depth  callers   first page  every page   second call   per-path chain   ratio")
            per_path_ok = True
            for depth in range(1, 6):
                repo.clear_query_cache()
                first, (items, total, _) = timed(lambda: repo.get_callers(target, depth=depth))
                every, _ = timed(lambda: all_pages(repo, target, depth))
                hit, _ = timed(lambda: repo.get_callers(target, depth=depth))
                hit_text = f"{hit * 1e6:8.1f} us" + (" (uncached)" if depth == 1 else "")
                line = f"{depth:5}  {total:7}  {first * 1000:8.2f} ms {every * 1000:8.2f} ms  {hit_text}"
                if depth > 1 and per_path_ok:
                    base, base_total = timed(
                        lambda: (repo.db.fetchone(PER_PATH_COUNT, (target, depth))[0],
                                 repo.db.fetchall(PER_PATH_PAGE, (target, depth, 51, 0)))[0]
                    )
                    assert base_total == total
                    line += f"   {base * 1000:11.2f} ms   {base / first:6.1f}x"
                    per_path_ok = base < PER_PATH_BUDGET
                elif depth > 1:
                    line += "   (skipped: over budget)"
                print(line)
        finally:
            repo.close()


if __name__ == "__main__":
    main()
