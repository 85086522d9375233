#!/usr/bin/env python3
"""The regret grid over generated indexes of many shapes: run it before changing a cost of the symbol plans.

    .venv/bin/python bench/regret_shapes.py [--full] [--cpus 0,1,2] [--rounds N] [--out DIR] [SHAPE ...]

It runs with the checkout's venv, where `make install` builds the package; another Python is told so.
For each shape (synthetic_index.SHAPES, FULL_SHAPES with --full, or those given, as "symbols=1000,..."),
bench_compare.py --grid times ours alone against its forced plans, without and then with planner
statistics, and saves the figures in DIR (build/regret/ by default) as SHAPE.json, its output as
SHAPE.log. Shapes run side by side, one per processor given (each run keeps its workers on its own
processor). On the error stream: each shape's log as it starts; every 30 s where each running shape
stands (its pass, and its read, N of all, or the read it takes again); how long each took, or that it
failed and where its log is.

Then one line per shape and pass: the cells timed, those over the floor (ours takes more than
0.250 ms; 0.600 ms on an index of fewer than 1,024 symbols, whose plans weigh fewer ways by design:
see SMALL_TABLE_FLOOR in bench_compare.py), the cells that miss (regret above 1.100 over the floor),
the worst regret over the floor and its cell, cells where a forced plan answered otherwise, and the
floor; then each cell that misses. Figures are printed to three decimals and the rule is applied to
them as printed, so a mark always agrees with its figure. `.venv/bin/python bench/compare_grid.py
DIR/*.json` prints every cell. The exit status is 1 where a shape failed, else 0 (misses fail
nothing).

Time, measured with each shape on a processor of its own (two at a time): a shape of 50,000
symbols 4 to 7 minutes (the default shape 343 s), symbols=100000 11 minutes, symbols=1000 one to
one and a half. The twelve default shapes are about 66 minutes of one processor: about 33 minutes
on two processors, 22 on three. Those totals are scaled from the figures above, not timed whole:
worked out for ten shapes (55, 28 and 21 minutes, in the order the shapes start), with the two
orders of rows (order=name, order=random) added since at the mean time of the other shapes of
50,000 symbols, about 5.3 minutes each. --full times the twenty-one shapes of FULL_SHAPES and pages
each search at offsets 50, 200 and 1,000 too, about three times the reads a shape: hours
(estimated, not timed).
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


def shown(path: Path) -> str:
    """A path as a user at the current folder types it: relative where it lies below, else whole."""
    relative = os.path.relpath(path)
    return str(path) if relative.startswith("..") else relative


# The command that works from the checkout's root: the package is built into the checkout's venv.
COMMAND = f"{shown(HERE.parent / '.venv' / 'bin' / 'python')} {shown(Path(__file__).resolve())}"

try:
    import dovra_quendel  # noqa: E402, F401
except ImportError:
    sys.exit(f"{sys.executable} cannot import dovra_quendel: run this with the checkout's venv, "
             f"`{COMMAND}` (`make install` makes it)")

from bench_compare import (SLOWER_FLOOR, SLOWER_RATIO, SMALL_TABLE, SMALL_TABLE_FLOOR, marked, over,  # noqa: E402
                           regret_floor)
from synthetic_index import FULL_SHAPES, SHAPES, Shape  # noqa: E402

# How often the shapes still running show where they are, in seconds.
PROGRESS_EVERY = 30


def figures(read: dict) -> str:
    return (f"regret {read['regret']:.3f}, {read['times']['ours'] * 1e3:.3f} ms, fastest {read['fastest']}: "
            f"{read['cell']}")


def summary(saved: dict) -> tuple[list[str], list[str]]:
    """The table's line for each pass of a shape, and a line for each cell that misses (the rule on the
    figures as printed, three decimals: a regret above SLOWER_RATIO where ours takes more than the floor)."""
    lines, missed = [], []
    least = regret_floor(saved.get("counts", {}).get("symbols"))
    for run in saved["runs"]:
        passed = f"{saved['index']}, {'stats' if run['stats'] else 'no stats'}"
        reads = [r for r in run["reads"] if "regret" in r]
        floor = [r for r in reads if over(r["times"]["ours"], least)]
        missing = [r for r in floor if marked(r["regret"], r["times"]["ours"], least)]
        worst = max(floor, key=lambda r: r["regret"], default=None)
        differ = [r["cell"] for r in reads if r.get("forced_differ")]
        lines.append(f"| {saved['index']} | {'stats' if run['stats'] else 'no stats'} | {len(reads)} | {len(floor)} | "
                     f"{len(missing)} | " + (f"{worst['regret']:.3f} ({worst['cell']}, "
                                             f"{worst['times']['ours'] * 1e3:.3f} ms, fastest {worst['fastest']})"
                                             if worst else "-")
                     + f" | {', '.join(differ) or '-'} | {least * 1e3:.3f} ms |")
        missed += [f"- {passed}: {figures(r)}" for r in missing]
    return lines, missed


def status(log: Path) -> str:
    """Where a shape's run stands, from its log: the pass, and the last progress line of its cells."""
    try:
        text = log.read_text(errors="replace")
    except OSError:
        return "starting"
    step, where = "starting", ""
    for line in text.splitlines():
        if line.startswith("making "):
            step = "making its index (once)"
        elif line.startswith("== "):  # "== without planner statistics"
            where, step = ("stats, " if line.startswith("== with ") else "no stats, "), "starting its workers"
        elif line.startswith("[") and "] " in line:  # "[12:01:02] 34/142 search_symbols(...)"
            step = line.split("] ", 1)[1]
        elif line.endswith(" s.") and " reads in " in line:
            step = "pass done"
    step = where + step
    return step if len(step) <= 90 else step[:89] + "…"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], epilog=f"Run it as `{COMMAND}`.")
    parser.add_argument("shapes", nargs="*", help="shapes to time (default: synthetic_index.SHAPES)")
    parser.add_argument("--full", action="store_true", help="every shape of FULL_SHAPES, and deeper pages")
    parser.add_argument("--cpus", default=",".join(map(str, sorted(os.sched_getaffinity(0)))),
                        help="processors to run shapes on, one shape each at a time (default: all allowed)")
    parser.add_argument("--rounds", type=int, default=8, help="rounds per read (default 8)")
    parser.add_argument("--out", type=Path, default=HERE.parent / "build" / "regret",
                        help="folder of each shape's figures (.json) and log (default: build/regret/)")
    args = parser.parse_args()
    shapes = args.shapes or (FULL_SHAPES if args.full else SHAPES)
    for shape in shapes:
        try:
            Shape.parse("" if shape == "default" else shape)  # fails early on a typing error
        except ValueError as error:
            parser.error(f"shape {shape!r}: {error}")
    args.out.mkdir(parents=True, exist_ok=True)
    cpus = [int(c) for c in args.cpus.split(",")]
    waiting, running, saved, failed = list(shapes), {}, {}, []
    started = last_shown = time.monotonic()

    def note(text: str) -> None:
        print(f"[{time.monotonic() - started:5.0f} s] {text}", file=sys.stderr, flush=True)

    note(f"{len(shapes)} shape{'s' * (len(shapes) != 1)} on processor{'s' * (len(cpus) != 1)} "
         f"{','.join(map(str, cpus))}, one at a time on each; a shape's cell progress goes to its log in "
         f"{shown(args.out)}/")
    while waiting or running:
        for cpu in [c for c in cpus if c not in running]:
            if not waiting:
                break
            shape = waiting.pop(0)
            out = args.out / f"{shape.replace('=', '').replace(',', '-')}.json"
            # -u: the log shows each pass and each table as they come, in order with the progress lines.
            command = [sys.executable, "-u", str(HERE / "bench_compare.py"), "--base", "none", "--synthetic", "1",
                       "--shape", "" if shape == "default" else shape, "--grid", *(["full"] if args.full else []),
                       "--stats", "both", "--rounds", str(args.rounds), "--save", str(out)]
            out.unlink(missing_ok=True)  # a file left by an earlier run is not this run's figures
            log_path = args.out / f"{out.stem}.log"
            log = open(log_path, "w")
            running[cpu] = (shape, out, log, time.monotonic(),
                            subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                                             preexec_fn=lambda c=cpu: os.sched_setaffinity(0, {c})))
            note(f"{shape} on processor {cpu}, cell progress in {shown(log_path)}")
        time.sleep(1)
        for cpu, (shape, out, log, since, process) in list(running.items()):
            if process.poll() is None:
                continue
            log.close()
            del running[cpu]
            if process.returncode or not out.is_file():
                failed.append(shape)
                note(f"{shape} failed (exit status {process.returncode}) after "
                     f"{time.monotonic() - since:.0f} s: see {shown(Path(log.name))}")
            else:
                saved[shape] = out
                note(f"{shape} done in {time.monotonic() - since:.0f} s")
        if running and time.monotonic() - last_shown >= PROGRESS_EVERY:
            last_shown = time.monotonic()
            for shape, _, log, _, _ in running.values():
                note(f"{shape}: {status(Path(log.name))}")
    print("| shape | statistics | cells | over the floor | misses | worst regret over the floor | "
          "forced answer differs | floor |")
    print("|---|---|---|---|---|---|---|---|")
    missed = []
    for shape in shapes:
        if shape in saved:
            lines, more = summary(json.loads(saved[shape].read_text()))
            print("\n".join(lines))
            missed += more
    rule = (f"regret above {SLOWER_RATIO:.3f} where ours takes over {SLOWER_FLOOR * 1e3:.3f} ms, or over "
            f"{SMALL_TABLE_FLOOR * 1e3:.3f} ms on an index of fewer than {SMALL_TABLE:,} symbols")
    among = f" among the {len(saved)} shapes that finished" if failed else ""
    print(f"\nCells that miss{among} ({rule}):\n" + "\n".join(missed) if missed
          else f"\nNo cell misses{among} ({rule}).")
    if saved:
        print(f"\nEvery cell: {shown(Path(sys.executable))} {shown(HERE / 'compare_grid.py')} "
              f"{shown(args.out)}/*.json")
    if failed:
        print(f"{len(failed)} of {len(shapes)} shapes failed: {', '.join(failed)} (their logs are in "
              f"{shown(args.out)}/)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
