"""Circular dependencies: strongly connected components, and cycles between components and between files."""

from __future__ import annotations

import gc
import random
from types import MappingProxyType

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from dovra_quendel.models import Component, Edge, File, Symbol
from dovra_quendel.storage.repository import CircularDependency


def reference_tarjan(graph):
    """Tarjan's algorithm with a stack of frames, step by step as the host runs it."""
    index_counter = 0
    stack, lowlink, index, on_stack, sccs = [], {}, {}, {}, []
    for start in graph:
        if start in index:
            continue
        call_stack = [(start, list(graph.get(start, set())), 0)]
        while call_stack:
            node, successors, i = call_stack.pop()
            if i == 0:
                index[node] = lowlink[node] = index_counter
                index_counter += 1
                stack.append(node)
                on_stack[node] = True
            descended = False
            while i < len(successors):
                successor = successors[i]
                i += 1
                if successor not in index:
                    call_stack.append((node, successors, i))
                    call_stack.append((successor, list(graph.get(successor, set())), 0))
                    descended = True
                    break
                if on_stack.get(successor, False):
                    lowlink[node] = min(lowlink[node], index[successor])
            if descended:
                continue
            if lowlink[node] == index[node]:
                scc = []
                while True:
                    w = stack.pop()
                    on_stack[w] = False
                    scc.append(w)
                    if w == node:
                        break
                sccs.append(scc)
            if call_stack:
                parent = call_stack[-1][0]
                lowlink[parent] = min(lowlink[parent], lowlink[node])
    return sccs


@pytest.mark.parametrize(
    "graph, expected",
    [
        # the worked example: d only points into the cycle
        ({"a": {"b"}, "b": {"c"}, "c": {"a"}, "d": {"a"}}, [["c", "b", "a"], ["d"]]),
        ({}, []),
        ({"a": set()}, [["a"]]),
        ({"a": {"a"}}, [["a"]]),
        # a name that is only a successor is a component of its own, finished first
        ({"a": {"z"}}, [["z"], ["a"]]),
        ({"a": {"b"}, "b": {"a"}, "c": {"d"}, "d": {"c"}}, [["b", "a"], ["d", "c"]]),
        ({"x": {"y"}, "y": set(), "a": {"x"}}, [["y"], ["x"], ["a"]]),
        # nodes are told apart as dict keys are: True and 1.0 are the key 1
        ({1: [True], 2: [1.0]}, [[1], [2]]),
    ],
)
def test_tarjan_cases(repo, graph, expected):
    assert repo._tarjan_scc(graph) == expected


class Caseless(str):
    """A name that equals any spelling of itself, as a dict key."""

    def __hash__(self):
        return hash(self.lower())

    def __eq__(self, other):
        return isinstance(other, str) and self.lower() == other.lower()


class Alias:
    """Not a str, but equal to the name it stands for; the same dict key unless `high_bits` change its hash."""

    def __init__(self, name, high_bits=0):
        self.name, self.high_bits = name, high_bits

    def __hash__(self):
        return hash(self.name) ^ self.high_bits

    def __eq__(self, other):
        return other == self.name


class SameHash:
    """A hash shared with the int 1 and with every other instance; equal only to itself."""

    def __hash__(self):
        return 1

    def __repr__(self):
        return "SameHash"


SHARED = SameHash()


