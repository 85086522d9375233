"""Tool result builders and understanding responses: keys, order, pass-through values."""

from __future__ import annotations

import ast
from dataclasses import dataclass
from types import SimpleNamespace

import pytest

from dovra_quendel import plaudet
from dovra_quendel.models import Symbol


class Marker:
    """A distinct, true value: shows that the very object passed ends up in the map."""

    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return f"<{self.name}>"


class Recorder:
    """A record whose every field is a marker; logs the fields read, in order."""

    def __init__(self):
        self.reads = []
        self.values = {}

    def __getattr__(self, field):
        if field in ("reads", "values"):
            raise AttributeError(field)
        self.reads.append(field)
        return self.values.setdefault(field, Marker("." + field))


def strict(value):
    """A value with its exact types, so that 0, 0.0, False and None stay apart."""
    if isinstance(value, dict):
        return ("dict", [(k, strict(v)) for k, v in value.items()])
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, [strict(v) for v in value])
    return (type(value).__name__, value)


# One row per builder: name, parameters in order ("name=default"), keys in
# order. A key is "key" (filled from the parameter of the same name, else from
# the record field of that name) or "key<source", where ".field" reads the
# record, "True" is that constant and any other source names a parameter.
# "?" leaves the key out when the value is None, "?!" when it is false.
RECORD_BUILDERS = [
    ("build_symbol_search_result", "symbol file_path=None",
     "fqn name kind file<file_path line<.start_line signature docstring docstring_truncated"),
    ("build_symbol_full_details", "symbol file_path=None",
     "found<True fqn name kind file<file_path start_line end_line signature is_export docstring docstring_truncated"),
    ("build_file_symbol", "symbol",
     "fqn name kind line<.start_line end_line signature is_export docstring docstring_truncated"),
    ("build_api_endpoint", "symbol file_path=None component_name=None",
     "fqn name kind file<file_path line<.start_line signature component<component_name"),
    ("build_definition_result", "symbol file_path confidence",
     "fqn name kind file<file_path start_line end_line signature confidence"),
    ("build_similar_symbol", "symbol file_path similarity",
     "fqn name kind file<file_path line<.start_line signature similarity"),
    ("build_reference", "reference", "file<.file_path line context caller_symbol usage_type"),
    ("build_component", "component", "name layer path_pattern file_count symbol_count"),
]

PLAIN_BUILDERS = [
    ("build_index_status_response",
     "status health branch progress files_indexed=0 symbols_indexed=0 last_updated=None errors_count=0",
     "status health branch progress files_indexed symbols_indexed last_updated errors_count"),
    ("build_dependency", "source target count", "source target count"),
    ("build_caller", "caller_fqn file_path line depth", "fqn<caller_fqn file<file_path line depth"),
    ("build_dead_code_result", "fqn name kind file line signature=None", "fqn name kind file line signature?!"),
    ("build_file_info", "path component=None symbol_count=None", "path component? symbol_count?"),
    ("build_file_import", "module names=None resolved_path=None", "module names? resolved_path?"),
    ("build_related_file", "path relationship_type confidence=None", "path type<relationship_type confidence?"),
    ("build_code_match", "file line content context_before=None context_after=None",
     "file line content context_before?! context_after?!"),
    ("build_recent_change", "file change_type commit_count last_commit=None symbols_changed=None",
     "file change_type commit_count last_commit?! symbols_changed?!"),
    ("build_hotspot", "path change_count author_count=None complexity_score=None",
     "path change_count author_count? complexity_score?"),
    ("build_branch_diff_file", "file status additions=0 deletions=0 symbols_affected=None",
     "file status additions deletions symbols_affected?!"),
    ("build_type_hierarchy_node", "fqn name kind file=None line=None depth=0", "fqn name kind file line depth"),
    ("build_circular_dependency", "nodes cycle_type", "nodes type<cycle_type"),
    ("build_impact_analysis",
     "fqn direct_callers transitive_callers affected_files affected_components affected_tests impact_score depth",
     "fqn direct_callers transitive_callers affected_files affected_components affected_tests impact_score depth"),
    ("build_test_coverage", "test_file source_file symbols_imported=None", "test_file source_file symbols_imported?!"),
    ("build_force_reindex_response", "status message clear_existing=False", "status message clear_existing"),
    ("build_tool_performance_stat", "tool_name call_count avg_ms min_ms max_ms p95_ms error_count=0",
     "tool<tool_name call_count avg_ms min_ms max_ms p95_ms error_count"),
]


