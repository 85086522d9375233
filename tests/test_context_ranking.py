"""Candidate selection and ranking of the context builder, over the sample index and small fakes."""

from __future__ import annotations

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from dovra_quendel.models import Symbol
from dovra_quendel.tessick import ContextBuilder, RankedSymbol
from sample_index import build_sample_index


def sym(id_, name, kind="function", fqn=None, file_id=1, export=False):
    return Symbol(id_, file_id, name, kind, fqn or f"pkg.{name}", 1, 2, None, export, None)


class FakeRepository:
    """Answers the builder's lookups from tables and records each call."""

    def __init__(self, search=None, exported=(), edges=None, paths=None, components=None, files=None):
        self.search = search or {}
        self.exported = list(exported)
        self.edges = edges or {}
        self.paths = paths or {}
        self.components = components or {}
        self.files = files or {}
        self.calls = []

    def search_symbols(self, query, kind=None, limit=20, offset=0, source_only=True, exact_match=False):
        self.calls.append(("search_symbols", query, kind, limit, offset, source_only, exact_match))
        return list(self.search.get(query, [])), 0, False

    def get_exported_symbols(self, kind=None, limit=100, offset=0, exclude_extensions=None):
        self.calls.append(("get_exported_symbols", kind, limit, offset, exclude_extensions))
        return list(self.exported), 0, False

    def get_component_by_name(self, name):
        self.calls.append(("get_component_by_name", name))
        return self.components.get(name)

    def get_files_by_component(self, component_id):
        self.calls.append(("get_files_by_component", component_id))
        return self.files.get(component_id, [])

    def get_file_paths_batch(self, symbols):
        self.calls.append(("get_file_paths_batch", len(symbols)))
        return {s.id: self.paths[s.id] for s in symbols if s.id in self.paths}

    def get_incoming_edge_count(self, symbol_id):
        self.calls.append(("get_incoming_edge_count", symbol_id))
        return self.edges.get(symbol_id, 0)


class Spy:
    """Forwards to a repository and records the names of the operations called."""

    def __init__(self, inner):
        self.inner = inner
        self.called = []

    def __getattr__(self, name):
        method = getattr(self.inner, name)

        def call(*args, **kwargs):
            self.called.append((name, args, kwargs))
            return method(*args, **kwargs)

        return call


@pytest.fixture
def sample_repo(repo):
    build_sample_index(repo.db)
    return repo


# --- Candidates ---------------------------------------------------------------


def test_candidates_from_keyword_searches_then_exported_top_up(sample_repo):
    spy = Spy(sample_repo)
    candidates = ContextBuilder(spy)._get_candidate_symbols(["engine", "parse", "run"], None)
    assert [(name, args, kwargs) for name, args, kwargs in spy.called] == [
        ("search_symbols", ("engine",), {"limit": 50}),
        ("search_symbols", ("parse",), {"limit": 50}),
        ("search_symbols", ("run",), {"limit": 50}),
        ("get_exported_symbols", (), {"limit": 50}),
    ]
    # Keyword finds first in order of finding, then exported symbols not seen yet.
    expected = []
    for query in ["engine", "parse", "run"]:
        expected += [s for s in sample_repo.search_symbols(query, limit=50)[0] if s not in expected]
    expected += [s for s in sample_repo.get_exported_symbols(limit=50)[0] if s not in expected]
    assert candidates == expected
    assert [c.fqn for c in candidates[:3]] == ["core.engine.Engine", "core.models.parse", "core.engine.Engine.run"]
    assert len({c.id for c in candidates}) == len(candidates)


def test_only_ten_keywords_are_searched():
    fake = FakeRepository()
    ContextBuilder(fake)._get_candidate_symbols([f"kw{i}" for i in range(12)], None)
    assert [c[1] for c in fake.calls if c[0] == "search_symbols"] == [f"kw{i}" for i in range(10)]
    assert all(c[2:] == (None, 50, 0, True, False) for c in fake.calls if c[0] == "search_symbols")


@pytest.mark.parametrize(("found", "topped_up"), [(19, True), (20, False)])
def test_top_up_only_below_twenty(found, topped_up):
    fake = FakeRepository(search={"x": [sym(i, f"n{i}") for i in range(1, found + 1)]}, exported=[sym(99, "extra")])
    candidates = ContextBuilder(fake)._get_candidate_symbols(["x"], None)
    assert len(candidates) == found + topped_up
    assert any(c[0] == "get_exported_symbols" for c in fake.calls) is topped_up


