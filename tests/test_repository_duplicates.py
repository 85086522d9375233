"""Duplicate code: the query, buckets, greedy groups around a first member, shared FQNs, order and paging, and
the pairs skipped because they cannot reach the threshold."""

from __future__ import annotations

import math
import shutil
import sys
import sysconfig
from fractions import Fraction
from pathlib import Path

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import similarity_reference as ref
from conftest import RecordingDatabase
from dovra_quendel.storage.repository import Repository, _find_duplicates_all_pairs, create_repository
from dovra_quendel.utils.language_filter import SOURCE_LANGUAGES
from small_index import LIST_TEXTS, SmallIndex

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))

EMPTY = {"duplicate_groups": [], "total_count": 0, "truncated": False, "has_more": False, "offset": 0}
HINT = "Analysis limited to 10000 largest symbols. Use component filter or increase min_lines to narrow scope."
LANGS = ",".join("?" * len(SOURCE_LANGUAGES))


class Functions:
    """Functions with chosen spans, signatures and edge targets in one source file."""

    def __init__(self, repo, path="src/code.py", language="python", component=None):
        self.index = SmallIndex(repo.db)
        self.file_id = self.index.file(path, language, component)
        self.targets = [self.index.symbol(self.file_id, f"t{i}", kind="class") for i in range(4)]

    def add(self, fqn, span=10, signature="def f(a: int)", targets=(), name="f", kind="function", start=10,
            file_id=None):
        sid = self.index.symbol(file_id or self.file_id, name, kind=kind, fqn=fqn, start=start, end=start + span,
                                signature=signature)
        for t in targets:
            self.index.edge(sid, self.targets[t])
        return sid


def groups(result):
    return [([m["fqn"] for m in g["members"]], g["avg_similarity"]) for g in result["duplicate_groups"]]


def test_nothing_to_compare(repo):
    assert repo.find_duplicates() == EMPTY
    fns = Functions(repo)
    fns.add("a", span=4)
    fns.add("b", span=4)
    assert repo.find_duplicates() == EMPTY
    assert repo.find_duplicates(kinds=[]) == EMPTY
    assert repo.find_duplicates(component="nowhere", offset=3) == {**EMPTY, "offset": 3}


def test_group_shape_and_spans(repo):
    fns = Functions(repo)
    fns.add("a", span=5, targets=[0])
    fns.add("b", span=4, targets=[0])  # below the default min_lines of 5
    fns.add("c", span=6, start=0, targets=[0])  # start 0: examined, but its line span is 0
    result = repo.find_duplicates()
    assert result == {
        "duplicate_groups": [{
            "members": [
                {"fqn": "c", "name": "f", "kind": "function", "file": "src/code.py", "lines": 0},
                {"fqn": "a", "name": "f", "kind": "function", "file": "src/code.py", "lines": 5},
            ],
            "avg_similarity": 1.0,
            "member_count": 2,
        }],
        "total_count": 1, "truncated": False, "has_more": False, "offset": 0,
    }
    assert list(result["duplicate_groups"][0]) == ["members", "avg_similarity", "member_count"]
    assert [g["member_count"] for g in repo.find_duplicates(min_lines=4)["duplicate_groups"]] == [3]


def test_first_member_against_each_later_one(repo):
    fns = Functions(repo)
    # A-B and A-C reach 0.7 (0.8 each), B-C does not (0.6)
    fns.add("A", span=30, targets=[0, 1])
    fns.add("B", span=20, targets=[0])
    fns.add("C", span=10, targets=[1])
    assert groups(repo.find_duplicates()) == [(["A", "B", "C"], 0.8)]


def test_a_joined_member_never_heads_a_group(repo):
    fns = Functions(repo)
    # A-B and B-C reach it, A-C does not: C stays in no group
    fns.add("A", span=30, targets=[0])
    fns.add("B", span=20, targets=[0, 1])
    fns.add("C", span=10, targets=[1])
    assert groups(repo.find_duplicates()) == [(["A", "B"], 0.8)]


def test_buckets_by_kind_and_parameter_count(repo):
    fns = Functions(repo)
    fns.add("one", signature="def f(a: int)", targets=[0])
    fns.add("two", signature="def f(a: int, b: int)", targets=[0])
    fns.add("other_type", signature="def f(a: str)", targets=[0])  # same count, other type: compared
    fns.add("method", signature="def f(a: int)", targets=[0], kind="method")
    result = repo.find_duplicates(similarity_threshold=0.0)
    assert groups(result) == [(["one", "other_type"], 0.7)]