@dataclass
class Builder:
    name: str
    params: list  # (name, has_default, default)
    keys: list  # (key, source, rule) with rule "", "?" or "?!"
    is_record: bool

    @property
    def func(self):
        return getattr(plaudet, self.name)

    def markers(self):
        """Arguments by parameter name: a Recorder for the record, markers for the rest."""
        args = {}
        for i, (p, _, _) in enumerate(self.params):
            args[p] = Recorder() if (self.is_record and i == 0) else Marker(p)
        return args

    def call(self, args, by_name=False):
        if by_name:
            return self.func(**args)
        return self.func(*args.values())

    def expected(self, args):
        """The keys in order with the objects they must hold (optional keys all present)."""
        record = args[self.params[0][0]] if self.is_record else None
        out = []
        for key, source, _ in self.keys:
            if source == "True":
                value = True
            elif source.startswith("."):
                value = getattr(record, source[1:])
            else:
                value = args[source]
            out.append((key, value))
        if record is not None:
            record.reads.clear()
        return out


def parse(name, params, keys, is_record):
    parsed_params = []
    for p in params.split():
        pname, eq, default = p.partition("=")
        parsed_params.append((pname, bool(eq), ast.literal_eval(default) if eq else None))
    names = {p for p, _, _ in parsed_params}
    parsed_keys = []
    for k in keys.split():
        rule = "?!" if k.endswith("?!") else "?" if k.endswith("?") else ""
        k = k[: len(k) - len(rule)]
        key, _, source = k.partition("<")
        if not source:
            source = key if key in names else "." + key
        parsed_keys.append((key, source, rule))
    return Builder(name, parsed_params, parsed_keys, is_record)


BUILDERS = [parse(*row, True) for row in RECORD_BUILDERS] + [parse(*row, False) for row in PLAIN_BUILDERS]
BY_NAME = {b.name: b for b in BUILDERS}


def test_every_builder_is_published():
    assert len(BUILDERS) == 25
    for b in BUILDERS:
        assert callable(b.func), b.name


@pytest.mark.parametrize("builder", BUILDERS, ids=lambda b: b.name)
@pytest.mark.parametrize("by_name", [False, True], ids=["positional", "keywords"])
def test_keys_in_order_holding_the_objects_passed(builder, by_name):
    args = builder.markers()
    expected = builder.expected(args)
    result = builder.call(args, by_name=by_name)
    assert type(result) is dict
    assert list(result) == [k for k, _ in expected]
    for key, value in expected:
        assert result[key] is value, key


@pytest.mark.parametrize("builder", [b for b in BUILDERS if b.is_record], ids=lambda b: b.name)
def test_record_fields_read_once_in_key_order(builder):
    args = builder.markers()
    builder.expected(args)
    builder.call(args)
    record = args[builder.params[0][0]]
    assert record.reads == [s[1:] for _, s, _ in builder.keys if s.startswith(".")]
    assert "id" not in record.reads


@pytest.mark.parametrize("builder", [b for b in BUILDERS if any(d for _, d, _ in b.params)], ids=lambda b: b.name)
def test_defaults(builder):
    args = builder.markers()
    required = {p: args[p] for p, has_default, _ in builder.params if not has_default}
    result = builder.func(*required.values())
    defaults = {p: d for p, has_default, d in builder.params if has_default}
    for key, source, rule in builder.keys:
        if (builder.name, key) == ("build_api_endpoint", "file"):
            continue  # a text in place of None: see test_api_endpoint_file_is_always_a_text
        if source in defaults:
            if rule:  # every optional parameter defaults to None
                assert key not in result
            else:
                assert strict(result[key]) == strict(defaults[source]), key


def test_argument_count_is_checked():
    with pytest.raises(TypeError):
        plaudet.build_dependency("a", "b")
    with pytest.raises(TypeError):
        plaudet.build_dependency("a", "b", 1, 2)
    with pytest.raises(TypeError):
        plaudet.build_caller("x.f", None, 1, depth=1, line=2)


OPTIONAL_CASES = [
    (b, key, source, rule) for b in BUILDERS for key, source, rule in b.keys if rule
]
FALSE_VALUES = [None, 0, 0.0, False, "", []]


