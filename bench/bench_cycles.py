"""Cycles: Repository._tarjan_scc against networkx, and the file-level cycles of a synthetic index.

Strongly connected components are timed on graphs given as the host gives them (a dict from a name
to a set of names), each through _tarjan_scc and through networkx.strongly_connected_components on a
DiGraph built beforehand (not timed); the components are compared as sets.
- A random graph of 200,000 nodes and 1,000,000 edges whose successors are separate str objects equal
  to the keys, as a graph read from rows holds them (target: at most 1/6 of networkx's time).
- The same graph with the key objects themselves as successors (target: at most 1/10).
- A chain of 1,000,000 nodes (target: at most 1/5), run once more in a thread whose stack is 256 KiB,
  to show that depth costs no stack.

File-level cycles (find_circular_dependencies("file")) run on synthetic indexes of 20,000, 80,000 and
320,000 symbols (10 symbols per file, 5 call edges per symbol with power-law targets), each measurement
in a fresh process, the sizes taking turns: the time against the single joined statement that the
operation used to fetch (target: no slower), the growth exponent (the slope of log time over log size;
target: at most 1, linear), and at 320k
the peak memory that the call adds, as the process's maximum RSS and as tracemalloc's peak (target:
at most 100 MB each), beside what that single statement's rows alone added.
"""

from __future__ import annotations

import json
import math
import random
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

try:
    import networkx as nx
except ImportError:
    print("bench_cycles: networkx is not installed (make bench installs it); skipped")
    sys.exit(0)

from benchlib import best_of, header, row, verdict

from dovra_quendel.storage.repository import create_repository

RANDOM_NODES = 200_000
RANDOM_EDGES = 1_000_000
CHAIN_NODES = 1_000_000
SYMBOLS = (20_000, 80_000, 320_000)
SYMBOLS_PER_FILE = 10
EDGES_PER_SYMBOL = 5
MEMORY_TARGET_MB = 100.0

# The statement that find_circular_dependencies("file") ran before it read the tables in slices.
JOINED_STATEMENT = (
    "SELECT DISTINCT sf.path as source_path, tf.path as target_path FROM edges e "
    "JOIN symbols ss ON e.source_id = ss.id JOIN symbols ts ON e.target_id = ts.id "
    "JOIN files sf ON ss.file_id = sf.id JOIN files tf ON ts.file_id = tf.id WHERE sf.path != tf.path"
)


def node_name(i):
    return f"src/pkg{i // 100}/mod{i}.py"


def random_graph(rng, separate):
    """The graph and its arcs; successors are fresh equal str objects when `separate`."""
    names = [node_name(i) for i in range(RANDOM_NODES)]
    arcs = set()
    while len(arcs) < RANDOM_EDGES:
        arcs.add((rng.randrange(RANDOM_NODES), rng.randrange(RANDOM_NODES)))
    graph = {name: set() for name in names}
    for a, b in sorted(arcs):
        graph[names[a]].add(node_name(b) if separate else names[b])
    return graph


def chain_graph():
    names = [f"n{i}" for i in range(CHAIN_NODES)]
    graph = {a: {b} for a, b in zip(names, names[1:])}
    graph[names[-1]] = set()
    return graph


def compare(label, repo, graph, target):
    digraph = nx.DiGraph()
    digraph.add_nodes_from(graph)
    digraph.add_edges_from((a, b) for a, targets in graph.items() for b in targets)
    ours, got = best_of(lambda: repo._tarjan_scc(graph), repeat=5)
    theirs, want = best_of(lambda: list(nx.strongly_connected_components(digraph)), repeat=3)
    assert sorted(map(frozenset, got), key=min) == sorted(map(frozenset, want), key=min), label
    print(row(label, ours, theirs, target=target))


def chain_on_a_small_stack(repo, graph):
    outcome = {}

    def run():
        try:
            outcome["components"] = len(repo._tarjan_scc(graph))
        except BaseException as error:  # reported below
            outcome["error"] = repr(error)

    old = threading.stack_size(256 * 1024)
    try:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old)
    if "error" in outcome:
        print(f"chain in a thread with a 256 KiB stack: FAILED with {outcome['error']}")
    else:
        print(f"chain in a thread with a 256 KiB stack: {outcome['components']:,} components, "
              f"recursion limit {sys.getrecursionlimit()} untouched")


