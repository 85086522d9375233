"""Callers: each depth over the sample call graph, paging, the clamps, the query cache and the statements."""

from __future__ import annotations

import random

import pytest

from dovra_quendel.models import Edge, File, Symbol

KEYS = ["id", "file_id", "name", "kind", "fqn", "line", "file", "depth"]


def fqns(result):
    return [(c["fqn"], c["depth"]) for c in result[0]]


HANDLE = ("api.server.Server.handle", 1)
SCHEDULE = ("core.engine.schedule", 1)
TEST_RUN = ("tests.test_engine.test_run", 1)
ROUTES = ("api.routes.registerRoutes", 2)
MAIN = ("core.engine.main", 2)
START = ("api.server.startServer", 3)


@pytest.mark.parametrize(
    "target, depth, expected",
    [
        # nearest first, then by path and line
        ("core.engine.Engine.run", 1, [HANDLE, SCHEDULE, TEST_RUN]),
        ("core.engine.Engine.run", 2, [HANDLE, SCHEDULE, TEST_RUN, ROUTES, MAIN]),
        ("core.engine.Engine.run", 3, [HANDLE, SCHEDULE, TEST_RUN, ROUTES, MAIN, START]),
        ("core.engine.Engine.run", 5, [HANDLE, SCHEDULE, TEST_RUN, ROUTES, MAIN, START]),
        # the diamond: main reaches shared_leaf along two paths and is listed once
        ("core.engine.shared_leaf", 1, [("core.engine.helper_a", 1), ("core.engine.helper_b", 1)]),
        ("core.engine.shared_leaf", 4, [("core.engine.helper_a", 1), ("core.engine.helper_b", 1), MAIN]),
        # self recursion: its own caller at depth 1, at every depth
        ("core.engine.recurse", 1, [("core.engine.recurse", 1)]),
        ("core.engine.recurse", 5, [("core.engine.recurse", 1)]),
        # mutual recursion
        ("core.models.ping", 1, [("core.models.pong", 1)]),
        ("core.models.ping", 2, [("core.models.pong", 1), ("core.models.ping", 2)]),
        # only "call" edges count ("calls" from startServer does not)
        ("util.strings.Trim", 3, [("util.strings_test.TestTrim", 1)]),
        ("core.models.Base", 3, []),
        ("api.server.startServer", 2, []),
    ],
)
def test_callers_at_each_depth(repo, sample, target, depth, expected):
    items, total, truncated = repo.get_callers(sample.ids[target], depth=depth)
    assert [(c["fqn"], c["depth"]) for c in items] == expected
    assert (total, truncated) == (len(expected), False)


def test_caller_map(repo, sample):
    (caller,) = repo.get_callers(sample.ids["core.models.parse"])[0]
    assert list(caller) == KEYS
    assert caller == {
        "id": sample.ids["core.engine.schedule"],
        "file_id": sample.ids["src/core/engine.py"],
        "name": "schedule",
        "kind": "function",
        "fqn": "core.engine.schedule",
        "line": 42,
        "file": "src/core/engine.py",
        "depth": 1,
    }
    deep = repo.get_callers(sample.ids["core.models.parse"], depth=2)[0]
    assert [list(c) for c in deep] == [KEYS, KEYS] and deep[0] == caller


ALL_THREE = [HANDLE, SCHEDULE, TEST_RUN, ROUTES, MAIN, START]


@pytest.mark.parametrize(
    "limit, offset, page, truncated",
    [(2, 0, ALL_THREE[:2], True), (2, 4, ALL_THREE[4:], False), (6, 0, ALL_THREE, False),
     (5, 0, ALL_THREE[:5], True), (5, 1, ALL_THREE[1:], False), (3, 6, [], False), (50, 99, [], False)],
)
@pytest.mark.parametrize("cached", [False, True])
def test_paging(repo, sample, limit, offset, page, truncated, cached):
    run = sample.ids["core.engine.Engine.run"]
    if cached:
        result = repo.get_callers(run, depth=3, limit=limit, offset=offset)
    else:
        result = repo._get_callers_uncached(run, 3, limit, offset)
    assert (fqns(result), result[1], result[2]) == (page, 6, truncated)


def test_direct_paging(repo, sample):
    run = sample.ids["core.engine.Engine.run"]
    assert repo.get_callers(run, limit=2) == (repo.get_callers(run)[0][:2], 3, True)
    assert fqns(repo.get_callers(run, limit=2, offset=2)) == [TEST_RUN]


@pytest.mark.parametrize(
    "depth, limit, key",
    [(2, 50, "callers:{}:2:50:0"), (9, 50, "callers:{}:5:50:0"), (3, 0, "callers:{}:3:1:0"),
     (3, -4, "callers:{}:3:1:0"), (3, 1000, "callers:{}:3:200:0"), (4, 200, "callers:{}:4:200:0")],
)
def test_clamps_and_cache_key(repo, sample, depth, limit, key):
    run = sample.ids["core.engine.Engine.run"]
    result = repo.get_callers(run, depth=depth, limit=limit)
    assert repo._query_cache.get(key.format(run)) is result
    assert repo.get_callers(run, depth=depth, limit=limit) is result