@pytest.mark.parametrize("sig", [
    None, "", "f", "f()", "f(  )", "f(a", "f(a, b", "f(self)", "f(a: Callable[[int], str], b: Dict[str, int])",
    "f(a, b) -> Tuple[int, int]", "f(x=a > b, y)", "f(x: List<int>, y)", "f[a, b](c)", "f(a, (b, c)]", "f({a, b})",
    "f(\u3000a,\u3000)",
])
def test_parameter_counts_bucket_as_the_host_counts(repo, sig):
    """Two symbols share a bucket exactly when the host's parameter counts agree."""
    fns = Functions(repo)
    fns.add("probe", signature=sig, targets=[0])
    for count in range(4):
        fns.add(f"count{count}", signature="g(" + ", ".join("p" * count) + ")" if count else "g()", targets=[0])
    (group,) = repo.find_duplicates(similarity_threshold=0.0)["duplicate_groups"]
    assert [m["fqn"] for m in group["members"]] == ["probe", f"count{ref.param_count(sig)}"]


def test_shared_fqn_enters_seen_everywhere(repo):
    fns = Functions(repo)
    fns.add("dup", span=40, targets=[0])
    fns.add("dup", span=30, targets=[0])  # same FQN as the first member: may still join its group
    fns.add("dup", span=20, targets=[0])  # by then "dup" is placed: skipped
    fns.add("dup", span=35, targets=[0], kind="method")  # in another bucket: skipped there too
    fns.add("m2", span=15, targets=[0], kind="method")
    assert groups(repo.find_duplicates()) == [(["dup", "dup"], 1.0)]


def test_averages_are_rounded_and_groups_sorted(repo):
    fns = Functions(repo)
    # One bucket per group (parameter counts 1..5); formed in this order, listed by
    # (avg_similarity, member_count) from highest, ties in the order formed.
    layout = [
        ("a", "(p)", [[0], [0]]),  # 1.0, 2 members
        ("b", "(p, q)", [[0, 1], [0]]),  # 0.8, 2
        ("c", "(p, q, r)", [[0, 1], [0], [1]]),  # 0.8, 3
        ("d", "(p, q, r, s)", [[0], [0], [0]]),  # 1.0, 3
        ("e", "(p, q, r, s, t)", [[2], [2]]),  # 1.0, 2
    ]
    span = 100
    for group, sig, member_targets in layout:
        for i, targets in enumerate(member_targets):
            fns.add(f"{group}{i}", span=span, signature="f" + sig, targets=targets)
            span -= 1
    result = repo.find_duplicates()
    assert [(g["members"][0]["fqn"], g["avg_similarity"], g["member_count"]) for g in result["duplicate_groups"]] == [
        ("d0", 1.0, 3), ("a0", 1.0, 2), ("e0", 1.0, 2), ("c0", 0.8, 3), ("b0", 0.8, 2)]


def test_average_is_the_host_mean_rounded(repo):
    fns = Functions(repo)
    fns.add("A", span=30, signature=None, targets=[0, 1, 2])
    fns.add("B", span=7, signature=None, targets=[0])
    fns.add("C", span=3, signature=None, targets=[0, 1])
    b = ref.score("f", "f", "", "", 30, 7, {0, 1, 2}, {0})
    c = ref.score("f", "f", "", "", 30, 3, {0, 1, 2}, {0, 1})
    ((members, avg),) = groups(repo.find_duplicates(similarity_threshold=0.0, min_lines=3))
    assert members == ["A", "B", "C"] and avg == round((b + c) / 2, 2)


def paged_layout(repo):
    fns = Functions(repo)
    for g in range(5):
        for i in range(2):
            fns.add(f"g{g}m{i}", span=100 - 2 * g - i, signature="f(" + ", ".join(["p"] * (g + 1)) + ")",
                    targets=[0])


