"""A small but varied index shared by the query tests.

Built with plain SQL through the database wrapper, so that the reads under
test do not depend on the repository's own writes. What it holds:

- components core, api, util (and a component "empty" with no files);
- source files in python, typescript and go, a test file under tests/, a go
  test file, a markdown document and a shell script (not a source language);
- a call graph with a diamond (main -> helper_a, helper_b -> shared_leaf),
  self recursion (recurse), mutual recursion (ping <-> pong), and a chain
  across components (registerRoutes -> Server.handle -> Engine.run);
- type edges (Engine, Job -> Base), import edges (server.ts and the test
  import Engine), and the kinds "calls", "uses" and "extends";
- exported and private symbols, a dunder method, an entry point, a
  constant, and symbols that nothing uses.

`ids` maps each symbol's fqn, and each file's path, to its row id.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path

COMPONENTS = [
    ("core", "domain", "src/core/**"),
    ("api", "web", "src/api/**"),
    ("util", "shared", "src/util/**"),
    ("empty", "none", "nowhere/**"),
]

# path, language, component name or None
FILES = [
    ("src/core/engine.py", "python", "core"),
    ("src/core/models.py", "python", "core"),
    ("src/api/server.ts", "typescript", "api"),
    ("src/api/routes.ts", "typescript", "api"),
    ("src/util/strings.go", "go", "util"),
    ("src/util/strings_test.go", "go", "util"),
    ("tests/test_engine.py", "python", None),
    ("docs/guide.md", "markdown", None),
    ("scripts/deploy.sh", "shell", None),
]

# path -> (name, kind, fqn, start, end, signature, is_export, docstring)
SYMBOLS = {
    "src/core/engine.py": [
        ("Engine", "class", "core.engine.Engine", 4, 40, "class Engine(Base)", 1, "Runs jobs."),
        ("run", "method", "core.engine.Engine.run", 8, 20, "def run(self, job)", 1, "Run one job..."),
        ("_prepare", "method", "core.engine.Engine._prepare", 22, 30, "def _prepare(self)", 0, None),
        ("__repr__", "method", "core.engine.Engine.__repr__", 32, 34, "def __repr__(self)", 0, None),
        ("schedule", "function", "core.engine.schedule", 42, 48, "def schedule(jobs)", 1, None),
        ("helper_a", "function", "core.engine.helper_a", 50, 52, "def helper_a()", 0, None),
        ("helper_b", "function", "core.engine.helper_b", 54, 56, "def helper_b()", 0, None),
        ("shared_leaf", "function", "core.engine.shared_leaf", 58, 60, "def shared_leaf()", 0, None),
        ("recurse", "function", "core.engine.recurse", 62, 66, "def recurse(n)", 0, None),
        ("MAX_JOBS", "constant", "core.engine.MAX_JOBS", 68, 68, None, 0, None),
        ("main", "function", "core.engine.main", 70, 76, "def main()", 0, None),
        ("unused_helper", "function", "core.engine.unused_helper", 78, 80, "def unused_helper()", 0, None),
    ],
    "src/core/models.py": [
        ("Base", "class", "core.models.Base", 1, 10, "class Base", 1, None),
        ("Job", "class", "core.models.Job", 12, 20, "class Job(Base)", 1, "A unit of work."),
        ("ping", "function", "core.models.ping", 22, 24, "def ping(n)", 0, None),
        ("pong", "function", "core.models.pong", 26, 28, "def pong(n)", 0, None),
        ("parse", "function", "core.models.parse", 30, 34, "def parse(text)", 1, None),
        ("parse_file", "function", "core.models.parse_file", 36, 40, "def parse_file(path)", 1, None),
        ("do_parse", "function", "core.models.do_parse", 42, 44, "def do_parse(text)", 0, None),
    ],
    "src/api/server.ts": [
        ("Server", "class", "api.server.Server", 1, 30, "class Server", 1, None),
        ("handle", "method", "api.server.Server.handle", 5, 20, "handle(req: Request): Response", 1, None),
        ("startServer", "function", "api.server.startServer", 32, 40, "function startServer()", 1, None),
    ],
    "src/api/routes.ts": [
        ("registerRoutes", "function", "api.routes.registerRoutes", 1, 20, "function registerRoutes()", 1, None),
        ("getXuser", "function", "api.routes.getXuser", 22, 26, "function getXuser()", 0, None),
        ("get_user", "function", "api.routes.get_user", 28, 32, "function get_user()", 1, None),
    ],
    "src/util/strings.go": [
        ("Trim", "function", "util.strings.Trim", 1, 8, "func Trim(s string) string", 1, None),
        ("pad", "function", "util.strings.pad", 10, 14, "func pad(s string) string", 0, None),
    ],
    "src/util/strings_test.go": [
        ("TestTrim", "function", "util.strings_test.TestTrim", 1, 6, "func TestTrim(t *testing.T)", 0, None),
    ],
    "tests/test_engine.py": [
        ("test_run", "function", "tests.test_engine.test_run", 3, 8, "def test_run()", 0, None),
        ("TestEngine", "class", "tests.test_engine.TestEngine", 10, 20, "class TestEngine", 1, None),
    ],
    "scripts/deploy.sh": [
        ("deploy", "function", "scripts.deploy.deploy", 1, 5, "deploy()", 1, None),
    ],
}

# source fqn, target fqn, kind
EDGES = [
    ("core.engine.schedule", "core.engine.Engine.run", "call"),
    ("core.engine.main", "core.engine.schedule", "call"),
    ("core.engine.main", "core.engine.helper_a", "call"),
    ("core.engine.main", "core.engine.helper_b", "call"),
    ("core.engine.helper_a", "core.engine.shared_leaf", "call"),
    ("core.engine.helper_b", "core.engine.shared_leaf", "call"),
    ("core.engine.recurse", "core.engine.recurse", "call"),
    ("core.models.ping", "core.models.pong", "call"),
    ("core.models.pong", "core.models.ping", "call"),
    ("api.server.Server.handle", "core.engine.Engine.run", "call"),
    ("api.routes.registerRoutes", "api.server.Server.handle", "call"),
    ("api.server.startServer", "api.routes.registerRoutes", "call"),
    ("tests.test_engine.test_run", "core.engine.Engine.run", "call"),
    ("util.strings_test.TestTrim", "util.strings.Trim", "call"),
    ("api.server.startServer", "util.strings.Trim", "calls"),
    ("api.server.Server.handle", "core.models.Job", "uses"),
    ("core.engine.Engine", "core.models.Base", "type"),
    ("core.models.Job", "core.models.Base", "type"),
    ("core.engine.Engine", "core.models.Job", "extends"),
    ("api.server.Server", "core.engine.Engine", "import"),
    ("tests.test_engine.test_run", "core.engine.Engine", "import"),
    ("core.engine.schedule", "core.models.parse", "call"),
]

# A little source text on disk, for searches over file contents.
TEXTS = {
    "src/core/engine.py": "".join(f"# engine line {n}\n" for n in range(1, 81)),
    "src/api/server.ts": "".join(f"// server line {n}\n" for n in range(1, 41)),
    "docs/guide.md": "# Guide\n\nTODO: write the engine guide.\n",
}


@dataclass
class SampleIndex:
    root: Path
    ids: dict[str, int] = field(default_factory=dict)


def build_sample_index(db, root: Path | None = None) -> SampleIndex:
    """Fill an empty index through `db`; write TEXTS under `root` when given."""
    sample = SampleIndex(root=root or Path("."))
    component_ids = {}
    for name, layer, pattern in COMPONENTS:
        component_ids[name] = db.execute(
            "INSERT INTO components (name, layer, path_pattern) VALUES (?, ?, ?)", (name, layer, pattern)
        ).lastrowid
    for path, language, component in FILES:
        sample.ids[path] = db.execute(
            "INSERT INTO files (path, language, content_hash, file_mtime, component_id, indexed_at) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            (path, language, f"hash-{path}", 1700000000.0, component_ids.get(component), "2024-05-01T12:00:00"),
        ).lastrowid
    for path, rows in SYMBOLS.items():
        for name, kind, fqn, start, end, signature, export, doc in rows:
            sample.ids[fqn] = db.execute(
                "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, signature, is_export, "
                "docstring) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                (sample.ids[path], name, kind, fqn, start, end, signature, export, doc),
            ).lastrowid
    db.executemany(
        "INSERT INTO edges (source_id, target_id, kind) VALUES (?, ?, ?)",
        [(sample.ids[s], sample.ids[t], kind) for s, t, kind in EDGES],
    )
    if root is not None:
        for path, text in TEXTS.items():
            target = root / path
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(text, encoding="utf-8")
    return sample
