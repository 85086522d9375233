"""Pack assembly, snippets and token estimates of the context builder."""

from __future__ import annotations

import os
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from context_reference import extract_snippet as reference_snippet
from dovra_quendel import tessick
from dovra_quendel.models import Symbol
from dovra_quendel.tessick import ContextBuilder, ContextPack, RankedSymbol, estimate_tokens

ENTRY_KEYS = ["fqn", "name", "kind", "file", "line", "signature", "docstring", "docstring_truncated"]


def sym(id_, name, kind="function", fqn=None, start=1, end=2, signature=None, docstring=None, file_id=1):
    return Symbol(id_, file_id, name, kind, fqn or f"p.{name}", start, end, signature, True, docstring)


def ranked(*symbols, path="src/a.py"):
    return [RankedSymbol(symbol=s, score=1.0, file_path=path) for s in symbols]


class Probe(ContextBuilder):
    """A builder whose enrichments answer fixed values and record their calls."""

    def __init__(self, related=True, usage=True, tests=True):
        super().__init__(None)
        self.answers = (related, usage, tests)
        self.calls = []

    def _get_related_symbols(self, symbol, file_path, limit=3):
        self.calls.append(("related", symbol.name, file_path, limit))
        return [{"fqn": "p.other", "kind": "class"}] if self.answers[0] else None

    def _get_usage_example(self, symbol):
        self.calls.append(("usage", symbol.name))
        return "Used in: def f()" if self.answers[1] else ""

    def _has_tests(self, file_path):
        self.calls.append(("tests", file_path))
        return self.answers[2]


# --- Token estimates ------------------------------------------------------------


@pytest.mark.parametrize(
    ("text", "ratio", "tokens"),
    [(None, 4.0, 0), ("", 4.0, 0), ("abc", 4.0, 1), ("abcdefgh", 4.0, 2), ("abcdefghi", 4.0, 2),
     ("abcdefg", 2.0, 3), ("ééééééééé", 4.0, 2), ("abcdefgh", -1.0, 1), ("abcdefgh", 3, 2)],
)
def test_estimate_tokens(text, ratio, tokens):
    assert estimate_tokens(text, ratio) == tokens
    assert type(estimate_tokens(text, ratio)) is int


def test_estimate_tokens_with_zero_ratio_raises_the_host_error():
    with pytest.raises(ZeroDivisionError):
        estimate_tokens("abc", 0)
    assert estimate_tokens("abcdefgh") == 2


# --- Snippets -----------------------------------------------------------------


@pytest.fixture
def snippet():
    return ContextBuilder(None)._extract_snippet


def numbered(n):
    return "".join(f"line {i}\n" for i in range(1, n + 1))


@pytest.mark.parametrize(
    ("content", "start", "end", "used", "expected"),
    [
        (numbered(300), 10, 200, 0, ("\n".join(f"line {i}" for i in range(10, 60)), 50)),
        (numbered(300), 10, 200, 480, ("\n".join(f"line {i}" for i in range(10, 30)), 20)),
        (numbered(3), 5, 9, 0, (None, 0)),
        (numbered(3), 2, 1, 0, (None, 0)),
        ("a\n\n  \n\t\n", 2, 4, 0, ("", 3)),
        ("a\r\nb\rc\n", 1, 3, 0, ("a\nb\nc", 3)),
        (b"\xef\xbb\xbfok\xff\xfe\n", 1, 1, 0, ("\ufeffok\ufffd\ufffd", 1)),
        ("x\u3000\x1c\n", 1, 1, 0, ("x", 1)),
        ("no end", 0, 1, 0, ("no end", 1)),
    ],
)
def test_extract_snippet(tmp_path, snippet, content, start, end, used, expected):
    path = tmp_path / "f.py"
    if isinstance(content, str):
        path.write_bytes(content.encode("utf-8"))
    else:
        path.write_bytes(content)
    assert snippet(path, start, end, used) == expected
    assert reference_snippet(path, start, end, used) == expected