@pytest.mark.parametrize(
    "builder, key, source, rule", OPTIONAL_CASES, ids=[f"{c[0].name}-{c[1]}" for c in OPTIONAL_CASES]
)
@pytest.mark.parametrize("value", FALSE_VALUES + ["value"], ids=repr)
def test_optional_key_rules(builder, key, source, rule, value):
    args = builder.markers()
    given = Marker("given") if value == "value" else value
    args[source] = given
    expected = builder.expected(args)
    result = builder.call(args)
    kept = given is not None if rule == "?" else bool(given)
    assert list(result) == [k for k, _ in expected if k != key or kept]
    if kept:
        assert result[key] is given


# -- records of the system and plain objects ------------------------------

def doc_symbol(docstring):
    return Symbol(3, 1, "area", "method", "geo.Shape.area", 10, 14, "def area(self) -> float", True, docstring)


@pytest.mark.parametrize(
    "docstring, truncated", [(None, False), ("Area of the shape.", False), ("Area of the sh...", True), ("", False)]
)
def test_symbol_records_give_their_docstring_verdict(docstring, truncated):
    symbol = doc_symbol(docstring)
    for name in ("build_symbol_search_result", "build_symbol_full_details", "build_file_symbol"):
        result = getattr(plaudet, name)(symbol)
        assert result["docstring"] is docstring
        assert result["docstring_truncated"] is truncated


def test_native_symbol_and_plain_object_give_the_same_maps():
    symbol = doc_symbol("Area...")
    plain = SimpleNamespace(
        id=None, file_id=1, name="area", kind="method", fqn="geo.Shape.area", start_line=10, end_line=14,
        signature="def area(self) -> float", is_export=True, docstring="Area...", docstring_truncated=True,
    )
    calls = [
        ("build_symbol_search_result", ("geo.py",)),
        ("build_symbol_full_details", ("geo.py",)),
        ("build_file_symbol", ()),
        ("build_api_endpoint", ("geo.py", "core")),
        ("build_definition_result", ("geo.py", 0.9)),
        ("build_similar_symbol", (None, 0.5)),
    ]
    for name, rest in calls:
        native = getattr(plaudet, name)(symbol, *rest)
        assert strict(native) == strict(getattr(plaudet, name)(plain, *rest)), name
    full = plaudet.build_symbol_full_details(symbol)
    assert strict(full) == strict({
        "found": True, "fqn": "geo.Shape.area", "name": "area", "kind": "method", "file": None,
        "start_line": 10, "end_line": 14, "signature": "def area(self) -> float", "is_export": True,
        "docstring": "Area...", "docstring_truncated": True,
    })


@pytest.mark.parametrize("file_path, file", [(None, ""), ("", ""), (0, ""), ("api/users.py", "api/users.py")])
def test_api_endpoint_file_is_always_a_text(file_path, file):
    result = plaudet.build_api_endpoint(doc_symbol(None), file_path)
    assert result["file"] == file and type(result["file"]) is str
    assert result["component"] is None


def test_reference_and_component_records():
    @dataclass
    class Reference:
        file_path: str
        line: int
        context: str
        caller_symbol: dict | None = None
        usage_type: str | None = None

    caller = {"name": "main", "kind": "function", "fqn": "app.main"}
    ref = plaudet.build_reference(Reference("app.py", 3, "main", caller, "call"))
    assert list(ref.items()) == [
        ("file", "app.py"), ("line", 3), ("context", "main"), ("caller_symbol", caller), ("usage_type", "call")
    ]
    assert ref["caller_symbol"] is caller
    bare = plaudet.build_reference(Reference("app.py", 3, "main"))
    assert bare["caller_symbol"] is None and bare["usage_type"] is None

    # No id field: the builder must not need one.
    component = SimpleNamespace(name="api", layer="web", path_pattern="api/**", file_count=0, symbol_count=12)
    assert list(plaudet.build_component(component).items()) == [
        ("name", "api"), ("layer", "web"), ("path_pattern", "api/**"), ("file_count", 0), ("symbol_count", 12)
    ]


def test_a_missing_field_raises_attribute_error():
    partial = SimpleNamespace(fqn="a.f", name="f", kind="function", start_line=1, end_line=2, signature=None)
    with pytest.raises(AttributeError, match="docstring"):
        plaudet.build_symbol_search_result(partial)
    with pytest.raises(AttributeError):
        plaudet.build_component(SimpleNamespace(name="api"))


