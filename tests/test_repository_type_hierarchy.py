"""Type hierarchy: levels, depth, paging per level, directions, cycles, the query cache and the statements."""

from __future__ import annotations

import pytest

from small_index import SmallIndex

PARENT_COUNT = (
    "SELECT COUNT(*) FROM edges e JOIN symbols t ON e.target_id = t.id WHERE e.source_id = ? AND e.kind = 'type'"
)
PARENT_PAGE = (
    "SELECT t.id, t.name, t.kind, t.fqn, f.path FROM edges e JOIN symbols t ON e.target_id = t.id "
    "JOIN files f ON t.file_id = f.id WHERE e.source_id = ? AND e.kind = 'type' ORDER BY t.name LIMIT ? OFFSET ?"
)
CHILD_COUNT = (
    "SELECT COUNT(*) FROM edges e JOIN symbols s ON e.source_id = s.id WHERE e.target_id = ? AND e.kind = 'type' "
    "AND s.kind IN ('class', 'interface')"
)
CHILD_PAGE = (
    "SELECT s.id, s.name, s.kind, s.fqn, f.path FROM edges e JOIN symbols s ON e.source_id = s.id "
    "JOIN files f ON s.file_id = f.id WHERE e.target_id = ? AND e.kind = 'type' "
    "AND s.kind IN ('class', 'interface') ORDER BY s.name LIMIT ? OFFSET ?"
)


@pytest.fixture
def types(repo):
    """Grand -> Child -> (Alias, Base, Mixin), Base -> Root; a function with a type edge to Base; A <-> B."""
    index = SmallIndex(repo.db)
    f = index.file("src/types.py")
    ids = {name: index.symbol(f, name, kind=kind, fqn="m." + name) for name, kind in [
        ("Root", "class"), ("Base", "class"), ("Mixin", "interface"), ("Alias", "type"), ("Child", "class"),
        ("Grand", "class"), ("factory", "function"), ("A", "class"), ("B", "class")]}
    for source, target in [("Grand", "Child"), ("Child", "Mixin"), ("Child", "Base"), ("Child", "Alias"),
                           ("Base", "Root"), ("factory", "Base"), ("A", "B"), ("B", "A")]:
        index.edge(ids[source], ids[target], "type")
    index.edge(ids["Grand"], ids["Root"], "call")  # other edge kinds play no part
    ids["src/types.py"] = f
    return ids


def node(types, name, kind, depth, key=None, next_level=None, total=None, more=None):
    """The expected node; the count keys only where the next level was read."""
    n = {"id": types[name], "name": name, "kind": kind, "fqn": "m." + name, "file": "src/types.py", "depth": depth,
         key: next_level or []}
    if total is not None:
        n[key + "_total_count"] = total
        n[key + "_has_more"] = more
    return n


def test_default_depth_three(repo, types):
    up = "ancestors"
    root = node(types, "Root", "class", 3, up)
    expected_ancestors = [
        node(types, "Child", "class", 1, up, [
            node(types, "Alias", "type", 2, up, [], 0, False),  # a parent of any kind
            node(types, "Base", "class", 2, up, [root], 1, False),
            node(types, "Mixin", "interface", 2, up, [], 0, False),
        ], 3, False),
    ]
    result = repo.get_type_hierarchy("m.Grand")
    assert result == {
        "fqn": "m.Grand", "name": "Grand", "kind": "class", "ancestors": expected_ancestors, "descendants": [],
        "offset": 0, "ancestors_total_count": 1, "ancestors_has_more": False, "ancestors_offset": 0,
        "descendants_total_count": 0, "descendants_has_more": False, "descendants_offset": 0,
    }
    assert list(result) == ["fqn", "name", "kind", "ancestors", "descendants", "offset", "ancestors_total_count",
                            "ancestors_has_more", "ancestors_offset", "descendants_total_count",
                            "descendants_has_more", "descendants_offset"]
    child = result["ancestors"][0]
    assert list(child) == ["id", "name", "kind", "fqn", "file", "depth", "ancestors", "ancestors_total_count",
                           "ancestors_has_more"]
    assert list(child["ancestors"][1]["ancestors"][0]) == ["id", "name", "kind", "fqn", "file", "depth", "ancestors"]


