"""A made-up index of a chosen shape, for timing the filtered symbol reads on data of many shapes.

    bench/synthetic_index.py OUT.db [--seed N] [--shape "symbols=1000,kinds=skewed,..."]

    from synthetic_index import Shape, generate
    counts = generate(repo, seed=1)   # into an empty repository made by create_repository
    counts = generate(repo, seed=1, shape=Shape.parse("exported=0.3,width=2048"))

The same seed and shape give the same file, row for row. The default shape: about 1,500 files:
Python modules and stubs, some TypeScript, and Markdown and JSON files (languages that are not source
code) holding about a tenth of the symbols, so that `source_only` and `exclude_extensions` leave rows
out. About 50,000 symbols: mostly methods, then functions, variables, classes, constants and
properties, one kind ("enum") of about one row in a thousand; about half of all names begin with
"handle" (in any letter case), classes have an __init__ more often than not, and fewer than one
symbol in a hundred is exported. Tests lie under test/; a component per top-level folder; calls that
gather on a few hubs, class bases and imports between files. The files themselves are not written:
only the index.

Each parameter of Shape changes one of these independently of the others: the number of symbols,
the shares of the kinds, of exported symbols, of files that are not source code and of source files
in languages other than Python, how long the prefixes are that names share, how wide a row is, and
the order in which the symbols' rows are stored: file by file as indexers write them (the default),
by name, or at random. The order changes only the ids: each order holds the same symbols and the
same edges between them. A value it cannot make (fewer than MIN_SYMBOLS symbols, a share outside 0
to 1, a width below -1, a name not listed) is refused: ValueError, or a usage error (exit status 2) on
the command line, rather than an index made otherwise under the value's name.
SHAPES names the shapes that bench/regret_shapes.py times by default, FULL_SHAPES every value of
each parameter.
"""

from __future__ import annotations

import argparse
import dataclasses
import random
import sys
from pathlib import Path

from dovra_quendel.models import Component, Edge, File, Symbol
from dovra_quendel.storage.repository import Repository, create_repository

# Files of the languages that are not source code, and of source languages other than Python.
NOT_SOURCE = ((".md", "markdown"), (".json", "json"))
OTHER_LANGUAGES = ((".ts", "typescript"), (".go", "go"), (".rs", "rust"), (".java", "java"), (".c", "c"),
                   (".cpp", "cpp"), (".rb", "ruby"), (".php", "php"))
STUB_SHARE = 0.095  # Python files that are stubs (.pyi, source code): excluding ".pyi" leaves out a few
PACKAGES = ("core", "net", "store", "ui", "cli", "sched", "auth", "codec", "report", "plugin", "test")
# Weights of the kind of each next symbol of a file; methods go into the last class opened.
KIND_WEIGHTS = {
    "flat": (("method", 44), ("function", 18), ("variable", 14), ("class", 8), ("constant", 8), ("property", 7)),
    # One kind at 70 %, one at 20 %, one at 5 % (the rare one is 0.1 % in both).
    "skewed": (("method", 70), ("function", 20), ("class", 5), ("variable", 2), ("constant", 2), ("property", 1)),
}
RARE_KIND, RARE_SHARE = "enum", 0.001
SYMBOLS_PER_FILE = (4, 62)  # uniform: about 33 a file
# The fewest files an index has, and so the fewest symbols a shape can ask for: a smaller count would
# be made as this many, under a name that says otherwise.
MIN_FILES = 10
MIN_SYMBOLS = MIN_FILES * sum(SYMBOLS_PER_FILE) // 2
PREFIXES = {"short": ("handle",), "long": ("get_resource_handler_for", "get_resource_handler_from", "get_resource")}
PREFIX_SHARE = 0.53
PRIVATE_SHARE = 0.12
INIT_SHARE = 0.7  # classes that have an __init__
# The orders in which the symbols' rows can be stored: file by file (each file's in the order they
# lie in it), by name (binary, as ORDER BY name; a name's rows file by file), at random.
ORDERS = ("file", "name", "random")