def test_no_file_is_touched_once_the_pack_lines_are_used(snippet):
    class Untouchable:
        def __fspath__(self):
            raise AssertionError("the file system was asked")

    assert snippet(Untouchable(), 1, 5, 500) == (None, 0)
    assert snippet(Untouchable(), 1, 5, 700) == (None, 0)


def test_unreadable_places_give_no_snippet(tmp_path, snippet):
    assert snippet(tmp_path / "missing.py", 1, 5, 0) == (None, 0)
    assert snippet(tmp_path, 1, 5, 0) == (None, 0)
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    # Refused without blocking: nothing ever writes to the pipe.
    assert snippet(fifo, 1, 5, 0) == (None, 0)
    assert snippet(str(tmp_path / "missing.py"), 1, 5, 0) == (None, 0)
    # The file system would read a.py, as far as the NUL.
    (tmp_path / "a.py").write_text("text\n")
    assert snippet(tmp_path / "a.py\0.txt", 1, 5, 0) == (None, 0)


BYTES = st.lists(st.sampled_from([b"a", b"bc", b" ", b"\t", b"\n", b"\r", b"\r\n", b"\xff", b"\xe2\x80", b"\xc3\xa9",
                                  b"\xef\xbb\xbf", "\u3000".encode(), b"\x1c", "\x85".encode(), b"\x00"]),
                 max_size=60).map(b"".join)


@settings(max_examples=300, deadline=None)
@given(content=BYTES, start=st.integers(-3, 30), length=st.integers(-3, 80), used=st.integers(-5, 510))
def test_extract_snippet_equals_the_host_reading(tmp_path_factory, content, start, length, used):
    path = tmp_path_factory.mktemp("snip") / "f.txt"
    path.write_bytes(content)
    ours = ContextBuilder(None)._extract_snippet(path, start, start + length, used)
    assert ours == reference_snippet(path, start, start + length, used)


def test_snippet_bounds_are_read_at_each_call(tmp_path, snippet, monkeypatch):
    path = tmp_path / "f.py"
    path.write_text(numbered(20))
    monkeypatch.setattr(tessick, "MAX_SNIPPET_LINES_PER_SYMBOL", 3)
    assert snippet(path, 1, 20, 0) == ("line 1\nline 2\nline 3", 3)
    monkeypatch.setattr(tessick, "MAX_TOTAL_SNIPPET_LINES", 2)
    assert snippet(path, 1, 20, 0) == ("line 1\nline 2", 2)


# --- Pack assembly ------------------------------------------------------------


def test_empty_ranking_gives_an_empty_pack():
    pack = Probe()._build_pack([], 840)
    assert pack == ContextPack()


def test_only_max_symbols_are_looked_at():
    items = ranked(*[sym(i, f"s{i}") for i in range(1, 31)])
    pack = Probe()._build_pack(items, 10_000)
    assert [e["name"] for e in pack.symbols] == [f"s{i}" for i in range(1, 26)]


def test_fit_test_skips_what_does_not_fit_and_walks_on():
    big = sym(1, "big", fqn="p." + "x" * 80)  # (82 + 1 + 8) // 4 = 22 tokens
    small = sym(2, "s", fqn="p.s")  # (3 + 1 + 8) // 4 = 3 tokens
    exact = sym(3, "e", fqn="p.eeee")  # (6 + 1 + 8) // 4 = 3 tokens
    assert (big.token_count(), small.token_count(), exact.token_count()) == (22, 3, 3)
    pack = Probe()._build_pack(ranked(big, small, exact), 6)
    assert [e["name"] for e in pack.symbols] == ["s", "e"]
    assert pack.tokens_used == 6
    assert Probe()._build_pack(ranked(small), 0).symbols == []