def test_descendants_are_classes_and_interfaces(repo, types):
    down = "descendants"
    result = repo.get_type_hierarchy("m.Root", direction="descendants")
    assert result["descendants"] == [
        node(types, "Base", "class", 1, down, [
            node(types, "Child", "class", 2, down, [node(types, "Grand", "class", 3, down)], 1, False),
        ], 1, False),  # the function with a type edge to Base is left out
    ]
    assert (result["descendants_total_count"], result["descendants_has_more"]) == (1, False)
    assert "ancestors_total_count" not in result and result["ancestors"] == []


@pytest.mark.parametrize("direction, keys", [
    ("ancestors", {"ancestors_total_count", "ancestors_has_more", "ancestors_offset"}),
    ("descendants", {"descendants_total_count", "descendants_has_more", "descendants_offset"}),
    ("both", {"ancestors_total_count", "ancestors_has_more", "ancestors_offset", "descendants_total_count",
              "descendants_has_more", "descendants_offset"}),
    ("up", set()),
])
def test_directions(repo, types, direction, keys):
    result = repo.get_type_hierarchy("m.Child", direction=direction, depth=1)
    assert set(result) - {"fqn", "name", "kind", "ancestors", "descendants", "offset"} == keys
    assert bool(result["ancestors"]) == ("ancestors_offset" in keys)
    assert bool(result["descendants"]) == ("descendants_offset" in keys)


def test_depth_one_and_zero(repo, types, recorder, recorded_repo):
    result = repo.get_type_hierarchy("m.Child", depth=1)
    assert [(n["name"], n["depth"], n["ancestors"]) for n in result["ancestors"]] == [
        ("Alias", 1, []), ("Base", 1, []), ("Mixin", 1, [])]
    assert all(len(n) == 7 for n in result["ancestors"] + result["descendants"])
    assert result["descendants"] == [node(types, "Grand", "class", 1, "descendants")]

    zero = recorded_repo.get_type_hierarchy("m.Child", depth=0)
    assert (zero["ancestors"], zero["ancestors_total_count"], zero["ancestors_has_more"]) == ([], 0, False)
    assert (zero["descendants"], zero["descendants_total_count"], zero["descendants_has_more"]) == ([], 0, False)
    assert len(recorder.calls) == 1  # the symbol lookup alone


@pytest.mark.parametrize("offset, limit, names, total, more", [
    (0, 2, ["Alias", "Base"], 3, True),
    (1, 1, ["Base"], 3, True),
    (2, 5, ["Mixin"], 3, False),
    (3, 5, [], 3, False),
    (9, 5, [], 3, False),
])
def test_offset_pages_the_first_level_only(repo, types, offset, limit, names, total, more):
    result = repo.get_type_hierarchy("m.Child", direction="ancestors", depth=2, limit=limit, offset=offset)
    assert [n["name"] for n in result["ancestors"]] == names
    assert (result["ancestors_total_count"], result["ancestors_has_more"], result["ancestors_offset"]) == (
        total, more, offset)
    assert result["offset"] == offset
    for n in result["ancestors"]:  # the next level starts at 0 with the same limit
        expected_next = {"Alias": [], "Base": ["Root"], "Mixin": []}[n["name"]]
        assert [m["name"] for m in n["ancestors"]] == expected_next[:limit]


def test_cycles_are_followed_until_the_depth_runs_out(repo, types):
    result = repo.get_type_hierarchy("m.A", direction="ancestors")
    chain, level = [], result["ancestors"]
    while level:
        (only,) = level
        chain.append((only["name"], only["depth"]))
        level = only["ancestors"]
    assert chain == [("B", 1), ("A", 2), ("B", 3)]


def test_deep_request_over_a_cycle(repo, types):
    """Far deeper than the host's recursion limit: no crash, every level listed."""
    result = repo._get_type_ancestors(types["A"], 3000, 1)
    depth, level = 0, result["items"]
    while level:
        depth = level[0]["depth"]
        level = level[0]["ancestors"]
    assert depth == 3000


