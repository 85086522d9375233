"""Code search on long lines gives the plain engine's answers: match, none, too costly, or the pattern's error."""

from __future__ import annotations

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from dovra_quendel.storage.repository import Repository
from plain_engine import PlainPattern

LONG = 24 << 10  # lines just over this: calls that may run on a thread of their own


@pytest.fixture
def search(db, tmp_path):
    db.execute("INSERT INTO files (path, language, component_id) VALUES ('long.txt', 'python', NULL)")
    repo = Repository(db)

    def run(text: str, pattern: str, caseless: bool):
        (tmp_path / "long.txt").write_text(text, encoding="utf-8", newline="")
        return repo.search_code(pattern, is_regex=True, case_sensitive=not caseless, context_lines=0, limit=1000)

    return run


def assert_as_plain_engine(result, text: str, pattern: str, caseless: bool):
    """The search's answer is what one plain call per line answers: the pattern's error, the bound
    reached on some line, or (line, column) of each match."""
    plain = PlainPattern(pattern, caseless)
    try:
        lines = [plain.find(line) for line in text.splitlines()] if plain.code else "invalid"
    finally:
        plain.close()
    got = answer(result)
    if lines == "invalid":
        assert got == "invalid"
        return
    assert not any(isinstance(a, str) and a != "too costly" for a in lines), lines
    found = [(i + 1, a) for i, a in enumerate(lines) if isinstance(a, int)]
    # A line on which the engine reaches its bound makes the search too
    # costly, unless it lacks a text that every match holds: such a line
    # cannot match and is skipped unsearched, on lines of any length.
    if got == "too costly":
        assert "too costly" in lines
    else:
        assert got == found


def answer(result):
    if "error" in result:
        assert result["matches"] == [] and result["total_count"] == 0, result
        if "pattern too costly to match" in result["error"]:
            return "too costly"
        assert result["error"].startswith("Invalid regex pattern: "), result
        return "invalid"
    return [(m["line"], m["column"]) for m in result["matches"]]


# Pieces of pattern that a reader of the pattern's text could take for what
# they are not: quoting inside and outside classes, comments, white space
# under (?x), braces that quantify nothing, verbs, \G, backreferences.
ATOMS = ["a", "b", "x", "1", " ", ";", "€", "é", ".", "\\d", "\\w", "\\W", "\\s", "\\b", "\\B", "^", "$", "\\A",
         "\\z", "\\G", "[ab]", "[^a]", "[^€]", "[\\Q]*\\E]", "[\\Qa-\\E]", "[]a]", "[[:alpha:]]", "\\Q*a\\E",
         "\\Q(?C1)\\E", "\\Q]\\E", "(?#a*)", "(?C1)", "(*COMMIT)", "(*SKIP)", "(*PRUNE)", "(*FAIL)", "(*ACCEPT)",
         "\\1", "a{2", "{,2}", "\\x{20AC}", "\\p{L}", "\\K"]
# Items that a reader of the text could take for another length of pattern.
LEADING = ["[\\Q]*\\E]", "[\\Q]\\E]", "[\\Q]*\\E]*", "\\Q*a\\E", "[]a]", "(?#)a", "\\Q]\\E", "a{2"]
# Starts that cost up to the engine's bound on work, which counts steps:
# scans of a repeat, as in a*a*\d, are left out, since their combinations
# may take minutes within the bound.
COSTLY = ["(?:a|aa)*\\d", "(a|aa)+$", "^(\\w+\\s?)*$", "(?:a|a?)+;"]
QUANTIFIERS = ["*", "+", "?", "{2}", "{1,3}", "{2,}", "*?", "+?", "??", "*+", "++", "{0,2}?"]
FLAGS = ["(?i)", "(?s)", "(?m)", "(?n)", "(?U)", "(?x) ", "(?x)# c\n", "(?xx)"]

atoms = st.sampled_from(ATOMS)


def _compound(inner):
    return st.one_of(
        st.tuples(inner, inner).map("".join),
        st.tuples(inner, st.sampled_from(QUANTIFIERS)).map("".join),
        st.tuples(inner, st.sampled_from(QUANTIFIERS)).map(lambda t: f"(?:{t[0]}){t[1]}"),
        st.tuples(inner, inner).map(lambda t: f"({t[0]}|{t[1]})"),
        st.tuples(inner, inner).map(lambda t: f"(?:{t[0]}|{t[1]})"),
        inner.map(lambda x: f"({x})"),
        inner.map(lambda x: f"(?={x})"),
        inner.map(lambda x: f"(?!{x})"),
        inner.map(lambda x: f"(?>{x})"),
        inner.map(lambda x: f"(?i:{x})"),
        inner.map(lambda x: f" {x} # {x}"),
        st.tuples(st.sampled_from(["(?<=a)", "(?<!b)", "(?<=€)", "(?<= )"]), inner).map("".join),
    )


