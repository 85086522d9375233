"""Tool descriptions: the frozen record, its derived texts, the lookups and the table."""

import dataclasses
import importlib
import pickle
import re
import subprocess
import sys
import textwrap

import pytest

from dovra_quendel import sorrance
from dovra_quendel.sorrance import (
    SORRANCE,
    ToolDescription,
    get_annotations,
    get_full_description,
    get_tool_description,
)

LONG_PAGING = ("Supports pagination: use offset and limit params. "
               "Response includes total_count, truncated, has_more, and offset.")
SHORT_PAGING = ("Supports pagination: use offset and limit params. "
                "Response includes total_count and truncated flag.")

SHORT_TEXTS = {
    "index_status": "Get current index service status, health, and last indexing info.",
    "build_context_pack": "Build token-budgeted context for a coding task.",
    "search_symbols": "Search symbols by name or pattern.",
    "get_symbol": "Get detailed information about a symbol by its fully qualified name (FQN).",
    "get_references": "Find all references to a symbol across the codebase.",
    "get_components": "List detected architectural components in the codebase.",
    "get_api_endpoints": "List exported symbols that serve as API entry points.",
    "get_dependencies": "List cross-component dependencies within the codebase.",
    "force_reindex": "Trigger manual reindex of the repository.",
    "get_file_symbols": "Get all symbols defined in a file without reading the entire file content.",
    "get_definition": "Find where a symbol is defined (go-to-definition).",
    "get_callers": "Find all functions that call a given symbol (call hierarchy).",
    "list_files": "List indexed files with filtering by path, pattern, or component.",
    "get_file_imports": "Get all imports for a file, separating internal and external dependencies.",
    "search_code": "Search for code patterns in indexed files with optional regex support.",
    "get_recent_changes": "Get files changed in a time period with optional symbol info.",
    "get_hotspots": "Get files with most changes (churn hotspots) to identify risky areas.",
    "get_branch_diff": "Get diff between two branches with optional symbol info.",
    "get_type_hierarchy": "Get type hierarchy (parents/children) for a class or interface.",
    "get_related_files": "Find files related to a given file by various heuristics (tests, configs, imports).",
    "find_similar": "Find symbols structurally similar to the given symbol.",
    "get_dead_code": "Find unused symbols (dead code) in the codebase.",
    "find_circular_dependencies": "Detect circular dependencies in the codebase.",
    "analyze_impact": "Analyze the impact of changing a symbol across the codebase.",
    "get_duplicate_code": "Find duplicate/similar code across the codebase.",
    "get_tests_for": "Find test files that cover a source file.",
    "get_code_for_test": "Find source files covered by a test file.",
    "get_tool_performance_stats": "Get performance metrics for all MCP tools.",
    "store_understanding": "Store your analyzed understanding of code for future recall.",
    "recall_understanding": "Retrieve previously stored understanding of code.",
    "get_understanding_stats": "Get statistics about the AI understanding cache.",
    "invalidate_understanding": "Manually invalidate cached understanding entries.",
    "build_delta_context_pack": "Build token-budgeted context pack focused on changes between branches.",
    "map_trace_to_symbols": "Parse stack trace or log excerpt and map to indexed symbols.",
    "get_recommended_tests": "Get recommended tests for a change set based on code coverage analysis.",
    "build_doc_pack": "Build compact summary of key documentation and configuration files.",
}

DESCRIBED_ONLY = {"build_delta_context_pack", "map_trace_to_symbols", "get_recommended_tests", "build_doc_pack"}
UNDERSTANDING_TOOLS = {"store_understanding", "recall_understanding", "get_understanding_stats",
                       "invalidate_understanding"}

FIELDS = ("short", "why", "when", "prefer_over", "how")


@pytest.fixture
def record():
    return ToolDescription("Do it.", "Because.", "Now.", "Guessing.", "Carefully.")


# --- the record ---------------------------------------------------------------