def test_level_functions_from_a_current_depth(repo, types):
    result = repo._get_type_ancestors(types["Child"], 2, 50, current_depth=1)
    assert [(n["name"], n["depth"], n["ancestors"]) for n in result["items"]] == [
        ("Alias", 2, []), ("Base", 2, []), ("Mixin", 2, [])]
    assert (result["total_count"], result["has_more"]) == (3, False)
    assert repo._get_type_descendants(types["Child"], 2, 50, 0, 2) == {"items": [], "total_count": 0,
                                                                       "has_more": False}
    assert list(repo._get_type_descendants(types["Base"], 1, 50)) == ["items", "total_count", "has_more"]


def test_statements_depth_first(repo, types, recorder, recorded_repo):
    recorded_repo.get_type_hierarchy("m.Child", depth=2, limit=10)
    child, base = types["Child"], types["Base"]
    walk = [call[1:] for call in recorder.calls[1:]]
    assert walk == [
        (PARENT_COUNT, (child,)), (PARENT_PAGE, (child, 10, 0)),
        (PARENT_COUNT, (types["Alias"],)), (PARENT_PAGE, (types["Alias"], 10, 0)),
        (PARENT_COUNT, (base,)), (PARENT_PAGE, (base, 10, 0)),
        (PARENT_COUNT, (types["Mixin"],)), (PARENT_PAGE, (types["Mixin"], 10, 0)),
        (CHILD_COUNT, (child,)), (CHILD_PAGE, (child, 10, 0)),
        (CHILD_COUNT, (types["Grand"],)), (CHILD_PAGE, (types["Grand"], 10, 0)),
    ]


def test_answers_are_cached_under_all_five_arguments(repo, types, recorder, recorded_repo):
    first = recorded_repo.get_type_hierarchy("m.Child")
    calls = len(recorder.calls)
    assert recorded_repo.get_type_hierarchy("m.Child", "both", 3, 50, 0) is first
    assert len(recorder.calls) == calls
    assert recorded_repo._query_cache.get("hierarchy:m.Child:both:3:50:0") is first
    assert recorded_repo.get_type_hierarchy("m.Child", limit=5) is not first
    assert recorded_repo._query_cache.get("hierarchy:m.Child:both:3:5:0") is not None


def test_unknown_symbol_is_cached_until_cleared(repo, types):
    error = {"error": "Symbol not found: m.Later", "ancestors": [], "descendants": []}
    assert repo.get_type_hierarchy("m.Later") == error
    assert list(error) == ["error", "ancestors", "descendants"]
    SmallIndex(repo.db).symbol(types["src/types.py"], "Later", kind="class", fqn="m.Later")
    assert repo.get_type_hierarchy("m.Later") == error
    assert repo._get_type_hierarchy_uncached("m.Later", "both", 3, 50, 0)["name"] == "Later"
    repo.clear_query_cache()
    assert repo.get_type_hierarchy("m.Later")["name"] == "Later"


def all_nodes(level, key):
    for n in level:
        yield n
        yield from all_nodes(n[key], key)


@pytest.mark.parametrize("depth", [10, 12, 10**9])
def test_depth_is_at_most_ten(repo, types, depth):
    """Two types that derive from each other: any deeper request lists ten levels, at once."""
    result = repo.get_type_hierarchy("m.A", direction="ancestors", depth=depth)
    chain = [(n["name"], n["depth"]) for n in all_nodes(result["ancestors"], "ancestors")]
    assert chain == [("BA"[d % 2], d + 1) for d in range(10)]
    assert "ancestors_total_count" not in list(all_nodes(result["ancestors"], "ancestors"))[-1]


@pytest.fixture
def wide(repo):
    """Base with 205 subclasses C000 .. C204."""
    index = SmallIndex(repo.db)
    f = index.file("src/wide.py")
    base = index.symbol(f, "Base", kind="class", fqn="m.Base")
    for n in range(205):
        index.edge(index.symbol(f, f"C{n:03}", kind="class", fqn=f"m.C{n:03}"), base, "type")
    return base


