"""A made-up index whose shares differ from a standard library's, for timing the filtered symbol reads.

    bench/synthetic_index.py OUT.db [--seed N]

    from synthetic_index import generate
    counts = generate(repo, seed=1)   # into an empty repository made by create_repository

The same seed gives the same file, row for row. About 1,500 files: Python modules and stubs, some
TypeScript, and Markdown and JSON files (languages that are not source code) holding about a tenth
of the symbols, so that `source_only` and `exclude_extensions` leave rows out. About 50,000 symbols:
mostly methods, then functions, variables, classes, constants and properties, one kind ("enum") of
about 50 rows; about half of all names begin with "handle" (in any letter case), classes have an
__init__ more often than not, and fewer than one symbol in a hundred is exported. Tests lie under
test/; a component per top-level folder; calls that gather on a few hubs, class bases and imports
between files. The files themselves are not written: only the index.
"""

from __future__ import annotations

import argparse
import random
import sys
from pathlib import Path

from dovra_quendel.models import Component, Edge, File, Symbol
from dovra_quendel.storage.repository import Repository, create_repository

# (extension, language, files): .pyi files are source code, so excluding ".pyi" leaves out a few
# source files; ".py" leaves out most of them.
FILE_SHARES = ((".py", "python", 1150), (".pyi", "python", 120), (".ts", "typescript", 80),
               (".md", "markdown", 90), (".json", "json", 60))
PACKAGES = ("core", "net", "store", "ui", "cli", "sched", "auth", "codec", "report", "plugin", "test")
# Weights of the kind of each next symbol of a file; methods go into the last class opened.
KIND_WEIGHTS = (("method", 44), ("function", 18), ("variable", 14), ("class", 8), ("constant", 8), ("property", 7))
RARE_KIND, RARE_ROWS = "enum", 50
SYMBOLS_PER_FILE = (4, 62)  # uniform: about 33 a file, 50,000 in all
PREFIX = "handle"
PREFIX_SHARE = 0.53
EXPORT_SHARE = 0.007
PRIVATE_SHARE = 0.12
INIT_SHARE = 0.7  # classes that have an __init__

SYLLABLES = ("ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "qua", "bri", "dor", "fen", "gul", "hap", "jes")


def words(rng: random.Random, count: int) -> list[str]:
    found: set[str] = set()
    while len(found) < count:
        found.add("".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 3))))
    return sorted(found)


class Namer:
    """Names of each kind's form, half of them beginning with the prefix."""

    def __init__(self, rng: random.Random):
        self.rng = rng
        self.nouns = words(rng, 180)
        self.verbs = words(rng, 40)

    def stem(self) -> list[str]:
        rng = self.rng
        if rng.random() < PREFIX_SHARE:
            return [PREFIX, *rng.sample(self.nouns, rng.randint(1, 2))]
        return [rng.choice(self.verbs), *rng.sample(self.nouns, rng.randint(1, 2))]

    def name(self, kind: str) -> str:
        parts = self.stem()
        if kind in ("class", RARE_KIND):
            return "".join(p.capitalize() for p in parts)
        if kind == "constant":
            return "_".join(parts).upper()
        name = "_".join(parts)
        return "_" + name if self.rng.random() < PRIVATE_SHARE else name


def file_paths(rng: random.Random) -> list[tuple[str, str]]:
    """(path, language) of every file, in path order."""
    paths: dict[str, str] = {}
    for extension, language, count in FILE_SHARES:
        made = 0
        while made < count:
            package = rng.choice(PACKAGES)
            stem = f"test_{rng.choice(SYLLABLES)}{made}" if package == "test" else f"{rng.choice(SYLLABLES)}{made}"
            path = f"{package}/{rng.choice(('', 'sub/', 'deep/inner/'))}{stem}{extension}"
            if path not in paths:
                paths[path] = language
                made += 1
    return sorted(paths.items())


def module_of(path: str) -> str:
    return path.rsplit(".", 1)[0].replace("/", ".")


