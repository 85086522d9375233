"""The context builder as a whole: module load, records, enrichments, recommendations and the driver."""

from __future__ import annotations

import dataclasses
import logging
import subprocess
import sys
import textwrap

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from context_reference import ReferenceBuilder
from dovra_quendel import tessick
from dovra_quendel.models import Symbol
from dovra_quendel.storage.repository import Reference, Repository
from dovra_quendel.tessick import ContextBuilder, ContextPack, RankedSymbol
from sample_index import build_sample_index


def run_python(code: str) -> str:
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result.stdout


def sym(id_, name, kind="function", fqn=None, file_id=1, signature=None):
    return Symbol(id_, file_id, name, kind, fqn or f"p.{name}", 1, 2, signature, False, None)


@pytest.fixture
def sample_repo(repo):
    build_sample_index(repo.db, repo.db.db_path.parent.parent.parent)
    return repo


# --- Module and records ---------------------------------------------------------


def test_module_names_and_constants():
    assert tessick.__doc__ == "Context builder for generating token-budgeted context packs."
    from dovra_quendel.storage import repository

    assert tessick.Repository is repository.Repository and tessick.Symbol is Symbol
    assert tessick.logger is logging.getLogger("dovra_quendel.tessick")
    assert (tessick.MAX_SNIPPET_LINES_PER_SYMBOL, tessick.MAX_TOTAL_SNIPPET_LINES) == (50, 500)
    assert (ContextBuilder.NAME_MATCH_WEIGHT, ContextBuilder.EXPORT_WEIGHT, ContextBuilder.CENTRALITY_WEIGHT,
            ContextBuilder.MIN_RELEVANCE_SCORE, ContextBuilder.MAX_SYMBOLS) == (0.5, 0.3, 0.2, 0.3, 25)
    assert ContextBuilder.KIND_WEIGHTS == {
        "class": 2.5, "interface": 2.5, "struct": 2.5, "trait": 2.2, "enum": 2.0, "function": 1.8, "method": 1.8,
        "module": 1.5, "namespace": 1.5, "type": 1.6, "variable": 0.3, "constant": 0.35, "field": 0.35,
        "property": 0.4}
    assert ContextBuilder.KIND_PRIORITY == {
        "class": 100, "interface": 100, "struct": 100, "trait": 90, "enum": 85, "function": 80, "method": 80,
        "module": 70, "namespace": 70, "type": 75, "variable": 5, "constant": 10, "field": 15, "property": 20}


@pytest.mark.parametrize(
    ("breakage", "error"),
    [
        ("sys.modules['dovra_quendel.storage.repository'] = None", "ModuleNotFoundError"),
        ("import dovra_quendel.models as m; saved = m.Symbol; del m.Symbol", "ImportError"),
        # The repository's own load fails, so the builder's fails with it.
        ("sys.modules['dovra_quendel.plaudet'] = None", "ModuleNotFoundError"),
    ],
)
def test_failed_load_fails_whole_and_can_be_retried(breakage, error):
    out = run_python(
        f"""
        import sys
        {breakage}
        try:
            import dovra_quendel.tessick
        except BaseException as exc:
            print(type(exc).__name__)
        import dovra_quendel
        print("dovra_quendel.tessick" in sys.modules, hasattr(dovra_quendel, "tessick"))
        for name in ("dovra_quendel.storage.repository", "dovra_quendel.plaudet"):
            if sys.modules.get(name, 0) is None:
                del sys.modules[name]
        import dovra_quendel.models as m
        if not hasattr(m, "Symbol"):
            m.Symbol = saved
        from dovra_quendel.tessick import ContextBuilder
        print(ContextBuilder.__name__)
        """
    )
    assert out.splitlines() == [error, "False False", "ContextBuilder"]