@pytest.mark.parametrize("limit, offset, names, more", [
    (50, 0, [f"C{n:03}" for n in range(50)], True),
    (500, 0, [f"C{n:03}" for n in range(200)], True),  # at most 200 per level
    (-1, 0, [f"C{n:03}" for n in range(200)], True),  # no limit at all reads as the most
    (2**70, 0, [f"C{n:03}" for n in range(200)], True),
    (500, 190, [f"C{n:03}" for n in range(190, 205)], False),
    (500.0, 0, [f"C{n:03}" for n in range(200)], True),  # a float limit is bounded as well
    (0, 0, [], True),  # none asked for is not "no limit"
    (10, 2**70, [], False),  # beyond 64 bits, a very large offset
    (10, -2**70, [f"C{n:03}" for n in range(10)], True),  # and a negative one
])
def test_limit_and_offset_bounds(repo, wide, limit, offset, names, more):
    result = repo.get_type_hierarchy("m.Base", direction="descendants", depth=1, limit=limit, offset=offset)
    assert [n["name"] for n in result["descendants"]] == names
    assert (result["descendants_total_count"], result["descendants_has_more"]) == (205, more)
    assert result["offset"] is offset and result["descendants_offset"] is offset


def test_level_functions_take_integers_beyond_64_bits(repo, wide):
    assert len(repo._get_type_descendants(wide, 1, 2**70)["items"]) == 205
    assert repo._get_type_descendants(wide, 1, 5, 2**64) == {"items": [], "total_count": 205, "has_more": False}


def crossed(repo, width):
    """R derives from Q0 .. Q<width-1>, and each Q from every Q: level n lists width ** n types."""
    index = SmallIndex(repo.db)
    f = index.file("src/crossed.py")
    root = index.symbol(f, "R", kind="class", fqn="m.R")
    qs = [index.symbol(f, f"Q{n}", kind="class", fqn=f"m.Q{n}") for n in range(width)]
    for q in qs:
        index.edge(root, q, "type")
        for parent in qs:
            index.edge(q, parent, "type")


@pytest.mark.parametrize("width, count", [(2, sum(2**d for d in range(1, 11))), (3, None)])
def test_at_most_ten_thousand_nodes_per_direction(repo, width, count):
    crossed(repo, width)
    nodes = list(all_nodes(repo.get_type_hierarchy("m.R", direction="ancestors", depth=10)["ancestors"], "ancestors"))
    above_last = [n for n in nodes if n["depth"] < 10]
    read_on = [n for n in above_last if "ancestors_total_count" in n]
    if count is not None:  # within the bound: every level, and every count above the last
        assert len(nodes) == count
        assert read_on == above_last
    else:  # 88572 without the bound: the next levels stop where they would pass it
        assert 10000 - width < len(nodes) <= 10000
        assert read_on == above_last[:len(read_on)]
        assert all(n["ancestors"] == [] for n in above_last[len(read_on):])
        assert all(len(n) == 7 for n in above_last[len(read_on):])


@pytest.fixture
def at_the_bound(repo):
    """R derives from P00 .. P99; P00 .. P49 each from Q000 .. Q197, and P50 .. P99 each from Q000 alone.

    With depth 2: 100 nodes on the first level and 50 * 198 below P00 .. P49 make 10,000 exactly, and
    P50's one parent would be the 10,001st.
    """
    index = SmallIndex(repo.db)
    f = index.file("src/bound.py")
    root = index.symbol(f, "R", kind="class", fqn="m.R")
    ps = [index.symbol(f, f"P{n:02}", kind="class", fqn=f"m.P{n:02}") for n in range(100)]
    qs = [index.symbol(f, f"Q{n:03}", kind="class", fqn=f"m.Q{n:03}") for n in range(198)]
    edges = [(root, p) for p in ps]
    edges += [(p, q) for p in ps[:50] for q in qs]
    edges += [(p, qs[0]) for p in ps[50:]]
    repo.db.executemany("INSERT INTO edges (source_id, target_id, kind) VALUES (?, ?, 'type')", edges)


def test_the_node_bound_is_ten_thousand_exactly(repo, at_the_bound):
    first = repo.get_type_hierarchy("m.R", direction="ancestors", depth=2, limit=200)["ancestors"]
    assert len(list(all_nodes(first, "ancestors"))) == 10000
    # the next level that reaches the bound is listed; the one that would pass it is not, nor any after it
    assert [len(n["ancestors"]) for n in first] == [198] * 50 + [0] * 50
    assert ["ancestors_total_count" in n for n in first] == [True] * 50 + [False] * 50
