"""Context packs on a large index, against the same builder written in plain Python.

The index holds 5,000 files of 10 symbols each (classes, methods, functions and
constants named from a small vocabulary, a third exported, every fourth with a
docstring in one of the three parameter styles) and 100,000 random edges; every
source file lies on disk for snippets. The plain-Python builder
(tests/context_reference.py) calls the same repository operations and does the
rest with re, str and text-mode file reads; the benchmark checks that both
packs are equal and prints the ratio of the Python time to ours (best of five).
A pack spends most of its time in the repository's queries (up to 550
incoming-edge counts), so parity is what to expect there; keyword and
parameter extraction are compared on their own as well.
"""

from __future__ import annotations

import random
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))

from bench_repository_analyses import report, timed  # noqa: E402
from context_reference import ReferenceBuilder, extract_keywords, extract_parameters  # noqa: E402

from dovra_quendel.storage.repository import create_repository  # noqa: E402
from dovra_quendel.tessick import ContextBuilder  # noqa: E402

FILES = 5_000
PER_FILE = 10
EDGES = 100_000
WORDS = ["user", "session", "token", "cache", "parser", "config", "engine", "job", "route", "handler", "query",
         "index", "file", "auth", "login", "render", "event", "queue", "store", "client"]
KINDS = ["class", "method", "method", "function", "function", "function", "constant", "variable", "method", "function"]
DOCSTRINGS = [
    "Do the work.\n\nArgs:\n    path (str): Where to look.\n    depth: How deep to go.\n\nReturns:\n    Nothing.",
    "Sphinx style.\n\n:param name: The name.\n:type name: str\n:param retries: How often,\n    at most.\n:returns: ok",
    "JSDoc style.\n@param {string} id The id.\n@param options Extra options.\n@returns the thing",
    "Plain prose without parameters...",
]
TASKS = [
    "Fix the UserSession token refresh in the auth login handler",
    "add caching to the QueryParser and its config",
    "write tests for the route handler api endpoint",
]


def build(root, db, rng):
    rows, files = [], []
    for f in range(FILES):
        path = f"src/pkg{f // 100}/{WORDS[f % len(WORDS)]}_{f}.py"
        files.append(path)
        lines = []
        for s in range(PER_FILE):
            a, b = rng.choice(WORDS), rng.choice(WORDS)
            kind = KINDS[s]
            name = {"class": f"{a.title()}{b.title()}", "constant": f"{a.upper()}_{b.upper()}"}.get(kind, f"{a}_{b}")
            start = len(lines) + 1
            lines += [f"def {name}():"] + [f"    step_{n} = {n}" for n in range(rng.randrange(2, 60))] + [""]
            doc = DOCSTRINGS[(f + s) % 4] if (f + s) % 4 != 3 or s % 2 else None
            rows.append((f + 1, name, kind, f"pkg{f // 100}.{WORDS[f % len(WORDS)]}_{f}.{name}", start, len(lines),
                         f"def {name}(x, y)" if kind != "constant" else None, int(rng.random() < 0.33), doc))
        target = root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text("\n".join(lines) + "\n", encoding="utf-8")
    db.executemany("INSERT INTO files (path, language, content_hash, file_mtime, component_id, indexed_at) "
                   "VALUES (?, 'python', 'h', 1.0, NULL, NULL)", [(p,) for p in files])
    db.executemany("INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, signature, is_export, "
                   "docstring) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
    n = len(rows)
    edges = {(rng.randrange(1, n + 1), rng.randrange(1, n + 1), rng.choice(("call", "call", "import")))
             for _ in range(EDGES)}
    db.executemany("INSERT OR IGNORE INTO edges (source_id, target_id, kind) VALUES (?, ?, ?)", sorted(edges))
    return [r[8] for r in rows if r[8]]


def main():
    rng = random.Random(7)
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        repo = create_repository(root / ".dq" / "index" / "index.db")
        try:
            docstrings = build(root, repo.db, rng)
            print(f"{FILES:,} files, {FILES * PER_FILE:,} symbols, {repo.get_stats()['edges']:,} edges")
            print(f"{'operation':44} {'ours':>12} {'plain Python':>12} {'ratio':>8}")
            builder, reference = ContextBuilder(repo), ReferenceBuilder(repo)
            for task in TASKS:
                ours, got = timed(lambda: builder.build_context_pack(task, include_snippets=True, repo_root=root))
                theirs, want = timed(lambda: reference.build_context_pack(task, include_snippets=True,
                                                                          repo_root=root))
                assert got.to_dict() == want
                report(f"pack '{task[:22]}' ({len(want['symbols'])} entries)", ours, theirs)

            texts = TASKS * 2000
            ours, got = timed(lambda: [builder._extract_keywords(t) for t in texts])
            theirs, want = timed(lambda: [extract_keywords(t) for t in texts])
            assert got == want
            report(f"_extract_keywords x {len(texts):,}", ours, theirs)

            ours, got = timed(lambda: [builder._extract_parameters(d) for d in docstrings])
            theirs, want = timed(lambda: [extract_parameters(d) for d in docstrings])
            assert got == want
            report(f"_extract_parameters x {len(docstrings):,}", ours, theirs)
        finally:
            repo.close()


if __name__ == "__main__":
    main()