def test_context_pack_record():
    pack, other = ContextPack(), ContextPack()
    assert pack == other and pack.symbols is not other.symbols and pack.files is not other.files
    assert [f.name for f in dataclasses.fields(ContextPack)] == [
        "symbols", "files", "recommendations", "tokens_used", "indexing_in_progress", "progress"]
    assert pack.to_dict() == {"symbols": [], "files": [], "recommendations": [], "tokens_used": 0,
                              "indexing_in_progress": False}
    as_dict = pack.to_dict()
    as_dict["files"].append("a.py")
    assert pack.files == ["a.py"]
    assert ContextPack.__doc__ == "A token-budgeted context pack for a coding task."
    assert ContextPack.__module__ == "dovra_quendel.tessick"


def test_ranked_symbol_record():
    s = sym(1, "a")
    r = RankedSymbol(symbol=s, score=0.5)
    assert (r.symbol, r.score, r.file_path) == (s, 0.5, None)
    r.file_path = "a.py"
    assert r == RankedSymbol(s, 0.5, "a.py")
    assert RankedSymbol.__doc__ == "A symbol with its relevance score for ranking."


def test_builder_state():
    marker = object()
    builder = ContextBuilder(marker)
    assert builder.repository is marker
    assert (builder._indexing_in_progress, builder._indexing_progress) == (False, 100)
    builder.set_indexing_status(True, 140)
    assert (builder._indexing_in_progress, builder._indexing_progress) == (True, 140)
    builder.set_indexing_status(False)
    assert (builder._indexing_in_progress, builder._indexing_progress) == (False, 100)


@pytest.mark.parametrize("attribute", ["repository", "_indexing_in_progress", "_indexing_progress"])
@pytest.mark.parametrize("value", [None, 7, "elsewhere"])
def test_builder_attributes_take_what_construction_takes(attribute, value):
    # ContextBuilder(None) and set_indexing_status(None, None) are accepted,
    # so plain assignment accepts the same values.
    builder = ContextBuilder(object())
    setattr(builder, attribute, value)
    assert getattr(builder, attribute) is value


# --- Related symbols, usage examples, test presence -----------------------------


def test_related_symbols_of_the_same_file(sample_repo, recorder, recorded_repo):
    engine = sample_repo.get_symbol_by_fqn("core.engine.Engine")
    builder = ContextBuilder(recorded_repo)
    related = builder._get_related_symbols(engine, "src/core/engine.py")
    expected = [{"fqn": s.fqn, "kind": s.kind} for s in sample_repo.get_symbols_by_file(engine.file_id)
                if s.fqn != engine.fqn and s.kind in ("class", "function", "method")]
    assert related == expected[:3] and len(related) == 3
    assert builder._get_related_symbols(engine, "src/core/engine.py", limit=50) == expected
    assert all(r["fqn"] != "core.engine.MAX_JOBS" for r in expected)
    recorder.calls.clear()
    assert builder._get_related_symbols(engine, "") is None
    assert builder._get_related_symbols(sym(1, "x", file_id=0), "a.py") is None
    assert recorder.calls == []


def test_related_symbols_none_when_only_variables_remain():
    class Repo:
        def get_symbols_by_file(self, file_id):
            return [sym(1, "me"), sym(2, "v", "variable"), sym(3, "c", "constant"), sym(4, "K", "Class")]

    assert ContextBuilder(Repo())._get_related_symbols(sym(1, "me"), "a.py") is None


class ReferenceRepo:
    def __init__(self, references, symbols=()):
        self.references = references
        self.symbols = {s.fqn: s for s in symbols}
        self.calls = []

    def get_references(self, fqn, limit=None, offset=0):
        self.calls.append(("get_references", fqn, limit, offset))
        return list(self.references), len(self.references)

    def get_symbol_by_fqn(self, fqn):
        self.calls.append(("get_symbol_by_fqn", fqn))
        return self.symbols.get(fqn)


def ref(usage, caller=None, context="caller", path="a.py"):
    return Reference(file_path=path, line=1, context=context, caller_symbol=caller, usage_type=usage)


def caller(name="run", kind="method", fqn="p.run"):
    return {"name": name, "kind": kind, "fqn": fqn}