@pytest.mark.parametrize(
    "graph, expected",
    [
        # a str subclass with its own equality, as successor and as key
        ({"ab": {Caseless("AB")}}, [["ab"]]),
        # ... but a plain str looks itself up by its own hash, so only "ab" finds that key
        ({Caseless("Ab"): ["aB", "AB"], "x": ["ab"]}, [["aB"], ["AB"], ["Ab"], ["x"]]),
        # an object that is not a str but equals one
        ({"ab": [Alias("ab")], "cd": {Alias("ab")}}, [["ab"], ["cd"]]),
        # equal, but hashed apart above the low 32 bits: two keys to a dict
        ({"ab": [Alias("ab", high_bits=1 << 40)]}, None),
        # equal hashes alone make no node: 1, the shared object and a new one stay apart
        ({1: [SHARED], SHARED: [1, SameHash()]}, None),
        # hash(-1) == hash(-2) in the host: two ints of one hash are two nodes of one cycle
        ({-1: {-2}, -2: {-1}}, [[-2, -1]]),
        # separate equal str of every width, found by contents
        ({"".join(["é", "x"]): {"".join(["€", "y"])}, "".join(["€", "y"]): {"".join(["𝄞", "z"])},
          "".join(["𝄞", "z"]): {"".join(["é", "x"])}}, [["𝄞z", "€y", "éx"]]),
    ],
)
def test_tarjan_nodes_are_dict_keys(repo, graph, expected):
    got = repo._tarjan_scc(graph)
    assert got == (expected if expected is not None else reference_tarjan(graph))
    assert sum(map(len, got)) == len({node for targets in graph.values() for node in targets} | set(graph))
    # every node is given as the graph's own key object
    keys = {id(key) for key in graph}
    assert all(id(node) in keys for component in got for node in component if node in graph)


class EqHook(str):
    """A key whose == runs the caller's hook, as a lookup of an equal str runs it."""

    __hash__ = str.__hash__

    def __eq__(self, other):
        self.hook()
        return str.__eq__(self, other)


class HashHook(str):
    """A name whose hash runs the caller's hook."""

    __eq__ = str.__eq__

    def __hash__(self):
        self.hook()
        return str.__hash__(self)


def hooked(cls, text, hook):
    node = cls(text)
    node.hook = hook
    return node


def successors_cleared_by_a_keys_eq():
    successors = {"".join(["b"]), "".join(["c"])}
    return {hooked(EqHook, "a", successors.clear): successors, hooked(EqHook, "b", successors.clear): ["a"],
            hooked(EqHook, "c", successors.clear): ["a"]}


def successors_cleared_by_a_successors_hash():
    successors = []
    successors += [hooked(HashHook, "b", successors.clear), "c"]
    return {"a": successors, "b": ["a"], "c": ["a"]}


# Lookups of a node run its __hash__ and __eq__, which may change the very
# collection of successors being read; the host walks the list copy it took
# before any of them ran, so a, b and c stay one cycle.
@pytest.mark.parametrize("make_graph", [successors_cleared_by_a_keys_eq, successors_cleared_by_a_successors_hash],
                         ids=["set cleared by a key's ==", "list cleared by a successor's hash"])
def test_tarjan_walks_the_successors_as_they_were_before_any_lookup(repo, make_graph):
    # Each run gets a graph of its own: the hooks empty the one they see.
    got = repo._tarjan_scc(make_graph())
    assert got == reference_tarjan(make_graph())
    assert [sorted(map(str, component)) for component in got] == [["a", "b", "c"]]


graphs = st.integers(min_value=0, max_value=12).flatmap(
    lambda n: st.dictionaries(
        st.integers(min_value=0, max_value=n).map(lambda i: f"n{i}"),
        st.sets(st.integers(min_value=0, max_value=n + 3).map(lambda i: f"n{i}"), max_size=4),
        max_size=n,
    )
)


@settings(max_examples=300, deadline=None)
@given(graph=graphs)
def test_tarjan_matches_the_reference_steps(graph):
    from dovra_quendel.storage.repository import Repository

    repo = Repository(None)
    assert repo._tarjan_scc(graph) == reference_tarjan(graph)


def test_tarjan_returns_the_key_objects(repo):
    key_a, key_b = "".join(["node", "A"]), "".join(["node", "B"])
    graph = {key_a: {"".join(["node", "B"])}, key_b: {"".join(["node", "A"]), "tail" + "_only"}}
    components = repo._tarjan_scc(graph)
    assert components == [["tail_only"], ["nodeB", "nodeA"]]
    assert components[1][0] is key_b and components[1][1] is key_a
    assert components[0][0] == "tail_only"


