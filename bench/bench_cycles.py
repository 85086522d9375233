"""Strongly connected components: Repository._tarjan_scc against networkx on the same graphs.

Two graphs of text node names given as the host gives them (a dict from name to a set of names):
a random graph of 1,000,000 edges over 200,000 nodes, and a chain of 1,000,000 nodes. Each is run
through _tarjan_scc and through networkx.strongly_connected_components (on a DiGraph built beforehand,
not timed), the components are compared as sets, and the time ratio is printed (target: at least 5x).
The chain also runs in a thread whose stack is 256 KiB, to show that depth costs no stack.
"""

from __future__ import annotations

import random
import sys
import tempfile
import threading
import time
from pathlib import Path

try:
    import networkx as nx
except ImportError:
    print("bench_cycles: networkx is not installed (make bench installs it); skipped")
    sys.exit(0)

from dovra_quendel.storage.repository import create_repository

RANDOM_NODES = 200_000
RANDOM_EDGES = 1_000_000
CHAIN_NODES = 1_000_000
TARGET = 5.0
REPEAT = 3


def best_time(run):
    best = float("inf")
    result = None
    for _ in range(REPEAT):
        start = time.perf_counter()
        result = run()
        best = min(best, time.perf_counter() - start)
    return best, result


def random_graph(rng):
    names = [f"src/pkg{i // 100}/mod{i}.py" for i in range(RANDOM_NODES)]
    graph = {name: set() for name in names}
    edges = 0
    while edges < RANDOM_EDGES:
        a, b = names[rng.randrange(RANDOM_NODES)], names[rng.randrange(RANDOM_NODES)]
        if b not in graph[a]:
            graph[a].add(b)
            edges += 1
    return graph


def chain_graph():
    names = [f"n{i}" for i in range(CHAIN_NODES)]
    graph = {a: {b} for a, b in zip(names, names[1:])}
    graph[names[-1]] = set()
    return graph


def compare(label, repo, graph):
    digraph = nx.DiGraph()
    digraph.add_nodes_from(graph)
    digraph.add_edges_from((a, b) for a, targets in graph.items() for b in targets)
    ours_time, ours = best_time(lambda: repo._tarjan_scc(graph))
    theirs_time, theirs = best_time(lambda: list(nx.strongly_connected_components(digraph)))
    assert sorted(map(frozenset, ours), key=min) == sorted(map(frozenset, theirs), key=min), label
    cyclic = sum(1 for c in ours if len(c) > 1)
    ratio = theirs_time / ours_time
    verdict = "meets" if ratio >= TARGET else "MISSES"
    print(
        f"{label}: {digraph.number_of_nodes():,} nodes, {digraph.number_of_edges():,} edges, "
        f"{len(ours):,} components ({cyclic:,} with a cycle)\n"
        f"  _tarjan_scc {ours_time * 1000:9.1f} ms   networkx {theirs_time * 1000:9.1f} ms   "
        f"{ratio:5.1f}x faster ({verdict} the {TARGET:g}x target)"
    )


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
        print(f"  chain in a thread with a 256 KiB stack: FAILED with {outcome['error']}")
    else:
        print(f"  chain in a thread with a 256 KiB stack: {outcome['components']:,} components, "
              f"recursion limit {sys.getrecursionlimit()} untouched")


def main():
    rng = random.Random(20240501)
    with tempfile.TemporaryDirectory() as tmp:
        repo = create_repository(Path(tmp) / ".dq" / "index" / "index.db")
        try:
            compare("random graph", repo, random_graph(rng))
            chain = chain_graph()
            compare("chain", repo, chain)
            chain_on_a_small_stack(repo, chain)
        finally:
            repo.close()


if __name__ == "__main__":
    main()