def test_record_is_a_frozen_dataclass_with_five_fields():
    assert dataclasses.is_dataclass(ToolDescription)
    assert ToolDescription.__module__ == "dovra_quendel.sorrance"
    fields = dataclasses.fields(ToolDescription)
    assert tuple(f.name for f in fields) == FIELDS
    assert [f.default for f in fields[3:]] == [None, None]
    assert all(f.default is dataclasses.MISSING for f in fields[:3])


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_records_pickle_by_their_module(protocol):
    # Unpickling finds the class by its module and name, so a record whose
    # class names another module cannot be pickled at all.
    records = [get_tool_description("get_callers"), ToolDescription("s", "w", "n"), *SORRANCE.values()]
    copies = pickle.loads(pickle.dumps(records, protocol=protocol))
    assert copies == records
    assert all(type(copy) is ToolDescription for copy in copies)


def test_construction_by_position_or_name_tests_nothing():
    assert ToolDescription("s", "w", "n") == ToolDescription(short="s", why="w", when="n", prefer_over=None, how=None)
    odd = ToolDescription("", 0, None)
    assert (odd.short, odd.why, odd.when) == ("", 0, None)
    with pytest.raises(TypeError):
        ToolDescription("s", "w")


@pytest.mark.parametrize("name", FIELDS + ("other",))
def test_fields_cannot_be_set_or_deleted(record, name):
    before = dataclasses.astuple(record)
    with pytest.raises(dataclasses.FrozenInstanceError):
        setattr(record, name, "x")
    with pytest.raises(dataclasses.FrozenInstanceError):
        delattr(record, name)
    assert dataclasses.astuple(record) == before


def test_equality_and_hash_over_the_five_fields(record):
    twin = ToolDescription(*dataclasses.astuple(record))
    assert twin == record and hash(twin) == hash(record)
    assert len({record, twin}) == 1
    for name in FIELDS:
        assert dataclasses.replace(record, **{name: "changed"}) != record
    assert record != dataclasses.astuple(record)
    assert ToolDescription("s", "w", "n") != ToolDescription("s", "w", "n", "")


# (prefer_over, how, entries after the WHEN line, annotation keys)
OPTIONAL_CASES = [
    (None, None, [], ["why", "when"]),
    ("", "", [], ["why", "when"]),
    ("P", None, ["PREFER OVER: P"], ["why", "when", "prefer_over"]),
    (None, "H", ["HOW: H"], ["why", "when", "how"]),
    ("", "H", ["HOW: H"], ["why", "when", "how"]),
    ("P", "H", ["PREFER OVER: P", "HOW: H"], ["why", "when", "prefer_over", "how"]),
]


@pytest.mark.parametrize("prefer_over, how, tail, keys", OPTIONAL_CASES)
def test_full_and_annotations(prefer_over, how, tail, keys):
    rec = ToolDescription("Short.", "Why text.", "line one\nline two", prefer_over, how)
    assert rec.full == "\n".join(["Short.", "", "WHY: Why text.", "WHEN: line one\nline two"] + tail)
    annotations = rec.annotations
    assert list(annotations) == keys
    assert all(annotations[k] is getattr(rec, k) for k in keys)


def test_derived_values_are_new_on_every_access(record):
    first = record.annotations
    first["why"] = "changed"
    first["extra"] = 1
    assert record.annotations == {"why": "Because.", "when": "Now.", "prefer_over": "Guessing.", "how": "Carefully."}
    assert record.annotations is not record.annotations
    assert "full" not in {f.name for f in dataclasses.fields(record)}
    assert "annotations" not in dataclasses.asdict(record)


def test_texts_keep_surrogates():
    rec = ToolDescription("s\udc80", "w", "n", how="h\ud800")
    assert rec.full == "s\udc80\n\nWHY: w\nWHEN: n\nHOW: h\ud800"


# --- lookups ------------------------------------------------------------------

@pytest.mark.parametrize("name", ["", "INDEX_STATUS", "Index_Status", "index_status ", " index_status",
                                  "index_status\udc80", "\ud800", "no_such_tool"])
def test_lookups_of_names_the_table_does_not_hold(name):
    assert get_tool_description(name) is None
    assert get_full_description(name) == ""
    empty = get_annotations(name)
    assert empty == {} and type(empty) is dict
    assert get_annotations(tool_name=name) is not empty


