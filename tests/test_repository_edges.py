"""Edge store and pending references: duplicates skipped, reads in both directions, re-indexing support."""

from __future__ import annotations

import pytest

from dovra_quendel.models import Edge, File, Symbol
from small_index import LIST_TEXTS

PENDING_INSERT = (
    "INSERT INTO pending_references (file_id, source_symbol_id, target_name, line, kind) VALUES (?, ?, ?, ?, ?)"
)


@pytest.fixture
def graph(repo):
    """Files A and B; A holds a (line 1) and s (line 5), B holds t (line 10) and u (line 20)."""
    ids = {name: repo.insert_file(File(None, f"{name.lower()}.py", "python", "h", 1.0)) for name in "AB"}
    for file, name, line in [("A", "a", 1), ("A", "s", 5), ("B", "t", 10), ("B", "u", 20)]:
        ids[name] = repo.insert_symbol(Symbol(None, ids[file], name, "function", f"{file}.{name}", line, line + 1))
    return ids


def edge(source, target, kind="call"):
    return Edge(None, source, target, kind)


def edge_rows(repo):
    return sorted(repo.db.fetchall("SELECT source_id, target_id, kind FROM edges"))


def test_insert_edge_returns_id_then_zero_for_a_duplicate(repo, graph):
    first = repo.insert_edge(edge(graph["a"], graph["t"]))
    assert first == 1
    # Another table's insert moves the connection's last row id.
    repo.insert_file(File(None, "c.py", "python", "h", 1.0))
    assert repo.insert_edge(edge(graph["a"], graph["t"])) == 0
    assert edge_rows(repo) == [(graph["a"], graph["t"], "call")]
    assert repo.insert_edge(edge(graph["a"], graph["t"], "import")) == 2


def test_insert_edges_batch_skips_duplicates(repo, graph, recorder, recorded_repo):
    repo.insert_edge(edge(graph["s"], graph["t"]))
    batch = [edge(graph["a"], graph["t"]), edge(graph["a"], graph["t"]), edge(graph["s"], graph["t"])]
    recorded_repo.insert_edges_batch(batch)
    assert recorder.calls == [
        (
            "executemany",
            "INSERT OR IGNORE INTO edges (source_id, target_id, kind) VALUES (?, ?, ?)",
            [(graph["a"], graph["t"], "call"), (graph["a"], graph["t"], "call"), (graph["s"], graph["t"], "call")],
        )
    ]
    assert edge_rows(repo) == sorted([(graph["a"], graph["t"], "call"), (graph["s"], graph["t"], "call")])
    recorded_repo.insert_edges_batch([])
    assert len(edge_rows(repo)) == 2


def test_reads_in_both_directions(repo, graph):
    e1 = repo.insert_edge(edge(graph["a"], graph["t"], "call"))
    e2 = repo.insert_edge(edge(graph["s"], graph["t"], "import"))
    incoming = sorted(repo.get_references_to(graph["t"]), key=lambda pair: pair[1].id)
    assert [(s.name, e) for s, e in incoming] == [
        ("a", Edge(e1, graph["a"], graph["t"], "call")),
        ("s", Edge(e2, graph["s"], graph["t"], "import")),
    ]
    assert all(type(pair) is tuple and isinstance(pair[0], Symbol) for pair in incoming)
    assert incoming[0][0] == repo.get_symbol_by_id(graph["a"])
    outgoing = repo.get_outgoing_edges(graph["a"])
    assert outgoing == [(repo.get_symbol_by_id(graph["t"]), Edge(e1, graph["a"], graph["t"], "call"))]
    assert repo.get_incoming_edge_count(graph["t"]) == 2
    assert repo.get_references_to(graph["u"]) == [] and repo.get_outgoing_edges(graph["u"]) == []
    assert repo.get_incoming_edge_count(graph["u"]) == 0


def test_self_edge_and_dangling_ends(repo, graph):
    loop = repo.insert_edge(edge(graph["u"], graph["u"]))
    me = repo.get_symbol_by_id(graph["u"])
    assert repo.get_references_to(graph["u"]) == [(me, Edge(loop, graph["u"], graph["u"], "call"))]
    assert repo.get_outgoing_edges(graph["u"]) == [(me, Edge(loop, graph["u"], graph["u"], "call"))]
    assert repo.get_incoming_edge_count(graph["u"]) == 1
    # Ends that name no symbol: counted, but left out of the joined reads.
    repo.insert_edge(edge(9999, graph["t"]))
    repo.insert_edge(edge(graph["a"], 8888))
    assert repo.get_incoming_edge_count(graph["t"]) == 1
    assert repo.get_references_to(graph["t"]) == []
    assert repo.get_outgoing_edges(graph["a"]) == []


# --- Pending references ------------------------------------------------------


def pending_rows(repo):
    return sorted(r[1:] for r in repo.db.fetchall("SELECT * FROM pending_references"))


def test_save_incoming_edges_as_pending(repo, graph):
    assert repo.save_incoming_edges_as_pending(graph["A"]) == 0
    assert pending_rows(repo) == []
    repo.insert_edges_batch([edge(graph["a"], graph["t"], "call"), edge(graph["u"], graph["t"], "type")])
    assert repo.save_incoming_edges_as_pending(graph["B"]) == 2
    expected = sorted([(graph["A"], graph["a"], "t", 10, "call"), (graph["B"], graph["u"], "t", 10, "type")])
    assert pending_rows(repo) == expected
    assert len(edge_rows(repo)) == 2  # the edges stay until they are deleted
    assert repo.save_incoming_edges_as_pending(graph["B"]) == 2
    assert pending_rows(repo) == sorted(expected * 2)


