"""Callers' objects whose hooks change the container being read: an answer, never a crash.

A key's __hash__ or __eq__, or an attribute read, runs Python code in the
middle of a lookup or a walk, and that code may empty the very container
being read. Each case runs in a process of its own, so that a crash fails
the case instead of the whole run.
"""

from __future__ import annotations

import subprocess
import sys
import textwrap

import pytest

CASES = {
    "empty response, table emptied by the name's __eq__": """
        from dovra_quendel import plaudet

        class Name(str):
            __hash__ = str.__hash__

            def __eq__(self, other):
                plaudet.EMPTY_TOOL_RESPONSES.clear()
                return str.__eq__(self, other)

        answer = plaudet.get_empty_response(Name("search_code"))
    """,
    "strongly connected components, graph and successors emptied by a node's __hash__": """
        from dovra_quendel.storage.repository import Repository

        class Node(str):
            __eq__ = str.__eq__

            def __hash__(self):
                graph.clear()
                successors.clear()
                return str.__hash__(self)

        successors = [Node("b"), "c"]
        graph = {"a": successors, "b": ["a"]}
        answer = Repository(None)._tarjan_scc(graph)
    """,
    "strongly connected components, successor set and graph emptied by a key's __eq__": """
        from dovra_quendel.storage.repository import Repository

        class Node(str):
            __hash__ = str.__hash__

            def __eq__(self, other):
                graph.clear()
                successors.clear()
                # New str of the same size take the memory of any that were freed.
                reuse.extend("".join(["node", c]) for c in "XYZ" * 10)
                return False

        reuse = []
        # Str of the keys' hashes, held by nothing but the set.
        successors = {"".join(["node", c]) for c in "ABC"}
        graph = {Node("nodeA"): successors, Node("nodeB"): successors, Node("nodeC"): {"nodeA"}}
        answer = Repository(None)._tarjan_scc(graph)
    """,
    "file paths of symbols, list emptied by an attribute read": """
        from dovra_quendel.storage.repository import Repository

        class Db:
            def fetchall(self, sql, params):
                return [(file_id, "a.py") for file_id in params]

        class Symbol:
            def __init__(self, id):
                self.id = id

            @property
            def file_id(self):
                symbols.clear()
                return 1

        symbols = [Symbol(1), Symbol(2)]
        answer = Repository(Db()).get_file_paths_batch(symbols)
    """,
}


@pytest.mark.parametrize("code", CASES.values(), ids=list(CASES))
def test_hooks_that_empty_the_container_being_read(code):
    code = textwrap.dedent(code) + "print(type(answer).__name__)\n"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() in ("dict", "list")
