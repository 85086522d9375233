"""Impact analysis: the callers walk, files, components and tests, the score, and the test-file rule."""

from __future__ import annotations

import math

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from dovra_quendel.storage.repository import ImpactAnalysis, Repository
from dovra_quendel.utils.language_filter import SOURCE_LANGUAGES
from small_index import build_index


# B and B2 call A; A calls B (a cycle through A) and itself; C and a test call B,
# C also calls B2 (so it is reached twice on level 2); S, in a shell script,
# calls A and is called by D: it is neither listed nor walked through.
GRAPH = dict(
    components=["core", "web"],
    files=[
        ("src/a.py", "python", "core"),
        ("src/b.py", "python", "core"),
        ("web/c.ts", "typescript", "web"),
        ("tests/test_api.py", "python", None),
        ("scripts/run.sh", "shell", None),
    ],
    symbols=[
        ("src/a.py", "a.A", 1),
        ("src/b.py", "b.B", 3),
        ("src/b.py", "b.B2", 9),
        ("web/c.ts", "c.C", 5),
        ("tests/test_api.py", "t.test_b", 7),
        ("scripts/run.sh", "s.S", 1),
        ("src/a.py", "a.D", 20),
    ],
    edges=[
        ("b.B", "a.A", "call"),
        ("a.A", "b.B", "call"),
        ("c.C", "b.B", "call"),
        ("b.B2", "a.A", "call"),
        ("c.C", "b.B2", "call"),  # c is reached at level 2 twice and listed once
        ("t.test_b", "b.B", "call"),
        ("s.S", "a.A", "call"),  # not a source language: neither listed nor walked
        ("a.D", "s.S", "call"),
        ("a.A", "a.A", "call"),  # calls itself: never listed
        ("c.C", "a.A", "import"),  # other kinds play no part
    ],
)


@pytest.fixture
def graph(repo):
    return build_index(repo.db, **GRAPH)


def walk(result):
    return [(c["fqn"], c["depth"]) for c in result.direct_callers], [
        (c["fqn"], c["depth"]) for c in result.transitive_callers
    ]


def test_walk_lists_each_caller_once_at_its_nearest_level(repo, graph):
    result = repo.analyze_impact("a.A", include_tests=True)
    assert type(result) is ImpactAnalysis
    direct, transitive = walk(result)
    assert sorted(direct) == [("b.B", 1), ("b.B2", 1)]
    assert sorted(transitive) == [("c.C", 2), ("t.test_b", 2)]
    assert result.affected_files == ["src/b.py", "tests/test_api.py", "web/c.ts"]
    assert result.affected_components == ["core", "web"]
    assert result.affected_tests == ["tests/test_api.py"]
    assert result.depth == 3
    assert result.fqn == "a.A"


def test_caller_entry(repo, graph):
    (entry,) = repo.analyze_impact("b.B2", depth=1).direct_callers
    assert list(entry) == ["id", "name", "kind", "fqn", "line", "file", "depth"]
    assert entry == {
        "id": graph["c.C"],
        "name": "C",
        "kind": "function",
        "fqn": "c.C",
        "line": 5,
        "file": "web/c.ts",
        "depth": 1,
    }


@pytest.mark.parametrize(
    "depth, reported, transitive",
    [(0, 1, False), (-4, 1, False), (1, 1, False), (2, 2, True), (9, 5, True)],
)
def test_depth_is_clamped(repo, graph, depth, reported, transitive):
    result = repo.analyze_impact("a.A", depth=depth)
    assert result.depth == reported
    assert bool(result.transitive_callers) is transitive


def test_tests_are_listed_only_on_request(repo, graph):
    result = repo.analyze_impact("b.B")
    assert result.affected_tests == []
    assert "tests/test_api.py" in result.affected_files
    assert repo.analyze_impact("b.B", include_tests=True).affected_tests == ["tests/test_api.py"]


def test_callers_in_one_file_make_one_affected_file(repo, graph):
    result = repo.analyze_impact("a.A", depth=1)
    assert len(result.direct_callers) == 2
    assert result.affected_files == ["src/b.py"]


class StatsDatabase:
    """A wrapper whose statistics are given, counting how often they are read."""

    def __init__(self, inner, stats):
        self.inner, self.stats, self.stats_reads = inner, stats, 0

    def __getattr__(self, name):
        return getattr(self.inner, name)

    def get_stats(self):
        self.stats_reads += 1
        return self.stats


@pytest.mark.parametrize("fqn, depth", [("nowhere.X", 9), ("c.C", 3)])
def test_no_callers_gives_the_empty_record_without_statistics(repo, graph, fqn, depth):
    db = StatsDatabase(repo.db, {"files": 10})
    result = Repository(db).analyze_impact(fqn, depth=depth)
    assert result == ImpactAnalysis(
        fqn=fqn,
        direct_callers=[],
        transitive_callers=[],
        affected_files=[],
        affected_components=[],
        affected_tests=[],
        impact_score=0.0,
        depth=min(depth, 5),
    )
    assert db.stats_reads == 0


def test_unknown_symbol_runs_one_statement(recorded_repo, recorder, graph):
    recorded_repo.analyze_impact("nowhere.X")
    assert len(recorder.calls) == 1