def test_symbols_without_id_or_seen_before_are_skipped():
    a, b = sym(1, "a"), sym(2, "b")
    fake = FakeRepository(search={"x": [sym(None, "none"), a, sym(0, "zero")], "y": [b, a]}, exported=[b, sym(3, "c")])
    names = [c.name for c in ContextBuilder(fake)._get_candidate_symbols(["x", "y"], None)]
    assert names == ["a", "b", "c"]


def test_component_filter_keeps_its_files_and_never_tops_up(sample_repo):
    builder = ContextBuilder(sample_repo)
    kept = builder._get_candidate_symbols(["engine", "server", "parse", "trim"], "core")
    assert [c.fqn for c in kept] == ["core.engine.Engine", "core.models.parse"]
    assert builder._get_candidate_symbols([], "core") == []
    assert builder._get_candidate_symbols(["engine"], "empty") == []
    # An empty filter is no filter: the list is topped up.
    assert len(builder._get_candidate_symbols(["engine"], "")) > 1


def test_unknown_component_raises_after_the_searches():
    class Component:
        def __init__(self, id_):
            self.id = id_

    fake = FakeRepository(components={"zero": Component(0)})
    builder = ContextBuilder(fake)
    with pytest.raises(ValueError, match="^Unknown component: nope$"):
        builder._get_candidate_symbols(["x"], "nope")
    with pytest.raises(ValueError, match="^Unknown component: zero$"):
        builder._get_candidate_symbols(["x"], "zero")
    assert [c[0] for c in fake.calls[:2]] == ["search_symbols", "get_component_by_name"]


def test_component_files_without_id_are_ignored():
    class Record:
        def __init__(self, id_):
            self.id = id_

    fake = FakeRepository(
        search={"x": [sym(1, "a", file_id=5), sym(2, "b", file_id=0), sym(3, "c", file_id=6)]},
        components={"core": Record(7)},
        files={7: [Record(5), Record(0), Record(None)]},
    )
    assert [c.name for c in ContextBuilder(fake)._get_candidate_symbols(["x"], "core")] == ["a"]


# --- Scores -------------------------------------------------------------------


@pytest.mark.parametrize(
    ("name", "fqn", "keywords", "score"),
    [
        ("User", "app.User", ["user"], 1.0),
        ("UserService", "app.UserService", ["user"], 0.8),
        ("getUser", "app.getUser", ["user"], 0.6),
        ("login", "app.user.login", ["user"], 0.4),
        ("login", "app.auth.login", ["user"], 0.0),
        ("login", "app.login", [], 0.0),
        ("getUser", "app.getUser", ["user", "GETUSER"], 1.0),
        ("x", "y", [""], 0.8),
    ],
)
def test_name_match(name, fqn, keywords, score):
    assert ContextBuilder(None)._calculate_name_match(sym(1, name, fqn=fqn), keywords) == score


@pytest.mark.parametrize(("edges", "centrality"), [(0, 0.0), (7, 0.35), (20, 1.0), (25, 1.0)])
def test_centrality(edges, centrality):
    fake = FakeRepository(edges={1: edges})
    assert ContextBuilder(fake)._calculate_centrality(sym(1, "a")) == centrality


def test_centrality_of_a_symbol_without_id_asks_nothing():
    fake = FakeRepository()
    assert ContextBuilder(fake)._calculate_centrality(sym(None, "a")) == 0.0
    assert fake.calls == []


def test_worked_example_scores():
    fake = FakeRepository(edges={1: 12, 2: 3})
    builder = ContextBuilder(fake)
    keywords = ["getusername", "function", "authservice", "get", "user", "name", "auth", "service"]
    auth = sym(1, "AuthService", "class", export=True)
    getter = sym(2, "get_user_name", "function", export=True)
    constant = sym(3, "LIMIT", "constant", export=True)
    assert builder._calculate_relevance_score(auth, keywords) == (1.0 * 0.5 + 1.0 * 0.3 + 0.6 * 0.2) * 2.5
    assert builder._calculate_relevance_score(getter, keywords) == (0.8 * 0.5 + 1.0 * 0.3 + 0.15 * 0.2) * 1.8
    assert builder._calculate_relevance_score(constant, keywords) == 0.3 * 0.35


KINDS = ["class", "struct", "trait", "enum", "function", "method", "module", "type", "variable", "constant",
         "field", "property", "file", "Class"]


