"""Timing and the one report line that every benchmark prints.

A ratio is always ours ÷ baseline, so lower is better: 0.25 means four times
as fast as the baseline, 1.10 means ten per cent slower. A target is the
highest ratio that meets it, and a missed target is marked on its line:

    print(header("operation", "baseline"))
    ours, got = best_of(lambda: repo.get_callers(7, depth=3))
    base, want = best_of(lambda: plain_callers(db, 7, 3))
    assert got == want
    print(row("get_callers depth 3", ours, base, target=1.5))
"""

from __future__ import annotations

import math
import time
from typing import Any, Callable, Sequence

LABEL_WIDTH = 48


def best_of(run: Callable[[], Any], repeat: int = 5) -> tuple[float, Any]:
    """The shortest wall time of `repeat` runs, in seconds, and the last result."""
    best, result = math.inf, None
    for _ in range(repeat):
        start = time.perf_counter()
        result = run()
        best = min(best, time.perf_counter() - start)
    return best, result


def best_in_turns(runs: dict[str, Callable[[], Any]], rounds: int = 5,
                  repeat: int = 1) -> tuple[dict[str, float], dict[str, Any]]:
    """best_of for several runs taken in turns, `repeat` at a time for `rounds` rounds, so that a busy
    moment of a shared machine falls on all of them: the shortest time of each, and its last result."""
    best: dict[str, float] = {}
    results: dict[str, Any] = {}
    for _ in range(rounds):
        for name, run in runs.items():
            took, results[name] = best_of(run, repeat)
            best[name] = min(took, best.get(name, math.inf))
    return best, results


def best_of_fresh(run: Callable[[], Any], repeat: int = 5,
                  before: Callable[[], Any] | None = None) -> tuple[float, Any]:
    """best_of for reads that must do their whole work each time: `before` (clearing a cache) runs
    ahead of each run, and the previous result is released, both outside the timed span."""
    best, result = math.inf, None
    for _ in range(repeat):
        result = None
        if before is not None:
            before()
        start = time.perf_counter()
        result = run()
        best = min(best, time.perf_counter() - start)
    return best, result


def idlest_processor(allowed: Sequence[int], seconds: float = 0.5) -> int:
    """The processor of `allowed` that was idle longest over a moment (Linux's /proc/stat), so that workers
    pinned to it do not share one that another run keeps busy; the last allowed where that cannot be read."""
    def idle() -> dict[int, int]:
        ticks = {}
        with open("/proc/stat") as stat:
            for line in stat:
                name, *counts = line.split()
                if name.startswith("cpu") and name[3:].isdigit():
                    ticks[int(name[3:])] = int(counts[3]) + int(counts[4])  # idle and waiting for I/O
        return ticks

    allowed = sorted(allowed)
    try:
        before = idle()
        time.sleep(seconds)
        after = idle()
    except (OSError, ValueError, IndexError):
        return allowed[-1]
    # Of processors alike idle, the last: max keeps the first it meets.
    return max(reversed(allowed), key=lambda cpu: after.get(cpu, 0) - before.get(cpu, 0))


def header(label: str = "operation", baseline: str = "baseline", width: int = LABEL_WIDTH,
           extra: Sequence[str] = ()) -> str:
    """Column titles that line up with row() of the same width and the same `extra` columns."""
    return (f"{label:<{width}} {'ours':>11} {baseline:>14} {'ours ÷ base':>11}"
            + "".join(f"  {title}" for title in extra) + "  target")


def row(label: str, ours: float, baseline: float, target: float | None = None, width: int = LABEL_WIDTH,
        extra: dict[str, str] | None = None) -> str:
    """One line: both times in ms, the ratio ours ÷ baseline, the `extra` columns (title -> text, under
    the titles header() was given), and the target (the highest ratio that meets it) with "MISSED" when
    the ratio, as printed, is above it. The mark ends the line's figures, so that it belongs to the
    target before it and to no other column."""
    ratio = ours / baseline if baseline > 0 else math.inf
    line = f"{label:<{width}} {ours * 1e3:8.2f} ms {baseline * 1e3:11.2f} ms {ratio:11.3f}"
    line += "".join(f"  {text:>{len(title)}}" for title, text in (extra or {}).items())
    if target is not None:
        line += f"  <= {target:g}" + ("  MISSED" if round(ratio, 3) > target else "")
    return line


def verdict(label: str, value: float, target: float, unit: str = "") -> str:
    """A line for a figure that is not a time ratio (a growth exponent, MB of
    memory): the value, its target as an upper bound, and "MISSED" above it."""
    mark = "" if value <= target else "  MISSED"
    return f"{label:<{LABEL_WIDTH}} {value:11.3f}{unit}  <= {target:g}{unit}{mark}"



class RecordingWrapper:
    """A database wrapper that runs every read on the real one and keeps (method, sql, params), so
    that the same statements can be replayed without the binding."""

    def __init__(self, db):
        self.db, self.calls = db, []

    def __getattr__(self, name):
        return getattr(self.db, name)

    def fetchone(self, sql, params=()):
        self.calls.append(("fetchone", sql, params))
        return self.db.fetchone(sql, params)

    def fetchall(self, sql, params=()):
        self.calls.append(("fetchall", sql, params))
        return self.db.fetchall(sql, params)


def replay(db, calls: list) -> list:
    """The recorded statements run again on `db`, in order."""
    return [getattr(db, method)(sql, params) for method, sql, params in calls]