@pytest.mark.parametrize(
    ("references", "symbols", "example"),
    [
        ([], [], None),
        ([ref("import", caller("imp")), ref("call", caller("first_call")), ref("call", caller("second"))], [],
         "Called by method `first_call`"),
        ([ref("import", caller("imp")), ref("type_annotation", caller("ann"))], [], "Called by method `imp`"),
        ([ref("call", caller())], [("p.run", "def run(self)")], "Used in: def run(self)"),
        ([ref("call", caller())], [("p.run", None)], "Called by method `run`"),
        ([ref("call", {"name": "solo", "fqn": ""})], [], "solo"),
        ([ref("call", {"fqn": "gone"}, context="ctx")], [], "ctx"),
        ([ref("call", {"fqn": "gone"}, context="")], [], None),
        ([ref("call", None, context="  spaced\t")], [], "spaced"),
        ([ref("call", {}, context="   ")], [], ""),
        ([ref("call", None, context=None)], [], None),
    ],
)
def test_usage_example(references, symbols, example):
    # Records are made here, not at collection: none may outlive the session.
    repo = ReferenceRepo(references, [sym(9, "run", fqn=fqn, signature=signature) for fqn, signature in symbols])
    assert ContextBuilder(repo)._get_usage_example(sym(1, "target")) == example
    assert repo.calls[0] == ("get_references", "p.target", None, 0)


def test_usage_example_needs_an_id():
    repo = ReferenceRepo([ref("call", caller())])
    assert ContextBuilder(repo)._get_usage_example(sym(None, "x")) is None
    assert ContextBuilder(repo)._get_usage_example(sym(0, "x")) is None
    assert repo.calls == []


def test_usage_example_over_the_sample_index(sample_repo):
    builder = ContextBuilder(sample_repo)
    run = sample_repo.get_symbol_by_fqn("core.engine.Engine.run")
    # References come in path order: src/api/server.ts calls run first.
    assert builder._get_usage_example(run) == "Used in: handle(req: Request): Response"


def make_repository_with_tests(db, answer):
    class WithTests(Repository):
        def get_tests_for(self, path, include_indirect=False):
            self.asked.append((path, include_indirect))
            if isinstance(answer, BaseException):
                raise answer
            return answer

    repository = WithTests(db)
    repository.asked = []
    return repository


@pytest.mark.parametrize(
    ("answer", "has"),
    [
        ({"tests": [{"path": "tests/test_a.py"}], "total_count": 1}, True),
        ({"tests": [], "total_count": 0}, False),
        ({"total_count": 0}, False),
    ],
)
def test_has_tests(db, answer, has):
    repository = make_repository_with_tests(db, answer)
    assert ContextBuilder(repository)._has_tests("src/a.py") is has
    assert repository.asked == [("src/a.py", False)]


def test_test_files_and_missing_paths_have_no_tests_without_a_lookup(db):
    repository = make_repository_with_tests(db, {"tests": [1]})
    builder = ContextBuilder(repository)
    assert builder._has_tests("tests/test_a.py") is False
    assert builder._has_tests("") is False
    assert builder._has_tests(None) is False
    assert repository.asked == []


@pytest.mark.parametrize("answer", ["raise", ["not", "a", "map"], {"tests": 5}])
def test_failed_test_lookup_is_logged_and_answers_false(db, caplog, answer):
    # A raised error is made here: its traceback must not outlive the test.
    repository = make_repository_with_tests(db, RuntimeError("database is gone") if answer == "raise" else answer)
    with caplog.at_level(logging.DEBUG, logger="dovra_quendel.tessick"):
        assert ContextBuilder(repository)._has_tests("src/a.py") is False
    (record,) = caplog.records
    assert (record.name, record.levelno, record.msg, record.args) == (
        "dovra_quendel.tessick", logging.DEBUG, "Failed to check tests for %s", ("src/a.py",))
    kind, error, _ = record.exc_info
    assert kind in (RuntimeError, AttributeError, TypeError) and isinstance(error, kind)
    assert str(error) in logging.Formatter().formatException(record.exc_info)
    # The record's traceback holds the repository: let it go with the test.
    caplog.clear()