@dataclasses.dataclass(frozen=True)
class Shape:
    symbols: int = 50_000
    kinds: str = "flat"  # a key of KIND_WEIGHTS
    exported: float = 0.007  # share of the public symbols that are exported
    not_source: float = 0.1  # share of the files in languages that are not source code
    other_languages: float = 0.06  # share of the source files in languages other than Python
    prefix: str = "short"  # a key of PREFIXES: the prefixes that half of the names begin with
    width: int = -1  # characters of signature and of docstring per row (0: none); -1: short, docstrings in 40 %
    order: str = "file"  # one of ORDERS: the order of the symbols' rows (and so of their ids)

    def __post_init__(self) -> None:
        """A value the generator cannot make is refused, never made as another (its name would lie)."""
        wrong = []
        if self.symbols < MIN_SYMBOLS:
            wrong.append(f"symbols is at least {MIN_SYMBOLS} ({MIN_FILES} files), not {self.symbols}")
        for name in ("exported", "not_source", "other_languages"):
            if not 0 <= getattr(self, name) <= 1:  # nan too
                wrong.append(f"{name} is a share from 0 to 1, not {getattr(self, name)}")
        if self.width < -1:
            wrong.append(f"width is -1 (short rows) or a number of characters from 0, not {self.width}")
        for name, choices in (("kinds", KIND_WEIGHTS), ("prefix", PREFIXES), ("order", ORDERS)):
            if getattr(self, name) not in choices:
                wrong.append(f"{name} is one of {', '.join(choices)}, not {getattr(self, name)!r}")
        if wrong:
            raise ValueError("; ".join(wrong))

    @classmethod
    def parse(cls, text: str) -> "Shape":
        """"symbols=1000,kinds=skewed": the default shape with the values given."""
        fields = {f.name: f.type for f in dataclasses.fields(cls)}
        values = {}
        for item in filter(None, text.split(",")):
            key, _, value = item.partition("=")
            if key not in fields:
                raise ValueError(f"no parameter {key!r} of a shape (there are {', '.join(fields)})")
            if key in values:
                raise ValueError(f"{key} is given twice")
            kind = {"int": int, "float": float}.get(fields[key], str)
            try:
                values[key] = kind(value)
            except ValueError:
                raise ValueError(f"{key} is {'a whole number' if kind is int else 'a number'}, not {value!r}") from None
        return cls(**values)

    def name(self) -> str:
        """The values that differ from the default shape, as parse reads them ("default" for none)."""
        default = Shape()
        return ",".join(f"{f.name}={getattr(self, f.name)}" for f in dataclasses.fields(self)
                        if getattr(self, f.name) != getattr(default, f.name)) or "default"


# Each parameter varied alone from the default shape: its extremes by default, every value in full.
SHAPES = ["default", "symbols=1000", "symbols=100000", "kinds=skewed", "exported=0.3", "not_source=0.6",
          "other_languages=0.5", "prefix=long", "width=0", "width=2048", "order=name", "order=random"]
FULL_SHAPES = [*SHAPES, "symbols=10000", "exported=0", "exported=0.05", "not_source=0", "not_source=0.3",
               "other_languages=0", "other_languages=0.2", "width=300", "width=1024"]

SYLLABLES = ("ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "qua", "bri", "dor", "fen", "gul", "hap", "jes")


def words(rng: random.Random, count: int) -> list[str]:
    found: set[str] = set()
    while len(found) < count:
        found.add("".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 3))))
    return sorted(found)


class Namer:
    """Names of each kind's form, half of them beginning with one of the prefixes."""

    def __init__(self, rng: random.Random, prefixes: tuple[str, ...]):
        self.rng = rng
        self.prefixes = prefixes
        self.nouns = words(rng, 180)
        self.verbs = words(rng, 40)

    def stem(self) -> list[str]:
        rng = self.rng
        if rng.random() < PREFIX_SHARE:
            return [rng.choice(self.prefixes), *rng.sample(self.nouns, rng.randint(1, 2))]
        return [rng.choice(self.verbs), *rng.sample(self.nouns, rng.randint(1, 2))]

    def name(self, kind: str) -> str:
        parts = self.stem()
        if kind in ("class", RARE_KIND):
            return "".join(p.capitalize() for p in parts)
        if kind == "constant":
            return "_".join(parts).upper()
        name = "_".join(parts)
        return "_" + name if self.rng.random() < PRIVATE_SHARE else name


