"""Benchmark: code search on long lines, ours against a base build, in turns, as ours ÷ base.

    bench/bench_long_lines.py [--base REV] [--base-python PATH] [--rounds N] [--only SUBSTR] [--cpu N]

The base is REV (by default d93348f, the last build that searched every line by one plain call
without a look at the clock), built once under build/compare/ as bench_compare.py builds it, or
the interpreter of a build made elsewhere (--base-python). Ours is timed twice over, as "ours" and
as "ours again": each build runs in two worker processes of its own on the same corpus, all on one
processor (--cpu; by default the idlest a moment before the run, since a fixed one may be another
run's), the builds taking turns for --rounds rounds; a cell's figure is each build's fastest call,
and a line with "answers differ" marks a cell whose results are not equal. After the ratio ours ÷
base: the median over the rounds of the ratio of the two builds' best calls in that round, taken a
moment apart; then ours ÷ ours again, the benchmark's own noise in that cell.

Target: within 5 % (1.05) beyond the noise of the run. On this shared machine the same build timed
against itself differs by 9 to 47 % in its widest cell (nine runs of ours with ours as the base, 5
rounds: a bare 1.05 marked 1 to 16 of the 39 cells in each), so the target of a run is 1.05 times
the widest ratio, either way, of ours ÷ ours again over its cells; it is printed above the table and
on each line, and MISSED ends the line of a cell above it. That marked no cell in those runs nor in
four against d93348f; with ours' searches made twice as slow (by hand) it marked all 39, with them
30 % slower 4 (noise 1.354) at 5 rounds and 26 (noise 1.146) at 10: more rounds narrow the noise.

The corpus, under a temporary root: for each line length (8 KiB, 20 KiB, 200 KiB, 2 MiB), eight
files of minified-looking text of about 512 KiB (a file of 2 MiB lines holds one), with a rare
token on the last line of each file, and again with it on the first line. Searched for: a
pattern with a leading repeat (`.*zqxRare`, `\\s*zqxRare`), the literal, and a case-insensitive
pattern (`(?i)zqxrare\\(`). Beside them: a rare token deep in a file of 80-byte lines (line
numbers counted once), and single costly first attempts on one line of 64 KiB of "a"
(`x?a*a*\\d`, `(?i)a*a*\\d`, `a*a*\\d`) where the first attempt is most of the work.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE)]

from bench_compare import PROCESSES, base_python, resolve_base  # noqa: E402
from benchlib import header, idlest_processor, row  # noqa: E402

TARGET = 1.05
AGAIN = "ours again"  # ours timed a second time, in processes of its own: the benchmark's noise
FILES = 8
FILE_BYTES = 512 << 10
LENGTHS = {"8 KiB": 8 << 10, "20 KiB": 20 << 10, "200 KiB": 200 << 10, "2 MiB": 2 << 20}
RARE = "zqxRare(1)"
QUERIES = [(".*zqxRare", True, True), ("\\s*zqxRare", True, True), ("zqxRare", False, True),
           ("(?i)zqxrare\\(", True, True)]
COSTLY = ["x?a*a*\\d", "(?i)a*a*\\d", "a*a*\\d"]

WORKER = r"""
import json, sys, time
from dovra_quendel.storage.database import Database
from dovra_quendel.storage.repository import Repository
db = Database(sys.argv[1]); db.connect()
repo = Repository(db)
for line in sys.stdin:
    cell = json.loads(line)
    best, result = float("inf"), None
    for _ in range(cell["repeat"]):
        start = time.perf_counter()
        result = repo.search_code(cell["query"], is_regex=cell["regex"], case_sensitive=cell["case"],
                                  file_pattern=cell["files"], context_lines=1)
        best = min(best, time.perf_counter() - start)
    answer = [result.get("total_count"), result.get("error"), [(m["file"], m["line"], m["column"]) for m in result["matches"]]]
    print(json.dumps([best, answer]), flush=True)
