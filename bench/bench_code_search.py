"""Benchmark: search_code against single-threaded ripgrep over the same files.

Copies the host's standard library (its .py files, a few thousand) under a
temporary root, indexes their paths, and runs literal and regex queries
through Repository.search_code and through `rg -j1` (`-F` for literals) over
exactly those files, best of several runs each. Prints the matching-line
counts of both (they must agree), the time ratio (target: at most 2.0) and
the peak memory of a search over the corpus and over the corpus doubled
(target: the same, as one file's text is held at a time).
"""

from __future__ import annotations

import shutil
import subprocess
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

RUNS = 5
# (query, is_regex, case_sensitive)
QUERIES = [
    ("import os", False, True),
    ("def __init__(self", False, True),
    ("TODO", False, True),
    ("error", False, False),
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


def best(fn):
    times, result = [], None
    for _ in range(RUNS):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def ripgrep(rg: str, root: Path, paths: list[str], query: str, is_regex: bool, case_sensitive: bool) -> int:
    args = [rg, "-j1", "-c", "--no-config", "--no-ignore", "--hidden", "--text", "--no-messages"]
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
        print(f"{'query':<24} {'kind':<8} {'lines':>7} {'rg lines':>8} {'search_code':>11} {'rg -j1':>8} {'ratio':>6}")
        ratios = []
        for query, is_regex, case_sensitive in QUERIES:
            ours, result = best(lambda: repo.search_code(query, is_regex=is_regex, case_sensitive=case_sensitive))
            kind = ("regex" if is_regex else "literal") + ("" if case_sensitive else "/i")
            if rg is None:
                print(f"{query:<24} {kind:<8} {result['total_count']:>7} {'-':>8} {ours * 1000:>9.1f}ms")
                continue
            theirs, count = best(lambda: ripgrep(rg, root, paths, query, is_regex, case_sensitive))
            agree = "" if count == result["total_count"] else "  COUNTS DIFFER"
            ratios.append(ours / theirs)
            print(f"{query:<24} {kind:<8} {result['total_count']:>7} {count:>8} {ours * 1000:>9.1f}ms "
                  f"{theirs * 1000:>6.1f}ms {ours / theirs:>6.2f}{agree}")
        if ratios:
            print(f"worst ratio {max(ratios):.2f} (target <= 2.0)")
        repo.db.close()

        single = peak_growth_kib(root)
        double_root = root / "double"
        double_root.mkdir()
        doubled = build_root(double_root, sources, copies=2)
        open_index(double_root, doubled).db.close()
        double = peak_growth_kib(double_root)
        print(f"peak memory growth while searching: {single} KiB over {len(paths)} files, "
              f"{double} KiB over {len(doubled)} files (target: no growth with the corpus)")


if __name__ == "__main__":
    main()