def test_entry_shape_and_enrichment_by_position():
    probe = Probe()
    symbols = [sym(1, "huge", fqn="p." + "h" * 200)] + [
        sym(i, f"s{i}", signature=f"def s{i}()", docstring=":param a: first") for i in range(2, 9)]
    pack = probe._build_pack(ranked(*symbols), 40)
    entries = pack.symbols
    # The skipped first symbol takes no position.
    assert [e["name"] for e in entries] == [f"s{i}" for i in range(2, 9)]
    first = entries[0]
    assert list(first) == ENTRY_KEYS + ["parameters", "related", "usage_example", "has_tests"]
    assert first["file"] == "src/a.py" and first["line"] == 1 and first["signature"] == "def s2()"
    assert first["parameters"] == [{"name": "a", "description": "first"}]
    assert [("usage_example" in e, "related" in e, "has_tests" in e) for e in entries] == (
        [(True, True, True)] * 3 + [(False, True, True)] * 2 + [(False, False, False)] * 2)
    assert ("related", "s2", "src/a.py", 3) in probe.calls
    assert sum(1 for c in probe.calls if c[0] == "usage") == 3
    assert pack.files == ["src/a.py"]


def test_false_and_empty_enrichments_leave_their_keys_out():
    pack = Probe(related=False, usage=False, tests=False)._build_pack(ranked(sym(1, "a", docstring="prose")), 100)
    assert list(pack.symbols[0]) == ENTRY_KEYS
    assert pack.symbols[0]["docstring"] == "prose"


def test_symbol_without_a_path(tmp_path):
    class NoLookups:
        def __getattr__(self, name):
            raise AssertionError(f"{name} was called")

    builder = ContextBuilder(NoLookups())
    pack = builder._build_pack(ranked(sym(None, "a", docstring="Done..."), path=None), 100, True, tmp_path)
    (entry,) = pack.symbols
    assert list(entry) == ENTRY_KEYS
    assert entry["file"] == "" and entry["docstring_truncated"] is True
    assert pack.files == []


def test_files_listed_once_in_order_of_first_packing():
    items = ranked(sym(1, "a"), path="x.py") + ranked(sym(2, "b"), path="y.py") + ranked(sym(3, "c"), path="x.py")
    assert Probe()._build_pack(items, 100).files == ["x.py", "y.py"]


def test_snippets_add_tokens_after_the_fit_test(tmp_path):
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "a.py").write_text("".join(f"{'x' * 36}\n" for _ in range(10)))
    a = sym(1, "a", start=1, end=10)  # 3 tokens, snippet of 369 characters: 92 tokens
    b = sym(2, "b")
    pack = Probe()._build_pack(ranked(a, b), 50, True, tmp_path)
    assert [e["name"] for e in pack.symbols] == ["a"]
    assert pack.tokens_used == 3 + 92 > 50
    assert pack.symbols[0]["snippet"] == "\n".join(["x" * 36] * 10)
    # Without snippets, or without a root, both fit.
    assert len(Probe()._build_pack(ranked(a, b), 50, False, tmp_path).symbols) == 2
    assert len(Probe()._build_pack(ranked(a, b), 50, True, None).symbols) == 2


def test_snippet_lines_are_counted_across_the_pack(tmp_path, monkeypatch):
    (tmp_path / "a.py").write_text(numbered(40))
    monkeypatch.setattr(tessick, "MAX_TOTAL_SNIPPET_LINES", 45)
    items = ranked(sym(1, "a", start=1, end=40), sym(2, "b", start=1, end=40), sym(3, "c", start=1, end=40),
                   path="a.py")
    entries = Probe()._build_pack(items, 10_000, True, tmp_path).symbols
    assert [e.get("snippet", "").count("\n") + ("snippet" in e) for e in entries] == [40, 5, 0]


def test_blank_snippets_are_dropped_and_not_counted(tmp_path, monkeypatch):
    (tmp_path / "a.py").write_text("\n\n\nreal\n")
    monkeypatch.setattr(tessick, "MAX_TOTAL_SNIPPET_LINES", 4)
    items = ranked(sym(1, "blank", start=1, end=3), sym(2, "real", start=1, end=4), path="a.py")
    entries = Probe()._build_pack(items, 10_000, True, tmp_path).symbols
    assert "snippet" not in entries[0]
    assert entries[1]["snippet"] == "\n\n\nreal"