def test_one_callers_statement_per_symbol_walked(recorded_repo, recorder, graph):
    recorded_repo.analyze_impact("b.B2", depth=5)
    callers = [c for c in recorder.calls if "e.target_id = ?" in c[1]]
    # b.B2 -> c.C -> nothing: the walk stops at the first empty level
    assert [c[2][0] for c in callers] == [graph["b.B2"], graph["c.C"]]
    languages = ",".join("?" * len(SOURCE_LANGUAGES))
    assert callers[0][1] == (
        "SELECT DISTINCT s.id, s.name, s.kind, s.fqn, s.start_line, f.path FROM edges e "
        "JOIN symbols s ON e.source_id = s.id JOIN files f ON s.file_id = f.id "
        f"WHERE e.target_id = ? AND e.kind = 'call' AND f.language IN ({languages})"
    )
    assert callers[0][2] == (graph["b.B2"], *SOURCE_LANGUAGES)


def test_score_uses_the_index_statistics(repo, graph):
    # three affected files of five indexed, two components
    expected = round(0.6 * (3 / 5) + 0.4 * (0.3 + 0.15 * math.log(3)), 3)
    assert repo.analyze_impact("a.A").impact_score == expected


@pytest.mark.parametrize(
    "stats, files, components, score",
    [
        ({"files": 100}, 1, 0, 0.126),
        ({"files": 100}, 1, 1, 0.168),
        ({"files": 100}, 5, 2, 0.216),
        ({"files": 40}, 10, 3, 0.353),
        ({}, 3, 0, 0.72),
        ({"files": 0}, 3, 0, 0.72),
        ({"files": 100}, 200, 1, 0.762),  # statistics that lag behind: the ratio is capped
        ({"files": 1}, 1, 500, 1.0),
    ],
)
def test_score_table(repo, stats, files, components, score):
    db = StatsDatabase(repo.db, stats)
    assert Repository(db)._calculate_impact_score(files, components) == score
    assert db.stats_reads == 1


def host_score(files, total, components):
    ratio = min(files / (total or 1), 1.0)
    factor = min(0.3 + 0.15 * math.log(components + 1), 1.0)
    return round(min(0.6 * ratio + 0.4 * factor, 1.0), 3)


def test_score_equals_the_host_formula_bit_for_bit(repo):
    for total in (1, 3, 7, 40, 100, 997, 12345):
        db = StatsDatabase(repo.db, {"files": total})
        r = Repository(db)
        for files in (1, 2, 3, 5, 8, 13, 40, 99, 250):
            for components in (0, 1, 2, 3, 7, 50, 105, 106):
                assert r._calculate_impact_score(files, components) == host_score(files, total, components)


def test_score_of_nothing_reads_no_statistics(repo):
    db = StatsDatabase(repo.db, {"files": 10})
    assert Repository(db)._calculate_impact_score(0, 4) == 0.0
    assert db.stats_reads == 0


def test_components_for_files(recorded_repo, recorder, graph):
    assert recorded_repo._get_components_for_files([]) == []
    assert recorder.calls == []
    names = recorded_repo._get_components_for_files(["src/a.py", "src/b.py", "tests/test_api.py", "nowhere.py"])
    assert names == ["core"]
    assert recorder.calls[0][2] == ('["src/a.py", "src/b.py", "tests/test_api.py", "nowhere.py"]',)


def test_components_for_more_files_than_the_parameter_limit(repo, graph, few_variables):
    # the names still come once each
    paths = [f"gen/{n}.py" for n in range(few_variables * 2)] + ["web/c.ts", "src/a.py", "src/b.py"]
    assert sorted(repo._get_components_for_files(paths)) == ["core", "web"]


@pytest.mark.parametrize(
    "path, expected",
    [
        ("src/Tests/fixtures.py", True),
        ("spec_login.rb", True),
        ("web/app.test.js", True),
        ("pkg/__tests__/a.js", True),
        ("src/foo_test.go", True),
        ("lib/foo_spec.rb", True),
        ("web/a.spec.ts", True),
        ("specs/x.rb", True),
        ("contest/x.py", True),  # markers match inside longer names
        ("latest_build.py", True),
        ("src/TEST_X.PY", True),
        ("src/testing/util.py", False),
        ("FooTest.java", False),
        ("test.py", False),
        ("tests\\unit.py", False),  # "tests/" matches forward slashes only
        ("", False),
    ],
)
def test_is_test_file(repo, path, expected):
    assert repo._is_test_file(path) is expected


def test_is_test_file_wants_text(repo):
    with pytest.raises(TypeError):
        repo._is_test_file(None)


MARKERS = ("test_", "_test.", ".test.", "tests/", "test/", "spec_", "_spec.", ".spec.", "specs/", "spec/", "__tests__/")


@settings(suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.lists(st.sampled_from(["T", "e", "S", "t", "_", ".", "/", "\\", "p", "c", "İ", "ß", "Σ"]), max_size=12))
def test_is_test_file_equals_the_host_rule(repo, chars):
    path = "".join(chars)
    assert repo._is_test_file(path) is any(marker in path.lower() for marker in MARKERS)