def test_lookups_of_a_known_name():
    assert get_tool_description("analyze_impact") is sorrance.ANALYZE_IMPACT
    assert get_tool_description(tool_name="analyze_impact") is get_tool_description("analyze_impact")
    assert get_full_description("analyze_impact") == sorrance.ANALYZE_IMPACT.full
    first, second = get_annotations("analyze_impact"), get_annotations("analyze_impact")
    assert first == second == sorrance.ANALYZE_IMPACT.annotations and first is not second


def test_lookups_read_the_current_table(monkeypatch):
    other = ToolDescription("s", "w", "n")
    monkeypatch.setattr(sorrance, "SORRANCE", {"index_status": other})
    assert get_tool_description("index_status") is other
    assert get_tool_description("get_callers") is None
    assert get_full_description("index_status") == "s\n\nWHY: w\nWHEN: n"


# A name whose hash or comparison puts a new table in place of the one being
# read: the lookup goes on in the table it read, as SORRANCE.get(name) does.
# Run apart, since reading a freed table would take the interpreter down.
REPLACED_MID_LOOKUP = {
    "get_tool_description": "found is sorrance.INDEX_STATUS",
    "get_full_description": "found == sorrance.INDEX_STATUS.full",
    "get_annotations": "found == sorrance.INDEX_STATUS.annotations",
}


@pytest.mark.parametrize("hook", ["__hash__", "__eq__"])
@pytest.mark.parametrize("lookup", REPLACED_MID_LOOKUP)
def test_a_name_that_replaces_the_table_mid_lookup(hook, lookup):
    code = f"""
        from dovra_quendel import sorrance

        class Name(str):
            def __hash__(self):
                if "{hook}" == "__hash__":
                    sorrance.SORRANCE = {{}}
                return str.__hash__(self)

            def __eq__(self, other):
                if "{hook}" == "__eq__":
                    sorrance.SORRANCE = {{}}
                return str.__eq__(self, other)

        found = sorrance.{lookup}(Name("index_status"))
        print({REPLACED_MID_LOOKUP[lookup]}, sorrance.SORRANCE == {{}})
    """
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True)
    assert (done.returncode, done.stdout, done.stderr) == (0, "True True\n", "")


# --- the table ----------------------------------------------------------------

def test_table_order_constants_and_short_texts():
    assert type(SORRANCE) is dict
    assert list(SORRANCE) == list(SHORT_TEXTS)
    for name, rec in SORRANCE.items():
        assert getattr(sorrance, name.upper()) is rec
        assert rec.short == SHORT_TEXTS[name]
        assert all(type(getattr(rec, f)) is str and getattr(rec, f) for f in FIELDS), name
        assert list(rec.annotations) == ["why", "when", "prefer_over", "how"]


def test_index_status_full_text():
    assert get_full_description("index_status") == "\n".join([
        "Get current index service status, health, and last indexing info.",
        "",
        "WHY: **CALL THIS FIRST** before using other tools. Check if the codebase index is ready. Provides health "
        "metrics, indexing progress, and performance info from the last completed index.",
        "WHEN: Before starting a coding session to verify index is available. When tools return empty results to "
        "diagnose if indexing is incomplete. To check when the index was last updated and how long it took.",
        "PREFER OVER: Manually checking file timestamps or guessing index state.",
        "HOW: No parameters needed. Returns status (ready/indexing/error), file count, symbol count, health score, "
        "and last_index info (type, duration, files processed, files/second). **Always check index_status first**, "
        "then proceed with other tools.",
    ])


def test_build_context_pack_annotations():
    assert get_annotations("build_context_pack") == {
        "why": "Automatically selects the most relevant symbols and files for your task within a specified token "
               "budget. Saves significant tokens compared to reading files manually.",
        "when": "**USE THIS EARLY** when starting a new coding task to get oriented before reading files. When you "
                "need to understand which parts of the codebase are relevant without exhaustive searching.",
        "prefer_over": "Manual grep/file reading when exploring unfamiliar code. Multiple search_symbols calls when "
                       "you need holistic context.",
        "how": "Describe your task naturally (e.g., 'fix authentication bug in login flow'). Set token_budget based "
               "on how much context you need (default 800). Use component_filter to focus on specific areas. Use "
               "prefer_kinds to prioritize specific symbol types (e.g., prefer_kinds=['class', 'function'] to get "
               "high-level architecture context instead of variable details). **WORKFLOW:** index_status → "
               "build_context_pack → search_symbols for specific names → get_symbol/get_file_symbols for details.",
    }


