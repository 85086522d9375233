"""Answers while no repository is open: the table and the copies handed out from it."""

from __future__ import annotations

import importlib

import pytest

from dovra_quendel.plaudet import EMPTY_TOOL_RESPONSES, get_empty_response

NOT_INIT = "Repository not initialized"
PAGE = [("total_count", 0), ("truncated", False), ("has_more", False), ("offset", 0)]

# The whole table, in its order, with exact values and types.
EXPECTED = [
    ("index_status", [("status", "not_initialized"), ("health", "unknown"), ("branch", None), ("progress", 0),
                      ("files_indexed", 0), ("symbols_indexed", 0), ("errors_count", 0)]),
    ("build_context_pack", [("message", NOT_INIT), ("status", "failed")]),
    ("search_symbols", [("symbols", [])] + PAGE),
    ("get_symbol", [("found", False), ("message", NOT_INIT)]),
    ("get_references", [("references", [])] + PAGE + [("usage_counts", {})]),
    ("get_components", [("components", [])]),
    ("get_api_endpoints", [("endpoints", [])] + PAGE),
    ("get_dependencies", [("dependencies", [])]),
    ("get_file_symbols", [("error", NOT_INIT), ("symbols", [])]),
    ("get_definition", [("found", False), ("message", NOT_INIT), ("definitions", [])]),
    ("get_callers", [("target", ""), ("callers", [])] + PAGE),
    ("list_files", [("files", [])] + PAGE),
    ("get_file_imports", [("error", NOT_INIT), ("imports", []), ("external_dependencies", [])]),
    ("search_code", [("error", NOT_INIT), ("matches", [])] + PAGE),
    ("get_recent_changes", [("error", NOT_INIT), ("files", []), ("commit_count", 0)] + PAGE),
    ("get_hotspots", [("error", NOT_INIT), ("hotspots", [])] + PAGE),
    ("get_branch_diff", [("error", NOT_INIT), ("files", [])]),
    ("get_type_hierarchy", [("error", NOT_INIT), ("ancestors", []), ("descendants", [])]),
    ("get_related_files", [("error", NOT_INIT), ("related", [])]),
    ("find_similar", [("error", NOT_INIT), ("similar", [])]),
    ("force_reindex", [("message", NOT_INIT), ("status", "failed")]),
    ("get_dead_code", [("dead_symbols", [])] + PAGE),
    ("find_circular_dependencies", [("cycles", []), ("level", "component"), ("total_count", 0)]),
    ("analyze_impact", [("fqn", ""), ("direct_callers", []), ("transitive_callers", []), ("affected_files", []),
                        ("affected_components", []), ("affected_tests", []), ("impact_score", 0.0), ("depth", 0)]),
    ("get_duplicate_code", [("duplicate_groups", [])] + PAGE),
    ("get_tests_for", [("tests", []), ("total_count", 0)]),
    ("get_code_for_test", [("source_files", []), ("total_count", 0)]),
    ("get_tool_performance_stats", [("tools", [])]),
    ("store_understanding", [("stored", False), ("error", NOT_INIT)]),
    ("recall_understanding", [("found", False), ("target", ""), ("suggestion", NOT_INIT)]),
    ("get_understanding_stats", [("total", 0), ("by_scope", {}), ("offset", 0), ("has_more", False),
                                 ("truncated", False)]),
    ("invalidate_understanding", [("invalidated", 0), ("target", ""), ("scope", "")]),
]

# Described tools whose operations lie outside the system: no answer of their own.
DESCRIBED_ONLY = {"build_delta_context_pack", "map_trace_to_symbols", "get_recommended_tests", "build_doc_pack"}


def typed(items):
    """Key, value type and value of each item, so that 0, 0.0 and False differ."""
    return [(k, type(v), v) for k, v in items]


def test_table_order():
    assert type(EMPTY_TOOL_RESPONSES) is dict
    assert list(EMPTY_TOOL_RESPONSES) == [name for name, _ in EXPECTED]
    assert len(EMPTY_TOOL_RESPONSES) == 32


@pytest.mark.parametrize("tool, items", EXPECTED, ids=[name for name, _ in EXPECTED])
def test_entry_and_its_copy(tool, items):
    entry = EMPTY_TOOL_RESPONSES[tool]
    assert typed(entry.items()) == typed(items)
    answer = get_empty_response(tool)
    assert answer is not entry and typed(answer.items()) == typed(items)
    assert not [k for k, v in entry.items() if isinstance(v, (list, dict)) and answer[k] is v]


@pytest.mark.parametrize("tool, items", EXPECTED, ids=[name for name, _ in EXPECTED])
def test_filling_an_answer_leaves_the_table_and_later_answers_alone(tool, items):
    answer = get_empty_response(tool)
    for value in answer.values():
        if isinstance(value, list):
            value.append("caller's")
        elif isinstance(value, dict):
            value["caller's"] = 1
    assert typed(EMPTY_TOOL_RESPONSES[tool].items()) == typed(items)
    assert typed(get_empty_response(tool).items()) == typed(items)


def test_nested_containers_are_fresh_too(monkeypatch):
    nested = [{"files": ["a.py"], "by_kind": {"function": [1]}}, "text", 0]
    monkeypatch.setitem(EMPTY_TOOL_RESPONSES["get_callers"], "callers", nested)
    answer = get_empty_response("get_callers")
    assert answer["callers"] == nested

    def containers(value):
        if isinstance(value, dict):
            yield value
            for item in value.values():
                yield from containers(item)
        elif isinstance(value, list):
            yield value
            for item in value:
                yield from containers(item)

    table_ids = {id(c) for c in containers(nested)}
    answer_ids = [id(c) for c in containers(answer["callers"])]
    assert len(answer_ids) == 5 and not table_ids & set(answer_ids)


def test_no_two_answers_share_a_list_or_map():
    containers = [v for entry in EMPTY_TOOL_RESPONSES.values() for v in entry.values() if isinstance(v, (list, dict))]
    assert len({id(v) for v in containers}) == len(containers)
    assert all(v == [] or v == {} for v in containers)


def test_answers_are_new_top_level_maps():
    first, second = get_empty_response("get_callers"), get_empty_response("get_callers")
    assert first is not second
    answer = get_empty_response("index_status")
    answer["last_updated"] = "now"
    del answer["status"]
    assert list(EMPTY_TOOL_RESPONSES["index_status"])[0] == "status"
    assert "last_updated" not in EMPTY_TOOL_RESPONSES["index_status"]
    assert "last_updated" not in get_empty_response("index_status")


@pytest.mark.parametrize(
    "tool", ["unknown_tool", "", "GET_CALLERS", "get_callers ", *sorted(DESCRIBED_ONLY)]
)
def test_names_without_an_entry_get_the_error(tool):
    answers = [get_empty_response(tool), get_empty_response(tool)]
    for answer in answers:
        assert typed(answer.items()) == typed([("error", NOT_INIT)])
    assert answers[0] is not answers[1]


def test_unhashable_name_raises_type_error():
    with pytest.raises(TypeError):
        get_empty_response(["get_callers"])


def test_names_match_the_tool_descriptions():
    try:
        sorrance = importlib.import_module("dovra_quendel.sorrance")
    except ModuleNotFoundError as error:
        if error.name != "dovra_quendel.sorrance":
            raise  # built but broken: that must fail, not skip
        pytest.skip("dovra_quendel.sorrance is not built")
    described = list(sorrance.SORRANCE)
    assert len(described) == 36
    assert set(EMPTY_TOOL_RESPONSES) <= set(described)
    assert set(described) - set(EMPTY_TOOL_RESPONSES) == DESCRIBED_ONLY
