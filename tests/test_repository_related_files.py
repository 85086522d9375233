"""Related files: each naming rule, the import rule, the filter words, the order and the cap."""

from __future__ import annotations

from pathlib import PurePosixPath

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from dovra_quendel.storage.repository import _normalize_path
from small_index import SmallIndex, build_index

TEST9, TEST7 = ("test", 0.9), ("test", 0.7)
SOURCE, IMPORTS, CONFIG, COMPANION = ("source", 0.9), ("imports", 0.8), ("config", 0.7), ("companion", 0.6)


def related(result):
    return [(r["path"], r["relationship"], r["confidence"]) for r in result["related"]]


def index_paths(repo, paths):
    return build_index(repo.db, [(p, "python") for p in paths])


def table_order(repo, paths):
    """`paths` in the order that the files table yields its rows (which an index on path may decide)."""
    order = [row[1] for row in repo.db.fetchall("SELECT id, path FROM files")]
    return sorted(paths, key=order.index)


@pytest.mark.parametrize(
    "path, others",
    [
        (
            "src/foo.py",
            {
                "tests/test_foo.py": TEST9,
                "tests/foo_test.py": TEST9,
                "tests/test_foo_utils.py": TEST7,
                "web/foo.test.js": TEST9,
                "web/foo.spec.ts": TEST9,
                # foo_test comes before foo_tests among the patterns and is contained in it
                "tests/foo_tests.py": TEST7,
                "src/foo.pyi": COMPANION,
                "lib/foo.pyi": None,
                "src/bar.py": None,
            },
        ),
        (
            "src/Foo.java",
            {"test/FooTest.java": TEST9, "test/footest.java": TEST9, "test/TestFoo.java": None},
        ),
        ("tests/test_foo.py", {"src/foo.py": SOURCE, "src/Foo.py": None}),
        ("src/FooTests.cs", {"src/Foo.cs": SOURCE}),
        ("src/BarTest.kt", {"lib/Bar.kt": SOURCE, "lib/bar.kt": None}),
        (
            "src/app.py",
            {
                "config/app.yaml": CONFIG,
                "config/happy.toml": CONFIG,
                # the configuration rule comes later and replaces the test match
                "tests/app.test.json": CONFIG,
                "config/app.YAML": None,
                "config/app.cfg": None,
            },
        ),
        # every configuration suffix, and near misses
        (
            "src/app.py",
            {
                "config/app.json": CONFIG,
                "config/app.yaml": CONFIG,
                "config/app.yml": CONFIG,
                "config/app.toml": CONFIG,
                "config/app.ini": CONFIG,
                "config/app.config": CONFIG,
                "config/app.conf": None,
                "config/app.xml": None,
                "config/app.json5": None,
            },
        ),
        # the given name is lower-cased as well as the other
        ("src/MyApp.py", {"config/myapp.yaml": CONFIG, "config/MYAPP.json": CONFIG, "config/MyApp.toml": CONFIG}),
        # a companion needs the same parent, the same stem and another suffix
        ("src/foo.py", {"src//foo.pyi": COMPANION, "src/foo.py.bak": None, "src/sub/foo.pyi": None}),
        # dotfiles have no suffix, so ".env" is a stem of its own
        (".eslintrc", {".eslintrc.json": CONFIG}),
    ],
)
def test_naming_rules(repo, path, others):
    index_paths(repo, [path, *others])
    want = [(p, *others[p]) for p in table_order(repo, others) if others[p]]
    want.sort(key=lambda r: -r[2])
    result = repo.get_related_files(path)
    assert list(result) == ["path", "related"]
    assert result["path"] == path
    assert related(result) == want


def test_entry_shape(repo):
    index_paths(repo, ["src/foo.py", "tests/test_foo.py"])
    (entry,) = repo.get_related_files("src/foo.py")["related"]
    assert list(entry) == ["path", "relationship", "confidence"]
    assert type(entry["confidence"]) is float


@pytest.mark.parametrize("path", ["missing.py", "src/nope/foo.py"])
def test_unindexed_path(repo, path):
    index_paths(repo, ["src/foo.py"])
    result = repo.get_related_files(path)
    assert list(result) == ["error", "related"]
    assert result == {"error": f"File not found: {path}", "related": []}


