"""The context builder's text rules: keywords, CamelCase parts and test paths, against the host's str rules."""

from __future__ import annotations

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from context_reference import STOP_WORDS
from context_reference import extract_keywords as reference_keywords
from context_reference import is_test_file as reference_is_test
from context_reference import split_camel_case as reference_split
from dovra_quendel.tessick import ContextBuilder


@pytest.fixture(scope="module")
def builder():
    return ContextBuilder(object())


def test_stop_word_list_has_ninety_words():
    assert len(STOP_WORDS) == 90


@pytest.mark.parametrize(
    ("task", "keywords"),
    [
        ("Fix the getUserName function in AuthService",
         ["getusername", "function", "authservice", "get", "user", "name", "auth", "service"]),
        ("JSONDecoder crashes on startup", ["jsondecoder", "crashes", "startup", "decoder"]),
        ("update the cache, then add tests", ["cache,", "tests"]),
        ("login flow login flow", ["login", "flow"]),
        ("parse_config_file and XMLParser", ["parse_config_file", "xmlparser", "parser"]),
        ("get2ndItem", ["get2nditem", "get2nd", "item"]),
        ("a an to", []),
        ("", []),
        ("  \t\n ", []),
        ("api db", ["api"]),
        ("The UPDATE", []),
        # Whitespace of the host's own set separates words; U+180E does not.
        ("alpha\x1cbeta\u3000gamma\u180edelta", ["alpha", "beta", "gamma\u180edelta"]),
        # One character lowers to two: the length counts the lowered text.
        ("\u0130x", ["i\u0307x"]),
    ],
)
def test_extract_keywords(builder, task, keywords):
    assert builder._extract_keywords(task) == keywords


@pytest.mark.parametrize(
    ("word", "parts"),
    [
        ("JSONDecoder", ["J", "S", "O", "N", "Decoder"]),
        ("getUserName", ["get", "User", "Name"]),
        ("AuthService", ["Auth", "Service"]),
        ("snake_case", ["snake_case"]),
        ("get2ndItem", ["get2nd", "Item"]),
        ("", []),
        ("Über", ["Über"]),
        ("aÜb", ["a", "Üb"]),
        # Upper case by the host's property, not only letters of category Lu.
        ("x\u2160y", ["x", "\u2160y"]),
        ("lone\ud800Surrogate", ["lone\ud800", "Surrogate"]),
    ],
)
def test_split_camel_case(builder, word, parts):
    assert builder._split_camel_case(word) == parts


PIECES = st.sampled_from(
    ["get", "User", "NAME", "the", "Fix", "API", "db", " ", "  ", "\t", "\n", "\x1c", "\u3000", "\u180e", "\x85",
     "É", "é", "ß", "\u0130", "Σ", "ς", "\u2160", "_", ",", "2", "\ud800", "Ⓐ", "ǅ"]
)


@settings(max_examples=400, deadline=None)
@given(st.lists(PIECES, max_size=12).map("".join))
def test_keywords_equal_the_host_rules(builder, task):
    assert builder._extract_keywords(task) == reference_keywords(task)
    for word in task.split():
        assert builder._split_camel_case(word) == reference_split(word)


@pytest.mark.parametrize(
    ("path", "is_test"),
    [
        ("tests/test_api.py", True),
        ("src\\tests\\a.py", True),
        ("web/App.test.tsx", True),
        ("tests/conftest.py", True),
        ("spec/user_spec.rb", True),
        ("src/__tests__/x.js", True),
        ("utils_test.py", True),
        ("user.spec.ts", True),
        ("mytests\\a.py", True),
        ("src\\latest\\a.py", True),
        ("SRC/TESTS/A.PY", True),
        ("src/test_utils.py", False),
        ("docs/specification.md", False),
        ("src/latest/a.py", False),
        ("", False),
    ],
)
def test_is_test_file(builder, path, is_test):
    assert builder._is_test_file(path) is is_test


@settings(max_examples=400, deadline=None)
@given(st.lists(st.sampled_from(["/", "\\", "tests", "test", "Spec", "__tests__", ".", "_", "a", "İ", "x.py"]),
                max_size=8).map("".join))
def test_is_test_file_equals_the_host_rule(builder, path):
    assert builder._is_test_file(path) is reference_is_test(path)