@settings(max_examples=300, deadline=None)
@given(
    kind=st.sampled_from(KINDS),
    name=st.sampled_from(["user", "User", "getUser", "x", "userName"]),
    export=st.booleans(),
    edges=st.integers(0, 40),
    prefer=st.one_of(st.none(), st.lists(st.sampled_from(KINDS), max_size=3)),
)
def test_relevance_score_equals_the_host_arithmetic(kind, name, export, edges, prefer):
    fake = FakeRepository(edges={1: edges})
    builder = ContextBuilder(fake)
    symbol = sym(1, name, kind, fqn=f"app.user.{name}", export=export)
    keywords = ["user", "name"]
    name_score = builder._calculate_name_match(symbol, keywords)
    total = name_score * 0.5 + (1.0 if export else 0.0) * 0.3 + min(1.0, edges / 20.0) * 0.2
    weight = ContextBuilder.KIND_WEIGHTS.get(kind, 1.0)
    if prefer and kind in prefer:
        weight *= 1.5
    assert builder._calculate_relevance_score(symbol, keywords, prefer) == total * weight


# --- Ranking ------------------------------------------------------------------


def test_ranking_orders_by_kind_priority_then_score_stably():
    symbols = [
        sym(1, "f_strong", "function", export=True),
        sym(2, "k_weak", "class"),
        sym(3, "f_equal_a", "function", export=True),
        sym(4, "v", "variable", export=True),
        sym(5, "f_equal_b", "function", export=True),
        sym(6, "odd", "file", export=True),
        sym(7, "t", "trait", export=True),
    ]
    fake = FakeRepository(edges={1: 20, 2: 30})
    ranked = ContextBuilder(fake)._rank_symbols(symbols, ["nothing"])
    # The class scores 0.2 * 2.5 = 0.5, far below the functions, yet comes first;
    # the variable (0.09) is dropped; the kind "file" scores exactly 0.3 and stays.
    assert [r.symbol.name for r in ranked] == ["k_weak", "t", "f_strong", "f_equal_a", "f_equal_b", "odd"]
    assert ranked[-1].score == 0.3
    assert all(isinstance(r, RankedSymbol) and r.file_path is None for r in ranked)


def test_prefer_kinds_lift_a_symbol_over_the_threshold_only_by_score():
    variable = sym(1, "user", "variable", export=True)
    builder = ContextBuilder(FakeRepository())
    assert builder._rank_symbols([variable], ["user"]) == []
    ranked = builder._rank_symbols([variable, sym(2, "Zed", "class", export=True)], ["user"], prefer_kinds=["variable"])
    assert [(r.symbol.name, r.score) for r in ranked] == [("Zed", 0.3 * 2.5), ("user", (0.5 + 0.3 + 0.0) * (0.3 * 1.5))]


@pytest.mark.parametrize(
    ("path", "dropped"),
    [
        ("tests/test_api.py", True),
        ("src\\tests\\a.py", True),
        ("web/App.test.tsx", True),
        ("src/test_utils.py", False),
        ("docs/specification.md", False),
        (None, False),
        ("", False),
    ],
)
def test_test_code_is_dropped_unless_the_task_is_about_tests(path, dropped):
    symbol = sym(1, "Thing", "class", export=True)
    fake = FakeRepository(paths={1: path} if path is not None else {})
    builder = ContextBuilder(fake)
    kept = builder._rank_symbols([symbol], ["thing"])
    assert (kept == []) is dropped
    with_tests = builder._rank_symbols([symbol], ["thing"], include_tests=True)
    assert len(with_tests) == 1 and with_tests[0].file_path == path


def test_ranking_over_the_sample_index(sample_repo):
    spy = Spy(sample_repo)
    builder = ContextBuilder(spy)
    keywords = ["engine", "test_run", "testengine", "trim"]
    candidates = builder._get_candidate_symbols(keywords, None)
    spy.called.clear()
    ranked = builder._rank_symbols(candidates, keywords)
    names = [name for name, _, _ in spy.called]
    assert names[0] == "get_file_paths_batch" and names.count("get_file_paths_batch") == 1
    assert names.count("get_incoming_edge_count") == len(candidates)
    fqns = [r.symbol.fqn for r in ranked]
    # Test files are left out; classes lead.
    assert "tests.test_engine.TestEngine" not in fqns and "util.strings_test.TestTrim" not in fqns
    assert fqns[0] == "core.engine.Engine"
    assert ranked[0].file_path == "src/core/engine.py"
    with_tests = [r.symbol.fqn for r in builder._rank_symbols(candidates, keywords, include_tests=True)]
    assert "tests.test_engine.TestEngine" in with_tests


def test_empty_candidates_rank_to_nothing_without_a_path_query(sample_repo, recorder, recorded_repo):
    assert ContextBuilder(recorded_repo)._rank_symbols([], ["x"]) == []
    assert recorder.calls == []