@pytest.mark.parametrize("limit, offset, page, truncated, has_more", [
    (2, 0, [0, 1], True, True),
    (2, 3, [3, 4], False, False),
    (5, 0, [0, 1, 2, 3, 4], False, False),
    (4, 1, [1, 2, 3, 4], False, False),
    (2, 5, [], False, False),
    (2, 9, [], False, False),
    (0, 0, [], True, True),
    # slice bounds as the host takes them, negative ones counting back from the end
    (-1, 0, [0, 1, 2, 3], True, True),
    (9, -2, [3, 4], False, True),
    (2, -1, [], True, True),
])
def test_paging(repo, limit, offset, page, truncated, has_more):
    paged_layout(repo)
    result = repo.find_duplicates(limit=limit, offset=offset)
    assert [g["members"][0]["fqn"] for g in result["duplicate_groups"]] == [f"g{g}m0" for g in page]
    assert (result["total_count"], result["truncated"], result["has_more"], result["offset"]) == (
        5, truncated, has_more, offset)
    assert "hint" not in result


def test_source_only_and_component_filters(repo, recorder, recorded_repo):
    index = SmallIndex(repo.db)
    core = index.component("core")
    fns = Functions(repo, "src/core/a.py", component=core)
    fns.add("kept", targets=[0])
    for path in ["src/core/latest.py", "src/core/Contest.py", "tests/core/TEST_a.py"]:
        fns.add("in_" + path, targets=[0], file_id=index.file(path, "python", core))
    fns.add("doc", targets=[0], file_id=index.file("src/core/notes.md", "markdown", core))
    fns.add("elsewhere", targets=[0], file_id=index.file("src/other.py", "python"))

    assert groups(recorded_repo.find_duplicates(component="core", source_only=True)) == []
    assert [len(g["members"]) for g in repo.find_duplicates(component="core")["duplicate_groups"]] == [4]
    assert [len(g["members"]) for g in repo.find_duplicates(source_only=True)["duplicate_groups"]] == [2]

    (method, sql, params), = recorder.calls
    assert method == "fetchall"
    assert sql == (
        "SELECT s.id, s.name, s.kind, s.fqn, s.signature, s.start_line, s.end_line, f.path "
        "FROM symbols s JOIN files f ON s.file_id = f.id JOIN components c ON f.component_id = c.id "
        f"WHERE s.kind IN ({LIST_TEXTS}) AND f.language IN ({LANGS}) AND c.name = ? "
        "AND s.end_line - s.start_line >= ? "
        "AND LOWER(f.path) NOT LIKE '%test%' ORDER BY (s.end_line - s.start_line) DESC LIMIT ?"
    )
    assert params == ('["function", "method"]', *SOURCE_LANGUAGES, "core", 5, 10001)


def test_statement_without_filters(repo, recorder, recorded_repo):
    recorded_repo.find_duplicates(min_lines=7, kinds=["class"], component="")
    assert recorder.calls == [(
        "fetchall",
        "SELECT s.id, s.name, s.kind, s.fqn, s.signature, s.start_line, s.end_line, f.path "
        f"FROM symbols s JOIN files f ON s.file_id = f.id WHERE s.kind IN ({LIST_TEXTS}) "
        f"AND f.language IN ({LANGS}) AND s.end_line - s.start_line >= ? "
        "ORDER BY (s.end_line - s.start_line) DESC LIMIT ?",
        ('["class"]', *SOURCE_LANGUAGES, 7, 10001),
    )]


def test_more_kinds_than_the_parameter_limit(repo, few_variables):
    fns = Functions(repo)
    fns.add("a", kind="method")
    fns.add("b", kind="method")
    kinds = [f"kind{n}" for n in range(few_variables * 2)] + ["method"]
    assert groups(repo.find_duplicates(kinds=kinds)) == [(["a", "b"], 0.8)]


@pytest.mark.parametrize("count, cut", [(10000, False), (10001, True)])
def test_symbol_cap_and_hint(repo, count, cut):
    fns = Functions(repo)
    rows = [(fns.file_id, "f", "function", f"s{i}", 10, 10 + 20 + i, None, 0, None) for i in range(count - 1)]
    repo.db.executemany(
        "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        rows,
    )
    fns.add("smallest", span=5, signature=None)
    result = repo.find_duplicates(similarity_threshold=0.0)
    (group,) = result["duplicate_groups"]
    fqns = {m["fqn"] for m in group["members"]}
    assert len(fqns) == min(count, 10000)
    assert ("smallest" in fqns) is not cut
    assert result.get("hint") == (HINT if cut else None)
    assert list(result)[-1] == ("hint" if cut else "offset")


# --- pairs skipped because they cannot reach the threshold ---------------------
#
# find_duplicates passes over the pairs whose score cannot reach the threshold; the answer must stay
# that of scoring every pair (the plain-Python rule in similarity_reference, and the module's
# _find_duplicates_all_pairs), with the same statements in the same order.