def symbols_of(rng: random.Random, namer: Namer, path: str, file_id: int) -> list[Symbol]:
    """One file's symbols: methods and properties belong to the class opened last."""
    module = module_of(path)
    kinds, weights = zip(*KIND_WEIGHTS)
    found: list[Symbol] = []
    owner: str | None = None
    line = 1
    for _ in range(rng.randint(*SYMBOLS_PER_FILE)):
        kind = rng.choices(kinds, weights)[0]
        if kind in ("method", "property") and owner is None:
            kind = "class"
        if kind == "class":
            name = namer.name(kind)
            owner = f"{module}.{name}"
            fqn = owner
        elif kind in ("method", "property"):
            # A class's first member is its __init__, as often as INIT_SHARE says.
            opened = found[-1].kind == "class" if found else False
            name = "__init__" if kind == "method" and opened and rng.random() < INIT_SHARE else namer.name(kind)
            fqn = f"{owner}.{name}"
        else:
            name = namer.name(kind)
            fqn = f"{module}.{name}"
        length = rng.randint(1, 40)
        exported = not name.startswith("_") and rng.random() < EXPORT_SHARE
        doc = f"What {name} does." if rng.random() < 0.4 else None
        found.append(Symbol(None, file_id, name, kind, fqn, line, line + length, f"{kind} {name}", exported, doc))
        line += length + 1
    return found


def edges_of(rng: random.Random, placed: list[tuple[str, int, str, str]]) -> set[tuple[int, int, str]]:
    """Calls from functions and methods (a third of them to a few hundred hubs), bases of classes, and
    an import beside each call that crosses files. placed: (path, id, kind, fqn) of every symbol."""
    callables = [(path, sid) for path, sid, kind, _ in placed if kind in ("function", "method")]
    classes = [sid for _, sid, kind, _ in placed if kind == "class"]
    hubs = [sid for _, sid in callables[:: max(1, len(callables) // 300)]]
    path_of = {sid: path for path, sid, _, _ in placed}
    edges = set()
    for path, source in callables:
        for _ in range(rng.randint(0, 3)):
            target = rng.choice(hubs) if rng.random() < 0.33 else rng.choice(callables)[1]
            if target != source:
                edges.add((source, target, "call"))
                if path_of[target] != path and rng.random() < 0.5:
                    edges.add((source, target, "import"))
    for number, sid in enumerate(classes):
        if number and rng.random() < 0.3:
            edges.add((sid, classes[rng.randrange(number)], "type"))
    return edges


def generate(repo: Repository, seed: int = 1) -> dict[str, int]:
    """Fills an empty repository; returns the counts of files, symbols and edges."""
    rng = random.Random(seed)
    namer = Namer(rng)
    paths = file_paths(rng)
    components = {name: repo.insert_component(Component(None, name, "tests" if name == "test" else "library",
                                                        f"{name}/**"))
                  for name in sorted({p.split("/")[0] for p, _ in paths})}
    placed: list[tuple[str, int, str, str]] = []
    rows: list[Symbol] = []
    for path, language in paths:
        file_id = repo.insert_file(File(None, path, language, f"{seed}:{path}", 0.0, components[path.split("/")[0]]))
        rows += symbols_of(rng, namer, path, file_id)
    # The rare kind replaces variables spread over the whole index.
    variables = [n for n, s in enumerate(rows) if s.kind == "variable"]
    for n in sorted(rng.sample(variables, RARE_ROWS)):
        old = rows[n]
        name = namer.name(RARE_KIND)
        rows[n] = Symbol(None, old.file_id, name, RARE_KIND, old.fqn.rsplit(".", 1)[0] + "." + name, old.start_line,
                         old.end_line, f"{RARE_KIND} {name}", old.is_export, old.docstring)
    repo.insert_symbols_batch(rows)
    path_of_file = {f.id: f.path for f in repo.get_all_files()}
    for file_id in sorted(path_of_file):
        # Ids grow in insertion order.
        for symbol in sorted(repo.get_symbols_by_file(file_id), key=lambda s: s.id):
            placed.append((path_of_file[file_id], symbol.id, symbol.kind, symbol.fqn))
    edges = edges_of(rng, placed)
    repo.insert_edges_batch([Edge(None, *edge) for edge in sorted(edges)])
    return {"files": len(paths), "symbols": len(rows), "edges": len(edges)}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out", type=Path, help="the index file to make (it must not exist)")
    parser.add_argument("--seed", type=int, default=1, help="the same seed makes the same index (default 1)")
    args = parser.parse_args()
    if args.out.exists():
        raise SystemExit(f"{args.out} exists already")
    repo = create_repository(args.out)
    try:
        counts = generate(repo, args.seed)
    finally:
        repo.close()
    print(f"{args.out}: {counts['files']:,} files, {counts['symbols']:,} symbols, {counts['edges']:,} edges")
    return 0


if __name__ == "__main__":
    sys.exit(main())