def build_index(path, symbols, rng):
    repo = create_repository(path)
    db = repo.db
    files = symbols // SYMBOLS_PER_FILE
    db.executemany(
        "INSERT INTO files (path, language, content_hash, file_mtime, component_id, indexed_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        [(node_name(f), "python", f"{f:040x}", 1.7e9, None, None) for f in range(files)],
    )
    db.executemany(
        "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        [(1 + s // SYMBOLS_PER_FILE, f"f{s}", "function", f"pkg.f{s}", 1 + s % 10 * 5, 4 + s % 10 * 5, None, 0, None)
         for s in range(symbols)],
    )
    # Power-law targets: a few symbols take many of the calls. The popular ones are spread over files.
    popular = list(range(1, symbols + 1))
    rng.shuffle(popular)
    edges = [(1 + s, popular[int(symbols * rng.random() ** 2)])
             for s in range(symbols) for _ in range(EDGES_PER_SYMBOL)]
    db.executemany("INSERT OR IGNORE INTO edges (source_id, target_id, kind) VALUES (?, ?, 'call')", edges)
    repo.close()


# Runs in a fresh process: one measurement of one way on one index, as JSON.
MEASURE = r"""
import json, sys, time, tracemalloc
from pathlib import Path
from dovra_quendel.storage.repository import create_repository

def status_kib(field):
    # This process's own figures: getrusage's maximum RSS survives exec, so it would
    # report the parent's peak; VmHWM starts afresh with the new program.
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field + ":"))

path, way, traced = sys.argv[1], sys.argv[2], sys.argv[3] == "traced"
repo = create_repository(Path(path))
if way == "ours":
    run = lambda: len(repo.find_circular_dependencies("file"))
else:
    run = lambda: len(repo.db.fetchall(sys.argv[4]))
before = status_kib("VmRSS")
if traced:
    tracemalloc.start()
start = time.perf_counter()
count = run()
seconds = time.perf_counter() - start
traced_peak = tracemalloc.get_traced_memory()[1] if traced else 0
rss_added = (status_kib("VmHWM") - before) * 1024
print(json.dumps({"seconds": seconds, "count": count, "rss_added": rss_added, "traced_peak": traced_peak}))
"""


def measure(index, way, traced=False):
    args = [sys.executable, "-c", MEASURE, str(index), way, "traced" if traced else "plain", JOINED_STATEMENT]
    done = subprocess.run(args, capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def file_level(tmp, rng):
    mb = 1024 * 1024
    indexes = {}
    for symbols in SYMBOLS:
        indexes[symbols] = Path(tmp) / f"s{symbols}" / ".dq" / "index" / "index.db"
        build_index(indexes[symbols], symbols, rng)
    # The sizes take turns, so that a change in the machine's load falls on both.
    ours, joined = {}, {}
    for turn in range(5):
        for symbols, index in indexes.items():
            got = measure(index, "ours")
            if symbols not in ours or got["seconds"] < ours[symbols]["seconds"]:
                ours[symbols] = got
            if turn < 2:
                got = measure(index, "joined")
                if symbols not in joined or got["seconds"] < joined[symbols]["seconds"]:
                    joined[symbols] = got
    for symbols in SYMBOLS:
        print(row(f"file cycles {symbols // 1000}k symbols, {joined[symbols]['count'] / 1e6:.2f}M file pairs",
                  ours[symbols]["seconds"], joined[symbols]["seconds"], target=1.0))
    # The least-squares slope of log time over log size.
    xs = [math.log(symbols) for symbols in SYMBOLS]
    ys = [math.log(ours[symbols]["seconds"]) for symbols in SYMBOLS]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    exponent = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    small, large = SYMBOLS[0], SYMBOLS[-1]
    print(verdict(f"file cycles growth exponent {small // 1000}k to {large // 1000}k", exponent, 1.0))
    traced = measure(indexes[large], "ours", traced=True)
    print(verdict(f"file cycles {large // 1000}k, peak RSS added", ours[large]["rss_added"] / mb,
                  MEMORY_TARGET_MB, " MB"))
    print(verdict(f"file cycles {large // 1000}k, tracemalloc peak", traced["traced_peak"] / mb,
                  MEMORY_TARGET_MB, " MB"))
    print(f"  (the single joined statement's rows alone added {joined[large]['rss_added'] / mb:.0f} MB of RSS)")


def main():
    rng = random.Random(20240501)
    print(header("operation", "networkx"))
    with tempfile.TemporaryDirectory() as tmp:
        repo = create_repository(Path(tmp) / "graphs" / ".dq" / "index" / "index.db")
        try:
            compare("_tarjan_scc 200k/1M, successors equal str", repo, random_graph(rng, separate=True), 0.167)
            compare("_tarjan_scc 200k/1M, successors key objects", repo, random_graph(rng, separate=False), 0.1)
            chain = chain_graph()
            compare("_tarjan_scc chain of 1M nodes", repo, chain, 0.2)
            chain_on_a_small_stack(repo, chain)
        finally:
            repo.close()
        print()
        print(header("operation", "joined stmt"))
        file_level(tmp, rng)


if __name__ == "__main__":
    main()