EDGE_READ = "SELECT target_id FROM edges WHERE source_id = ?"


def edge_reads(calls):
    return [call for call in calls if call[1] == EDGE_READ]


def assert_as_every_pair(repo, threshold, **options):
    """find_duplicates equals the rule scoring every pair, reads the same edges in the same order, and
    equals the native search that scores every pair; returns its answer."""
    native, plain = RecordingDatabase(repo.db), RecordingDatabase(repo.db)
    got = Repository(native).find_duplicates(threshold, limit=10**6, **options)
    assert got == ref.find_duplicates(plain, threshold, limit=10**6, **options)
    assert edge_reads(native.calls) == edge_reads(plain.calls)
    assert got == _find_duplicates_all_pairs(repo, threshold, limit=10**6, **options)
    return got


# Each case: a threshold, functions of one bucket after a head that joins none of them (so that the pair
# is judged in a later pass, where pairs are skipped), and the groups expected. The pairs score exactly
# the threshold, or just miss it, so a ceiling below the true score would lose them.
def total(*terms):
    """The weighted terms added in order, as the score adds them."""
    score = 0.0
    for term in terms:
        score += term
    return score


HEAD = dict(fqn="head", name="zzz", span=90, targets=[3])
LATER_PASS = [
    pytest.param(total(0.3, 0.1, 0.2), [dict(fqn="B", name="", signature=None, span=40),
                                        dict(fqn="C", name="", signature=None, span=20)],
                 [["B", "C"]], id="empty names are equal: 0.3 + 0.1 + 0.2"),
    pytest.param(0.6, [dict(fqn="B", name="run", targets=[0]), dict(fqn="C", name="run", targets=[1])],
                 [["B", "C"]], id="no target shared, signatures: 0.3 + 0.3 + 0"),
    pytest.param(total(0.3, 0.1, 0.0), [dict(fqn="B", name="run", signature=None, span=40, targets=[0]),
                                        dict(fqn="C", name="run", signature=None, span=20, targets=[1])],
                 [["B", "C"]], id="no target shared, spans: 0.3 + 0.1 + 0"),
    pytest.param(math.nextafter(total(0.3, 0.1, 0.0), 1),
                 [dict(fqn="B", name="run", signature=None, span=40, targets=[0]),
                  dict(fqn="C", name="run", signature=None, span=20, targets=[1])],
                 [], id="no target shared, spans: just above 0.3 + 0.1 + 0"),
    pytest.param(0.3, [dict(fqn="B", name="run", signature=None, start=0, targets=[0]),
                       dict(fqn="C", name="run", signature=None, targets=[1])],
                 [["B", "C"]], id="no target shared, span 0: 0.3"),
    pytest.param(0.8, [dict(fqn="B", name="run", signature="def f()"), dict(fqn="C", name="urn", signature="g()")],
                 [["B", "C"]], id="two empty parameter lists: 0.3 + 0.3 + 0.2"),
    pytest.param(1.0, [dict(fqn="B", name="run", targets=[0, 1]), dict(fqn="C", name="nur", targets=[1, 0])],
                 [["B", "C"]], id="every target shared: 1.0"),
    pytest.param(0.7, [dict(fqn="B", name="run", signature="def f(a: int, b)", targets=[0, 1]),
                       dict(fqn="C", name="run", signature="def f(a: int, c)", targets=[0, 2])],
                 [], id="half the parameters, a third of the targets: 0.3 + 0.15 + 0.1333"),
    pytest.param(0.7, [dict(fqn="B", name="run", signature="def f(a: int, b)", targets=[0, 1]),
                       dict(fqn="C", name="run", signature="def f(a: int, b)", targets=[0, 2])],
                 [["B", "C"]], id="a third of the targets: 0.3 + 0.3 + 0.1333"),
    pytest.param(0.7, [dict(fqn="B", name="ab", targets=[0]), dict(fqn="C", name="cd"),
                       dict(fqn="D", name="ab", targets=[0])],
                 [["B", "D"]], id="a member without targets between two that share one"),
    # values that only the host compares: the pairs of their bucket are all scored
    pytest.param(total(0.3, 0.1, 0.4), [dict(fqn="B", name="run", signature=None, span=40, text_targets=["x"]),
                                        dict(fqn="C", name="run", signature=None, span=20, text_targets=["x"])],
                 [["B", "C"]], id="target ids stored as text: 0.3 + 0.1 + 0.4"),
    pytest.param(0.5, [dict(fqn="B", name="run", signature=None, start=2**60, span=2**60 + 2, targets=[0]),
                       dict(fqn="C", name="run", signature=None, start=2**60, span=2**60 + 1, targets=[1])],
                 [["B", "C"]], id="spans past 2**53: 0.3 + 0.2 + 0"),
    pytest.param(0.6, [dict(fqn="B", name="run", targets=[0]), dict(fqn="C", name="run", text_targets=["x"])],
                 [["B", "C"]], id="a partner with target ids stored as text: 0.3 + 0.3 + 0"),
    pytest.param(Fraction(total(0.3, 0.1, 0.0)), [dict(fqn="B", name="run", signature=None, span=40, targets=[0]),
                                                  dict(fqn="C", name="run", signature=None, span=20, targets=[1])],
                 [["B", "C"]], id="a threshold that is no float, reached"),
    pytest.param(Fraction(6, 10), [dict(fqn="B", name="run", targets=[0]), dict(fqn="C", name="run", targets=[1])],
                 [], id="a threshold that is no float, just above the score's float"),
    pytest.param(True, [dict(fqn="B", name="run", targets=[0, 1]), dict(fqn="C", name="nur", targets=[1, 0])],
                 [["B", "C"]], id="True for 1"),
    pytest.param(10**30, [dict(fqn="B", name="run", targets=[0, 1]), dict(fqn="C", name="nur", targets=[1, 0])],
                 [], id="an int past 2**53"),
]