@pytest.mark.parametrize("depth", [1, 0, -3])
def test_depth_one_never_touches_the_cache(repo, sample, depth):
    run = sample.ids["core.engine.Engine.run"]
    before = repo.get_query_cache_stats()
    result = repo.get_callers(run, depth=depth, limit=0)
    assert fqns(result) == [HANDLE] and result[1:] == (3, True)
    assert repo.get_query_cache_stats() == before


def test_limits_above_the_cap_share_one_entry(repo, sample):
    run = sample.ids["core.engine.Engine.run"]
    first = repo.get_callers(run, depth=3, limit=500)
    assert repo.get_callers(run, depth=3, limit=200) is first
    assert repo.get_callers(run, depth=3, limit=200, offset=1) is not first


def test_cached_answers_stay_until_cleared(repo, sample):
    parse = sample.ids["core.models.parse"]
    stored = repo.get_callers(parse, depth=2)
    assert fqns(stored) == [SCHEDULE, MAIN]
    repo.insert_edge(Edge(None, sample.ids["core.engine.helper_a"], parse, "call"))
    # A hit is the very stored triple, stale until the cache is cleared.
    assert repo.get_callers(parse, depth=2) is stored
    assert fqns(repo.get_callers(parse)) == [SCHEDULE, ("core.engine.helper_a", 1)]
    repo.clear_query_cache()
    fresh = repo.get_callers(parse, depth=2)
    assert fresh is not stored
    assert fqns(fresh) == [SCHEDULE, ("core.engine.helper_a", 1), MAIN]
    # An empty answer is cached like any other.
    empty = repo.get_callers(999_999, depth=2)
    assert empty == ([], 0, False) and repo.get_callers(999_999, depth=2) is empty


def test_a_caller_near_and_far_is_listed_once_at_its_least_depth(repo, sample):
    run = sample.ids["core.engine.Engine.run"]
    # startServer reaches run in three steps already; now it calls run directly too.
    repo.insert_edge(Edge(None, sample.ids["api.server.startServer"], run, "call"))
    items, total, _ = repo.get_callers(run, depth=4)
    assert fqns((items,)) == [HANDLE, ("api.server.startServer", 1), SCHEDULE, TEST_RUN, ROUTES, MAIN]
    assert total == 6


def test_two_repositories_keep_separate_caches(repo, sample):
    from dovra_quendel.storage.repository import Repository

    other = Repository(repo.db)
    parse = sample.ids["core.models.parse"]
    mine = repo.get_callers(parse, depth=2)
    assert other.get_callers(parse, depth=2) is not mine
    other.clear_query_cache()
    assert repo.get_callers(parse, depth=2) is mine


def test_callers_whose_symbol_or_file_is_gone_count_but_are_not_listed(repo, sample):
    parse = sample.ids["core.models.parse"]
    repo.insert_edge(Edge(None, 888_888, parse, "call"))
    for depth in (1, 3):
        items, total, truncated = repo._get_callers_uncached(parse, depth, 50, 0)
        assert [c["name"] for c in items] == (["schedule"] if depth == 1 else ["schedule", "main"])
        assert total == len(items) + 1 and not truncated


def test_statements_and_parameters(sample, recorder, recorded_repo):
    run = sample.ids["core.engine.Engine.run"]
    recorded_repo.get_callers(run, depth=1, limit=7, offset=2)
    recorded_repo.get_callers(run, depth=3, limit=7, offset=2)
    chain = (
        "WITH RECURSIVE caller_chain(symbol_id, depth) AS ("
        "SELECT e.source_id, 1 FROM edges e WHERE e.target_id = ? AND e.kind = 'call' AND e.source_id >= -1e999 "
        "UNION "
        "SELECT e.source_id, cc.depth + 1 FROM edges e JOIN caller_chain cc ON e.target_id = cc.symbol_id "
        "WHERE e.kind = 'call' AND e.source_id >= -1e999 AND likelihood(cc.depth < ?, 0.000001)) "
    )
    assert recorder.calls == [
        ("fetchone", "SELECT COUNT(DISTINCT e.source_id) FROM edges e WHERE e.target_id = ? AND e.kind = 'call'",
         (run,)),
        (
            "fetchall",
            "SELECT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, f.path as file_path, 1 as depth "
            "FROM edges e JOIN symbols s ON e.source_id = s.id JOIN files f ON s.file_id = f.id "
            "WHERE e.target_id = ? AND e.kind = 'call' ORDER BY f.path, s.start_line LIMIT ? OFFSET ?",
            (run, 8, 2),
        ),
        ("fetchone", chain + "SELECT COUNT(DISTINCT symbol_id) FROM caller_chain", (run, 3)),
        (
            "fetchall",
            chain + "SELECT DISTINCT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, f.path as file_path, "
            "MIN(cc.depth) as depth FROM caller_chain cc JOIN symbols s ON cc.symbol_id = s.id "
            "JOIN files f ON s.file_id = f.id GROUP BY s.id ORDER BY depth, f.path, s.start_line LIMIT ? OFFSET ?",
            (run, 3, 8, 2),
        ),
    ]


