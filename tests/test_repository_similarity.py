"""Similar symbols: the three measures against the host's own rules, the scores, the threshold, order and paging."""

from __future__ import annotations

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import similarity_reference as ref
from dovra_quendel.utils.language_filter import SOURCE_LANGUAGES
from small_index import SmallIndex

ENTRY_KEYS = ["fqn", "name", "kind", "file", "line", "score"]


@pytest.fixture
def index(repo):
    return SmallIndex(repo.db)


# --- the measures ----------------------------------------------------------

NAMES = st.text(alphabet=st.sampled_from("aAbBcC_x\u0130\u03a3\u03c3\u00df\u1e9e\u0307 1"), max_size=8)
SIGNATURE_TEXT = st.text(alphabet=st.sampled_from("ab:, ()\n\t[]=\x1c\u3000\u0085"), max_size=24)


@pytest.mark.parametrize(
    "name1, name2, expected",
    [
        ("getUser", "get_user", 6 / 7),
        ("ab", "ba", 1.0),
        ("Foo", "foo", 1.0),
        ("", "", 1.0),
        ("", "x", 0.0),
        ("ab", "cd", 0.0),
        ("\u0130", "i\u0307", 1.0),  # İ lowers to two characters
        ("\ud800a", "\ud800b", 1 / 3),  # a lone surrogate is one character
    ],
)
def test_name_similarity_table(repo, name1, name2, expected):
    assert repo._name_similarity(name1, name2) == expected


@pytest.fixture(scope="module")
def memory_repo():
    """An index with no rows, for the measures that read none."""
    from dovra_quendel.storage.repository import create_repository

    repository = create_repository(":memory:")
    yield repository
    repository.close()