"""

TOKENS = ["var", "a", "b", "c", "function", "return", "this", "x", "y", "=", "(", ")", "{", "}", ";", ",", "+",
          ".", "0", "1", "null", "new", "if", "else", "&&", "||", "!", "[", "]", ":", "'s'"]


def minified(rng: random.Random, size: int) -> str:
    out, n = [], 0
    while n < size:
        t = rng.choice(TOKENS)
        out.append(t)
        n += len(t)
    return "".join(out)[:size]


def make_corpus(root: Path) -> list[str]:
    rng = random.Random(7)
    paths = []
    for label, length in LENGTHS.items():
        lines_per_file = max(1, FILE_BYTES // length)
        for where in ("last", "first"):
            for i in range(FILES):
                lines = [minified(rng, length) for _ in range(lines_per_file)]
                k = 0 if where == "first" else len(lines) - 1
                lines[k] = lines[k][: len(lines[k]) // 2] + RARE + lines[k][len(lines[k]) // 2:]
                path = f"long/{label.replace(' ', '')}/{where}/f{i}.js"
                (root / path).parent.mkdir(parents=True, exist_ok=True)
                (root / path).write_text("\n".join(lines) + "\n")
                paths.append(path)
    short = [minified(rng, 79) for _ in range(FILE_BYTES // 80)]
    short[-3] = short[-3][:30] + RARE + short[-3][30:]
    for i in range(FILES):
        path = f"short/f{i}.js"
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text("\n".join(short) + "\n")
        paths.append(path)
    (root / "costly").mkdir()
    (root / "costly" / "a.txt").write_text("a" * (64 << 10) + "\n")
    paths.append("costly/a.txt")
    return paths


def cells() -> list[dict]:
    out = []
    for label in LENGTHS:
        for where in ("last", "first"):
            for query, regex, case in QUERIES:
                out.append({"label": f"{query} | {label} lines, rare on {where}", "query": query, "regex": regex,
                            "case": case, "files": f"long/{label.replace(' ', '')}/{where}/*", "repeat": 5})
    for query, regex, case in QUERIES:
        out.append({"label": f"{query} | 80-byte lines, rare deep", "query": query, "regex": regex, "case": case,
                    "files": "short/*", "repeat": 5})
    for query in COSTLY:
        out.append({"label": f"{query} | one line of 64 KiB of a", "query": query, "regex": True, "case": True,
                    "files": "costly/*", "repeat": 1})
    return out


def index(python: Path, db: Path, paths: list[str]) -> None:
    script = ("import json, sys\nfrom dovra_quendel.storage.database import Database\n"
              "db = Database(sys.argv[1]); db.connect(); db.create_schema()\n"
              "for p in json.loads(sys.argv[2]):\n"
              "    db.execute(\"INSERT INTO files (path, language) VALUES (?, 'javascript')\", (p,))\n")
    subprocess.run([str(python), "-c", script, str(db), json.dumps(paths)], check=True)


def start_workers(python: Path, db: Path, cpu: int) -> list[subprocess.Popen]:
    """A build's worker processes, on the processor given: all workers share one, so that they never run at
    once and no build has a quieter one to itself."""
    workers = []
    for _ in range(PROCESSES):
        worker = subprocess.Popen([str(python), "-c", WORKER, str(db)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True, env={**os.environ, "PYTHONHASHSEED": "0"})
        os.sched_setaffinity(worker.pid, {cpu})
        workers.append(worker)
    return workers


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--base", default="d93348f")
    parser.add_argument("--base-python", type=Path)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", default="", help="the cells whose label holds this text")
    allowed = sorted(os.sched_getaffinity(0))
    parser.add_argument("--cpu", type=int, choices=allowed, metavar="N",
                        help="the processor every worker runs on (default: the idlest of those this process may "
                             "use, a moment before the run)")
    args = parser.parse_args()
    if args.cpu is None:
        args.cpu = idlest_processor(allowed)
    print(f"workers on processor {args.cpu}")
    base = args.base_python
    if base is None:
        base = base_python(resolve_base(args.base)[0])
    builds = {"ours": Path(sys.executable), AGAIN: Path(sys.executable), "base": base}
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        paths = make_corpus(root)
        workers = {}
        for name, python in builds.items():
            db = root / f".dq-{name.replace(' ', '-')}" / "index" / "index.db"  # the root is three levels above
            db.parent.mkdir(parents=True)
            index(python, db, paths)
            workers[name] = start_workers(python, db, args.cpu)
        chosen = [cell for cell in cells() if args.only in cell["label"]]
        best = {name: [float("inf")] * len(chosen) for name in builds}
        ratios = [[] for _ in chosen]
        answers = {name: [None] * len(chosen) for name in builds}
        for round_ in range(args.rounds):
            for i, cell in enumerate(chosen):
                took = {}
                # Each build goes first in every other round: the one that follows may find the
                # processor warmer or busier. A build's processes take pairs of rounds, so that each
                # process both follows and precedes the others.
                for name in list(workers)[:: 1 if round_ % 2 == 0 else -1]:
                    worker = workers[name][round_ // 2 % PROCESSES]
                    worker.stdin.write(json.dumps(cell) + "\n")
                    worker.stdin.flush()
                    took[name], answer = json.loads(worker.stdout.readline())
                    best[name][i] = min(best[name][i], took[name])
                    answers[name][i] = answer
                ratios[i].append(took["ours"] / took["base"])
        for worker in (w for group in workers.values() for w in group):
            worker.stdin.close()
            worker.wait()
    noise = [best["ours"][i] / best[AGAIN][i] for i in range(len(chosen))]
    widest = max(max(n, 1 / n) for n in noise)
    target = round(TARGET * widest, 3)
    print(f"noise: ours ÷ {AGAIN} (the same build, timed alike in this run) from {min(noise):.3f} to "
          f"{max(noise):.3f}; target {TARGET:g} × {widest:.3f} = {target:.3f}")
    extra = ("median of rounds", f"ours ÷ {AGAIN}")
    print(header("search | corpus", f"base {args.base}" if args.base_python is None else "base given",
                 width=58, extra=extra))
    for i, cell in enumerate(chosen):
        line = row(cell["label"], best["ours"][i], best["base"][i], target, width=58,
                   extra=dict(zip(extra, (f"{statistics.median(ratios[i]):.3f}", f"{noise[i]:.3f}"))))
        if answers["ours"][i] != answers["base"][i]:
            line += "  answers differ"
        print(line)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
