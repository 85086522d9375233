"""Path filter: directory rules, whole paths, and the splitter against pathlib."""

import os
import string
import sys
from pathlib import PurePath, PurePosixPath, PureWindowsPath

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from dovra_quendel.utils import wendrell
from dovra_quendel.utils.wendrell import (
    ALLOWED_HIDDEN_DIRS,
    ALWAYS_SKIP_DIRS,
    GITHUB_ALLOWED_SUBDIRS,
    is_indexable_path,
    should_skip_directory,
    should_skip_path,
)

ON_WINDOWS = os.name == "nt"


def test_name_sets():
    assert ALWAYS_SKIP_DIRS == frozenset({
        ".cache", ".git", ".gradle", ".mypy_cache", ".next", ".npm", ".nuxt", ".pixi",
        ".pytest_cache", ".ruff_cache", ".tox", ".uv", ".venv", ".yarn", "__pycache__", "build",
        "coverage", "dist", "node_modules", "obj", "out", "target", "venv"})
    assert ALLOWED_HIDDEN_DIRS == frozenset({".circleci", ".github", ".gitlab", ".idea", ".vscode"})
    assert GITHUB_ALLOWED_SUBDIRS == frozenset({"ISSUE_TEMPLATE", "PULL_REQUEST_TEMPLATE", "actions", "workflows"})
    assert all(type(s) is frozenset for s in (ALWAYS_SKIP_DIRS, ALLOWED_HIDDEN_DIRS, GITHUB_ALLOWED_SUBDIRS))


# (dirname, parent_path, skipped): the six rules, in the order they decide.
DIRECTORY_CASES = [
    # 1. always skipped, before everything else (also directly inside .github)
    ("node_modules", None, True),
    ("node_modules", ".github", True),
    (".venv", None, True),
    ("Node_Modules", None, False),
    ("Build", None, False),
    # 2. .github itself is never skipped, even inside another .github
    (".github", None, False),
    (".github", ".github", False),
    (".github", "repo/.github", False),
    # 3. directly inside .github only the four names pass
    ("workflows", ".github", False),
    ("ISSUE_TEMPLATE", "a/b/.github", False),
    ("docs", ".github", True),
    (".vscode", ".github", True),
    ("workflows", "repo/.github/", False),
    ("docs", "repo/.github/", True),
    ("docs", PurePosixPath("repo/.github"), True),
    ("docs", PureWindowsPath("repo\\.github"), True),
    ("docs", ".github/workflows", False),
    ("docs", ".GitHub", False),
    ("docs", "/", False),
    ("docs", "", False),
    # 4. hidden names other than the allowed five
    (".env", None, True),
    (".", None, True),
    ("..", None, True),
    (".idea", None, False),
    (".vscode", None, False),
    (".GitHub", None, True),
    # 5. dunder at either end
    ("__", None, True),
    ("__x", None, True),
    ("x__", None, True),
    ("_x_", None, False),
    # 6. packaging metadata, case-sensitive
    ("pkg.egg-info", None, True),
    ("pkg.EGG-INFO", None, False),
    # nothing applies
    ("", None, False),
    ("src", None, False),
    ("src", ".gitlab", False),
]


@pytest.mark.parametrize("dirname, parent, skipped", DIRECTORY_CASES)
def test_should_skip_directory(dirname, parent, skipped):
    assert should_skip_directory(dirname, parent) is skipped
    assert should_skip_directory(dirname=dirname, parent_path=parent) is skipped


# (path, skipped) on every host: text and host path object must agree.
PATH_CASES = [
    ("src/main.py", False),
    (".github/workflows/ci.yml", False),
    (".mypy_cache/data.json", True),
    ("__pycache__/module.pyc", True),
    ("", False),
    (".", False),
    ("./src/x.py", False),
    ("../src/x.py", True),
    ("a/../b", True),
    ("/abs/repo/src/x.py", False),
    ("//abs/src/x.py", False),
    ("/.github/x.yml", True),
    ("src/build/gen.py", True),
    (".github/CODEOWNERS", True),
    (".github/.github", False),
    (".github/workflows", False),
    ("a/.github/workflows/ci.yml", False),
    ("a/.github/docs/x.md", True),
    (".github/workflows/docs/x.yml", False),
    (".vscode/settings.json", False),
    ("pkg/__init__.py", True),
    ("pkg/__main__.py", True),
    ("pkg/_private.py", False),
    (".gitignore", True),
    ("src/.env", True),
    ("dist", True),
    ("src//lib///x.py", False),
    ("pkg.egg-info/PKG-INFO", True),
    ("src/node_modules", True),
]