def test_a_failing_truth_test_propagates():
    class Undecided:
        def __bool__(self):
            raise ValueError("ambiguous")

    with pytest.raises(ValueError, match="ambiguous"):
        plaudet.build_code_match("a.py", 1, "x", Undecided())
    with pytest.raises(ValueError, match="ambiguous"):
        plaudet.build_api_endpoint(doc_symbol(None), Undecided())


@pytest.mark.parametrize(
    "call, items",
    [
        # The Part's own examples, with exact types.
        (lambda: plaudet.build_index_status_response("ready", "healthy", "main", 100),
         [("status", "ready"), ("health", "healthy"), ("branch", "main"), ("progress", 100), ("files_indexed", 0),
          ("symbols_indexed", 0), ("last_updated", None), ("errors_count", 0)]),
        (lambda: plaudet.build_type_hierarchy_node("a.B", "B", "class"),
         [("fqn", "a.B"), ("name", "B"), ("kind", "class"), ("file", None), ("line", None), ("depth", 0)]),
        (lambda: plaudet.build_branch_diff_file("a.py", "added"),
         [("file", "a.py"), ("status", "added"), ("additions", 0), ("deletions", 0)]),
        (lambda: plaudet.build_file_info("a.py", None, 0), [("path", "a.py"), ("symbol_count", 0)]),
        (lambda: plaudet.build_hotspot("a.py", 4, 0, 0.0),
         [("path", "a.py"), ("change_count", 4), ("author_count", 0), ("complexity_score", 0.0)]),
        (lambda: plaudet.build_related_file("a_test.py", "test", 0.0),
         [("path", "a_test.py"), ("type", "test"), ("confidence", 0.0)]),
        (lambda: plaudet.build_code_match("a.py", 7, "x = 1", None, ["y = 2"]),
         [("file", "a.py"), ("line", 7), ("content", "x = 1"), ("context_after", ["y = 2"])]),
        (lambda: plaudet.build_dead_code_result("a.f", "f", "function", "a.py", 3, ""),
         [("fqn", "a.f"), ("name", "f"), ("kind", "function"), ("file", "a.py"), ("line", 3)]),
        (lambda: plaudet.build_force_reindex_response("accepted", "queued"),
         [("status", "accepted"), ("message", "queued"), ("clear_existing", False)]),
        (lambda: plaudet.build_tool_performance_stat("search_code", 3, 1.5, 1.0, 2.0, 2.0),
         [("tool", "search_code"), ("call_count", 3), ("avg_ms", 1.5), ("min_ms", 1.0), ("max_ms", 2.0),
          ("p95_ms", 2.0), ("error_count", 0)]),
    ],
)
def test_examples(call, items):
    assert strict(call()) == strict(dict(items))


def test_big_numbers_and_odd_values_pass_unchanged():
    big = 2**80
    score = 0.1 + 0.2
    result = plaudet.build_impact_analysis("a.f", [], [], [], [], [], score, big)
    assert result["depth"] is big and result["impact_score"] is score
    assert plaudet.build_caller("a.f", None, True, 1)["line"] is True


# -- understanding responses ------------------------------------------------

