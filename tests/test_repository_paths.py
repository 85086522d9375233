"""The repository's path functions: stored path form and LIKE patterns."""

from __future__ import annotations

import ntpath
import pathlib

import pytest
from hypothesis import given, strategies as st

from dovra_quendel.storage.repository import _escape_like_pattern, _glob_to_like, _normalize_path

NORMALIZE = [
    ("", "."),
    (".", "."),
    ("..", ".."),
    ("./src/a.py", "src/a.py"),
    ("src//a.py", "src/a.py"),
    ("src/", "src"),
    ("src\\a.py", "src/a.py"),
    ("a/./b/.", "a/b"),
    ("a/b/../c", "a/c"),
    ("a/..", "."),
    ("../a", "../a"),
    ("a/../../b", "../b"),
    ("/a/../..", "/"),
    ("/", "/"),
    ("C:\\x\\y", "C:/x/y"),
    ("C:", "C:"),
    ("C:x", "C:x"),
    ("C:/x/../..", "C:/"),
    ("\\\\server\\share\\x", "//server/share/x"),
    ("A/B/../C", "A/C"),
    # Beyond the table: prefixes with relative parts, roots after them, kept text.
    ("C:..", "C:.."),
    ("C:../a", "C:../a"),
    ("//server/share/../..", "//server/share/"),
    ("\\\\server\\share", "//server/share"),
    ("a\\\\b//c", "a/b/c"),
    ("../../a/./b/..", "../../a"),
    (" a /Ü b/\u3000", " a /Ü b/\u3000"),
    ("///a/b", "/a/b"),  # three separators name no server: the path is absolute
]


@pytest.mark.parametrize(("path", "expected"), NORMALIZE)
def test_normalize_path_table(path, expected):
    assert _normalize_path(path) == expected


def _has_defined_prefix(path: str) -> bool:
    """False where the stored form is left to us: a leading pair of separators
    without a server and share name (device paths included), and a colon after
    a first character that is not an ASCII letter."""
    seps = "/\\"
    if path[:2] and all(c in seps for c in path[:2]):
        rest = path[2:]
        server, _, after = rest.replace("\\", "/").partition("/")
        share = after.split("/", 1)[0]
        if not server or not share or server in ("?", "."):
            return False
    if path[1:2] == ":" and not (path[:1].isascii() and path[:1].isalpha()):
        return False
    return True


@given(st.text(alphabet=["a", "B", ".", "/", "\\", ":", "C", " ", "é", "\udc80"], max_size=16))
def test_normalize_path_agrees_with_ntpath(path):
    if _has_defined_prefix(path):
        assert _normalize_path(path) == ntpath.normpath(path).replace("\\", "/")


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        (pathlib.PurePosixPath("src/./a.py"), "src/a.py"),
        (pathlib.PureWindowsPath("src\\a.py"), "src/a.py"),
        (pathlib.Path("a/b/../c"), "a/c"),
    ],
)
def test_normalize_path_takes_path_values(value, expected):
    result = _normalize_path(value)
    assert result == expected and type(result) is str


def test_normalize_path_returns_exact_str_and_keeps_lone_surrogates():
    class Sub(str):
        pass

    result = _normalize_path(Sub("src/a.py"))
    assert type(result) is str and result == "src/a.py"
    assert _normalize_path("a/\udcff/../\udc80") == "a/\udc80"


@pytest.mark.parametrize("function", [_normalize_path, _glob_to_like, _escape_like_pattern])
@pytest.mark.parametrize("value", [None, 5, b"src/a.py"])
def test_non_text_raises_type_error(function, value):
    with pytest.raises(TypeError):
        function(value)


@pytest.mark.parametrize(
    ("pattern", "expected"),
    [
        ("**/*.py", "%.py"),
        ("src/**", "src/%"),
        ("src/**/*.py", "src/%.py"),
        ("src/**/test_*.py", "src/%test_%.py"),
        ("*.py", "%.py"),
        ("a\\b\\*.py", "a/b/%.py"),
        ("src/*/x", "src/%/x"),
        ("***", "%%"),
        ("file?.py", "file?.py"),
        ("", ""),
        ("[ab]_%.py", "[ab]_%.py"),
        ("**\\*.py", "%.py"),
    ],
)
def test_glob_to_like_table(pattern, expected):
    assert _glob_to_like(pattern) == expected


@pytest.mark.parametrize(
    ("path", "expected"),
    [
        ("src/my_file.py", "src/my\\_file.py"),
        ("100%", "100\\%"),
        ("a\\b%c_d", "a\\\\b\\%c\\_d"),
        ("\\%", "\\\\\\%"),
        ("", ""),
    ],
)
def test_escape_like_pattern_table(path, expected):
    assert _escape_like_pattern(path) == expected


@given(st.text(alphabet=["a", "\\", "%", "_", "é"], max_size=12))
def test_escape_like_pattern_matches_itself_literally(text):
    import sqlite3

    conn = sqlite3.connect(":memory:")
    row = conn.execute(
        "SELECT ? LIKE ? ESCAPE '\\', ? LIKE ? ESCAPE '\\'",
        (text, _escape_like_pattern(text), text + "x", _escape_like_pattern(text)),
    ).fetchone()
    assert row == (1, 0)
