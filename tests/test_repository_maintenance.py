"""Index maintenance: optimisation timings and their log record, counts, emptying and closing."""

from __future__ import annotations

import logging

from dovra_quendel.models import Component, Edge, File, Symbol


def fill(repo):
    component = repo.insert_component(Component(None, "core", "domain", "src/**"))
    file_id = repo.insert_file(File(None, "src/a.py", "python", "h", 1.0, component))
    a = repo.insert_symbol(Symbol(None, file_id, "a", "function", "a", 1, 2))
    b = repo.insert_symbol(Symbol(None, file_id, "b", "function", "b", 3, 4))
    repo.insert_edge(Edge(None, a, b, "call"))
    repo.insert_pending_reference(file_id, a, "c", 1, "call")
    return component


def test_run_optimization_times_both_steps_and_logs(repo, recorder, recorded_repo, caplog):
    fill(repo)
    with caplog.at_level(logging.DEBUG, logger="dovra_quendel.storage.repository"):
        timings = recorded_repo.run_optimization()
    assert recorder.calls == [("execute", "ANALYZE"), ("execute", "PRAGMA optimize")]
    assert list(timings) == ["analyze_ms", "optimize_ms", "total_ms"]
    assert all(isinstance(v, float) and v >= 0 for v in timings.values())
    assert timings["total_ms"] == timings["analyze_ms"] + timings["optimize_ms"]
    (record,) = caplog.records
    assert record.name == "dovra_quendel.storage.repository" and record.levelno == logging.DEBUG
    assert record.msg == "Database optimization completed: ANALYZE=%.2fms, optimize=%.2fms"
    assert record.args == (timings["analyze_ms"], timings["optimize_ms"])
    assert record.getMessage() == (
        f"Database optimization completed: ANALYZE={timings['analyze_ms']:.2f}ms, "
        f"optimize={timings['optimize_ms']:.2f}ms"
    )


def test_statistics_and_clear_all(repo, recorder, recorded_repo):
    assert repo.get_statistics() == {"file_count": 0, "symbol_count": 0, "error_count": 0}
    component = fill(repo)
    repo._query_cache.set("callers:1:2:50:0", ("kept",))
    assert repo.get_statistics() == {"file_count": 1, "symbol_count": 2, "error_count": 0}
    recorded_repo.clear_all()
    assert recorder.statements() == ["DELETE FROM edges", "DELETE FROM symbols", "DELETE FROM files"]
    assert repo.get_statistics() == {"file_count": 0, "symbol_count": 0, "error_count": 0}
    assert repo.get_stats()["edges"] == 0
    [info] = repo.get_all_components()
    assert (info.id, info.file_count, info.symbol_count) == (component, 0, 0)
    assert repo._query_cache.get("callers:1:2:50:0") == ("kept",)


def test_close_closes_the_wrapper_and_keeps_it(repo):
    db = repo.db
    repo._query_cache.set("k", "v")
    repo.close()
    assert repo.db is db and db._conn is None
    assert repo._query_cache.get("k") == "v"