IMPORT_GRAPH = dict(
    files=[("src/app.py", "python"), ("src/db.py", "python"), ("tests/test_app.py", "python")],
    symbols=[("src/app.py", "app.main", 1), ("src/db.py", "db.connect", 1), ("tests/test_app.py", "t.test", 1)],
    edges=[("app.main", "db.connect", "import"), ("app.main", "t.test", "import"), ("t.test", "app.main", "call")],
)


def test_import_rule_looks_one_way(repo):
    build_index(repo.db, **IMPORT_GRAPH)
    # an earlier test match keeps its relationship over the import
    assert related(repo.get_related_files("src/app.py")) == [
        ("tests/test_app.py", *TEST9),
        ("src/db.py", *IMPORTS),
    ]
    assert related(repo.get_related_files("src/db.py")) == []
    # call edges are not imports
    assert related(repo.get_related_files("tests/test_app.py", ["import"])) == []


@pytest.mark.parametrize(
    "types, expected",
    [
        ([], []),
        (["imports"], []),  # not a filter word
        (["test"], [("tests/test_app.py", *TEST9)]),
        (["import"], [("src/db.py", *IMPORTS), ("tests/test_app.py", *IMPORTS)]),
        (("config", "companion"), [("src/app.yaml", *CONFIG)]),
        (None, [("tests/test_app.py", *TEST9), ("src/db.py", *IMPORTS), ("src/app.yaml", *CONFIG)]),
    ],
)
def test_filter_words(repo, types, expected):
    graph = dict(IMPORT_GRAPH, files=[*IMPORT_GRAPH["files"], ("src/app.yaml", "yaml")])
    build_index(repo.db, **graph)
    result = repo.get_related_files("src/app.py", relationship_types=types)
    assert result["path"] == "src/app.py"
    assert related(result) == expected


def test_statements_stay_the_same_however_many_files(recorded_repo, recorder):
    def statements(types=None):
        recorder.calls.clear()
        result = recorded_repo.get_related_files("src/app.py", types)
        return recorder.statements(), related(result)

    ids = build_index(recorder.inner, **IMPORT_GRAPH)
    few, _ = statements()
    # the import rule off: no statement about imports at all
    assert statements(["test"])[0] == [sql for sql in few if "import" not in sql]

    index = SmallIndex(recorder.inner)
    imported = []
    for n in range(30):
        path = f"src/lib{n}.py"
        target = index.symbol(index.file(path), f"f{n}", fqn=f"lib{n}.f")
        if n % 3 == 0:
            index.edge(ids["app.main"], target, "import")
            imported.append(path)
    many, found = statements()
    assert many == few
    assert sorted(p for p, rel, _ in found if rel == "imports") == sorted(["src/db.py", *imported])


def test_cap_keeps_the_best_twenty_in_table_order(repo):
    weaker = [f"tests/test_foo_{n:02}.py" for n in range(22)]
    exact = ["tests/test_foo.py", "tests/foo_test.py", "web/foo.spec.js"]
    index_paths(repo, ["src/foo.py", *weaker, *exact])
    got = related(repo.get_related_files("src/foo.py"))
    assert got == [(p, *TEST9) for p in table_order(repo, exact)] + [
        (p, *TEST7) for p in table_order(repo, weaker)[:17]
    ]


def test_given_path_in_another_form(repo):
    index_paths(repo, ["src/foo.py", "src/foo.pyi"])
    # found through its normalised form; the stored row is not the same text, but no rule matches it
    result = repo.get_related_files("./src//foo.py")
    assert result["path"] == "./src//foo.py"
    assert related(result) == [("src/foo.pyi", *COMPANION)]


@pytest.mark.parametrize(
    "spelling",
    [
        "conf/app.json",
        "./conf/app.json",
        "conf//app.json",
        "conf/./app.json",
        "conf/app.json/",
        "conf\\app.json",
        "x/../conf/app.json",
        PurePosixPath("conf/app.json"),
    ],
)
def test_every_spelling_gets_the_same_answer_without_the_file_itself(repo, spelling):
    index_paths(repo, ["conf/app.json", "conf/app.yaml", "conf/app.py"])
    result = repo.get_related_files(spelling)
    assert result["path"] is spelling
    assert related(result) == [("conf/app.yaml", *CONFIG), ("conf/app.py", *COMPANION)]