@pytest.mark.parametrize("threshold, functions, expected", LATER_PASS)
def test_pairs_of_a_later_pass_at_the_threshold(repo, threshold, functions, expected):
    fns = Functions(repo)
    head_span = max(spec.get("span", 0) for spec in functions) * 2 or 90
    fns.add(**{**HEAD, "span": head_span}, signature=functions[0].get("signature", "def f(a: int)"))
    for span, spec in enumerate(functions):
        spec = dict(spec)
        text_targets = spec.pop("text_targets", ())
        sid = fns.add(**{"span": 40 - span, **spec})
        for target in text_targets:
            fns.index.edge(sid, target)
    got = assert_as_every_pair(repo, threshold)
    assert [[m["fqn"] for m in g["members"]] for g in got["duplicate_groups"]] == expected


@pytest.fixture(scope="module")
def stdlib_subset(tmp_path_factory):
    """An index of this interpreter's json and email packages, made by the example indexer."""
    from ast_index import index_directory  # examples/

    stdlib = Path(sysconfig.get_paths()["stdlib"])
    root = tmp_path_factory.mktemp("stdlib") / "src"
    for package in ("json", "email"):
        shutil.copytree(stdlib / package, root / package, ignore=shutil.ignore_patterns("__pycache__"))
    repository = create_repository(root.parent / ".dq" / "index" / "index.db")
    index_directory(repository, root)
    yield repository
    repository.close()


@pytest.mark.parametrize("min_lines", [0, 5])
@pytest.mark.parametrize("threshold", [0.0, 0.3, 0.5, 0.6, 0.65, 0.7, 0.75, 0.8, 0.9, 1.0])
def test_real_index_answers_as_every_pair_scored(stdlib_subset, threshold, min_lines):
    assert_as_every_pair(stdlib_subset, threshold, min_lines=min_lines)


# Random buckets: few names (some equal, some one letter apart, empty, not ASCII), few signatures (and so
# few parameter counts), many equal spans, shared FQNs, and targets drawn from five.
RANDOM_SYMBOL = st.fixed_dictionaries({
    "kind": st.sampled_from(["function", "function", "method"]),
    "name": st.sampled_from(["run", "nur", "runs", "Run", "r_un", "go", "og", "", "\u00e9t\u00e9", "\u00c9t\u00e9s"]),
    "fqn": st.sampled_from([f"m.s{i}" for i in range(12)]),
    "start": st.sampled_from([0, 1, 10]),
    "span": st.sampled_from([3, 5, 6, 10, 12, 20]),
    "signature": st.sampled_from([None, "", "f", "def f()", "def f(a)", "def f(b)", "def f(a: int)",
                                  "def f(a, b)", "def f(a: int, b)", "def f(x, b)", "def f(a"]),
    "targets": st.frozensets(st.integers(0, 4), max_size=4),
})