def test_only_the_understanding_tools_span_several_lines():
    for name, rec in SORRANCE.items():
        multi = {f for f in FIELDS if "\n" in getattr(rec, f)}
        assert multi == ({"when", "how"} if name in UNDERSTANDING_TOOLS else set()), name
    assert get_full_description("store_understanding").count("\n") > 20


PAGING = {
    "search_symbols": SHORT_PAGING,
    "get_callers": SHORT_PAGING,
    "get_api_endpoints": LONG_PAGING,
    "list_files": LONG_PAGING,
    "search_code": LONG_PAGING,
    "get_hotspots": LONG_PAGING,
    "get_recent_changes": LONG_PAGING.replace(
        "params.", "params (limit=files per page, default 50; the 500 newest commits of the period are analyzed)."),
    "get_branch_diff": LONG_PAGING.replace("params.", "params (default limit=50)."),
    "get_dead_code": "Supports pagination. ",
}


@pytest.mark.parametrize("name", list(SHORT_TEXTS))
def test_paging_notes(name):
    how = SORRANCE[name].how
    if name in PAGING:
        assert how.count("Supports pagination") == 1
        assert PAGING[name] in how
    else:
        assert "pagination" not in how


# Row by row, what each text must name: parameters with defaults, answer
# fields, chained tools. Keyed by field; most of it lives in "how".
CHECKLIST = {
    "search_symbols": {"how": [
        "LIKE", "NOT regular expressions", "'%'", "'_'", "backslash", "'A|B'", "query='%auth%' (infix)", "query='get%' (prefix)",
        "query='%Handler' (suffix)", "kind (function, class, method, constant, variable, interface)", "fqn",
        "file path", "line", "signature", "Python docstrings, JSDoc, Javadoc, XML doc comments, RDoc, PHPDoc",
        "docstring_truncated", "500 characters", "no markdown, json or yaml", "markdown headings",
        "**WORKFLOW:** search_symbols → get_symbol → get_references"],
        "prefer_over": ["grep"]},
    "get_symbol": {"how": ["fqn", "search_symbols", "get_references", "start_line", "end_line", "signature",
                           "docstring,", "docstring_truncated", "is_export"],
                   "when": ["search_symbols", "get_references"]},
    "get_references": {"how": ["fqn", "file", "line", "context snippet", "caller symbol",
                               "usage_type (call, import, type_annotation, inheritance)", "total_count",
                               "usage_counts", "analyze_impact", "get_callers"],
                       "prefer_over": ["grep"]},
    "get_components": {"how": ["No parameters", "name", "layer (api, service, data", "path_pattern", "file_count",
                               "symbol_count", "get_dependencies", "find_circular_dependencies"]},
    "get_api_endpoints": {"how": ["kind", "'function'", "'class'", "fqn", "signature", "file location",
                                  "component", "no markdown, json or yaml"]},
    "get_dependencies": {"how": ["source component", "source, target and count",
                                 "get_components → get_dependencies → find_circular_dependencies"]},
    "force_reindex": {"how": ["no parameters", "full reindex", "paths", "clear_existing=true", "(default false)",
                              "background"],
                      "why": ["git pull", "branch switch"], "when": ["index_status"]},
    "get_file_symbols": {"how": ["path relative to the repository root", "kinds", "'function', 'class'",
                                 "include_private=false", "(default true)", "docstring_truncated", "search_symbols",
                                 "list_files with pattern='**/filename.py'"]},
    "get_definition": {"how": ["name", "context_file", "confidence",
                               "get_definition → get_symbol → get_file_symbols → get_callers"],
                       "prefer_over": ["search_symbols", "'def symbolname'", "'class symbolname'"]},
    "get_callers": {"how": ["fqn", "depth=2", "(default 1", "fqn, location (file, line) and depth",
                            "**vs get_references:**", "**vs analyze_impact:**", "files, components and tests"],
                    "prefer_over": ["get_references"]},
    "list_files": {"how": ["pattern='**/filename.py'", "fnmatch", "'*'", "'**'", "'?'", "'[abc]'", "'[!abc]'",
                           "no brace expansion", ".py, .js, .ts, .go, .rs, .java, .cs",
                           ".csproj, package.json, Dockerfile, Makefile", "path_prefix", "pattern", "component",
                           "include_stats=true"],
                   "prefer_over": ["ls and find", "glob"]},
    "get_file_imports": {"how": ["file path", "resolved to indexed file paths", "package names"]},
    "search_code": {"how": ["is_regex=false", "is_regex=true", "'.', '*', '+' and '?'", "every indexed file type",
                            "source_only=true", ".md, .txt, .rst, .adoc", "file_pattern", "component",
                            "context_lines", "(default 2)"],
                    "when": ["TODO/FIXME"], "prefer_over": ["grep"]},
    "get_recent_changes": {"how": ["since", "'7d'", "'24h'", "ISO date", "(default '7d')", "include_symbols=true",
                                   "**CHANGE ANALYSIS:**", "get_hotspots", "get_branch_diff"],
                           "prefer_over": ["git log", "git diff"]},
    "get_hotspots": {"how": ["since", "(default '30d')", "group_by='component'", "(default 'file')",
                             "get_dead_code", "get_tests_for"]},
    "get_branch_diff": {"how": ["base_branch", "(default 'main')", "head_branch", "(default: the current branch)",
                                "include_symbols=true", "**PR REVIEW:** get_branch_diff → analyze_impact",
                                "→ get_tests_for"],
                        "prefer_over": ["git diff"]},
    "get_type_hierarchy": {"how": ["fqn", "direction='ancestors', 'descendants' or 'both'", "(default 'both')",
                                   "depth", "(default 3)", "offset", "limit", "ancestors_total_count",
                                   "ancestors_has_more", "descendants_total_count", "descendants_has_more"]},
    "get_related_files": {"how": ["source file path", "relationship_types", "'test', 'config', 'import'",
                                  "**vs get_tests_for:**"]},
    "find_similar": {"how": ["fqn", "similarity_threshold", "0.0 to 1.0", "(default 0.5)",
                             "find_similar → analyze_impact", "→ get_tests_for"]},
    "get_dead_code": {"how": ["Exports, tests and entry points", "component", "find_circular_dependencies",
                              "get_hotspots"]},
    "find_circular_dependencies": {"how": ["level='file'", "level='component'", "(default 'component')",
                                           "ordered list", "get_components", "get_dependencies", "get_dead_code"]},
    "analyze_impact": {"how": ["fqn", "depth=1", "depth=3", "(default)", "depth=5", "include_tests=true",
                               "get_callers", "get_references", "file and component mapping"],
                       "prefer_over": ["grep", "get_callers"]},
    "get_duplicate_code": {"when": ["**CODE REVIEW:**", "**CODEBASE HEALTH:**", "get_dead_code",
                                    "find_circular_dependencies", "**DRY REFACTORING:**", "**ONBOARDING:**"],
                           "prefer_over": ["find_similar", "Text diff"],
                           "how": ["similarity scores", "similarity_threshold", "(default 0.7)", "min_lines",
                                   "source_only=true", "'test'", "get_dead_code first", "get_hotspots",
                                   "get_branch_diff"]},
    "get_tests_for": {"how": ["source file path", "include_indirect=true", "symbols they import",
                              "get_tests_for → get_code_for_test", "analyze_impact with include_tests=true"],
                      "prefer_over": ["grep", "whole test suite", "get_related_files"]},
    "get_code_for_test": {"how": ["test file path", "symbols the test imports",
                                  "get_code_for_test → get_recent_changes"],
                          "why": ["get_tests_for"]},
    "get_tool_performance_stats": {"how": ["No parameters", "call_count", "avg_ms", "p95_ms", "min_ms", "max_ms",
                                           "error_count"]},
    "store_understanding": {
        "why": ["80-90%"],
        "when": ["ALL", "\n1. ", "\n2. ", "\n3. ", "\n4. ", "confidence_notes", "50 lines", "Do NOT store"],
        "how": ['scope: "file", "class", "module" (a directory) or "project" (the whole repository)', "target",
                "purpose", '"critical", "high", "medium" or "low"', "key_points: 2-5", "dependencies", "gotchas",
                "patterns", "related_to", "confidence_notes", "analysis", 'store_understanding(scope="file"',
                'store_understanding(scope="class", target="src/auth/oauth.py::OAuthClient"', 'analysis="""']},
    "recall_understanding": {
        "why": ["90%"],
        "when": ["ALWAYS", "found=true, fresh=true", "found=true, fresh=false", "found=false", "source_hash"],
        "how": ['"src/auth/oauth.py"', '"src/auth/oauth.py::OAuthClient"', '"src/auth"', '"project"',
                "include_related=true", "related_to", '"found"', '"fresh"', '"scope"', '"target"',
                '"understanding"', '"cached_at"', '"access_count"']},
    "get_understanding_stats": {
        "when": ["- ", "critical, high, medium, low", "path or scope"],
        "how": ["grouped by scope", "limit: entries per page (default 50, max 200)", "offset", "filter",
                "case-insensitive by default", 'scope: "file", "class", "module" or "project"',
                'sort_by: "importance" (default), "access_count" or "target"', "include_fresh", "(default true)",
                "case_insensitive", '"total"', '"offset"', '"has_more"', '"truncated"', '"by_scope"', '"count"',
                '"avg_accesses"', '"entries"', '"target"', '"importance"', '"access_count"', '"fresh"', '"hint"',
                "include_fresh=false", "truncated mirrors has_more", "ValueError", "valid options"]},
    "invalidate_understanding": {
        "when": ["deleted or moved", "hash", "directory is deleted"],
        "how": ["target", "scope", '"file"', '"class"', '"module"', '"all" or omitted', '"invalidated"',
                '"target"']},
    "build_delta_context_pack": {"how": ["base_branch", "(default 'main')", "target_branch", "changed symbols",
                                         "affected files", "callers"],
                                 "prefer_over": ["build_context_pack", "get_branch_diff"]},
    "map_trace_to_symbols": {"how": ["raw trace", "Python, JS, Java, Go, C#, Rust", "indexed symbols",
                                     "caller context"]},
    "get_recommended_tests": {"how": ["changed_files", "uncommitted changes", "high and medium"],
                              "prefer_over": ["get_tests_for"]},
    "build_doc_pack": {"how": ["readme, config, architecture, contributing, changelog, api", "token budget"],
                       "prefer_over": ["build_context_pack"]},
}