@pytest.mark.parametrize("path, skipped", PATH_CASES)
def test_should_skip_path(path, skipped):
    assert should_skip_path(path) is skipped
    assert should_skip_path(PurePath(path)) is skipped
    assert is_indexable_path(path) is (not skipped)
    assert is_indexable_path(path=PurePath(path)) is (not skipped)


def test_backslash_separates_on_windows_only():
    text = "src\\build\\gen.py"
    assert should_skip_path(text) is ON_WINDOWS
    # Path objects bring their own parts, whatever the host.
    assert should_skip_path(PureWindowsPath(text)) is True
    assert should_skip_path(PurePosixPath(text)) is False
    assert should_skip_path(PureWindowsPath("C:\\repo\\.github\\CODEOWNERS")) is True
    assert should_skip_path(PureWindowsPath("\\\\srv\\share\\src\\x.py")) is False


@pytest.mark.parametrize("call", [
    lambda: should_skip_path("\udc80/\ud800.py"),
    lambda: should_skip_path(".github/\udcff"),
    lambda: should_skip_directory("\ud800", ".github/\udc00"),
    lambda: should_skip_directory("x", "\udcff"),
    lambda: is_indexable_path("a\x00b/c"),
])
def test_odd_text_never_raises(call):
    assert call() in (True, False)


def test_surrogate_names_follow_the_rules():
    assert should_skip_path("src/.\udc80") is True
    assert should_skip_path(".github/\udc80") is True
    assert should_skip_path("src/\udc80__") is True
    assert should_skip_path("src/\udc80.py") is False


@pytest.mark.parametrize("call, error", [
    (lambda: should_skip_directory(5), AttributeError),
    (lambda: should_skip_directory(b"src"), TypeError),
    (lambda: should_skip_directory(["x"]), TypeError),
    (lambda: should_skip_directory("src", 5), AttributeError),
    (lambda: should_skip_path(5), AttributeError),
    (lambda: should_skip_path(None), AttributeError),
])
def test_values_that_are_not_text_fail_as_the_host_would(call, error):
    with pytest.raises(error):
        call()


def test_parent_rule_decides_before_a_non_text_name_is_read():
    # Rules 1 to 3 need no text operation, so a ".github" parent still answers.
    assert should_skip_directory(5, ".github") is True
    # Rules 1 and 2 decide before the parent is looked at.
    assert should_skip_directory("build", 5) is True
    assert should_skip_directory(".github", 5) is False


# --- the splitter against the host's pure path types -------------------------

SPLIT_CASES = [
    "", ".", "./", "a", "a/", "a//b", "a/./b", "a/../b", "..", "/", "//", "///", "//a", "///a/b",
    "\\", "a\\b", "\\\\srv\\share", "\\\\srv\\share\\x\\y", "//srv/share/", "\\\\srv", "\\\\srv\\",
    "\\\\srv\\\\share", "\\\\\\x", "C:", "C:\\", "C:/", "c:x\\y", "C:\\\\a", "1:\\x", "é:\\x",
    "\\\\?\\C:\\x", "//?/c:/x", "\\\\?\\UNC\\srv\\share\\x", "\\\\?\\UNC\\srv", "\\\\?\\", "\\\\?\\x",
    "\\\\?\\\\x", "\\\\.\\pipe\\name", "a/C:/b", "x:y:z", "\udc80/\ud800", "a\x00b/c",
]

FLAVOURS = [(False, PurePosixPath), (True, PureWindowsPath)]

HOST_IS_3_11 = sys.version_info[:2] == (3, 11)

# The host's rules are those of CPython 3.11. From 3.12 on PureWindowsPath reads
# these texts otherwise: a leading pair of separators begins a share even with no
# share name after it, any character before ":" is a drive, and what follows "\\?\"
# is split as a drive or share of its own. Only a Windows host meets that
# difference, so the splitter keeps the one rule of 3.11 on every version, and
# these cases are held to 3.11's answers (parts, name) wherever the suite runs.
WINDOWS_SPLITS_OF_3_11 = {
    "//": (("\\",), ""),
    "///": (("\\",), ""),
    "//a": (("\\", "a"), "a"),
    "///a/b": (("\\", "a", "b"), "b"),
    "\\\\srv": (("\\", "srv"), "srv"),
    "\\\\srv\\": (("\\\\srv\\\\",), ""),
    "\\\\srv\\\\share": (("\\", "srv", "share"), "share"),
    "\\\\\\x": (("\\", "x"), "x"),
    "1:\\x": (("1:", "x"), "x"),
    "é:\\x": (("é:", "x"), "x"),
    "\\\\?\\UNC\\srv": (("\\\\?\\UNC\\", "srv"), "srv"),
    "\\\\?\\x": (("\\\\?\\", "x"), "x"),
}