@settings(max_examples=300, suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(symbols=st.lists(RANDOM_SYMBOL, min_size=2, max_size=30), data=st.data())
def test_random_index_answers_as_every_pair_scored(symbols, data):
    repo = create_repository(":memory:")
    try:
        index = SmallIndex(repo.db)
        file_id = index.file("src/m.py")
        targets = [index.symbol(file_id, f"t{i}", kind="class") for i in range(5)]
        for s in symbols:
            sid = index.symbol(file_id, s["name"], kind=s["kind"], fqn=s["fqn"], start=s["start"],
                               end=s["start"] + s["span"], signature=s["signature"])
            for t in sorted(s["targets"]):
                index.edge(sid, targets[t])
        # The scores of pairs of the index, the values where a ceiling is tightest, and their neighbours.
        spans = [s["span"] if s["start"] else 0 for s in symbols]
        scores = [ref.score(a["name"], b["name"], a["signature"] or "", b["signature"] or "", spans[i], spans[j],
                            a["targets"], b["targets"])
                  for i, a in enumerate(symbols) for j, b in enumerate(symbols) if i < j]
        score = data.draw(st.sampled_from(scores))
        for threshold in (0.0, 1.0, 0.7, score, math.nextafter(score, 0), math.nextafter(score, 1)):
            assert_as_every_pair(repo, threshold, min_lines=0)
    finally:
        repo.close()


# Names are compared as bit sets of their lowered ASCII characters (two 64-bit words) and as lists
# otherwise: characters 64 apart, both words, and a name with one character past ASCII.
ASCII_NAMES = st.text(alphabet=st.characters(max_codepoint=127) | st.sampled_from("\u00e9\u0130\u212a"),
                      max_size=10)


@pytest.mark.parametrize("name1, name2", [
    ("p0", "0p"), ("!a", "!"), ("a", "!"), ("\x00", "@"), ("\x7f", "?"), ("_", "\x1f"), ("Az", "za"),
    ("\u212a", "k"),  # KELVIN SIGN lowers to an ASCII k
    ("k\u00e9", "K"),
])
def test_pair_score_names_by_their_lowered_characters(repo, name1, name2):
    assert repo._calculate_duplicate_similarity(1, 2, name1, name2, "", "", 0, 0) == ref.score(
        name1, name2, "", "", 0, 0, set(), set())


@settings(max_examples=300, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(ASCII_NAMES, ASCII_NAMES)
def test_pair_score_names_equal_host_sets(repo, name1, name2):
    assert repo._calculate_duplicate_similarity(1, 2, name1, name2, "", "", 0, 0) == ref.score(
        name1, name2, "", "", 0, 0, set(), set())


def test_edges_are_read_for_the_symbols_scored_only(repo, recorder, recorded_repo):
    """A symbol whose FQN is placed before its turn is never scored, and its edges never read; the others'
    are read at their first score, the first member's before the other's."""
    fns = Functions(repo)
    a = fns.add("dup", span=40, targets=[0])
    b = fns.add("dup", span=30, targets=[0])
    fns.add("dup", span=20, targets=[0])
    c = fns.add("c", span=19, name="g", targets=[1])
    d = fns.add("d", span=18, name="g", targets=[1])
    fns.add("dup", span=35, targets=[0], kind="method")
    fns.add("alone", span=15, targets=[0], kind="method")
    assert groups(recorded_repo.find_duplicates()) == [(["dup", "dup"], 1.0), (["c", "d"], 1.0)]
    assert [call[2] for call in edge_reads(recorder.calls)] == [(a,), (b,), (c,), (d,)]


def test_a_pass_offers_its_candidates_in_bucket_order(repo):
    """The symbols found for a first member by name size (here B of size 4 and C of size 3, the size
    of A's own name met first) join in bucket order, also among many other symbols."""
    fns = Functions(repo)
    fns.add(**HEAD)
    fns.add("A", span=80, name="abc")
    fns.add("B", span=70, name="abcd")  # 0.3 * 3/4 + 0.3 + 0.2
    fns.add("C", span=60, name="cab")  # 0.3 + 0.3 + 0.2
    for n in range(20):
        fns.add(f"other{n}", span=50 - n, name="other", targets=[2])
    got = assert_as_every_pair(repo, 0.7)
    assert groups(got) == [([f"other{n}" for n in range(20)], 1.0), (["A", "B", "C"], 0.76)]