def test_test_presence_over_the_sample_index(sample_repo, caplog):
    builder = ContextBuilder(sample_repo)
    with caplog.at_level(logging.DEBUG, logger="dovra_quendel.tessick"):
        # tests/test_engine.py calls Engine.run; strings_test.go is a test file by the builder's rule.
        assert builder._has_tests("src/core/engine.py") is True
        assert builder._has_tests("src/core/models.py") is False
        assert builder._has_tests("src/util/strings_test.go") is False
        assert builder._has_tests("not/indexed.py") is False
    assert caplog.records == []


def test_interrupts_are_not_swallowed(db):
    repository = make_repository_with_tests(db, KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        ContextBuilder(repository)._has_tests("src/a.py")


# --- Recommendations ------------------------------------------------------------

NONE_FOUND = "No matching symbols found. Try broader search terms."
FEW = "Few symbols matched. Consider exploring related components."
TESTS = "Found functions - consider their test requirements."
API = "Check for related API handlers and middleware."


@pytest.mark.parametrize(
    ("task", "kinds", "texts"),
    [
        ("add an endpoint", [], [NONE_FOUND, API]),
        ("refactor", ["class"] * 5, []),
        ("write tests for the API", ["class", "function", "method"], [FEW, TESTS, API]),
        ("TEST the Api", ["function"] * 6, [TESTS, API]),
        ("add tests", ["method", "class"], [FEW]),
        ("refactor", ["function"] * 10, []),
        ("the latest rapid change", ["function"], [FEW, TESTS, API]),
    ],
)
def test_recommendations(task, kinds, texts):
    entries = [{"kind": k} for k in kinds]
    assert ContextBuilder(None)._generate_recommendations(task, entries) == texts


def test_entries_without_a_kind_count_as_unknown():
    assert ContextBuilder(None)._generate_recommendations("test", [{}, {"name": "x"}]) == [FEW]


# --- The driver -----------------------------------------------------------------


class Recorder(ContextBuilder):
    """Records the arguments of the steps and runs them."""

    def __init__(self, repository):
        super().__init__(repository)
        self.seen = {}

    def _rank_symbols(self, candidates, keywords, include_tests=False, prefer_kinds=None):
        self.seen["rank"] = (keywords, include_tests, prefer_kinds)
        return super()._rank_symbols(candidates, keywords, include_tests=include_tests, prefer_kinds=prefer_kinds)

    def _build_pack(self, ranked, max_tokens, include_snippets=False, repo_root=None):
        self.seen["pack"] = (max_tokens, include_snippets, repo_root)
        return super()._build_pack(ranked, max_tokens, include_snippets, repo_root)

    def _generate_recommendations(self, task, symbols):
        self.seen["recommend"] = task
        return super()._generate_recommendations(task, symbols)


@pytest.mark.parametrize(
    ("task", "include_tests"),
    [("repair the latest login flow", True), ("add caching to the Spec parser", True),
     ("refactor the login flow", False), ("inspect the UNITTEST runner", True)],
)
def test_task_about_tests(sample_repo, task, include_tests):
    builder = Recorder(sample_repo)
    builder.build_context_pack(task)
    assert builder.seen["rank"][1] is include_tests
    assert builder.seen["recommend"] == task


@pytest.mark.parametrize(
    ("budget", "max_tokens"),
    [(800, 840), (1000, 1050), (20, 21), (19, 19), (10, 10), (333, 349), (0, 0), (-5, -5)],
)
def test_budget_allows_five_percent_more(sample_repo, budget, max_tokens):
    builder = Recorder(sample_repo)
    pack = builder.build_context_pack("engine", token_budget=budget)
    assert builder.seen["pack"] == (max_tokens, False, None)
    assert pack.tokens_used <= max(max_tokens, 0)
    if budget == 0:
        assert pack.symbols == [] and pack.recommendations[0] == NONE_FOUND


def test_indexing_status_is_copied_into_each_pack(sample_repo):
    builder = ContextBuilder(sample_repo)
    builder.set_indexing_status(True, 40)
    pack = builder.build_context_pack("engine")
    assert (pack.indexing_in_progress, pack.progress) == (True, 40)
    assert pack.to_dict()["indexing_in_progress"] is True and "progress" not in pack.to_dict()
    builder.set_indexing_status(False)
    assert builder.build_context_pack("engine").progress == 100
    assert pack.progress == 40


def test_unknown_component_raises_before_ranking(sample_repo):
    builder = Recorder(sample_repo)
    with pytest.raises(ValueError, match="^Unknown component: nope$"):
        builder.build_context_pack("engine", component_filter="nope")
    assert "rank" not in builder.seen


def test_empty_task_packs_exported_symbols(sample_repo):
    pack = ContextBuilder(sample_repo).build_context_pack("")
    exported = sample_repo.get_exported_symbols(limit=50)[0]
    assert {e["fqn"] for e in pack.symbols} <= {s.fqn for s in exported}
    assert pack.symbols and pack.symbols[0]["kind"] == "class"


def test_full_pack_over_the_sample_index(sample_repo):
    root = sample_repo.db.db_path.parent.parent.parent
    pack = ContextBuilder(sample_repo).build_context_pack(
        "Fix the Engine run loop and the server api", include_snippets=True, repo_root=root,
        prefer_kinds=["method"])
    entries = pack.symbols
    assert [e["fqn"] for e in entries[:2]] == ["core.engine.Engine", "api.server.Server"]
    engine = entries[0]
    assert engine["file"] == "src/core/engine.py" and engine["line"] == 4
    assert engine["snippet"].splitlines()[0] == "# engine line 4"
    assert len(engine["snippet"].splitlines()) == 37
    assert engine["usage_example"] == "Used in: class Server"
    assert engine["has_tests"] is True and "has_tests" not in entries[1]
    assert [r["fqn"] for r in engine["related"]] == ["core.engine.Engine.run", "core.engine.Engine._prepare",
                                                     "core.engine.Engine.__repr__"]
    assert all("tests/" not in e["file"] for e in entries)
    assert pack.files[:2] == ["src/core/engine.py", "src/api/server.ts"]
    assert pack.recommendations == [API]
    assert pack.tokens_used == sum(Symbol.token_count(sample_repo.get_symbol_by_fqn(e["fqn"])) for e in entries) + sum(
        tessick.estimate_tokens(e["snippet"]) for e in entries if "snippet" in e)
    assert pack.to_dict()["symbols"] is pack.symbols


def test_patched_steps_are_honoured(sample_repo, monkeypatch):
    assert ContextBuilder(sample_repo).build_context_pack("anything", component_filter="util").symbols == []
    monkeypatch.setattr(ContextBuilder, "_extract_keywords", lambda self, task: ["trim"])
    pack = ContextBuilder(sample_repo).build_context_pack("anything", component_filter="util")
    assert [e["fqn"] for e in pack.symbols] == ["util.strings.Trim"]


def test_builder_in_a_reference_cycle_is_collected():
    import gc
    import weakref

    class Holder:
        pass

    holder = Holder()
    builder = ContextBuilder(holder)
    holder.builder = builder
    gone = weakref.ref(holder)
    del holder, builder
    gc.collect()
    assert gone() is None


WORDS = ["engine", "Engine", "run", "schedule", "parse", "Job", "server", "handle", "routes", "trim", "TestEngine",
         "test", "api", "endpoint", "fix", "the", "getXuser", "get_user", "main", "helper_a", "ping", "Pong", "MAX_JOBS",
         "registerRoutes", "StartServer", "deploy", "spec", "latest"]


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    words=st.lists(st.sampled_from(WORDS), max_size=8),
    budget=st.sampled_from([0, 5, 19, 40, 100, 800]),
    snippets=st.booleans(),
    component=st.sampled_from([None, "", "core", "api", "util", "empty"]),
    prefer=st.one_of(st.none(), st.lists(st.sampled_from(["class", "function", "method", "constant"]), max_size=2)),
)
def test_packs_equal_the_plain_python_builder(sample_repo, words, budget, snippets, component, prefer):
    root = sample_repo.db.db_path.parent.parent.parent
    task = " ".join(words)
    args = dict(token_budget=budget, component_filter=component, include_snippets=snippets, repo_root=root,
                prefer_kinds=prefer)
    assert ContextBuilder(sample_repo).build_context_pack(task, **args).to_dict() == \
        ReferenceBuilder(sample_repo).build_context_pack(task, **args)