@pytest.mark.parametrize("analyzed", [False, True])
def test_plans_follow_the_callers_not_the_index(repo, sample, recorder, recorded_repo, analyzed):
    """Each statement reaches edges through their target and symbols through the chain, so its cost
    follows the callers: no Bloom filter over every edge and no scan of a whole table, also once the
    optimisation has written planner statistics (which is when the planner once chose both)."""
    if analyzed:
        repo.run_optimization()
    run = sample.ids["core.engine.Engine.run"]
    recorded_repo.get_callers(run, depth=1)
    recorded_repo.get_callers(run, depth=3)
    for _, sql, params in recorder.calls:
        plan = [row[3] for row in repo.db.fetchall("EXPLAIN QUERY PLAN " + sql, params)]
        whole_table = [step for step in plan if "BLOOM" in step
                       or (step.startswith("SCAN ") and step not in ("SCAN cc", "SCAN caller_chain"))]
        assert whole_table == [], (sql, plan)


def test_many_call_paths_stay_cheap(repo):
    """Five full layers of 25 functions: 25**5 call paths reach the target, 125 distinct callers."""
    file_id = repo.insert_file(File(None, "dense.py", "python", "h", 1.0))
    target = repo.insert_symbol(Symbol(None, file_id, "target", "function", "dense.target", 1, 1))
    layers, below = [], [target]
    for level in range(1, 6):
        layer = [
            repo.insert_symbol(Symbol(None, file_id, f"f{level}_{i}", "function", f"dense.f{level}_{i}", level, level))
            for i in range(25)
        ]
        repo.insert_edges_batch([Edge(None, s, t, "call") for s in layer for t in below])
        layers.append(layer)
        below = layer
    items, total, truncated = repo.get_callers(target, depth=5, limit=200)
    assert (total, truncated, len(items)) == (125, False, 125)
    assert [c["depth"] for c in items] == [d for d in range(1, 6) for _ in range(25)]


def random_call_graph(db, seed, symbols=2_000, files=100, calls=6_000):
    """Symbols spread over files, two to a line so that callers tie on file and line, and random
    "call" edges only: the edges the calls' own index holds are then all the edges."""
    rng = random.Random(seed)
    db.executemany("INSERT INTO files (id, path, language) VALUES (?, ?, 'python')",
                   [(f + 1, f"src/m{(f * 37) % files:03}.py") for f in range(files)])
    db.executemany("INSERT INTO symbols (id, file_id, name, kind, fqn, start_line) VALUES (?, ?, ?, 'function', ?, ?)",
                   [(s + 1, rng.randrange(files) + 1, f"f{s}", f"m.f{s}", rng.randrange(symbols // 4))
                    for s in range(symbols)])
    edges = {(rng.randrange(symbols) + 1, rng.randrange(symbols) + 1) for _ in range(calls)}
    db.executemany("INSERT INTO edges (source_id, target_id, kind) VALUES (?, ?, 'call')", sorted(edges))
    rows = db.fetchall("SELECT s.id, f.path, s.start_line FROM symbols s JOIN files f ON s.file_id = f.id")
    return {sid: (path, line) for sid, path, line in rows}, edges


def plain_callers(edges, where, target, depth):
    """Breadth first from the target: each caller once, at its least depth, nearest first, then by path
    and line, ties by id."""
    callers_of = {}
    for source, called in edges:
        callers_of.setdefault(called, set()).add(source)
    least, frontier = {}, {target}
    for step in range(1, depth + 1):
        frontier = {c for t in frontier for c in callers_of.get(t, ()) if c not in least}
        least.update((c, step) for c in frontier)
    return sorted(least, key=lambda c: (least[c], *where[c], c))


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_chain_against_a_plain_walk_with_and_without_statistics(repo, seed):
    where, edges = random_call_graph(repo.db, seed)
    targets = random.Random(seed).sample(sorted({t for _, t in edges}), 8)
    expected = {(t, d): plain_callers(edges, where, t, d) for t in targets for d in range(2, 6)}
    for analyzed in (False, True):
        if analyzed:
            repo.run_optimization()
        for (target, depth), ids in expected.items():
            items, total, truncated = repo._get_callers_uncached(target, depth, 200, 0)
            assert [c["id"] for c in items] == ids[:200], (target, depth, analyzed)
            assert (total, truncated) == (len(ids), len(ids) > 200)


def test_statistics_that_find_only_calls_keep_the_chain_on_the_calls_index(repo, recorder, recorded_repo):
    """Once every edge is a call, the calls' index and the plain one on target_id look alike to the
    planner; the chain must still seek the one that holds the caller, not read each edge's row."""
    random_call_graph(repo.db, 1)
    repo.run_optimization()
    recorded_repo.get_callers(5, depth=3)
    assert len(recorder.calls) == 2
    for _, sql, params in recorder.calls:
        seeks = [row[3] for row in repo.db.fetchall("EXPLAIN QUERY PLAN " + sql, params)
                 if row[3].startswith("SEARCH e ")]
        assert len(seeks) == 2 and all("idx_edges_target_call" in seek for seek in seeks), seeks