def test_tarjan_other_node_types_mappings_and_iterables(repo):
    assert repo._tarjan_scc({1: [2], 2: (1,), 3: frozenset()}) == [[2, 1], [3]]
    assert repo._tarjan_scc(MappingProxyType({"a": ["b"], "b": iter(["a"])})) == [["b", "a"]]


@pytest.mark.parametrize("enabled", [True, False])
def test_tarjan_leaves_the_collector_as_it_found_it(repo, enabled):
    was = gc.isenabled()
    try:
        (gc.enable if enabled else gc.disable)()
        assert repo._tarjan_scc({i: {i + 1} for i in range(5000)})[-1] == [0]
        assert gc.isenabled() is enabled
        with pytest.raises(TypeError):
            repo._tarjan_scc({"a": {"b"}, "b": 5})
        assert gc.isenabled() is enabled
    finally:
        (gc.enable if was else gc.disable)()


def test_tarjan_long_chain_needs_no_recursion(repo):
    n = 200_000
    chain = {i: {i + 1} for i in range(n)}
    components = repo._tarjan_scc(chain)
    assert len(components) == n + 1 and components[0] == [n] and components[-1] == [0]
    ring = {i: {(i + 1) % n} for i in range(n)}
    (only,) = repo._tarjan_scc(ring)
    assert len(only) == n and only[-1] == 0


@pytest.mark.parametrize(
    "graph, error",
    [({"a": {"b"}, "b": None}, TypeError), ({"a": [["unhashable"]]}, TypeError), (["a"], AttributeError)],
)
def test_tarjan_bad_graphs(repo, graph, error):
    with pytest.raises(error):
        repo._tarjan_scc(graph)


def build(repo, files, edges, components=()):
    """Files given as {path: component name or None}, one symbol each; edges as (path, path, kind)."""
    comp_ids = {name: repo.insert_component(Component(None, name, "layer", name + "/**")) for name in components}
    symbol = {}
    for path, comp in files.items():
        file_id = repo.insert_file(File(None, path, "python", "h", 1.0, comp_ids.get(comp)))
        symbol[path] = repo.insert_symbol(Symbol(None, file_id, "f", "function", path + ".f", 1, 2))
    repo.insert_edges_batch([Edge(None, symbol[s], symbol[t], kind) for s, t, kind in edges])
    return symbol


def as_sets(cycles):
    assert all(isinstance(c, CircularDependency) for c in cycles)
    return sorted((sorted(c.nodes), c.type) for c in cycles)


def test_sample_file_cycle(repo, sample):
    # server.ts calls into routes.ts and routes.ts into server.ts; nothing else loops between files.
    assert as_sets(repo.find_circular_dependencies("file")) == [(["src/api/routes.ts", "src/api/server.ts"], "file")]
    assert repo.find_circular_dependencies() == []


def test_worked_example_at_file_level(repo):
    build(repo, dict.fromkeys("abcd"), [("a", "b", "call"), ("b", "c", "import"), ("c", "a", "type"),
                                        ("d", "a", "call")])
    (cycle,) = repo.find_circular_dependencies("file")
    assert cycle.type == "file" and sorted(cycle.nodes) == ["a", "b", "c"]
    # The component's first-visited member comes last; a is the first key.
    assert cycle.nodes == ["c", "b", "a"]


def test_two_separate_cycles_and_same_file_edges(repo):
    symbols = build(repo, dict.fromkeys(["a", "b", "c", "d", "e"]),
                    [("a", "b", "call"), ("b", "a", "call"), ("c", "d", "uses"), ("d", "c", "call"),
                     ("d", "e", "call")])
    file_a = repo.get_file_by_path("a").id
    extra = repo.insert_symbol(Symbol(None, file_a, "g", "function", "a.g", 3, 4))
    repo.insert_edge(Edge(None, symbols["a"], extra, "call"))
    repo.insert_edge(Edge(None, extra, symbols["a"], "call"))
    assert as_sets(repo.find_circular_dependencies("file")) == [(["a", "b"], "file"), (["c", "d"], "file")]


