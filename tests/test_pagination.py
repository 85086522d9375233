"""Paging fields and the paging hint of list-shaped answers."""

from __future__ import annotations

import pytest

from dovra_quendel.plaudet import (
    add_pagination_hint,
    build_empty_paginated_response,
    build_error_response,
    build_paginated_response,
)

TAIL = ". Use offset/limit to paginate."


@pytest.mark.parametrize(
    "response, count, hint",
    [
        ({"total_count": 20, "offset": 0, "has_more": True}, 5, "Showing 5 of 20" + TAIL),
        ({"total_count": 20, "offset": 1, "has_more": True}, 5, "Showing 2-6 of 20" + TAIL),
        ({"total_count": 45, "offset": 20, "has_more": True}, 10, "Showing 21-30 of 45" + TAIL),
        ({"has_more": True}, 5, "Showing 5 of 0" + TAIL),  # missing keys count as 0
        ({"total_count": 9, "offset": -4, "has_more": True}, 3, "Showing 3 of 9" + TAIL),
        ({"total_count": 9, "offset": 8, "has_more": 1}, 0, "Showing 9-8 of 9" + TAIL),  # not adjusted
        ({"total_count": 3, "offset": 0, "has_more": True, "hint": "old"}, 3, "Showing 3 of 3" + TAIL),
    ],
)
def test_hint_added_in_place(response, count, hint):
    keys_before = list(response)
    result = add_pagination_hint(response, count)
    assert result is response
    assert response["hint"] == hint
    assert list(response) == keys_before + ([] if "hint" in keys_before else ["hint"])


def test_existing_hint_keeps_its_place():
    response = {"hint": "old", "total_count": 3, "offset": 0, "has_more": True}
    add_pagination_hint(response, 3)
    assert list(response) == ["hint", "total_count", "offset", "has_more"]


@pytest.mark.parametrize(
    "response",
    [
        {"total_count": 10, "offset": 0, "truncated": True},  # no has_more: truncated is not read
        {"total_count": 10, "offset": 0, "has_more": False, "truncated": True},
        {"has_more": None},
        {"has_more": 0, "hint": "stays"},
        {"has_more": "", "offset": "not a number"},
    ],
)
def test_no_hint_without_more(response):
    before = dict(response)
    assert add_pagination_hint(response, 5) is response
    assert response == before


def test_non_numbers_raise_and_leave_the_map():
    response = {"has_more": True, "offset": "3", "total_count": 9}
    with pytest.raises(TypeError):
        add_pagination_hint(response, 2)
    assert "hint" not in response


@pytest.mark.parametrize(
    "count, offset, total, more, hint",
    [
        (5, 40, 45, False, None),
        (5, 40, 46, True, "Showing 41-45 of 46" + TAIL),
        (0, 0, 0, False, None),
        (3, 0, 10, True, "Showing 3 of 10" + TAIL),
    ],
)
def test_paginated_response(count, offset, total, more, hint):
    items = list(range(count))
    response = build_paginated_response(items, total, offset, items_key="symbols")
    expected = ["symbols", "total_count", "truncated", "has_more", "offset"] + (["hint"] if hint else [])
    assert list(response) == expected
    assert response["symbols"] is items
    assert response["truncated"] is more and response["has_more"] is more
    assert response["total_count"] == total and response["offset"] == offset
    assert response.get("hint") == hint


def test_paginated_response_default_key_is_keyword_only():
    assert list(build_paginated_response([], 0, 0))[0] == "items"
    with pytest.raises(TypeError):
        build_paginated_response([], 0, 0, "symbols")


def test_empty_paginated_response():
    first, second = build_empty_paginated_response(), build_empty_paginated_response()
    assert first == {"items": [], "total_count": 0, "truncated": False, "has_more": False, "offset": 0}
    assert first["items"] is not second["items"]
    named = build_empty_paginated_response(items_key="endpoints")
    assert list(named) == ["endpoints", "total_count", "truncated", "has_more", "offset"]
    assert list(build_empty_paginated_response("symbols"))[0] == "symbols"
    assert type(first["total_count"]) is int and first["truncated"] is False


def test_error_response():
    assert build_error_response("boom") == {"error": "boom"}
    fields = build_error_response("Symbol not found: x", fqn="x", callers=[], total_count=0)
    assert list(fields) == ["error", "fqn", "callers", "total_count"]
    value = object()
    assert build_error_response("e", detail=value)["detail"] is value
    with pytest.raises(TypeError):
        build_error_response("e", error="again")