def test_delete_edges_for_file(repo, graph):
    repo.insert_edges_batch(
        [
            edge(graph["a"], graph["t"]),  # A -> B
            edge(graph["t"], graph["s"]),  # B -> A
            edge(graph["t"], graph["u"]),  # inside B
            edge(graph["a"], graph["s"]),  # inside A
        ]
    )
    repo.delete_edges_for_file(graph["B"])
    assert edge_rows(repo) == [(graph["a"], graph["s"], "call")]


def test_pending_reference_store(repo, graph, recorder, recorded_repo):
    first = repo.insert_pending_reference(graph["A"], graph["a"], "t", 3, "call")
    assert first == 1
    repo.insert_pending_references_batch(
        [(graph["A"], graph["s"], "t", 4, "call"), (graph["B"], graph["u"], "v", 5, "import")]
    )
    found = recorded_repo.get_pending_references_by_names(["t", "t"])
    assert recorder.calls == [
        (
            "fetchall",
            "SELECT id, file_id, source_symbol_id, target_name, line, kind FROM pending_references "
            f"WHERE target_name IN ({LIST_TEXTS})",
            ('["t", "t"]',),
        )
    ]
    assert sorted(found) == [(1, graph["A"], graph["a"], "t", 3, "call"), (2, graph["A"], graph["s"], "t", 4, "call")]
    assert all(type(row) is tuple for row in found)

    recorder.calls.clear()
    assert recorded_repo.get_pending_references_by_names([]) == []
    recorded_repo.delete_pending_references([])
    assert recorder.calls == []

    recorded_repo.delete_pending_references([1, 3])
    assert recorder.calls[-1] == (
        "execute",
        "DELETE FROM pending_references WHERE id IN (SELECT value FROM json_each(?))",
        ("[1, 3]",),
    )
    assert [r[0] for r in repo.db.fetchall("SELECT id FROM pending_references")] == [2]
    repo.delete_pending_references_for_file(graph["A"])
    assert pending_rows(repo) == []


STORED_NAMES = ["t", "a", "a\x00b", "\x01A", "\x01B", "\x00", "5", "5.0", "1", "é", "😀", "x\ny"]


@pytest.mark.parametrize(
    "names",
    [
        ["t"],
        ["t", "t", "missing", "a"],
        ["a\x00b"],  # not "a"
        ["\x00"],
        ["\x01A", "\x01B"],
        ["é", "😀", "x\ny"],
        [5],  # a number matches its text, as the text column makes it
        [5.0, True, None],
        ("5", "1"),
    ],
)
def test_names_match_as_one_placeholder_per_name_would(repo, graph, names):
    repo.insert_pending_references_batch([(graph["A"], graph["a"], name, n, "call") for n, name in enumerate(STORED_NAMES)])
    placeholders = ",".join("?" * len(names))
    expected = repo.db.fetchall(
        "SELECT id, file_id, source_symbol_id, target_name, line, kind FROM pending_references "
        f"WHERE target_name IN ({placeholders})",
        tuple(names),
    )
    assert repo.get_pending_references_by_names(names) == expected


def test_lists_longer_than_the_parameter_limit(repo, graph, few_variables):
    names = [f"n{i}" for i in range(few_variables * 2)]
    repo.insert_pending_references_batch([(graph["A"], graph["a"], name, 1, "call") for name in names])
    found = repo.get_pending_references_by_names([*names, "missing"])
    assert sorted(row[3] for row in found) == sorted(names)
    repo.delete_pending_references([row[0] for row in found[1:]])
    assert repo.get_pending_references_by_names(names) == [found[0]]


def test_insert_pending_reference_without_row_id_gives_zero(repo):
    class NoIdCursor:
        lastrowid = None

    class Wrapper:
        def execute(self, sql, params):
            return NoIdCursor()

    from dovra_quendel.storage.repository import Repository

    assert Repository(Wrapper()).insert_pending_reference(1, 2, "t", 3, "call") == 0


def test_reindexing_a_file_restores_its_incoming_edges(repo, graph):
    """The order of calls the indexer makes around re-indexing file B."""
    repo.insert_edges_batch([edge(graph["a"], graph["t"]), edge(graph["s"], graph["u"], "import")])
    assert repo.save_incoming_edges_as_pending(graph["B"]) == 2
    repo.delete_edges_for_file(graph["B"])
    repo.delete_symbols_by_file(graph["B"])
    new_t = repo.insert_symbol(Symbol(None, graph["B"], "t", "function", "B.t", 12, 14))
    pending = repo.get_pending_references_by_names(["t"])
    assert [(p[2], p[3], p[4], p[5]) for p in pending] == [(graph["a"], "t", 10, "call")]
    repo.insert_edges_batch([Edge(None, p[2], new_t, p[5]) for p in pending])
    repo.delete_pending_references([p[0] for p in pending])
    assert [s.name for s, _ in repo.get_references_to(new_t)] == ["a"]
    assert [p[3] for p in repo.get_pending_references_by_names(["t", "u"])] == ["u"]