@pytest.mark.parametrize("level", ["file", "files", "", None, "Component"])
def test_any_other_level_is_the_file_level(repo, level):
    build(repo, {"a/x": "A", "b/y": "B"}, [("a/x", "b/y", "call"), ("b/y", "a/x", "call")], components=("A", "B"))
    assert as_sets(repo.find_circular_dependencies(level)) == [(["a/x", "b/y"], "file")]
    assert as_sets(repo.find_circular_dependencies("component")) == [(["A", "B"], "component")]
    assert as_sets(repo._find_file_cycles()) == [(["a/x", "b/y"], "file")]
    assert as_sets(repo._find_component_cycles()) == [(["A", "B"], "component")]


def test_component_cycles(repo):
    build(
        repo,
        {"a/1": "A", "b/1": "B", "c/1": "C", "d/1": "D", "free": None},
        [("a/1", "b/1", "call"), ("b/1", "c/1", "call"), ("c/1", "a/1", "import"), ("d/1", "a/1", "call"),
         ("free", "a/1", "call"), ("a/1", "free", "call")],
        components=("A", "B", "C", "D", "E"),
    )
    assert as_sets(repo.find_circular_dependencies()) == [(["A", "B", "C"], "component")]
    # The file without a component takes part at the file level only.
    assert as_sets(repo.find_circular_dependencies("file")) == [(["a/1", "b/1", "c/1", "free"], "file")]


def test_components_sharing_a_name_make_a_self_loop_that_is_not_reported(repo):
    dup1 = repo.insert_component(Component(None, "dup", "l", "x/**"))
    dup2 = repo.insert_component(Component(None, "dup", "l", "y/**"))
    ids = []
    for path, comp in [("x/a", dup1), ("y/b", dup2)]:
        file_id = repo.insert_file(File(None, path, "python", "h", 1.0, comp))
        ids.append(repo.insert_symbol(Symbol(None, file_id, "f", "function", path, 1, 2)))
    repo.insert_edges_batch([Edge(None, ids[0], ids[1], "call"), Edge(None, ids[1], ids[0], "call")])
    assert repo.get_component_dependencies() == [{"source": "dup", "target": "dup", "count": 2}]
    assert repo.find_circular_dependencies() == []
    assert as_sets(repo.find_circular_dependencies("file")) == [(["x/a", "y/b"], "file")]


FIRST_SLICE = (-(2**63), 16384)
JOINED_SLICE = (
    "SELECT ss.file_id, ts.file_id FROM edges e "
    "JOIN symbols ss ON ss.id = e.source_id JOIN symbols ts ON ts.id = e.target_id "
    "WHERE e.id >= ? AND e.id <= ? AND ss.file_id != ts.file_id "
    "GROUP BY ss.file_id, ts.file_id ORDER BY MIN(e.id)"
)
NATIVE_SLICE = "SELECT source_id, target_id FROM edges WHERE id >= ? AND id <= ? ORDER BY id"


def test_no_edges(repo, recorder, recorded_repo):
    assert recorded_repo.find_circular_dependencies("file") == []
    # Nothing to join without files.
    assert recorder.calls == [("fetchall", "SELECT id, path FROM files WHERE id >= ? ORDER BY id LIMIT ?", FIRST_SLICE)]
    build(repo, {"a": None, "b": None}, [])
    recorder.calls.clear()
    assert recorded_repo.find_circular_dependencies("file") == []
    # Edges that fit one slice, as the read of its last id finds, are joined at once.
    assert recorder.calls == [
        ("fetchall", "SELECT id, path FROM files WHERE id >= ? ORDER BY id LIMIT ?", FIRST_SLICE),
        ("fetchone", "SELECT id FROM edges WHERE id >= ? ORDER BY id LIMIT 1 OFFSET ?", (-(2**63), 16383)),
        ("fetchall", JOINED_SLICE, (-(2**63), 2**63 - 1)),
    ]
    assert recorded_repo.find_circular_dependencies() == []


