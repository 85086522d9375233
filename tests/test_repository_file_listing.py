"""File listing: pattern validation and conversions, the SQL path and the wildcard post-filter path, paging,
and the native wildcard matcher checked against the host's fnmatch.fnmatchcase."""

from __future__ import annotations

import fnmatch
import sqlite3

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from dovra_quendel.storage.repository import create_repository

SELECT = "SELECT f.id, f.path, f.language, c.name as component"
FROM = " FROM files f LEFT JOIN components c ON f.component_id = c.id"
COUNT = "SELECT COUNT(*) FROM files f LEFT JOIN components c ON f.component_id = c.id"

# path, component (None: none; "lost": an id with no components row)
FILES = [
    ("main.py", None),
    ("src/main.py", "core"),
    ("src/a.py", "core"),
    ("src/B.py", "core"),
    ("src/sub/x.py", "core"),
    ("src/sub/x2.py", "core"),
    ("src/x1.py", "core"),
    ("srcgen/x.py", None),
    ("src.txt", None),
    ("lib/UP.PY", None),
    ("my_dir/a.py", None),
    ("myXdir/a.py", None),
    ("pkg/test_a.py", "api"),
    ("a/b/test_1.py", "api"),
    ("test_a.py", None),
    ("test_ab.py", None),
    (".hidden/x.py", None),
    ("lost/comp.py", "lost"),
    ("docs/Ünï.md", None),
]
ALL = sorted(path for path, _ in FILES)


@pytest.fixture
def listing(repo, db):
    """FILES in an index; src/a.py holds two symbols."""
    components = {
        name: db.execute("INSERT INTO components (name, layer, path_pattern) VALUES (?, 'l', '')", (name,)).lastrowid
        for name in ("core", "api")
    }
    components["lost"] = 999
    ids = {}
    for path, component in FILES:
        ids[path] = db.execute(
            "INSERT INTO files (path, language, component_id) VALUES (?, ?, ?)",
            (path, path.rsplit(".", 1)[-1].lower(), components.get(component)),
        ).lastrowid
    db.executemany(
        "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line) VALUES (?, ?, 'function', ?, 1, 2)",
        [(ids["src/a.py"], "f", "a.f"), (ids["src/a.py"], "g", "a.g")],
    )
    return ids


def paths(result):
    return [entry["path"] for entry in result[0]]


# --- Pattern helpers ------------------------------------------------------------


@pytest.mark.parametrize(
    ("pattern", "message"),
    [
        ("src/[ab", "INVALID_PATTERN: Unclosed '[' in pattern"),
        ("a]b", "INVALID_PATTERN: Unmatched ']' at position 1"),
        ("x[]y", "INVALID_PATTERN: Empty character class '[]'"),
        ("[[]]", "INVALID_PATTERN: Empty character class '[]'"),
        # The unmatched "]" is found before the unclosed "[" is.
        ("a]b[", "INVALID_PATTERN: Unmatched ']' at position 1"),
        ("[a]]", "INVALID_PATTERN: Unmatched ']' at position 3"),
        ("[[a]", "INVALID_PATTERN: Unclosed '[' in pattern"),
        # Positions count characters, not bytes.
        ("ÜÏ]", "INVALID_PATTERN: Unmatched ']' at position 2"),
        ("[!]", None),
        ("[!a-z]?.py", None),
        ("**/*.py", None),
        ("", None),
    ],
)
def test_validate_fnmatch_pattern(repo, pattern, message):
    assert repo._validate_fnmatch_pattern(pattern) == message


@pytest.mark.parametrize(
    ("pattern", "like"),
    [
        ("test_?.py", "test__.py"),
        ("**/*.py", "%.py"),
        ("src/[ab]*.py", "src/_%.py"),
        ("SRC/[a]*.PY", "SRC/_%.PY"),
        ("a\\b?[x-z]", "a/b__"),
        ("[*?][!a]", "__"),
        ("[a]]", "_]"),
        ("x[]y", "x_y"),
        ("[a", "[a"),
        ("%_", "%_"),
        # "]" right after "[!" is a member, as the matcher reads it.
        ("[!]", "[!]"),
        ("a[!]b", "a[!]b"),
        ("[!][a]", "_"),
    ],
)
def test_glob_to_sql_like(repo, pattern, like):
    assert repo._glob_to_sql_like(pattern) == like


@pytest.mark.parametrize(
    ("pattern", "normalized"),
    [
        ("src/**/x?.py", "src/*/x?.py"),
        ("**/test_?.py", "*/test_?.py"),
        ("a\\**\\b", "a/*/b"),
        ("***", "**"),
        ("***/", "*/"),
        ("[a-c]*", "[a-c]*"),
        ("", ""),
    ],
)
def test_normalize_fnmatch_pattern(repo, pattern, normalized):
    assert repo._normalize_fnmatch_pattern(pattern) == normalized


