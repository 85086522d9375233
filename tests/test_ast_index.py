"""The example indexer: symbols, exports and the edges it resolves by name, on a small package; the
folders it walks, the module names of a src layout, and indexing again into the same file."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

from dovra_quendel.models import File
from dovra_quendel.storage.repository import create_repository

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))

from ast_index import index_directory  # noqa: E402

SOURCES = {
    "pkg/__init__.py": '"""The package."""\nfrom .shapes import Shape\n__all__ = ["Shape", "build"]\n\n\n'
                       "def build(kind):\n    return Shape(kind)\n\n\ndef _hidden():\n    pass\n",
    "pkg/shapes.py": '"""Shapes."""\nimport math\n\nSIDES = 4\n_CACHE = {}\n\n\n'
                     'class Base:\n    """The base."""\n    def area(self) -> float:\n        return 0.0\n\n\n'
                     "class Shape(Base):\n    def __init__(self, kind: str):\n        self.kind = kind\n\n"
                     "    def scaled(self, by: float):\n        return self.area() * math.sqrt(by) + helper()\n\n\n"
                     "def helper() -> Base:\n    return Base()\n",
    "pkg/broken.py": "def (:\n",
    "site-packages/other.py": "def other():\n    pass\n",
}

# fqn: (kind, exported, start, end, signature, docstring)
SYMBOLS = {
    "pkg.build": ("function", 1, 6, 7, "def build(kind)", None),
    "pkg._hidden": ("function", 0, 10, 11, "def _hidden()", None),
    "pkg.shapes.SIDES": ("constant", 1, 4, 4, "SIDES = 4", None),
    "pkg.shapes._CACHE": ("constant", 0, 5, 5, "_CACHE = {}", None),
    "pkg.shapes.Base": ("class", 1, 8, 11, "class Base", "The base."),
    "pkg.shapes.Base.area": ("method", 1, 10, 11, "def area(self) -> float", None),
    "pkg.shapes.Shape": ("class", 1, 14, 19, "class Shape(Base)", None),
    "pkg.shapes.Shape.__init__": ("method", 0, 15, 16, "def __init__(self, kind: str)", None),
    "pkg.shapes.Shape.scaled": ("method", 1, 18, 19, "def scaled(self, by: float)", None),
    "pkg.shapes.helper": ("function", 1, 22, 23, "def helper() -> Base", None),
}

EDGES = {
    ("pkg.build", "pkg.shapes.Shape", "call"),
    ("pkg.build", "pkg.shapes.Shape", "import"),  # the name came through "from .shapes import Shape"
    ("pkg.shapes.Shape", "pkg.shapes.Base", "type"),  # a class to its base: what a type hierarchy follows
    ("pkg.shapes.Shape.scaled", "pkg.shapes.helper", "call"),  # self.area is Base's: not resolved by name
    ("pkg.shapes.helper", "pkg.shapes.Base", "call"),
    ("pkg.shapes.helper", "pkg.shapes.Base", "type_of"),  # the return annotation
}


def test_indexes_symbols_and_edges_resolved_by_name(repo, tmp_path):
    root = tmp_path / "src"
    for path, text in SOURCES.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text, encoding="utf-8")

    counts = index_directory(repo, root, skip={"site-packages"})

    assert counts == {"files": 2, "symbols": len(SYMBOLS), "edges": len(EDGES), "skipped": 1,
                      "unchanged": 0, "replaced": 0}
    assert [f.path for f in repo.get_all_files()] == ["pkg/__init__.py", "pkg/shapes.py"]
    rows = repo.db.fetchall("SELECT fqn, kind, is_export, start_line, end_line, signature, docstring FROM symbols")
    assert {fqn: tuple(rest) for fqn, *rest in rows} == SYMBOLS
    edges = repo.db.fetchall("SELECT s.fqn, t.fqn, e.kind FROM edges e JOIN symbols s ON e.source_id = s.id "
                             "JOIN symbols t ON e.target_id = t.id")
    assert set(edges) == EDGES
    ancestors = {fqn: [node["fqn"] for node in repo.get_type_hierarchy(fqn, "ancestors")["ancestors"]]
                 for fqn in ("pkg.shapes.Shape", "pkg.shapes.helper")}
    assert ancestors == {"pkg.shapes.Shape": ["pkg.shapes.Base"], "pkg.shapes.helper": []}


def write(root: Path, sources: dict[str, str]) -> None:
    for path, text in sources.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text, encoding="utf-8")


def snapshot(repo) -> dict:
    """What the index holds, by paths and FQNs rather than ids, so two indexes can be compared."""
    db = repo.db
    return {
        "files": sorted(db.fetchall("SELECT path, language, content_hash FROM files")),
        "symbols": sorted(db.fetchall("SELECT f.path, s.name, s.kind, s.fqn, s.start_line, s.end_line, s.signature, "
                                      "s.is_export, s.docstring FROM symbols s JOIN files f ON s.file_id = f.id")),
        "edges": sorted(db.fetchall("SELECT s.fqn, t.fqn, e.kind FROM edges e JOIN symbols s ON e.source_id = s.id "
                                    "JOIN symbols t ON e.target_id = t.id")),
        # edges whose source or target symbol is gone
        "dangling": db.fetchone("SELECT COUNT(*) FROM edges WHERE source_id NOT IN (SELECT id FROM symbols) "
                                "OR target_id NOT IN (SELECT id FROM symbols)")[0],
    }


def test_indexing_again_keeps_every_count_and_answer(repo, tmp_path):
    root = tmp_path / "src"
    write(root, SOURCES)
    first = index_directory(repo, root, skip={"site-packages"})
    before = snapshot(repo)
    answers = lambda: (repo.search_symbols("%a%", limit=50), repo.get_stats(),  # noqa: E731
                       repo.get_callers(repo.get_symbol_by_fqn("pkg.shapes.Base").id, depth=2))
    expected = answers()
    (root / "pkg" / "shapes.py").touch()  # a newer mtime alone is no change

    again = index_directory(repo, root, skip={"site-packages"})

    assert again == {**first, "unchanged": 2}
    assert snapshot(repo) == before
    assert answers() == expected
    # the answers hold something, so that their being equal means something
    assert expected[0][1] == 5
    assert sorted(c["fqn"] for c in expected[2][0]) == ["pkg.shapes.Shape.scaled", "pkg.shapes.helper"]


SERVICE = {
    "pkg/__init__.py": "",
    "pkg/core.py": "def send(message):\n    return message\n\n\ndef stop():\n    pass\n",
    "pkg/client.py": "from pkg.core import send\n\n\ndef post(x):\n    return send(x)\n\n\n"
                     "def retry(x):\n    return post(x)\n",
}

# The files written between the two runs
CHANGES = {
    "a caller changed": {"pkg/client.py": "from pkg.core import send\n\n\ndef post(x):\n    return send(x)\n\n\n"
                                          "def retry(x):\n    return x\n"},
    "a callee changed": {"pkg/core.py": "def begin():\n    pass\n\n\ndef send(message, urgent=False):\n"
                                        "    return message\n"},
    "a file no longer parses": {"pkg/client.py": "def post(:\n"},
    "a new file": {"pkg/extra.py": "from pkg.client import retry\n\n\ndef again():\n    return retry(1)\n"},
}


@pytest.fixture
def fresh(tmp_path):
    """A second index file, to index the changed tree from scratch."""
    repository = create_repository(tmp_path / "fresh" / ".dq" / "index" / "index.db")
    yield repository
    repository.close()


@pytest.mark.parametrize("written", CHANGES.values(), ids=CHANGES.keys())
def test_a_changed_file_is_replaced_as_a_fresh_index_would_hold_it(repo, fresh, tmp_path, written):
    root = tmp_path / "project"
    write(root, SERVICE)
    index_directory(repo, root)
    send = repo.get_symbol_by_fqn("pkg.core.send")
    repo.get_callers(send.id, depth=2)  # a cached answer that the change may make stale

    write(root, written)
    counts = index_directory(repo, root)

    fresh_counts = index_directory(fresh, root)
    assert snapshot(repo) == {**snapshot(fresh), "dangling": 0}
    callers = lambda r: [(c["fqn"], c["depth"])  # noqa: E731
                         for c in r.get_callers(r.get_symbol_by_fqn("pkg.core.send").id, depth=2)[0]]
    assert callers(repo) == callers(fresh)
    changed = sum(path in SERVICE for path in written)
    assert {k: counts[k] for k in ("files", "symbols", "edges")} == {k: fresh_counts[k] for k in
                                                                    ("files", "symbols", "edges")}
    assert counts["replaced"] == changed - counts["skipped"]
    assert counts["unchanged"] == len(SERVICE) - changed


# Rows stored for a file whose content is unchanged, but not the ones this indexer writes
FOREIGN_ROWS = {
    "a second row for the path": lambda repo: repo.insert_file(
        File(None, "pkg/client.py", "python", repo.get_file_by_path("pkg/client.py").content_hash, 0.0)),
    "symbols named otherwise": lambda repo: repo.db.execute(
        "UPDATE symbols SET fqn = 'src.' || fqn WHERE file_id = ?", (repo.get_file_by_path("pkg/client.py").id,)),
}


@pytest.mark.parametrize("store", FOREIGN_ROWS.values(), ids=FOREIGN_ROWS.keys())
def test_rows_of_unchanged_content_that_differ_are_replaced(repo, tmp_path, store):
    root = tmp_path / "project"
    write(root, SERVICE)
    index_directory(repo, root)
    expected = snapshot(repo)
    store(repo)

    counts = index_directory(repo, root)

    assert (counts["replaced"], counts["unchanged"]) == (1, 2)
    assert snapshot(repo) == expected


def test_walks_past_the_folders_the_path_filter_skips(repo, tmp_path):
    kept = ["app/__init__.py", "app/__main__.py", "app/views.py", ".github/workflows/gen.py", "setup.py"]
    left_out = [".venv/lib/site.py", "node_modules/pkg/tool.py", "app/__pycache__/views.py", "build/lib/app.py",
                ".dq/index/stray.py", ".github/scripts/gen.py", "app.egg-info/meta.py", "__pypackages__/x.py",
                "vendored/skipped_by_caller.py"]
    write(tmp_path, {path: "def f():\n    pass\n" for path in kept + left_out})

    counts = index_directory(repo, tmp_path, skip={"vendored"})

    assert sorted(f.path for f in repo.get_all_files()) == sorted(kept)
    assert counts["files"] == len(kept)


@pytest.mark.parametrize("src_is_package, fqn", [(False, "pkg.core.send"), (True, "src.pkg.core.send")])
def test_a_src_layout_names_modules_as_they_are_imported(repo, tmp_path, src_is_package, fqn):
    sources = {"src/pkg/__init__.py": "from .core import send\n",
               "src/pkg/core.py": "def send(message):\n    return message\n",
               "tests/test_core.py": "from pkg.core import send\n\n\ndef test_send():\n    assert send(1) == 1\n"}
    if src_is_package:
        sources["src/__init__.py"] = ""
    write(tmp_path, sources)

    index_directory(repo, tmp_path)

    fqns = [row[0] for row in repo.db.fetchall("SELECT fqn FROM symbols ORDER BY fqn")]
    assert fqns == sorted([fqn, "tests.test_core.test_send"])
    tests = [t["path"] for t in repo.get_tests_for("src/pkg/core.py")["tests"]]
    # the test's import names the package as it is installed, not as the src folder holds it
    assert tests == ([] if src_is_package else ["tests/test_core.py"])


INDEXER = Path(__file__).resolve().parent.parent / "examples" / "ast_index.py"


@pytest.mark.parametrize("args, status", [([], 2), (["{missing}"], 2), (["{folder}", "{folder}"], 2), (["--help"], 0)])
def test_the_command_line_without_one_folder_prints_its_usage(tmp_path, args, status):
    folder = tmp_path / "code"
    folder.mkdir()
    (folder / "m.py").write_text("def f():\n    pass\n")
    args = [a.format(missing=tmp_path / "nowhere", folder=folder) for a in args]
    done = subprocess.run([sys.executable, str(INDEXER), *args], capture_output=True, text=True, timeout=60)
    assert done.returncode == status
    assert "usage: ast_index.py" in (done.stdout if status == 0 else done.stderr)
    assert not (folder / ".dq").exists() and not (tmp_path / "nowhere").exists()


def test_the_command_line_indexes_its_folder_where_code_search_looks(tmp_path):
    root = tmp_path / "code"
    for path, text in SOURCES.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text, encoding="utf-8")
    for again in (False, True):
        done = subprocess.run([sys.executable, str(INDEXER), str(root)], capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        database = root / ".dq" / "index" / "index.db"
        assert done.stdout.startswith(f"{database}: {{'files': 3, 'symbols': 11,")
        assert ("'unchanged': 3" in done.stdout) == again
    repo = create_repository(database)
    try:
        found = repo.search_code("Shape(kind)")
        assert [(m["file"], m["line"]) for m in found["matches"]] == [("pkg/__init__.py", 7)]
    finally:
        repo.close()