# The file graph as one statement gives it: the pair of paths of every stored edge, in edge id order.
JOINED_ROWS = (
    "SELECT sf.path, tf.path FROM edges e "
    "JOIN symbols ss ON e.source_id = ss.id JOIN symbols ts ON e.target_id = ts.id "
    "JOIN files sf ON ss.file_id = sf.id JOIN files tf ON ts.file_id = tf.id WHERE sf.path != tf.path ORDER BY e.id"
)


def reference_file_cycles(repo):
    """Cycles of the graph built from the joined rows: keys in the order of their first row, successors in row
    order without repeats, names that are only targets after the keys."""
    graph = {}
    rows = repo.db.fetchall(JOINED_ROWS)
    for source, target in rows:
        successors = graph.setdefault(source, [])
        if target not in successors:
            successors.append(target)
    for _, target in rows:
        graph.setdefault(target, [])
    return [(c, "file") for c in reference_tarjan(graph) if len(c) > 1]


def fill_random_index(db, rng, paths, files=(6, 14), edges=(20, 200)):
    """Files (two more than a number in the range `files`) with paths drawn from `paths`, symbols in them and in
    missing files, and a number of edges in the range `edges` between symbols and missing ones, with ids out of
    order and ids far apart (negative, beyond 32 bits) among runs of close ones."""
    far = [-(2**50), 2**40, 2**40 + 1, 2**62]
    file_ids = rng.sample(range(-3, 12), rng.randrange(*files)) + rng.sample(far, 2)
    symbol_ids = rng.sample(range(-10, 50), 40) + rng.sample(far, 2)
    db.execute("PRAGMA foreign_keys = OFF")  # as in an index whose files went without their symbols
    db.executemany("INSERT INTO files (id, path, language) VALUES (?, ?, 'python')",
                   [(file_id, rng.choice(paths)) for file_id in file_ids])
    db.executemany("INSERT INTO symbols (id, file_id, name, kind, fqn) VALUES (?, ?, 'f', 'function', 'f')",
                   [(symbol_id, rng.choice(file_ids + [-3, 12])) for symbol_id in symbol_ids])
    ends = list(range(-12, 52)) + far
    db.executemany("INSERT OR IGNORE INTO edges (id, source_id, target_id, kind) VALUES (?, ?, ?, ?)",
                   [(edge_id, rng.choice(ends), rng.choice(ends), rng.choice(["call", "import"]))
                    for edge_id in rng.sample(range(-50, 1000), rng.randrange(*edges))])


@pytest.mark.parametrize("seed", range(12))
def test_file_cycles_match_the_joined_rows(repo, seed):
    # Shared paths, symbols of missing files, edges to missing symbols, edges within a file, ids out of
    # order, and ids far apart (negative, beyond 32 bits) among runs of close ones.
    rng = random.Random(seed)
    fill_random_index(repo.db, rng, [f"p{i}" for i in range(rng.randrange(2, 12))])
    got = [(c.nodes, c.type) for c in repo.find_circular_dependencies("file")]
    assert got == reference_file_cycles(repo)


@pytest.mark.parametrize("filler", [66_000, 65_532])
def test_file_cycles_read_every_slice(repo, filler):
    # More edges than one slice of rows, or exactly one full slice; the cycle's edges at the far ends of the ids.
    symbols = build(repo, dict.fromkeys(["a", "b", "c"]), [])
    file_a = repo.get_file_by_path("a").id
    inner = [repo.insert_symbol(Symbol(None, file_a, f"g{i}", "function", f"a.g{i}", i + 1, i + 1))
             for i in range(260)]
    filler = [(i + 1, s, t) for i, (s, t) in enumerate((s, t) for s in inner for t in inner)][:filler]
    ends = [(-(2**63) + 1, symbols["a"], symbols["b"]), (70_001, symbols["b"], symbols["a"]),
            (2**62, symbols["a"], symbols["c"]), (2**63 - 1, symbols["c"], symbols["a"])]
    repo.db.executemany("INSERT INTO edges (id, source_id, target_id, kind) VALUES (?, ?, ?, 'call')", filler + ends)
    assert [(c.nodes, c.type) for c in repo.find_circular_dependencies("file")] == [(["c", "b", "a"], "file")]