# --- Listing --------------------------------------------------------------------


@pytest.mark.parametrize(
    ("arguments", "expected"),
    [
        ({}, ALL),
        ({"pattern": "", "path_prefix": "", "component": ""}, ALL),
        # SQL path: "%" crosses "/" and ASCII case is ignored.
        ({"pattern": "**/*.py"}, [p for p in ALL if p.lower().endswith(".py")]),
        ({"pattern": "src/*.py"}, ["src/B.py", "src/a.py", "src/main.py", "src/sub/x.py", "src/sub/x2.py",
                                   "src/x1.py"]),
        ({"pattern": "main.py"}, ["main.py"]),
        # Post-filter path.
        ({"pattern": "test_?.py"}, ["test_a.py"]),
        ({"pattern": "**/test_?.py"}, ["a/b/test_1.py", "pkg/test_a.py"]),
        ({"pattern": "src/**/x?.py"}, ["src/sub/x2.py"]),
        ({"pattern": "SRC/[a]*.PY"}, ["src/a.py"]),
        ({"pattern": "src/[!a]*.py"}, ["src/B.py", "src/main.py", "src/sub/x.py", "src/sub/x2.py", "src/x1.py"]),
        ({"pattern": "docs/ü?ï.md"}, []),  # LIKE runs first and folds ASCII letters only
        ({"pattern": "docs/Ü?ï.md"}, ["docs/Ünï.md"]),
        ({"pattern": "*/[!x]*.py"}, [p for p in ALL if fnmatch.fnmatchcase(p.lower(), "*/[!x]*.py")]),
        # Prefixes: normalised, and LIKE wildcards act.
        ({"path_prefix": "src/"}, ["src.txt", "src/B.py", "src/a.py", "src/main.py", "src/sub/x.py",
                                   "src/sub/x2.py", "src/x1.py", "srcgen/x.py"]),
        ({"path_prefix": "./src/sub//"}, ["src/sub/x.py", "src/sub/x2.py"]),
        ({"path_prefix": "my_dir"}, ["myXdir/a.py", "my_dir/a.py"]),
        ({"path_prefix": ".hidden"}, [".hidden/x.py"]),
        # "." names the whole repository.
        ({"path_prefix": "."}, ALL),
        ({"path_prefix": "./"}, ALL),
        ({"path_prefix": "src/.."}, ALL),
        ({"component": "core"}, ["src/B.py", "src/a.py", "src/main.py", "src/sub/x.py", "src/sub/x2.py",
                                 "src/x1.py"]),
        ({"component": "nope"}, []),
        ({"component": "core", "path_prefix": "src/sub", "pattern": "*2.py"}, ["src/sub/x2.py"]),
        ({"component": "api", "pattern": "*test_[0-9].py"}, ["a/b/test_1.py"]),
    ],
)
def test_listing_filters(repo, listing, arguments, expected):
    result = repo.list_indexed_files(**arguments)
    assert paths(result) == expected
    assert result[1:] == (len(expected), False, None)


def test_entries(repo, listing):
    entries, *_ = repo.list_indexed_files(pattern="[ls][or]*/*.py")
    assert entries == [
        {"path": "lost/comp.py", "language": "py", "component": None},
        {"path": "src/B.py", "language": "py", "component": "core"},
        {"path": "src/a.py", "language": "py", "component": "core"},
        {"path": "src/main.py", "language": "py", "component": "core"},
        {"path": "src/sub/x.py", "language": "py", "component": "core"},
        {"path": "src/sub/x2.py", "language": "py", "component": "core"},
        {"path": "src/x1.py", "language": "py", "component": "core"},
        {"path": "srcgen/x.py", "language": "py", "component": None},
    ]
    with_stats, *_ = repo.list_indexed_files(path_prefix="src/a.py", include_stats=True)
    assert with_stats == [{"path": "src/a.py", "language": "py", "component": "core", "symbol_count": 2}]
    assert list(with_stats[0]) == ["path", "language", "component", "symbol_count"]
    with_stats, *_ = repo.list_indexed_files(pattern="lost/*", include_stats=True)
    assert with_stats == [{"path": "lost/comp.py", "language": "py", "component": None, "symbol_count": 0}]


@pytest.mark.parametrize("pattern", ["src/[ab", "a]b", "x[]y", "a]b["])
def test_malformed_pattern_reads_nothing(recorder, recorded_repo, listing, pattern):
    result = recorded_repo.list_indexed_files(path_prefix="src", pattern=pattern, component="core")
    assert result == ([], 0, False, recorded_repo._validate_fnmatch_pattern(pattern))
    assert result[3].startswith("INVALID_PATTERN: ")
    assert recorder.calls == []