def _host_split(text, pure):
    path = pure(text)
    return path.parts, path.name


def _expected_split(text, windows, pure):
    if windows and text in WINDOWS_SPLITS_OF_3_11:
        if HOST_IS_3_11:
            assert _host_split(text, pure) == WINDOWS_SPLITS_OF_3_11[text]
        return WINDOWS_SPLITS_OF_3_11[text]
    return _host_split(text, pure)


def windows_split_of_3_11(text):
    """(parts, name) of PureWindowsPath(text) by CPython 3.11's rules, on any version."""
    path = text.replace("/", "\\")
    prefix = ""
    if path.startswith("\\\\?\\"):
        prefix, path = path[:4], path[4:]
        if path.startswith("UNC\\"):
            prefix, path = prefix + path[:3], "\\" + path[3:]
    if path[:2] == "\\\\" and path[2:3] != "\\":
        # \\server\share is the drive when one separator follows the server.
        server_end = path.find("\\", 2)
        share_end = path.find("\\", server_end + 1) if server_end != -1 else -1
        if server_end != -1 and share_end != server_end + 1:
            share_end = len(path) if share_end == -1 else share_end
            drive = prefix + path[1:share_end] if prefix else path[:share_end]
            return _anchored(drive + "\\", path[share_end + 1:])
    drive = root = ""
    if path[1:2] == ":" and path[:1] in string.ascii_letters:
        drive, path = path[:2], path[2:]
    if path[:1] == "\\":
        root, path = "\\", path.lstrip("\\")
    return _anchored(prefix + drive + root, path)


def _anchored(anchor, rest):
    names = tuple(name for name in rest.split("\\") if name not in ("", "."))
    return ((anchor,) if anchor else ()) + names, names[-1] if names else ""


def _check_split(text, windows, pure):
    assert wendrell._path_parts(text, windows) == _expected_split(text, windows, pure)


@pytest.mark.parametrize("windows, pure", FLAVOURS, ids=["posix", "windows"])
@pytest.mark.parametrize("text", SPLIT_CASES)
def test_split_matches_pure_paths(text, windows, pure):
    _check_split(text, windows, pure)


# Pieces rather than single characters, so that drives, shares and the "\\?\UNC\"
# prefix come up often.
path_texts = st.lists(st.sampled_from(list("/\\.:?Ccab_ é") + ["C:", "UNC", "\\\\?\\", "\\\\?\\UNC\\", "\udc80", ".github"]),
                      max_size=12).map("".join)


@settings(max_examples=400, deadline=None)
@given(text=path_texts)
def test_split_matches_pure_paths_generated(text):
    _check_split(text, False, PurePosixPath)
    expected = windows_split_of_3_11(text)
    if HOST_IS_3_11:
        assert _host_split(text, PureWindowsPath) == expected
    assert wendrell._path_parts(text, True) == expected


def _reference_should_skip_path(path):
    # The rules as the host would run them with its own path type.
    parts = PurePath(path).parts
    for i, part in enumerate(parts):
        parent = PurePath(*parts[:i]) if i else None
        if part in ALWAYS_SKIP_DIRS:
            return True
        if part == ".github":
            continue
        if parent is not None and parent.name == ".github" and part not in GITHUB_ALLOWED_SUBDIRS:
            return True
        if part.startswith(".") and part not in ALLOWED_HIDDEN_DIRS:
            return True
        if part.startswith("__") or part.endswith("__") or part.endswith(".egg-info"):
            return True
    return False


names = st.sampled_from(["src", "a.py", ".github", "workflows", "docs", ".vscode", "build", "__init__.py",
                         "x__", ".", "..", "", "pkg.egg-info", "actions", ".env", "\udc80"])


@settings(max_examples=400, deadline=None)
@given(root=st.sampled_from(["", "/", "//", "///"]), parts=st.lists(names, max_size=6))
def test_should_skip_path_matches_host_rules(root, parts):
    text = root + "/".join(parts)
    assert should_skip_path(text) is _reference_should_skip_path(text)
