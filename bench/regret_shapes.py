"""The regret grid over generated indexes of many shapes: run it before changing a cost of the symbol plans.

    bench/regret_shapes.py [--full] [--cpus 0,1,2] [--rounds N] [--out DIR] [SHAPE ...]

For each shape (synthetic_index.SHAPES, FULL_SHAPES with --full, or those given, as "symbols=1000,..."),
bench_compare.py --grid times ours alone against its forced plans, without and then with planner
statistics, and saves the figures in DIR (build/regret/ by default). Shapes run side by side, one
per processor given (each run keeps its workers on its own processor). Then one line per shape and
pass: the cells timed, the cells that miss (regret above 1.10 where the read takes more than a quarter
of a millisecond), the worst regret of a read over that floor and its cell, and cells where a forced
plan answered otherwise. bench/compare_grid.py DIR/*.json prints every cell.

--full also pages each search at offsets 50, 200 and 1,000. The default takes a few minutes on three
processors.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from bench_compare import SLOWER_FLOOR, SLOWER_RATIO  # noqa: E402
from synthetic_index import FULL_SHAPES, SHAPES, Shape  # noqa: E402


def summary(saved: dict) -> list[str]:
    lines = []
    for run in saved["runs"]:
        reads = [r for r in run["reads"] if "regret" in r]
        floor = [r for r in reads if r["times"]["ours"] > SLOWER_FLOOR]
        missed = [r for r in floor if r["regret"] > SLOWER_RATIO]
        worst = max(floor, key=lambda r: r["regret"], default=None)
        differ = [r["cell"] for r in reads if r.get("forced_differ")]
        lines.append(f"| {saved['index']} | {'stats' if run['stats'] else 'no stats'} | {len(reads)} | {len(floor)} | "
                     f"{len(missed)} | " + (f"{worst['regret']:.2f} ({worst['cell']}, {worst['times']['ours'] * 1e3:.2f}"
                                             f" ms, fastest {worst['fastest']})" if worst else "-")
                     + f" | {', '.join(differ) or '-'} |")
    return lines


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("shapes", nargs="*", help="shapes to time (default: synthetic_index.SHAPES)")
    parser.add_argument("--full", action="store_true", help="every shape of FULL_SHAPES, and deeper pages")
    parser.add_argument("--cpus", default=",".join(map(str, sorted(os.sched_getaffinity(0)))),
                        help="processors to run shapes on, one shape each at a time (default: all allowed)")
    parser.add_argument("--rounds", type=int, default=8, help="rounds per read (default 8)")
    parser.add_argument("--out", type=Path, default=HERE.parent / "build" / "regret")
    args = parser.parse_args()
    shapes = args.shapes or (FULL_SHAPES if args.full else SHAPES)
    for shape in shapes:
        Shape.parse("" if shape == "default" else shape)  # fails early on a typing error
    args.out.mkdir(parents=True, exist_ok=True)
    cpus = [int(c) for c in args.cpus.split(",")]
    waiting, running, saved = list(shapes), {}, {}
    started = time.monotonic()
    while waiting or running:
        for cpu in [c for c in cpus if c not in running]:
            if not waiting:
                break
            shape = waiting.pop(0)
            out = args.out / f"{shape.replace('=', '').replace(',', '-')}.json"
            command = [sys.executable, str(HERE / "bench_compare.py"), "--base", "none", "--synthetic", "1",
                       "--shape", "" if shape == "default" else shape, "--grid", *(["full"] if args.full else []),
                       "--stats", "both", "--rounds", str(args.rounds), "--save", str(out)]
            log = open(args.out / f"{out.stem}.log", "w")
            running[cpu] = (shape, out, log, subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                                                             preexec_fn=lambda c=cpu: os.sched_setaffinity(0, {c})))
            print(f"[{time.monotonic() - started:5.0f} s] {shape} on processor {cpu}", file=sys.stderr, flush=True)
        time.sleep(1)
        for cpu, (shape, out, log, process) in list(running.items()):
            if process.poll() is None:
                continue
            log.close()
            del running[cpu]
            if process.returncode:
                print(f"{shape}: failed, see {log.name}", file=sys.stderr)
            else:
                saved[shape] = out
    print("| shape | statistics | cells | over 0.25 ms | misses | worst regret over 0.25 ms | forced answer differs |")
    print("|---|---|---|---|---|---|---|")
    for shape in shapes:
        if shape in saved:
            print("\n".join(summary(json.loads(saved[shape].read_text()))))
    print(f"\nEvery cell: bench/compare_grid.py {args.out}/*.json")
    return 0


if __name__ == "__main__":
    sys.exit(main())
