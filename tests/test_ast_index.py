"""The example indexer: symbols, exports and the edges it resolves by name, on a small package."""

from __future__ import annotations

import sys
from pathlib import Path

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

    assert counts == {"files": 2, "symbols": len(SYMBOLS), "edges": len(EDGES), "skipped": 1}
    assert [f.path for f in repo.get_all_files()] == ["pkg/__init__.py", "pkg/shapes.py"]
    rows = repo.db.fetchall("SELECT fqn, kind, is_export, start_line, end_line, signature, docstring FROM symbols")
    assert {fqn: tuple(rest) for fqn, *rest in rows} == SYMBOLS
    edges = repo.db.fetchall("SELECT s.fqn, t.fqn, e.kind FROM edges e JOIN symbols s ON e.source_id = s.id "
                             "JOIN symbols t ON e.target_id = t.id")
    assert set(edges) == EDGES
    ancestors = {fqn: [node["fqn"] for node in repo.get_type_hierarchy(fqn, "ancestors")["ancestors"]]
                 for fqn in ("pkg.shapes.Shape", "pkg.shapes.helper")}
    assert ancestors == {"pkg.shapes.Shape": ["pkg.shapes.Base"], "pkg.shapes.helper": []}
