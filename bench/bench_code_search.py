"""Benchmark: search_code against ripgrep over the same files.

Copies the host's standard library (its .py files, a couple of thousand)
under a temporary root, indexes their paths, and runs literal, regular
expression and case-insensitive queries through Repository.search_code and
through ripgrep (`-F` for literals, `-i` without case) over exactly those
files, best of several runs each, taken in turns. Every line is ours ÷
baseline:

- against `rg -j1`, one thread as search_code has: target 1.1 for each
  query, and so for the worst;
- against ripgrep with its own threads: no target, for scale.

The matching-line counts of both must agree; a line says so when they do
not. Then the peak memory that the searches add to a fresh process, over
the corpus and over the corpus twice, against what it was before paths were
opened beneath the root and lines lowered one at a time. One file's text is
held at a time; what grows with the corpus is the list of files that the
database wrapper returns.

Last, one page in a file of many symbols: a generated module of 1,200
classes and methods, indexed by examples/ast_index.py, and a literal that
matches 200 of its lines, searched with limit 200 and context_lines 2 (each
match then looks up the symbol that encloses it), against
`rg -j1 -n -C2` on that file: target 1.5.
"""

from __future__ import annotations

import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path
from typing import Any, Callable

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parent / "examples")]

from benchlib import best_of, header, row, verdict  # noqa: E402

RUNS = 15
TARGET = 1.1
# Peak growth of a search process before that change, in MiB, over the corpus
# once and twice (2,876 and 3,592 KiB, Python 3.11's library).
MEMORY_BEFORE_MIB = (2.9, 3.6)
# (query, is_regex, case_sensitive)
QUERIES = [
    ("import os", False, True),
    ("def __init__(self", False, True),
    ("TODO", False, True),
    ("error", False, False),
    ("todo", False, False),
    (r"def \w+\(self", True, True),
    (r"^\s*class \w+", True, True),
    (r"[0-9]+\.[0-9]+", True, True),
    (r"\w+Error\b", True, True),
    (r"raise \w+\(", True, False),
]


def corpus_files() -> list[Path]:
    stdlib = Path(sysconfig.get_paths()["stdlib"])
    return sorted(p for p in stdlib.rglob("*.py") if "site-packages" not in p.parts and p.is_file())


def build_root(root: Path, sources: list[Path], copies: int) -> list[str]:
    stdlib = Path(sysconfig.get_paths()["stdlib"])
    paths = []
    for copy in range(copies):
        for source in sources:
            rel = Path(f"copy{copy}") / source.relative_to(stdlib)
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(source, root / rel)
            paths.append(rel.as_posix())
    return sorted(paths)


def open_index(root: Path, paths: list[str]):
    from dovra_quendel.storage.database import Database
    from dovra_quendel.storage.repository import Repository

    db = Database(root / ".dq" / "index" / "index.db")
    db.connect()
    db.create_schema()
    db.executemany("INSERT INTO files (path, language) VALUES (?, ?)", [(p, "python") for p in paths])
    return Repository(db)


def ripgrep(rg: list[str], root: Path, paths: list[str], query: str, is_regex: bool, case_sensitive: bool) -> int:
    """The number of matching lines that ripgrep counts over `paths`."""
    args = [*rg, "-c", "--no-config", "--no-ignore", "--hidden", "--text", "--no-messages"]
    if not is_regex:
        args.append("-F")
    if not case_sensitive:
        args.append("-i")
    out = subprocess.run([*args, "-e", query, "--", *paths], cwd=root, capture_output=True, text=True).stdout
    return sum(int(line.rsplit(":", 1)[1]) for line in out.splitlines() if line)


MEMORY_PROBE = """
import os, sys, threading
from pathlib import Path
from dovra_quendel.storage.database import Database
from dovra_quendel.storage.repository import Repository
sys.path[:0] = [{bench!r}]
from bench_code_search import QUERIES

def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024

db = Database(Path({root!r}) / ".dq" / "index" / "index.db")
db.connect()
repo = Repository(db)
before = peak = resident()
done = threading.Event()

def sample():
    global peak
    while not done.is_set():
        peak = max(peak, resident())
        done.wait(0.0005)

# The search releases the GIL while it reads and scans each file, so the
# sampler sees the resident size during the scan.
sampler = threading.Thread(target=sample)
sampler.start()
for query, is_regex, case_sensitive in QUERIES:
    repo.search_code(query, is_regex=is_regex, case_sensitive=case_sensitive)
done.set()
sampler.join()
print(peak - before)
"""


def peak_growth_kib(root: Path) -> int:
    """Growth of the peak resident size over the searches, in a fresh process on the built index."""
    code = MEMORY_PROBE.format(bench=str(Path(__file__).parent), root=str(root))
    return int(subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout)


def interleaved_best(runs: dict[str, Callable[[], Any]]) -> dict[str, tuple[float, Any]]:
    """best_of for each run, taken in turns, so that a busy spell of the
    machine falls on all of them alike."""
    best: dict[str, tuple[float, Any]] = {}
    for _ in range(RUNS):
        for name, run in runs.items():
            took, result = best_of(run, 1)
            if name not in best or took < best[name][0]:
                best[name] = (took, result)
    return best