@pytest.fixture
def slice_rows(monkeypatch):
    """Sets the rows per read of file-level cycles, which the repository module reads at each call."""
    import dovra_quendel.storage.repository as module

    return lambda rows: monkeypatch.setattr(module, "_FILE_CYCLE_SLICE_ROWS", rows)


def slice_reads(recorder):
    """How each slice of edges was read, in order: "joined" by SQLite or "native" through the symbols."""
    kinds = {JOINED_SLICE: "joined", NATIVE_SLICE: "native"}
    return [kinds[call[1]] for call in recorder.calls if call[1] in kinds]


def edges_between(repo, pairs):
    """An edge per (source path, target path), with ids 1, 2, ... in that order, each between two symbols of its
    own; the symbols of different files interleave."""
    files = {path: i for i, path in enumerate(dict.fromkeys(p for pair in pairs for p in pair), start=1)}
    repo.db.executemany("INSERT INTO files (id, path, language) VALUES (?, ?, 'python')",
                        [(file_id, path) for path, file_id in files.items()])
    repo.db.executemany("INSERT INTO symbols (id, file_id, name, kind, fqn) VALUES (?, ?, 'f', 'function', 'f')",
                        [(2 * i + end, files[pair[end]]) for i, pair in enumerate(pairs) for end in (0, 1)])
    repo.db.executemany("INSERT INTO edges (id, source_id, target_id, kind) VALUES (?, ?, ?, 'call')",
                        [(i + 1, 2 * i, 2 * i + 1) for i in range(len(pairs))])


def spread(count):
    """Edges that each join a pair of files of their own, in a chain without a cycle."""
    return [(f"f{i}", f"f{i + 1}") for i in range(count)]


# a -> b -> c -> a, with b -> c the last edge of one slice and c -> a the first of the next. Where the edges fill more
# than one slice, the first holds a sixteenth of the slice rows; a slice that joins more than a quarter as many
# pairs of files as it has edges sends the later slices to the native mapping.
@pytest.mark.parametrize(
    "rows, pairs, reads",
    [
        pytest.param(64, [("a", "b")] * 4 + [("a", "a")] * 63 + [("b", "c"), ("c", "a")], ["joined"] * 3,
                     id="joined on both sides"),
        pytest.param(64, [("a", "b")] * 4 + spread(63) + [("b", "c"), ("c", "a")], ["joined", "joined", "native"],
                     id="joined, then native"),
        pytest.param(8, [("a", "b")] + [("a", "a")] * 7 + [("b", "c"), ("c", "a")], ["joined", "native", "native"],
                     id="native on both sides"),
        # c -> c adds no arc, natively mapped as when joined: as an arc it would make c a key before a, and the
        # walk would start at c
        pytest.param(3, [("x", "y"), ("c", "c"), ("a", "b"), ("b", "c"), ("c", "a")], ["joined", "native", "native"],
                     id="an edge within a file, native"),
        # the last slice is full, so one more finds no edge
        pytest.param(1, [("a", "b"), ("b", "c"), ("c", "a")], ["joined"] + ["native"] * 3, id="an edge a slice"),
    ],
)
def test_a_cycle_across_slice_boundaries(repo, recorder, recorded_repo, slice_rows, rows, pairs, reads):
    edges_between(repo, pairs)
    slice_rows(rows)
    got = [(c.nodes, c.type) for c in recorded_repo.find_circular_dependencies("file")]
    assert got == [(["c", "b", "a"], "file")] == reference_file_cycles(repo)
    assert slice_reads(recorder) == reads


@pytest.fixture
def loose_repo(tmp_path):
    """A Repository over a wrapper whose caller made the files table without NOT NULL on the path."""
    from dovra_quendel.storage import database
    from dovra_quendel.storage.repository import Repository

    db = database.Database(tmp_path / ".dq" / "index" / "loose.db")
    db.connect()
    db.conn.executescript(database._SCHEMA.replace("\n    path TEXT NOT NULL,", "\n    path TEXT,"))
    yield Repository(db)
    db.close()