UNDERSTANDING_CASES = [
    # store
    (lambda: plaudet.build_store_understanding_response(True, 7, "file", "src/a.py"),
     [("stored", True), ("id", 7), ("scope", "file"), ("target", "src/a.py")]),
    (lambda: plaudet.build_store_understanding_response(True, 0, "", "src/a.py", "ok", "ignored"),
     [("stored", True), ("id", 0), ("scope", ""), ("target", "src/a.py"), ("message", "ok")]),
    (lambda: plaudet.build_store_understanding_response(False, error=""), [("stored", False)]),
    (lambda: plaudet.build_store_understanding_response(0, 7, "file", error="Invalid scope"),
     [("stored", 0), ("error", "Invalid scope")]),
    # recall
    (lambda: plaudet.build_recall_understanding_response(
        True, "a.py", fresh=False, warning="", related_understanding=[]),
     [("found", True), ("target", "a.py"), ("fresh", False)]),
    (lambda: plaudet.build_recall_understanding_response(
        True, "a.py", fresh=True, scope="file", understanding={"summary": "s"}, cached_at="2024-01-01T00:00:00",
        access_count=0, warning="changed", related_understanding=[{"target": "b.py"}], suggestion="ignored"),
     [("found", True), ("target", "a.py"), ("fresh", True), ("scope", "file"), ("understanding", {"summary": "s"}),
      ("cached_at", "2024-01-01T00:00:00"), ("access_count", 0), ("warning", "changed"),
      ("related_understanding", [{"target": "b.py"}])]),
    (lambda: plaudet.build_recall_understanding_response(
        False, "a.py", fresh=True, understanding={"x": 1}, suggestion="Analyze first"),
     [("found", False), ("target", "a.py"), ("suggestion", "Analyze first")]),
    (lambda: plaudet.build_recall_understanding_response(False, "a.py", suggestion=""),
     [("found", False), ("target", "a.py")]),
    # stats
    (lambda: plaudet.build_understanding_stats_response(
        10, {"file": {"entries": [1, 2]}, "class": {"entries": (1, 2, 3)}, "module": {"count": 4}}, 20, True),
     [("total", 10), ("by_scope", {"file": {"entries": [1, 2]}, "class": {"entries": (1, 2, 3)},
                                   "module": {"count": 4}}),
      ("offset", 20), ("has_more", True), ("truncated", False),
      ("hint", "Showing 5 of 10 entries. Use offset/limit to paginate.")]),
    (lambda: plaudet.build_understanding_stats_response(10, {}, has_more=True),
     [("total", 10), ("by_scope", {}), ("offset", 0), ("has_more", True), ("truncated", False),
      ("hint", "Showing 0 of 10 entries. Use offset/limit to paginate.")]),
    (lambda: plaudet.build_understanding_stats_response(10, {"file": {"entries": [1]}}, truncated=True),
     [("total", 10), ("by_scope", {"file": {"entries": [1]}}), ("offset", 0), ("has_more", False),
      ("truncated", True)]),
    # invalidate
    (lambda: plaudet.build_invalidate_understanding_response(0, "a.py", "all"),
     [("invalidated", 0), ("target", "a.py"), ("scope", "all")]),
    (lambda: plaudet.build_invalidate_understanding_response(2, "a.py", "file", ""),
     [("invalidated", 2), ("target", "a.py"), ("scope", "file")]),
    (lambda: plaudet.build_invalidate_understanding_response(0, "a.py", "bogus", "Invalid scope"),
     [("invalidated", 0), ("target", "a.py"), ("scope", "bogus"), ("error", "Invalid scope")]),
]


@pytest.mark.parametrize("call, items", UNDERSTANDING_CASES)
def test_understanding_responses(call, items):
    assert strict(call()) == strict(dict(items))


def test_understanding_values_pass_unchanged():
    understanding = {"summary": "s"}
    related = [{"target": "b.py"}]
    recall = plaudet.build_recall_understanding_response(
        True, "a.py", understanding=understanding, related_understanding=related
    )
    assert recall["understanding"] is understanding and recall["related_understanding"] is related
    by_scope = {"file": {"entries": []}}
    assert plaudet.build_understanding_stats_response(1, by_scope, 0, True)["by_scope"] is by_scope


def test_understanding_parameters_by_name_and_keyword_only():
    assert plaudet.build_store_understanding_response(
        stored=True, id=1, scope="file", target="a.py", message="m", error=None
    ) == {"stored": True, "id": 1, "scope": "file", "target": "a.py", "message": "m"}
    assert plaudet.build_invalidate_understanding_response(
        invalidated=1, target="a", scope="file", error="e"
    )["error"] == "e"
    assert plaudet.build_understanding_stats_response(
        total=1, by_scope={}, offset=5, has_more=False, truncated=False
    )["offset"] == 5
    assert plaudet.build_recall_understanding_response(found=False, target="a")["target"] == "a"
    with pytest.raises(TypeError):
        plaudet.build_recall_understanding_response(True, "a.py", True)


@pytest.mark.parametrize(
    "by_scope, error",
    [
        ({"file": ["not", "a", "map"]}, AttributeError),
        ({"file": {"entries": 3}}, TypeError),
        ({"file": {"entries": None}}, TypeError),
        ([("file", {})], AttributeError),
    ],
)
def test_stats_hint_raises_the_hosts_error(by_scope, error):
    with pytest.raises(error):
        plaudet.build_understanding_stats_response(5, by_scope, 0, True)
    # Without more entries the values are not looked at.
    assert "hint" not in plaudet.build_understanding_stats_response(5, by_scope, 0, False)
