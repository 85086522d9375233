"""Callers on a dense call graph: get_callers at depths 1 to 5 against the raw statements and the per-path chain.

The index holds 100,000 functions in 2,000 files with 400,000 random call edges, and, inside it, a
target called by five layers of 12 functions each, every function of a layer calling every function
of the layer below: 12**5 = 248,832 call paths of length 5 reach the target, through 60 distinct
callers (the random calls add more). Each figure is the best of several runs with the query cache
cleared before each, and is printed as ours ÷ baseline beside its target:

- one page of 50 and every page of 200 (each page is its own cached query, so each runs the chain)
  against the same count and page statements run through the wrapper alone: the cost of the binding,
  which also turns the rows into maps (target: at most a quarter on top);
- the second call of the first page (a cache hit from depth 2 on) against the first call (target: 5 %);
- the first page against the same statements written with UNION ALL, one chain row per call path, as
  they were first drafted (target: no slower; skipped for deeper depths once one takes longer than a
  budget);
- the first page once the optimisation has written planner statistics (ANALYZE) against the same page
  before (target: at most 1.5 times): the planner's choice must not make it grow with the index.
"""

from __future__ import annotations

import random
import tempfile
from pathlib import Path

from benchlib import RecordingWrapper, best_of, header, replay, row

from dovra_quendel.storage.repository import Repository, create_repository

FILES = 2_000
FUNCTIONS = 100_000
RANDOM_CALLS = 400_000
WIDTH = 12
LAYERS = 5
PER_PATH_BUDGET = 5.0  # seconds; deeper per-path chains are skipped once one takes longer


def runs(depth):
    """Runs to take the best of at a depth: a call of tens of microseconds gets more of them, so that one
    busy moment of a shared processor does not decide its ratio."""
    return 25 if depth < 3 else 10 if depth < 5 else 3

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


def statements_of(db, run):
    """The reads that run(repository) makes, on a repository with an empty cache of its own."""
    recording = RecordingWrapper(db)
    run(Repository(recording))
    return recording.calls


def all_pages(repo, target, depth):
    page, offset = None, 0
    while page is None or page[2]:
        page = repo.get_callers(target, depth=depth, limit=200, offset=offset)
        offset += 200
    return page[1]


def uncached(repo, run):
    def again():
        repo.clear_query_cache()
        return run()
    return again


def per_path(db, target, depth):
    return db.fetchone(PER_PATH_COUNT, (target, depth))[0], db.fetchall(PER_PATH_PAGE, (target, depth, 51, 0))


def main():
    rng = random.Random(7)
    with tempfile.TemporaryDirectory() as tmp:
        repo = create_repository(Path(tmp) / ".dq" / "index" / "index.db")
        try:
            target = build(repo.db, rng)
            db = repo.db
            print(f"{FUNCTIONS:,} functions, {repo.get_stats()['edges']:,} call edges; "
                  f"{WIDTH ** LAYERS:,} call paths of length {LAYERS} into the target")
            depths = range(1, 6)
            first = {}
            print(header("get_callers, cache cleared", "statements"))
            for depth in depths:
                one_page = lambda r: r.get_callers(target, depth=depth)  # noqa: E731
                every_page = lambda r: all_pages(r, target, depth)  # noqa: E731
                repeat = runs(depth)
                first[depth], (_, total, _) = best_of(uncached(repo, lambda: one_page(repo)), repeat)
                calls_first = statements_of(db, one_page)
                base, _ = best_of(lambda: replay(db, calls_first), repeat)
                print(row(f"depth {depth}: first page of 50 ({total:,} callers)", first[depth], base, target=1.25))
                calls_every = statements_of(db, every_page)
                ours, _ = best_of(uncached(repo, lambda: every_page(repo)), repeat)
                base, _ = best_of(lambda: replay(db, calls_every), repeat)
                print(row(f"depth {depth}: every page of 200 ({len(calls_every) // 2} pages)", ours, base,
                          target=1.25))

            print(header("get_callers, second call", "first call"))
            for depth in depths[1:]:
                repo.clear_query_cache()
                repo.get_callers(target, depth=depth)
                hit, _ = best_of(lambda: repo.get_callers(target, depth=depth))
                print(row(f"depth {depth}: first page from the cache", hit, first[depth], target=0.05))

            print(header("get_callers, first page", "per-path chain"))
            for depth in depths[1:]:
                repeat = 5 if depth < 4 else 2
                base, (base_total, _) = best_of(lambda: per_path(db, target, depth), repeat)
                total = repo._get_callers_uncached(target, depth, 50, 0)[1]
                assert base_total == total
                print(row(f"depth {depth}: {total:,} callers", first[depth], base, target=1.0))
                if base > PER_PATH_BUDGET:
                    print(f"(deeper per-path chains skipped: depth {depth} took over {PER_PATH_BUDGET:g} s)")
                    break

            repo.run_optimization()
            print(header("get_callers after ANALYZE, first page", "no statistics"))
            for depth in depths:
                ours, _ = best_of(uncached(repo, lambda: repo.get_callers(target, depth=depth)), runs(depth))
                print(row(f"depth {depth}", ours, first[depth], target=1.5))
        finally:
            repo.close()


if __name__ == "__main__":
    main()
