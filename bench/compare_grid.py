"""The figures that bench_compare.py --save wrote, of one or more indexes, as one markdown table.

    bench/compare_grid.py FILE.json [FILE.json ...] > grid.md

A row per read (per grid cell, with --grid); for each index and each pass (without, then with planner
statistics) a column of ours' time in ms and one of its ratio to each base (ours ÷ base). "MISS"
follows ours' time where it is more than 1.10 times the faster base's time and more than 0.25 ms;
"≠" follows a ratio where the answers of ours and that base differ. Where the figures hold ours'
forced plans (bench_compare.py --grid), a column of the regret (ours ÷ the fastest forced plan),
with "MISS" where it is above 1.10 and ours takes more than 0.25 ms (0.6 ms on an index of fewer
than 1,024 symbols: bench_compare.regret_floor), and "≠" where a forced plan answered otherwise.
Then the misses and differences one a line, and what each shape of the grid stands for on each
index. A run may be split (by --filter, or a pass at a time): a later file's figures of a read
replace an earlier one's.
"""

from __future__ import annotations

import argparse
import json
import math
import sys
from pathlib import Path

from bench_compare import SLOWER_FLOOR, SLOWER_RATIO, marked, regret_floor


def load(paths: list[Path]) -> tuple[list[str], list[tuple[str, bool]], dict, dict[str, dict], dict[str, float]]:
    """The bases, the columns (index, statistics), figures by column and cell, legends by index, and the
    floor of each index's regrets."""
    bases: list[str] = []
    columns: list[tuple[str, bool]] = []
    figures: dict[tuple[str, bool], dict[str, dict]] = {}
    legends: dict[str, dict] = {}
    floors: dict[str, float] = {}
    for path in paths:
        saved = json.loads(path.read_text())
        bases += [b for b in saved["bases"] if b not in bases]
        if saved.get("legend"):
            legends[saved["index"]] = saved["legend"]
        floors[saved["index"]] = regret_floor(saved.get("counts", {}).get("symbols"))
        for run in saved["runs"]:
            column = (saved["index"], run["stats"])
            if column not in figures:
                columns.append(column)
            figures.setdefault(column, {}).update((read["cell"], read) for read in run["reads"])
    order = {index: n for n, index in enumerate(dict.fromkeys(index for index, _ in columns))}
    columns.sort(key=lambda c: (order[c[0]], c[1]))
    return bases, columns, figures, legends, floors


def misses(read: dict, bases: list[str]) -> bool:
    times = read["times"]
    faster = min((times[b] for b in bases if b in times), default=math.inf)
    return marked(times["ours"] / faster if faster > 0 else math.inf, times["ours"])


def regret_cell(read: dict, column: tuple[str, bool], cell: str, notes: list[str], floor: float) -> str:
    """The regret of a read, marked (over the floor of its index), with a note where it misses or a forced
    plan answered otherwise."""
    if "regret" not in read:
        return ""
    where = f"- {column[0]}, {'stats' if column[1] else 'no stats'}: {cell}"
    ours, regret = read["times"]["ours"], read["regret"]
    text = f"{regret:.3f}"
    if marked(regret, ours, floor):
        text += " MISS"
        notes.append(f"{where}: regret {regret:.3f} MISS, {ours * 1e3:.3f} ms, fastest forced: {read['fastest']}")
    if read.get("forced_differ"):
        text += " ≠"
        notes.append(f"{where}: forced {', '.join(read['forced_differ'])} answered otherwise")
    return text


def table(bases: list[str], columns: list[tuple[str, bool]], figures: dict, legends: dict[str, dict],
          floors: dict[str, float]) -> str:
    cells = list(dict.fromkeys(cell for column in columns for cell in figures[column]))
    regrets = {column: any("regret" in read for read in figures[column].values()) for column in columns}
    titles = ["read"]
    for index, stats in columns:
        titles += [f"{index}, {'stats' if stats else 'no stats'}: ms", *(f"÷ {b}" for b in bases)]
        titles += ["regret"] if regrets[(index, stats)] else []
    lines = ["| " + " | ".join(titles) + " |", "|" + "---|" * len(titles)]
    notes = []
    for cell in cells:
        line = [cell.replace("|", "\\|")]
        for column in columns:
            read = figures[column].get(cell)
            blank = len(bases) + regrets[column]
            if read is None:
                line += [""] * (1 + blank)
                continue
            if read["errors"] or "times" not in read:
                line += ["error"] + [""] * blank
                notes.append(f"- {column[0]}, {'stats' if column[1] else 'no stats'}: {cell}: error "
                             f"{read['errors']}")
                continue
            times, ours = read["times"], read["times"]["ours"]
            missed = misses(read, bases)
            line.append(f"{ours * 1e3:.3f}" + (" MISS" if missed else ""))
            for base in bases:
                if base not in times:
                    line.append("")
                    continue
                differ = read["differ"].get(base, False)
                line.append(f"{ours / times[base]:.3f}" if times[base] > 0 else "inf")
                line[-1] += " ≠" if differ else ""
                if differ:
                    notes.append(f"- {column[0]}, {'stats' if column[1] else 'no stats'}: {cell}: answers differ "
                                 f"from {base}'s")
            if missed:
                ratios = ", ".join(f"÷ {b} {ours / times[b]:.3f}" for b in bases if b in times)
                notes.append(f"- {column[0]}, {'stats' if column[1] else 'no stats'}: {cell}: MISS, "
                             f"{ours * 1e3:.3f} ms ({ratios})")
            if regrets[column]:
                line.append(regret_cell(read, column, cell, notes, floors[column[0]]))
        lines.append("| " + " | ".join(line) + " |")
    out = "\n".join(lines) + "\n"
    out += "\n" + ("\n".join(notes) if notes else f"No cell misses (more than {SLOWER_RATIO:.3f} times the faster "
                                                   f"base and more than {SLOWER_FLOOR * 1e3:g} ms), and no answers "
                                                   "differ.") + "\n"
    for index, legend in legends.items():
        out += f"\n{index}: " + "; ".join(f"{shape} = {value}" for shape, value in legend.items()) + "\n"
    return out


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="+", type=Path, help="files written by bench_compare.py --save")
    args = parser.parse_args()
    for path in args.files:
        if not path.is_file():
            raise SystemExit(f"no file {path}")
    print(table(*load(args.files)), end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