@settings(suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(NAMES, NAMES)
def test_name_similarity_equals_host_rule(memory_repo, name1, name2):
    assert memory_repo._name_similarity(name1, name2) == ref.name_similarity(name1, name2)


@pytest.mark.parametrize(
    "sig1, sig2, expected",
    [
        ("def foo(x: int, y: str)", "def bar(a: int, b: str)", 1.0),
        ("def foo(x: int, y: str)", "def bar(a: int)", 0.5),
        ("def foo(self)", "def foo(other)", 0.0),
        ("def foo()", "no parentheses", 1.0),
        ("def run(x: int)", "def run()", 0.5),
        ("f(x: int = 5)", "g(y: int = 5)", 1.0),
        ("f(a: Dict[str, int])", "g(Dict[str, int])", 1.0),  # cut at the comma: "Dict[str", "int]"
        ("f(a,\n b)", "f(a, b)", 0.5),  # no ")" before the newline: no list
        ("f(a\n g(a: int)", "h(x: int)", 1.0),  # the search goes on at the next "("
        ("f(  )", "g()", 1.0),
        ("f(a,,b)", "g(a, , b)", 1.0),
        ("void f(std::string s)", "void g(string s)", 1.0),  # the type is what follows the last ":"
        ("f(a: b: int)", "g(int)", 1.0),
    ],
)
def test_signature_similarity_table(repo, sig1, sig2, expected):
    assert repo._signature_similarity(sig1, sig2) == expected


@settings(max_examples=400, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(SIGNATURE_TEXT, SIGNATURE_TEXT)
def test_signature_similarity_equals_host_regex(memory_repo, sig1, sig2):
    assert memory_repo._signature_similarity(sig1, sig2) == ref.signature_similarity(sig1, sig2)


def test_edge_pattern_similarity(repo, index, recorder, recorded_repo):
    f = index.file("a.py")
    a, b, c, lone, other_lone = (index.symbol(f, n) for n in ("a", "b", "c", "lone", "other_lone"))
    t1, t2, t3 = (index.symbol(f, n) for n in ("t1", "t2", "t3"))
    for source, target, kind in [(a, t1, "call"), (a, t2, "import"), (b, t2, "call"), (b, t3, "type"),
                                 (c, t1, "call"), (c, t2, "uses")]:
        index.edge(source, target, kind)
    assert repo._edge_pattern_similarity(a, b) == 1 / 3  # edges of every kind count
    assert repo._edge_pattern_similarity(a, c) == 1.0
    assert repo._edge_pattern_similarity(lone, other_lone) == 0.5
    assert repo._edge_pattern_similarity(a, lone) == 0.0
    assert recorded_repo._edge_pattern_similarity(a, b) == 1 / 3
    statement = "SELECT target_id FROM edges WHERE source_id = ?"
    assert recorder.calls == [("fetchall", statement, (a,)), ("fetchall", statement, (b,))]


def test_edge_targets_of_other_types_compare_as_host_sets(repo, index):
    """Targets stored as text or real values are told apart (or not) as the host's set does."""
    f = index.file("a.py")
    a, b = index.symbol(f, "a"), index.symbol(f, "b")
    for source, target in [(a, "x"), (a, 7), (a, 2.5), (b, "x"), (b, 7), (b, 8)]:
        index.edge(source, target)
    assert repo._edge_pattern_similarity(a, b) == ref.edge_similarity({"x", 7, 2.5}, {"x", 7, 8}) == 0.5


@settings(max_examples=300, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    ids=st.tuples(st.integers(0, 5), st.integers(0, 5)),
    names=st.tuples(NAMES, NAMES),
    sigs=st.tuples(SIGNATURE_TEXT, SIGNATURE_TEXT),
    lines=st.tuples(st.integers(-3, 40) | st.floats(0.5, 9.5), st.integers(-3, 40) | st.integers(2**53, 2**70)),
)
def test_pair_score_equals_host_sum(repo, ids, names, sigs, lines):
    """The unrounded score adds the terms in the host's order: equal floats, bit for bit."""
    targets = {0: set(), 1: set(), 2: {7}, 3: {7, 8}, 4: {8, 9, 10}, 5: {7, 8, 9, 10}}
    if repo.db.fetchone("SELECT COUNT(*) FROM edges")[0] == 0:
        for source, ts in targets.items():
            for t in ts:
                repo.db.execute("INSERT INTO edges (source_id, target_id, kind) VALUES (?, ?, 'call')", (source, t))
    got = repo._calculate_duplicate_similarity(ids[0], ids[1], *names, *sigs, *lines)
    want = ref.score(*names, *sigs, *lines, targets[ids[0]], targets[ids[1]])
    assert got == want


# --- find_similar ------------------------------------------------------------


@pytest.fixture
def runs(index):
    """Functions named run of every flavour, and one given symbol to compare against."""
    src = index.file("src/app.py")
    ids = {
        "given": index.symbol(src, "run", fqn="app.given", start=10, end=20),
        "half": index.symbol(src, "run", fqn="app.half", start=1, end=6),  # span 5 of 10
        "same": index.symbol(src, "run", fqn="app.same", start=30, end=40),
        "zero": index.symbol(src, "run", fqn="app.zero", start=0, end=8),
        "other": index.symbol(src, "xyz", fqn="app.other", start=50, end=60),
    }
    index.symbol(src, "run", kind="method", fqn="app.Cls.run", start=1, end=11)
    index.symbol(index.file("README.md", "markdown"), "run", fqn="doc.run", start=1, end=11)
    return ids


def scores(result):
    return [(e["fqn"], e["score"]) for e in result["similar"]]


def test_scores_threshold_and_order(repo, runs):
    result = repo.find_similar("app.given", similarity_threshold=0.0, limit=10)
    # same kind only, in source files only, never the given symbol itself; ties keep the database's order
    assert scores(result) == [("app.same", 0.7), ("app.half", 0.6), ("app.zero", 0.5), ("app.other", 0.4)]
    assert list(result) == ["fqn", "similar"] and result["fqn"] == "app.given"
    entry = result["similar"][0]
    assert list(entry) == ENTRY_KEYS
    assert entry == {"fqn": "app.same", "name": "run", "kind": "function", "file": "src/app.py", "line": 30,
                     "score": 0.7}
    assert scores(repo.find_similar("app.given")) == scores(result)[:3]  # default threshold 0.5


@pytest.mark.parametrize(
    "threshold, limit, expected",
    [
        (0.6, 10, ["app.same", "app.half"]),
        (0.6000000000000001, 10, ["app.same", "app.half"]),  # 0.3 + 0.1 + 0.2 sums to this
        (0.6000000000000002, 10, ["app.same"]),
        (0.4, 10, ["app.same", "app.half", "app.zero", "app.other"]),
        (1, 10, []),
        (0.0, 0, []),
        (0.0, 2, ["app.same", "app.half"]),
        (0.0, -1, ["app.same", "app.half", "app.zero"]),
    ],
)
def test_threshold_before_rounding_and_limit_as_slice(repo, runs, threshold, limit, expected):
    result = repo.find_similar("app.given", similarity_threshold=threshold, limit=limit)
    assert [e["fqn"] for e in result["similar"]] == expected


def test_threshold_is_tested_unrounded(repo, index):
    src = index.file("src/s.py")
    index.symbol(src, "run", fqn="a.run", signature="def run(x: int)")
    index.symbol(src, "run", fqn="b.run", signature="def run()")
    # 0.3 + 0.3 * 0.5 + 0.4 * 0.5 == 0.6499999999999999
    assert scores(repo.find_similar("a.run", similarity_threshold=0.6499999999999999)) == [("b.run", 0.65)]
    assert scores(repo.find_similar("a.run", similarity_threshold=0.65)) == []


@pytest.mark.parametrize(
    "given, other, expected",
    [
        # equal names, equal parameters, equal edge targets: the full score
        (dict(signature="def f(a: int)"), dict(signature="def g(b: int)"), 1.0),
        # a signature on one side only: the size term instead (spans 10 and 10)
        (dict(signature="def f(a: int)"), dict(signature=None), 0.9),
        (dict(signature="def f(a: int)"), dict(signature=""), 0.9),
        # ... and nothing when a span is 0
        (dict(signature="def f(a: int)"), dict(signature=None, start=None), 0.7),
        (dict(signature=None), dict(signature=None, start=5, end=5), 0.7),
        # a negative stored span is not greater than 0
        (dict(signature=None), dict(signature=None, start=20, end=10), 0.7),
    ],
)
def test_signature_or_size_term(repo, index, given, other, expected):
    src = index.file("src/s.py")
    target = index.symbol(src, "target", kind="class")
    for fqn, fields in (("a.f", given), ("b.f", other)):
        fields = {"start": 10, "end": 20, **fields}
        index.edge(index.symbol(src, "f", fqn=fqn, **fields), target)
    assert scores(repo.find_similar("a.f", similarity_threshold=0.0)) == [("b.f", expected)]


def test_unknown_symbol_and_lonely_kind(repo, index):
    assert repo.find_similar("nowhere.f") == {"error": "Symbol not found: nowhere.f", "similar": []}
    index.symbol(index.file("src/s.py"), "only", kind="enum", fqn="s.only")
    assert repo.find_similar("s.only", similarity_threshold=0.0) == {"fqn": "s.only", "similar": []}


def test_shared_fqn_is_listed_but_never_itself(repo, index):
    src = index.file("src/s.py")
    first = index.symbol(src, "f", fqn="s.f", start=1, end=5)
    second = index.symbol(src, "f", fqn="s.f", start=10, end=14)
    result = repo.find_similar("s.f", similarity_threshold=0.0)
    assert [(e["fqn"], e["line"]) for e in result["similar"]] == [("s.f", 10)]
    assert first < second


def test_given_symbol_in_any_language(repo, index):
    index.symbol(index.file("notes.md", "markdown"), "f", fqn="doc.f", start=1, end=3)
    index.symbol(index.file("src/s.py"), "f", fqn="s.f", start=1, end=3)
    assert scores(repo.find_similar("doc.f")) == [("s.f", 0.7)]


def test_statements(repo, index, recorder, recorded_repo):
    src = index.file("src/s.py")
    given = index.symbol(src, "f", fqn="s.f", start=1, end=3)
    other = index.symbol(src, "g", fqn="s.g", start=1, end=3)
    recorded_repo.find_similar("s.f")
    (lookup, candidates, *edges) = recorder.calls
    assert lookup[0] == "fetchone" and lookup[2] == ("s.f",)
    method, sql, params = candidates
    assert method == "fetchall"
    assert sql == (
        "SELECT s.id, s.name, s.kind, s.fqn, s.signature, s.start_line, s.end_line, f.path "
        "FROM symbols s JOIN files f ON s.file_id = f.id "
        "WHERE s.kind = ? AND s.id != ? AND f.language IN (" + ",".join("?" * len(SOURCE_LANGUAGES)) + ") "
        "LIMIT 500"
    )
    assert params == ("function", given, *SOURCE_LANGUAGES)
    assert [call[2] for call in edges] == [(given,), (other,)]


def test_at_most_500_candidates(repo, index):
    src = index.file("src/s.py")
    rows = [(src, f"f{i}", "function", f"s.f{i}", 1, 2, None, 0, None) for i in range(520)]
    repo.db.executemany(
        "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        rows,
    )
    result = repo.find_similar("s.f0", similarity_threshold=0.0, limit=1000)
    assert len(result["similar"]) == 500