# The page in a file of many symbols: 150 classes of 7 methods each, and a
# tally comment on 200 of the 1,050 methods, spread evenly over the file.
PAGE_CLASSES, PAGE_METHODS, PAGE_MATCHES = 150, 7, 200
PAGE_QUERY = "# tally"
PAGE_TARGET = 1.5


def many_symbols_module() -> str:
    lines = ['"""Generated: many small classes, each with a few methods."""', "", "import math", ""]
    total = PAGE_CLASSES * PAGE_METHODS
    for c in range(PAGE_CLASSES):
        lines += [f"class Shape{c}:", f'    """Shape number {c}."""', ""]
        for m in range(PAGE_METHODS):
            k = c * PAGE_METHODS + m
            lines += [f"    def measure_{m}(self, value):", f"        scaled = value * {m + 1}"]
            if k * PAGE_MATCHES // total != (k + 1) * PAGE_MATCHES // total:
                lines.append(f"        scaled = math.floor(scaled)  {PAGE_QUERY}")
            lines += [f"        return scaled + {c}", ""]
    return "\n".join(lines)


def symbol_page(rg: str) -> None:
    """One page of 200 matches, each in a method of a file of 1,200 symbols, against rg on that file."""
    from ast_index import index_directory
    from dovra_quendel.storage.repository import create_repository

    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        (root / "shapes.py").write_text(many_symbols_module())
        repo = create_repository(root / ".dq" / "index" / "index.db")
        index_directory(repo, root, skip={".dq"})
        symbols = repo.db.fetchone("SELECT COUNT(*) FROM symbols")[0]
        args = [rg, "-j1", "-n", "-C2", "--no-config", "-F", "-e", PAGE_QUERY, "--", "shapes.py"]
        best = interleaved_best({
            "ours": lambda: repo.search_code(PAGE_QUERY, context_lines=2, limit=PAGE_MATCHES),
            "rg": lambda: subprocess.run(args, cwd=root, capture_output=True, text=True).stdout,
        })
        (ours, result), (single, out) = best["ours"], best["rg"]
        print(header(f"one page in a file of {symbols} symbols", "rg -j1 -n -C2"))
        print(row(f"{PAGE_MATCHES} matches, context_lines=2", ours, single, target=PAGE_TARGET))
        found = sum(1 for line in out.splitlines() if re.match(r"\d+:", line))
        named = sum(1 for m in result["matches"] if m["symbol"] and m["symbol"]["kind"] == "method")
        if not found == named == len(result["matches"]) == result["total_count"] == PAGE_MATCHES:
            print(f"  COUNTS DIFFER: ripgrep {found}, search_code {result['total_count']} "
                  f"({len(result['matches'])} on the page, {named} in a method)")
        repo.close()


def label(query: str, is_regex: bool, case_sensitive: bool) -> str:
    kind = ("regex" if is_regex else "literal") + ("" if case_sensitive else ", no case")
    return f"{query} ({kind})"


def main() -> None:
    sources = corpus_files()
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        paths = build_root(root, sources, copies=1)
        size = sum((root / p).stat().st_size for p in paths)
        print(f"corpus: {len(paths)} files, {size / 1e6:.1f} MB")
        repo = open_index(root, paths)
        rg = shutil.which("rg")
        if rg is None:
            print("ripgrep (rg) is not installed: time ratios skipped (Debian package ripgrep)")
        else:
            worst, threaded = None, []
            print(header("search_code, per query", "rg -j1"))
            for query, is_regex, case_sensitive in QUERIES:
                best = interleaved_best({
                    "ours": lambda: repo.search_code(query, is_regex=is_regex, case_sensitive=case_sensitive),
                    "single": lambda: ripgrep([rg, "-j1"], root, paths, query, is_regex, case_sensitive),
                    "many": lambda: ripgrep([rg], root, paths, query, is_regex, case_sensitive),
                })
                (ours, result), (single, count), (many, _) = best["ours"], best["single"], best["many"]
                name = label(query, is_regex, case_sensitive)
                print(row(name, ours, single, target=TARGET))
                if count != result["total_count"]:
                    print(f"  COUNTS DIFFER: search_code {result['total_count']}, ripgrep {count}")
                threaded.append((name, ours, many))
                if worst is None or ours / single > worst[1] / worst[2]:
                    worst = (name, ours, single)
            print(row(f"worst: {worst[0]}", worst[1], worst[2], target=TARGET))
            print()
            print(header("search_code, per query", "rg (threads)"))
            for name, ours, many in threaded:
                print(row(name, ours, many))
            print()
            symbol_page(rg)
        repo.db.close()

        double_root = root / "double"
        double_root.mkdir()
        doubled = build_root(double_root, sources, copies=2)
        open_index(double_root, doubled).db.close()
        print()
        for where, files, before in [(root, paths, MEMORY_BEFORE_MIB[0]), (double_root, doubled, MEMORY_BEFORE_MIB[1])]:
            growth = min(peak_growth_kib(where) for _ in range(3)) / 1024
            print(verdict(f"peak memory growth, {len(files)} files (MiB)", growth, before))


if __name__ == "__main__":
    main()