def file_shares(shape: Shape) -> list[tuple[str, str, int]]:
    """(extension, language, files) of the shape: about 33 symbols a file."""
    files = round(shape.symbols / 33)  # at least MIN_FILES: Shape refuses fewer symbols
    not_source = round(files * shape.not_source)
    source = files - not_source
    other = round(source * shape.other_languages)
    python = source - other
    stubs = round(python * STUB_SHARE)
    shares = [(".py", "python", python - stubs), (".pyi", "python", stubs)]
    shares += [(extension, language, other // len(OTHER_LANGUAGES) + (n < other % len(OTHER_LANGUAGES)))
               for n, (extension, language) in enumerate(OTHER_LANGUAGES)]
    shares += [(extension, language, not_source // 2 + (n < not_source % 2))
               for n, (extension, language) in enumerate(NOT_SOURCE)]
    return [share for share in shares if share[2]]


def file_paths(rng: random.Random, shape: Shape) -> list[tuple[str, str]]:
    """(path, language) of every file, in path order."""
    paths: dict[str, str] = {}
    for extension, language, count in file_shares(shape):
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


def padded(text: str, width: int) -> str:
    return (text + " " + "x" * width)[:width] if width > 0 else text


def symbols_of(rng: random.Random, namer: Namer, path: str, file_id: int, shape: Shape) -> list[Symbol]:
    """One file's symbols: methods and properties belong to the class opened last."""
    module = module_of(path)
    kinds, weights = zip(*KIND_WEIGHTS[shape.kinds])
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
        exported = not name.startswith("_") and rng.random() < shape.exported
        doc = f"What {name} does." if rng.random() < 0.4 else None
        signature = f"{kind} {name}"
        if shape.width == 0:
            signature = doc = None
        elif shape.width > 0:
            signature, doc = padded(signature, shape.width), padded(f"What {name} does.", shape.width)
        found.append(Symbol(None, file_id, name, kind, fqn, line, line + length, signature, exported, doc))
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


def stored_order(rows: list[Symbol], seed: int, order: str) -> list[int]:
    """The positions in rows (file by file) of the rows to store first, second, ..."""
    positions = list(range(len(rows)))
    if order == "name":
        positions.sort(key=lambda n: rows[n].name)
    elif order == "random":
        # A generator of its own, so that the rest of the index is drawn alike in every order.
        random.Random(f"{seed}:order").shuffle(positions)
    return positions


def generate(repo: Repository, seed: int = 1, shape: Shape = Shape()) -> dict[str, int]:
    """Fills an empty repository; returns the counts of files, symbols and edges."""
    rng = random.Random(seed)
    namer = Namer(rng, PREFIXES[shape.prefix])
    paths = file_paths(rng, shape)
    components = {name: repo.insert_component(Component(None, name, "tests" if name == "test" else "library",
                                                        f"{name}/**"))
                  for name in sorted({p.split("/")[0] for p, _ in paths})}
    placed: list[tuple[str, int, str, str]] = []
    rows: list[Symbol] = []
    for path, language in paths:
        file_id = repo.insert_file(File(None, path, language, f"{seed}:{path}", 0.0, components[path.split("/")[0]]))
        rows += symbols_of(rng, namer, path, file_id, shape)
    # The rare kind replaces variables spread over the whole index.
    variables = [n for n, s in enumerate(rows) if s.kind == "variable"]
    for n in sorted(rng.sample(variables, min(len(variables), max(1, round(len(rows) * RARE_SHARE))))):
        old = rows[n]
        name = namer.name(RARE_KIND)
        rows[n] = Symbol(None, old.file_id, name, RARE_KIND, old.fqn.rsplit(".", 1)[0] + "." + name, old.start_line,
                         old.end_line, old.signature and padded(f"{RARE_KIND} {name}", shape.width), old.is_export,
                         old.docstring)
    stored = stored_order(rows, seed, shape.order)
    repo.insert_symbols_batch([rows[n] for n in stored])
    path_of_file = {f.id: f.path for f in repo.get_all_files()}
    # Ids grow in insertion order: the n-th smallest id is the row stored n-th.
    ids = sorted(s.id for file_id in path_of_file for s in repo.get_symbols_by_file(file_id))
    id_of = dict(zip(stored, ids))
    # The edges join the same symbols whatever the order: they are drawn over the rows in file order.
    for n, symbol in enumerate(rows):
        placed.append((path_of_file[symbol.file_id], id_of[n], symbol.kind, symbol.fqn))
    edges = edges_of(rng, placed)
    repo.insert_edges_batch([Edge(None, *edge) for edge in sorted(edges)])
    return {"files": len(paths), "symbols": len(rows), "edges": len(edges)}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out", type=Path, help="the index file to make (it must not exist)")
    parser.add_argument("--seed", type=int, default=1, help="the same seed makes the same index (default 1)")
    parser.add_argument("--shape", default="", help='parameters that differ from the default, "symbols=1000,..."')
    args = parser.parse_args()
    if args.out.exists():
        raise SystemExit(f"{args.out} exists already")
    try:
        shape = Shape.parse(args.shape)
    except ValueError as error:
        parser.error(f"--shape: {error}")
    repo = create_repository(args.out)
    try:
        counts = generate(repo, args.seed, shape)
    finally:
        repo.close()
    print(f"{args.out}: {counts['files']:,} files, {counts['symbols']:,} symbols, {counts['edges']:,} edges")
    return 0


if __name__ == "__main__":
    sys.exit(main())