def test_snippets_stay_inside_the_root(tmp_path, confinement):
    root = tmp_path / "repo"
    (root / "src").mkdir(parents=True)
    (tmp_path / "secret.py").write_text("secret\n")
    (root / "src" / "inside.py").write_text("inside\n")
    os.symlink(tmp_path / "secret.py", root / "src" / "link_out.py")
    os.symlink(root / "src" / "inside.py", root / "src" / "link_in.py")
    os.mkfifo(root / "src" / "pipe.py")
    paths = ["src/inside.py", "src/link_in.py", "src/link_out.py", "../secret.py", str(tmp_path / "secret.py"),
             "src/pipe.py", "src/missing.py"]
    items = [RankedSymbol(symbol=sym(i, f"s{i}"), score=1.0, file_path=p) for i, p in enumerate(paths, 1)]
    entries = Probe()._build_pack(items, 10_000, True, root).symbols
    assert [e.get("snippet") for e in entries] == ["inside", "inside", None, None, None, None, None]


def test_snippet_path_is_given_as_the_roots_path_type(tmp_path):
    # Through a link to the root: the path handed over is the root's join, not the real path.
    (tmp_path / "real").mkdir()
    (tmp_path / "real" / "a.py").write_text("text\n")
    root = tmp_path / "link"
    root.symlink_to(tmp_path / "real", target_is_directory=True)
    seen = []

    class Watch(Probe):
        def _extract_snippet(self, file_path, start_line, end_line, total_lines_so_far):
            seen.append((file_path, start_line, end_line, total_lines_so_far))
            return "text", 1

    Watch()._build_pack(ranked(sym(1, "a", start=3, end=4), sym(2, "b"), path="a.py"), 100, True, root)
    assert seen == [(root / "a.py", 3, 4, 0), (root / "a.py", 1, 2, 1)]
    assert all(type(path) is type(root) for path, *_ in seen)


def test_snippet_is_cut_from_the_bytes_the_pack_read(tmp_path):
    # The file changes after the pack read it: the path handed over gives the
    # bytes read, any other path object is read from disk as it stands.
    (tmp_path / "a.py").write_text("as read\n")
    answers = []

    class Rewrite(Probe):
        def _extract_snippet(self, file_path, start_line, end_line, total_lines_so_far):
            file_path.write_text("rewritten\n")
            answers.append(super()._extract_snippet(Path(str(file_path)), start_line, end_line, total_lines_so_far))
            return super()._extract_snippet(file_path, start_line, end_line, total_lines_so_far)

    pack = Rewrite()._build_pack(ranked(sym(1, "a"), path="a.py"), 100, True, tmp_path)
    assert pack.symbols[0]["snippet"] == "as read"
    assert answers == [("rewritten", 1)]
    # Outside a pack, the same call reads the file.
    assert Probe()._extract_snippet(tmp_path / "a.py", 1, 1, 0) == ("rewritten", 1)


def test_snippet_tokens_come_from_the_modules_estimate(tmp_path, monkeypatch):
    (tmp_path / "a.py").write_text("text\n")
    monkeypatch.setattr(tessick, "estimate_tokens", lambda text: 1000)
    pack = Probe()._build_pack(ranked(sym(1, "a"), path="a.py"), 100, True, tmp_path)
    assert pack.tokens_used == sym(1, "a").token_count() + 1000


def test_snippet_of_a_file_whose_name_is_not_utf8(tmp_path):
    name = os.fsdecode(b"caf\xe9.py")
    (tmp_path / name).write_text("bytes in the name\n")
    entries = Probe()._build_pack(ranked(sym(1, "a"), path=name), 100, True, tmp_path).symbols
    assert entries[0]["snippet"] == "bytes in the name"