@pytest.mark.parametrize("name", list(CHECKLIST))
def test_row_names_what_its_contents_require(name):
    rec = SORRANCE[name]
    missing = [(field, item) for field, items in CHECKLIST[name].items()
               for item in items if item not in getattr(rec, field)]
    assert not missing


def test_checklist_covers_rows_3_to_36():
    assert list(CHECKLIST) == list(SHORT_TEXTS)[2:]


def test_example_calls_of_the_understanding_tools():
    assert SORRANCE["store_understanding"].how.count("store_understanding(") == 2
    assert SORRANCE["get_understanding_stats"].how.count("get_understanding_stats(") == 7
    assert SORRANCE["invalidate_understanding"].how.count("invalidate_understanding(") == 2


TOOL_LIKE = re.compile(r"\b(?:index|build|search|get|force|list|find|analyze|store|recall|invalidate|map)_[a-z_]+")


def test_every_tool_named_in_the_texts_exists():
    named = {m for rec in SORRANCE.values() for f in FIELDS for m in TOOL_LIKE.findall(getattr(rec, f))}
    assert named - set(SORRANCE) == set()
    chained = {m for rec in SORRANCE.values() for f in FIELDS
               for m in re.findall(r"→ ([a-z_]+)", getattr(rec, f))}
    assert chained and chained <= set(SORRANCE)


def test_tools_without_an_empty_response_are_the_described_only_four():
    plaudet = importlib.import_module("dovra_quendel.plaudet")
    empty = getattr(plaudet, "EMPTY_TOOL_RESPONSES", None)
    if empty is None:
        pytest.skip("dovra_quendel.plaudet has no EMPTY_TOOL_RESPONSES yet")
    assert set(empty) <= set(SORRANCE)
    assert set(SORRANCE) - set(empty) == DESCRIBED_ONLY