def test_a_file_stored_in_another_form_is_not_related_to_itself(repo):
    # an older writer kept the path as it was given
    index_paths(repo, ["conf//app.json", "conf/app.yaml"])
    assert related(repo.get_related_files("conf//app.json")) == [("conf/app.yaml", *CONFIG)]


def host_related(rows, path, types=None):
    """The related-files rules written with the host's own pathlib and str, for cross-checking."""
    from pathlib import PurePath

    path = _normalize_path(path)
    source = PurePath(path)
    name, ext, parent = source.stem, source.suffix, source.parent
    on = {word: types is None or word in types for word in ("test", "config", "import", "companion")}
    patterns = [f"test_{name}", f"{name}_test", f"{name}.test", f"{name}.spec", f"{name}Tests", f"{name}Test"]
    patterns.append(f"{name}_tests")
    base = None
    if name.startswith("test_"):
        base = name[5:]
    elif name.endswith("Tests"):
        base = name[:-5]
    elif name.endswith("Test"):
        base = name[:-4]
    found = []
    for _, other_path in rows:
        if _normalize_path(other_path) == path:
            continue
        other = PurePath(other_path)
        rel, confidence = None, 0.0
        if on["test"]:
            for pattern in patterns:
                if other.stem.lower() == pattern.lower() or pattern.lower() in other.stem.lower():
                    rel, confidence = "test", 0.9 if other.stem.lower() == pattern.lower() else 0.7
                    break
            if base is not None and other.stem == base:
                rel, confidence = "source", 0.9
        config_suffixes = (".json", ".yaml", ".yml", ".toml", ".ini", ".config")
        if on["config"] and other.suffix in config_suffixes and name.lower() in other.stem.lower():
            rel, confidence = "config", 0.7
        if rel is None and on["companion"] and other.parent == parent and other.stem == name and other.suffix != ext:
            rel, confidence = "companion", 0.6
        if rel:
            found.append((other_path, rel, confidence))
    found.sort(key=lambda r: r[2], reverse=True)
    return found[:20]


PART = st.lists(
    st.sampled_from(["a", "A", "b", "x", ".", "_", "test", "Test", "Tests", "spec", "json", "İ", "Σ", "\\"]), max_size=5
).map("".join)
PATH = st.lists(st.one_of(PART, st.just("")), min_size=1, max_size=3).map("/".join)


@settings(max_examples=150, suppress_health_check=[HealthCheck.function_scoped_fixture], deadline=None)
@given(
    path=PATH,
    others=st.lists(PATH, max_size=12, unique=True),
    types=st.one_of(st.none(), st.lists(st.sampled_from(["test", "config", "companion", "imports"]))),
)
def test_naming_rules_equal_the_host_path_rules(repo, path, others, types):
    repo.db.execute("DELETE FROM files", ())
    files = list(dict.fromkeys([path, *others]))
    index_paths(repo, files)
    rows = repo.db.fetchall("SELECT id, path FROM files")
    assert related(repo.get_related_files(path, types)) == host_related(rows, path, types)


@pytest.mark.parametrize(
    "path, other, expected",
    [
        # a test pattern inside a longer stem
        ("src/foo.py", "tests/foo_test_helpers.py", TEST7),
        ("tests/test_foo.py", "tests/test_test_foo.py", TEST9),
        # lower-casing is str.lower(): "İ" gives two code points, a final "Σ" gives "ς"
        ("src/İx.py", "tests/test_i\u0307x.py", TEST9),
        ("src/ΟΔΟΣ.py", "tests/test_οδος.py", TEST9),
        ("src/ΟΔΟΣ.py", "conf/οδος.toml", CONFIG),
        # a companion may have no suffix at all; parents compare lexically
        ("src/app.py", "src/app", COMPANION),
        ("src/app.py", "src/x/../app.pyi", None),
        # a stored "\" is part of a name: only the given path is normalised
        ("src/app.py", "src\\app.pyi", None),
    ],
)
def test_name_rules_of_one_pair(repo, path, other, expected):
    index_paths(repo, [path, other])
    rows = repo.db.fetchall("SELECT id, path FROM files")
    got = related(repo.get_related_files(path))
    assert got == ([(other, *expected)] if expected else [])
    assert got == host_related(rows, path)