def test_sql_path_statements(recorder, recorded_repo, listing):
    recorded_repo.list_indexed_files("./src", "*.py", "core", False, 2, 1)
    where = " WHERE 1=1 AND f.path LIKE ? AND f.path LIKE ? AND c.name = ?"
    assert recorder.calls == [
        ("fetchall", SELECT + FROM + where + " ORDER BY f.path LIMIT ? OFFSET ?", ("src%", "%.py", "core", 3, 1)),
        ("fetchone", COUNT + where, ("src%", "%.py", "core")),
    ]


def test_sql_path_without_filters_counts_without_values(recorder, recorded_repo, listing):
    recorded_repo.list_indexed_files(path_prefix="./", include_stats=True)
    page_sql = recorder.calls[0][1]
    assert page_sql.startswith("\nSELECT f.id, f.path, f.language, c.name as component,")
    assert page_sql.endswith(
        "(SELECT COUNT(*) FROM symbols s WHERE s.file_id = f.id) as symbol_count"
        + FROM + " WHERE 1=1 ORDER BY f.path LIMIT ? OFFSET ?"
    )
    assert recorder.calls[0][2] == (101, 0)
    assert recorder.calls[1] == ("fetchone", COUNT + " WHERE 1=1")


def test_post_filter_reads_every_candidate_once(recorder, recorded_repo, listing):
    result = recorded_repo.list_indexed_files(pattern="src\\[!a]?.py", limit=1)
    assert paths(result) == ["src/x1.py"] and result[1:] == (1, False, None)
    assert recorder.calls == [
        ("fetchall", SELECT + FROM + " WHERE 1=1 AND f.path LIKE ? ORDER BY f.path", ("src/__.py",)),
    ]


@pytest.mark.parametrize("pattern", ["src/*.py", "[s]rc/*.py"], ids=["sql", "post-filter"])
@pytest.mark.parametrize(
    ("limit", "offset", "expected", "truncated"),
    [
        (2, 0, ["src/B.py", "src/a.py"], True),
        (2, 4, ["src/sub/x2.py", "src/x1.py"], False),  # exactly `limit` left
        (3, 4, ["src/sub/x2.py", "src/x1.py"], False),
        (1, 4, ["src/sub/x2.py"], True),
        (0, 5, [], True),  # nothing returned, but a file lies at the offset
        (0, 6, [], False),
        (5, 6, [], False),
        (5, 60, [], False),
    ],
)
def test_paging(repo, listing, pattern, limit, offset, expected, truncated):
    assert repo.list_indexed_files(pattern=pattern, limit=limit, offset=offset) == (
        [{"path": p, "language": "py", "component": "core"} for p in expected],
        6,
        truncated,
        None,
    )


@pytest.mark.parametrize(
    ("sql_pattern", "post_filter_pattern"),
    [("*.py", "*[.]py"), ("src/*", "[s]rc/*"), ("*/*.PY", "*[/]*.[p]y"), ("*/*/*", "*[/]*/*")],
)
@pytest.mark.parametrize(("limit", "offset"), [(100, 0), (3, 0), (3, 2), (1, 5), (0, 0), (4, 50)])
def test_sql_path_and_post_filter_path_agree(repo, listing, sql_pattern, post_filter_pattern, limit, offset):
    kwargs = {"include_stats": True, "limit": limit, "offset": offset}
    assert repo.list_indexed_files(pattern=sql_pattern, **kwargs) == repo.list_indexed_files(
        pattern=post_filter_pattern, **kwargs
    )


# --- The matcher against fnmatch --------------------------------------------------

SET_PIECES = ["a", "b", "z", "-", "!", "^", "]", "[", "\\", ".", "A", "Z", "&", "|", "~", "*", "?", "/", "a-z", "z-a",
              "b-a", "--"]
PATTERN_PIECES = ["a", "b", "z", "A", ".", "/", "\\", "-", "!", "*", "**", "**/", "?", "]", "[", "[!]"]


@st.composite
def patterns(draw, pieces, set_pieces):
    """Wildcard patterns built from pieces and sets; some come out malformed."""
    parts = draw(st.lists(st.one_of(
        st.sampled_from(pieces),
        st.builds(lambda neg, body: "[" + neg + "".join(body) + "]",
                  st.sampled_from(["", "!"]), st.lists(st.sampled_from(set_pieces), min_size=1, max_size=5)),
    ), max_size=7))
    return "".join(parts)


