"""Parameter extraction from docstrings, checked case by case and against the host's `re`."""

from __future__ import annotations

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

from context_reference import extract_parameters as reference_parameters
from dovra_quendel.tessick import ContextBuilder


@pytest.fixture(scope="module")
def extract():
    return ContextBuilder(object())._extract_parameters


def p(name, description, type_=None):
    param = {"name": name, "description": description}
    if type_ is not None:
        param["type"] = type_
    return param


@pytest.mark.parametrize(
    ("docstring", "expected"),
    [
        (None, None),
        ("", None),
        ("Just prose, nothing else.", None),
        ("Do it.\n\nArgs:\n    path (str): Where to look.\n    depth: How deep.\n",
         [p("path", "Where to look.", "str"), p("depth", "How deep.")]),
        ("Args: path: inline heading\n", None),
        ("args:   \n    x: one\n", [p("x", "one")]),
        ("ARGS:\n    x: one\n", [p("x", "one")]),
        ("Kwargs:\n    x: one\n", [p("x", "one")]),
        ("Args:\n    x: from args\n:param x: from field\n", [p("x", "from args")]),
        (":type x: int\n:param x: the x\n", [p("x", "the x", "int")]),
        (":param x: the x\n:type x:\n    int\n", [p("x", "the x", "int")]),
        (":type y: int\n:param x: the x\n", [p("x", "the x")]),
        # a type ends at its line's end, whatever follows on the next line
        (":param x: the x\n:type x: int\nMore prose.\n", [p("x", "the x", "int")]),
        (":type x: int\n:type x: str\n:param x: the x", [p("x", "the x", "str")]),
        (":param x: first line\n    second line\n:returns: r", [p("x", "first line\n    second line")]),
        (":param x:\n    on the next line\n", [p("x", "on the next line")]),
        ("@param {string} name The name.\n@param age The age.", [p("name", "The name.", "string"), p("age", "The age.")]),
        ("@param x mail me at a@b.c", [p("x", "mail me at a")]),
        ("Args:\n    a: one\n    continued without colon\n    b: two\n", [p("a", "one")]),
        ("Args:\n    a: one\n    two words: skipped\n    b: two\n", [p("a", "one"), p("b", "two")]),
        ("Args:\n    a: one\nReturns:\n", [p("a", "one")]),
        ("Args:\n    a: one\n    Returns: the thing\n", [p("a", "one"), p("Returns", "the thing")]),
        ("Args:\n    a: one\nReturns: the thing\n", [p("a", "one")]),
        ("Args:\n    a (  ): blank type\n", [p("a", "blank type", "")]),
        # Where the section begins and ends: blank lines are part of the
        # indentation that leads to the next entry.
        ("Args:\n    a: one\n\n    b: two\n", [p("a", "one"), p("b", "two")]),
        ("Args:\n    a: one\n\nb: two\n", [p("a", "one"), p("b", "two")]),
        ("Args:\n\n\n    a: one\n   \n", [p("a", "one")]),
        ("Args:\n\na: one\n", [p("a", "one")]),
        ("Args:\na: one\n", None),
        ("Args:\t \n\t\ta: one", [p("a", "one")]),
        ("Args:\r\n    a: one\r\n\x0c   b: two\r\n", [p("a", "one"), p("b", "two")]),
        ("Args:\n    a:\n        the a\n", None),
        ("Args:\n    no colon here\nargs:\n    b: two\nArgs:\n    c: three\n", [p("b", "two")]),
        ("Args:\n", None),
        # The host's whitespace and word characters, not the engine's own.
        ("Args:\n\x1c\x1ca: sep\n", [p("a", "sep")]),
        (":param\u180ex: no", None),
        (":param é1_: accented\n", [p("é1_", "accented")]),
        (":param a\u0301: mark\n", None),
        ("ARGſ:\n    x: long s\n", [p("x", "long s")]),
        (":param x: lone \ud800 surrogate", [p("x", "lone \ud800 surrogate")]),
    ],
)
def test_extract_parameters(extract, docstring, expected):
    assert extract(docstring) == expected
    assert reference_parameters(docstring) == expected


PIECES = st.sampled_from(
    ["Args:", "args:", "Returns:", "\n", "\r\n", " ", "    ", "\t", ":param ", ":type ", ":return", ":returns:",
     "@param ", "@", "{str}", "{", "}", "(", ")", "(int)", "( )", ":", "x", "path", "é", "_", "1", "\x1c", "\u180e",
     "\u3000", "\x85", "\u2028", "ſ", "\u0301", "\u203f", "\uff11", "\ud800", "words here", "."]
)


@settings(max_examples=1500, deadline=None)
@given(st.lists(PIECES, max_size=24).map("".join))
@example("Args:\n  x (a\n b): multi\n")
@example(":type x: a:param x: b")
def test_extract_parameters_equals_the_host_engine(extract, docstring):
    assert extract(docstring) == reference_parameters(docstring)


# Whole lines, so that sections with several entries, blank lines and
# headings at any place come up often.
SECTION_LINES = st.sampled_from(
    ["Args:", "args:  ", "Do it. Args:", "Returns:", "Returns: the thing", "    a: one", "    b (int): two",
     "\tc ( ): three", "x: at the margin", "    continued without colon", "    two words: skipped", "    d:",
     "    : none", "", "   ", "\u3000", "    e: \r", "\r", "    :param f: six", "@param g seven", "    h: 8 @x"]
)


@settings(max_examples=1500, deadline=None)
@given(st.lists(SECTION_LINES, max_size=12).map("\n".join), st.sampled_from(["", "\n", "\n\n  "]))
def test_argument_sections_equal_the_host_engine(extract, lines, end):
    docstring = lines + end
    assert extract(docstring) == reference_parameters(docstring)


def test_long_docstrings_are_read_whole(extract):
    # Quadratic backtracking for the section search, as in the host's engine.
    assert extract("Args:" + "\n" * 20000 + "x") is None
    many = "Args:\n" + "".join(f"    p{i} (int): value {i}\n" for i in range(30000))
    assert extract(many) == reference_parameters(many)
    assert extract(":param x: " + "a" * 1_000_000)[0]["description"] == "a" * 1_000_000


def test_a_section_of_a_hundred_thousand_lines_is_read_whole(extract):
    count = 100_000
    entries = "".join(f"    p{i} (int): v\n" if i % 1000 else f"\n    p{i}: v\n" for i in range(count))
    huge = "Args:\n" + entries + "Returns:\n    r: after the section\n:param p0: again\n:param late: field\n"
    expected = [p(f"p{i}", "v", "int" if i % 1000 else None) for i in range(count)] + [p("late", "field")]
    assert extract(huge) == expected