# Slices of many sizes, on indexes with files without a path beside files that share one. Those of even seeds
# spread over many files and paths: their joined slices soon give way to the native mapping. Those of odd seeds
# have a few files over two paths: slices of a few hundred edges stay joined.
@pytest.mark.parametrize("rows", [1, 7, 64, 512, 4096, 65536])
@pytest.mark.parametrize("seed", range(8))
def test_file_cycles_in_slices_match_the_joined_rows(loose_repo, slice_rows, seed, rows):
    rng = random.Random(seed)
    if seed % 2:
        fill_random_index(loose_repo.db, rng, ["p0", "p1"], files=(3, 6), edges=(300, 600))
    else:
        fill_random_index(loose_repo.db, rng, [f"p{i}" for i in range(12)], edges=(300, 600))
    loose_repo.db.execute("UPDATE files SET path = NULL WHERE id IN (SELECT id FROM files ORDER BY id LIMIT 3)")
    slice_rows(rows)
    got = [(c.nodes, c.type) for c in loose_repo.find_circular_dependencies("file")]
    assert got == reference_file_cycles(loose_repo)


@pytest.mark.parametrize("rows, error", [(0, ValueError), (-3, ValueError), ("64", TypeError)])
def test_slice_rows_must_be_a_positive_integer(repo, slice_rows, rows, error):
    build(repo, {"a": None, "b": None}, [("a", "b", "call"), ("b", "a", "call")])
    slice_rows(rows)
    with pytest.raises(error):
        repo.find_circular_dependencies("file")


@pytest.mark.parametrize("statistics", [False, True], ids=["no statistics", "analyzed"])
def test_joined_slices_find_each_symbol_by_its_id(sample, repo, recorder, recorded_repo, statistics):
    # The planner keeps a slice a range of edge ids and looks each end up by id, with or without statistics: no
    # scan of every symbol, and no read of the symbols table as a whole, where the pairs of files repeat.
    if statistics:
        repo.db.execute("ANALYZE")
    assert recorded_repo.find_circular_dependencies("file")
    joined = [call for call in recorder.calls if "GROUP BY" in call[1]]
    assert joined and "native" not in slice_reads(recorder)
    assert not [call for call in recorder.calls if "FROM symbols" in call[1] and "JOIN" not in call[1]]
    for _, sql, params in joined:
        plan = [row[3] for row in repo.db.fetchall("EXPLAIN QUERY PLAN " + sql, params)]
        searches = [step for step in plan if not step.startswith("USE TEMP B-TREE")]
        assert [step.split(" USING ")[0] for step in searches] == ["SEARCH e", "SEARCH ss", "SEARCH ts"], plan
        assert all("INTEGER PRIMARY KEY" in step for step in searches), plan


class FailingJoin:
    """A wrapper whose joined slices fail, as a broken connection would."""

    def __init__(self, db):
        self.db = db

    def __getattr__(self, name):
        return getattr(self.db, name)

    def fetchall(self, sql, *params):
        if "GROUP BY" in sql:
            raise RuntimeError("connection lost")
        return self.db.fetchall(sql, *params)


@pytest.mark.parametrize("enabled", [True, False])
def test_file_cycles_leave_the_collector_as_they_found_it(repo, enabled):
    from dovra_quendel.storage.repository import Repository

    build(repo, {"a": None, "b": None}, [("a", "b", "call"), ("b", "a", "call")])
    was = gc.isenabled()
    try:
        (gc.enable if enabled else gc.disable)()
        assert as_sets(repo.find_circular_dependencies("file")) == [(["a", "b"], "file")]
        assert gc.isenabled() is enabled
        with pytest.raises(RuntimeError, match="connection lost"):
            Repository(FailingJoin(repo.db)).find_circular_dependencies("file")
        assert gc.isenabled() is enabled
    finally:
        (gc.enable if was else gc.disable)()