# Sets as the host spells them: empty ranges dropped with both ends (which can even move a "!" to the front),
# hyphens that are members, "^" and "[" as members, escapes that are not escapes.
SET_QUIRKS = [
    "[z-a!x]", "[z-a!]", "[!z-a]", "[!z-ab]", "[a-]", "[!a-]", "[-a]", "[!-a]", "[a--b]", "[+--x]", "[---]",
    "[a-zb-a]", "[x-yb-ac-d]", "[z-a-x]", "[^a]", "[!^]", "[[a]]", "[\\-z]", "[a-c-e]", "[a-c-b]", "[&-z]", "[a&&b]",
    "[!]", "[!][a]", "[é-ü]", "[!a-cx-z]",
]
SINGLE_CHARACTERS = sorted(set("abcdexyz!^-+,[\\]&~|/AZéñüĀ") | {"."})


@pytest.mark.parametrize("pattern", SET_QUIRKS)
def test_set_quirks_agree_with_fnmatch(repo, pattern):
    index_paths = SINGLE_CHARACTERS + ["[!]", "[a"]
    repo.db.executemany("INSERT INTO files (path, language) VALUES (?, 'x')", [(p,) for p in index_paths])
    expected = sorted(p for p in index_paths if fnmatch.fnmatchcase(p.lower(), pattern.replace("\\", "/").lower()))
    assert paths(repo.list_indexed_files(pattern=pattern)) == expected


def reference_listing(index_paths, pattern):
    """The listing that the Part's rules give, with fnmatchcase as the wildcard test."""
    if not pattern:
        return sorted(index_paths)
    if "?" in pattern or "[" in pattern:
        wanted = pattern.replace("\\", "/").replace("**/", "*/").replace("**", "*").lower()
        return sorted(p for p in index_paths if fnmatch.fnmatchcase(p.replace("\\", "/").lower(), wanted))
    # LIKE with only "%" wildcards and ASCII text: fnmatchcase with "*" on lower-cased texts.
    like = pattern.replace("\\", "/")
    for star in ("**/*", "**/", "**", "*"):
        like = like.replace(star, "%")
    return sorted(p for p in index_paths if fnmatch.fnmatchcase(p.lower(), like.replace("%", "*").lower()))


def fresh_repository(index_paths):
    repository = create_repository(":memory:")
    repository.db.executemany("INSERT INTO files (path, language) VALUES (?, 'x')", [(p,) for p in index_paths])
    return repository


HYPOTHESIS = settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])


@HYPOTHESIS
@given(
    # Stored paths use "/" only: a stored "\\" would meet the LIKE filter as itself.
    index_paths=st.lists(st.text(alphabet="abzAZ/.-!^[]&", max_size=8), max_size=12),
    pattern=patterns(PATTERN_PIECES, SET_PIECES),
)
def test_listing_matches_fnmatch_on_ascii(index_paths, pattern):
    repository = fresh_repository(index_paths)
    try:
        result = repository.list_indexed_files(pattern=pattern, limit=1000)
        error = repository._validate_fnmatch_pattern(pattern) if pattern else None
        if error is not None:
            assert result == ([], 0, False, error)
        else:
            # On ASCII text the broad LIKE never drops a path that the wildcard test keeps.
            expected = reference_listing(index_paths, pattern)
            assert paths(result) == expected and result[1:] == (len(expected), False, None)
    finally:
        repository.close()


UNICODE_PATHS = st.text(alphabet="aAéÉiİ\u0307KkKßS/\\[]!-", max_size=8)


@HYPOTHESIS
@given(
    index_paths=st.lists(UNICODE_PATHS, max_size=12),
    pattern=patterns(["a", "É", "é", "İ", "i", "K", "ß", "s", "*", "?", "/", "-"], ["a", "é", "İ", "k", "K", "-", "!"]),
)
def test_post_filter_matches_fnmatch_on_lowered_unicode(index_paths, pattern):
    """The LIKE prefilter folds ASCII letters only, so the reference applies it first, then fnmatchcase on the
    host's str.lower() texts (one character may lower to two)."""
    pattern += "?"  # always the post-filter path
    repository = fresh_repository(index_paths)
    try:
        result = repository.list_indexed_files(pattern=pattern, limit=1000)
        if result[3] is not None:
            return
        like = repository._glob_to_sql_like(pattern)
        wanted = repository._normalize_fnmatch_pattern(pattern).lower()
        with sqlite3.connect(":memory:") as con:
            expected = sorted(
                p for p in index_paths
                if con.execute("SELECT ? LIKE ?", (p, like)).fetchone()[0] and fnmatch.fnmatchcase(p.replace("\\", "/").lower(), wanted)
            )
        assert paths(result) == expected
    finally:
        repository.close()