pieces = st.recursive(atoms, _compound, max_leaves=6)
# A leading repeat, where a reader of the text would put a callout.
leading = st.tuples(st.one_of(atoms, st.sampled_from(LEADING)), st.sampled_from(QUANTIFIERS), pieces).map("".join)
patterns = st.tuples(
    st.lists(st.sampled_from(FLAGS), max_size=2).map("".join),
    st.one_of(pieces, st.tuples(pieces, st.sampled_from(COSTLY)).map("".join),
              st.tuples(st.sampled_from(COSTLY), pieces).map("".join), leading, leading),
).map("".join)

# Long lines of a repeated motif with a few pieces put in at the start, the
# end and anywhere, so that matches and costly starts fall all along them.
MOTIFS = ["a", "a", "a", "ab", "a b", "é", "€a", "x1", "aa;", "b", " ", "(?C1)x]"]
PIECES = ["x", "1", "a1", "b", ";", "€", "é", "(?C1)x", "]*x", " x=y(z)", "aaaa", "\t", "z"]


@st.composite
def long_lines(draw):
    motif = draw(st.sampled_from(MOTIFS))
    size = LONG + draw(st.integers(1, 600))
    line = (motif * (size // len(motif) + 1))[:size]
    for _ in range(draw(st.integers(0, 4))):
        at = draw(st.one_of(st.just(0), st.just(len(line)), st.integers(0, len(line))))
        line = line[:at] + draw(st.sampled_from(PIECES)) + line[at:]
    return line


texts = st.tuples(long_lines(), st.sampled_from(["", "short a1 x", "b;"]), long_lines()).map(
    lambda t: f"{t[0]}\n{t[1]}\n{t[2]}\n")


@settings(max_examples=1000, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(texts, patterns, st.booleans())
def test_long_lines_are_answered_as_the_plain_engine_answers_each_line(search, text, pattern, caseless):
    assert_as_plain_engine(search(text, pattern, caseless), text, pattern, caseless)


# The answers the rewritten and cut forms of a pattern used to change.
@pytest.mark.parametrize("pattern, line", [
    ("[\\Q]*\\E]*x", "b" * 20000 + "(?C1)x"),
    ("[\\Q]*\\E]+?x", "b" * 20000 + "(?C1)x"),
    ("a*?(?:x|a*?a*z)", "a" * 17000),
    ("a{2}(?:x|a*?a*z)", "a" * 17000),
    ("a{0,2}?(?:\\W|a*?a*(?:a+?z)?  )", "a" * 20000 + "="),
    ("[^€]", "€" * 10000 + "x"),
    ("a(*COMMIT)b", "a" * 20000 + "ab"),
    ("\\Ga", "b" * 20000 + "a"),
    ("a{2", "a" * 20000 + "{2"),
    ("(?=[a-z]*+\\d)\\w", "a" * 20000 + "1"),
    ("[a-z]{2,}(?:x|y)*\\d", "x" * 20000),
    ("x?a*a*\\d", "a" * 20000 + "1"),
])
def test_patterns_once_answered_otherwise_on_long_lines(search, pattern, line):
    text = f"short\n{line}\nshort\n"
    assert_as_plain_engine(search(text, pattern, False), text, pattern, False)


@pytest.mark.parametrize("pattern", ["(*NO_JIT)a", "(*UTF)(*NO_JIT)a", "(*LIMIT_MATCH=10)(*NO_JIT)a"])
@pytest.mark.parametrize("text", [None, "a\n" + "a" * 20000 + "\n"], ids=["no files", "files"])
def test_a_pattern_that_forbids_jit_is_answered_as_one_that_does_not_compile(db, tmp_path, pattern, text):
    if text is not None:
        (tmp_path / "a.txt").write_text(text)
        db.execute("INSERT INTO files (path, language, component_id) VALUES ('a.txt', 'python', NULL)")
    result = Repository(db).search_code(pattern, is_regex=True)
    at = pattern.index("(*NO_JIT)")
    assert result == {"error": f"Invalid regex pattern: (*NO_JIT) is not supported at position {at}",
                      "matches": [], "total_count": 0}


# Lines whose first few KiB already take milliseconds: their calls run on a
# thread of their own while the search looks for signals, and answer as the
# plain engine does, at the start, further in, none, and at its bound. (The
# lookaheads keep the text from being searched as a whole.)
@pytest.mark.parametrize("pattern, line", [
    ("a*a*\\d(?!x)", "a" * 30000 + "1"),
    ("x?a*a*\\d(?!x)", "b;" + "a" * 30000 + "1"),
    ("(?=[a-z]*+\\d)\\w", "é" + "a" * 30000 + "1"),
    ("(?i)A*a*\\d(?!x)", "a" * 30000),
    ("(?:a|aa)*\\d(?!x)", "a" * 30000),
    ("[a-z]{2,}\\d(?!x)|€", "a" * 30000 + "€"),
])
def test_calls_run_apart_answer_as_the_plain_engine(search, pattern, line):
    text = f"short\n{line}\n{line}\n"
    assert_as_plain_engine(search(text, pattern, False), text, pattern, False)
