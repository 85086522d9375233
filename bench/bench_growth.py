"""Growth with the index: how each read grows from 20,000 to 320,000 symbols, as a growth exponent.

Three synthetic indexes are built in one run, at 20,000, 80,000 and 320,000 symbols, with plain
executemany into the stand-in schema: files of 10 symbols, every tenth file a test file for the file
before it, and 5 edges out of every symbol (four calls and one import), whose targets follow a power
law (Zipf over a shuffled ranking of the source symbols); a test symbol sends two of its edges into
the file it tests. Every size holds the same 40 probe symbols, spread over the index and named after
the words of a task, so that searches and context packs find as many matches at each size.

At each size, without planner statistics and again after the repository's optimisation (ANALYZE),
the benchmark times (best of several runs, the query cache cleared first): get_callers at depth 3 for
a symbol with a few dozen direct callers (at the first size the one with the median number of callers
within depth 3, at the others the one whose number comes nearest to it, so that each size does the
same work), get_related_files of that symbol's file (which reads every path, so it grows linearly by
design), search_symbols with a prefix, get_references and get_tests_for of that symbol and its file,
a context pack, and find_circular_dependencies at file level (with statistics at symbol level too). It
prints each time and the growth exponent (the slope of log time over log size: 0 for a read that does
not grow with the index, 1 for one that grows linearly), and then the targets:

- get_callers at depth 3, in both states: at most 1.5 times as long at 80k as at 20k, and at most 2.5
  times at 320k. The bound guards against a plan that reads in proportion to the index (16 times the
  symbols at 320k); below it, the growth at 320k is the page cache's, not the plan's. One call reads
  some 500 to 700 pages (the chain's entries in the calls' index, the callers' symbol and file rows),
  more than SQLite's default cache of 2,000 KiB holds (500 pages of 4 KiB): at 320k each call reads
  them again from the operating system, where at 20k they stay in the cache. The call's statements
  alone, replayed through the wrapper, take 1.5 to 2.1 times as long at 320k as at 20k with that
  cache, and 1.2 times with a cache of 700 pages or more (the host's connection sets its cache);
- get_related_files: a fixed number of statements at every size;
- file-level cycles: a growth exponent of at most 1.2 in both states, and at most 100 MB of peak memory
  added by the call at 320k (measured in a fresh process, as the rise of its peak resident size). The
  call reads every edge, so its floor is linear: its statements alone, replayed through the wrapper,
  measure 0.92 to 1.04 from run to run, and the call 0.92 to 1.13. The bound leaves room for that
  spread, and still stops a read that grows clearly faster than the edges (with the power 1.5 of
  their number it would measure 1.5, with their square 2).
"""

from __future__ import annotations

import bisect
import itertools
import math
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from bench_callers import RecordingWrapper, uncached
from benchlib import LABEL_WIDTH, header, row, verdict

from dovra_quendel.storage.repository import Repository, create_repository
from dovra_quendel.tessick import ContextBuilder

SIZES = (20_000, 80_000, 320_000)
PER_FILE = 10
EDGES_PER_SYMBOL = 5
TEST_FILE_EVERY = 10
PROBES = ("handleRequest", "handleError", "handleLogin", "session", "token", "refresh", "login", "handler")
PROBE_COUNT = 40
PREFIX = "handle%"
TASK = "Refresh the session token in the login handler"
CALLERS = (25, 45)  # direct callers of the callers' target
CALLERS_LABEL = "get_callers depth 3"
CALLERS_GROWTH = {80_000: 1.5, 320_000: 2.5}  # get_callers' target at each size, as a multiple of 20k's
CYCLES_EXPONENT = 1.2  # file-level cycles' growth exponent: linear, and the spread of its floor
KINDS = ("function", "function", "method", "method", "class")

# The peak resident size of this process image (VmHWM, in kB), not ru_maxrss: that one keeps the peak
# of the parent that forked the process, which here holds the whole synthetic index.
PEAK_MEMORY = """
import sys
from dovra_quendel.storage.repository import create_repository

def peak_kb():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))

repo = create_repository(sys.argv[1])
before = peak_kb()
repo.find_circular_dependencies(level="file")
print(peak_kb() - before)
"""


def file_path(f):
    if f % TEST_FILE_EVERY == TEST_FILE_EVERY - 1:
        return f"tests/pkg{f // 100}/test_mod{f - 1}.py"
    return f"src/pkg{f // 100}/mod{f}.py"


def symbol_name(s, n):
    spacing = n // PROBE_COUNT
    if s % spacing == spacing // 2:
        return PROBES[s // spacing % len(PROBES)]
    return f"fn_{s}"


def synthetic_edges(n, rng):
    """(source, target, kind) with ids from 1: five out of each symbol, power-law targets."""
    is_test = [(s // PER_FILE) % TEST_FILE_EVERY == TEST_FILE_EVERY - 1 for s in range(n)]
    sources = [s + 1 for s in range(n) if not is_test[s]]
    rng.shuffle(sources)
    cumulative = list(itertools.accumulate(1.0 / rank for rank in range(1, len(sources) + 1)))
    total = cumulative[-1]
    edges = set()
    for s in range(n):
        tested = (s // PER_FILE - 1) * PER_FILE if is_test[s] else None
        out = set()
        while len(out) < EDGES_PER_SYMBOL:
            if tested is not None and len(out) < 2:
                target = tested + rng.randrange(PER_FILE) + 1
            else:
                target = sources[bisect.bisect(cumulative, rng.random() * total)]
            kind = "import" if len(out) == EDGES_PER_SYMBOL - 1 else "call"
            out.add((s + 1, target, kind))
        edges |= out
    return sorted(edges)


def callers_target(edges, depth3):
    """A source symbol with a few dozen direct callers, and the number of its callers within depth 3: the
    one whose number comes nearest `depth3`, or, when that is None, the one with the median number."""
    callers = {}
    for source, target, kind in edges:
        if kind == "call":
            callers.setdefault(target, set()).add(source)

    def within_three(symbol):
        seen, frontier = set(), {symbol}
        for _ in range(3):
            frontier = {c for t in frontier for c in callers.get(t, ())} - seen
            seen |= frontier
        return len(seen)

    # In a file that has a test file, so that get_tests_for finds one.
    candidates = sorted(t for t, c in callers.items() if CALLERS[0] <= len(c) <= CALLERS[1]
                        and (t - 1) // PER_FILE % TEST_FILE_EVERY == TEST_FILE_EVERY - 2)
    counted = sorted(((within_three(t), t) for t in candidates[:300]))
    if depth3 is None:
        depth3 = counted[len(counted) // 2][0]
    count, target = min(counted, key=lambda pair: (abs(pair[0] - depth3), pair[1]))
    return target, count


def build(path, n, rng):
    repo = create_repository(path)
    db = repo.db
    db.executemany("INSERT INTO files (id, path, language, content_hash, file_mtime) VALUES (?, ?, 'python', 'h', 1.0)",
                   [(f + 1, file_path(f)) for f in range(n // PER_FILE)])
    db.executemany(
        "INSERT INTO symbols (id, file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        [(s + 1, s // PER_FILE + 1, symbol_name(s, n), KINDS[s % len(KINDS)], f"pkg{s // 1000}.mod{s // PER_FILE}."
          f"{symbol_name(s, n)}_{s}", s % PER_FILE * 12 + 1, s % PER_FILE * 12 + 10, f"def {symbol_name(s, n)}(x)",
          s % 3 == 0, "Do the work." if s % 4 == 0 else None) for s in range(n)])
    edges = synthetic_edges(n, rng)
    db.executemany("INSERT INTO edges (source_id, target_id, kind) VALUES (?, ?, ?)", edges)
    return repo, edges


def measure(run):
    """Best wall time in seconds: of up to 25 runs while they take under half a second together, of
    three when one is slow, of one when it takes over a second."""
    start = time.perf_counter()
    run()
    best = spent = time.perf_counter() - start
    runs = 1
    while runs < 25 and (spent < 0.5 or runs < 3) and best < 1:
        start = time.perf_counter()
        run()
        took = time.perf_counter() - start
        best, spent, runs = min(best, took), spent + took, runs + 1
    return best


def exponent(times):
    """Least-squares slope of log time over log size."""
    xs, ys = [math.log(n) for n in SIZES], [math.log(t) for t in times]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def operations(repo, target, analyzed):
    """The timed reads, by label."""
    symbol = repo.get_symbol_by_id(target)
    path = repo.get_file_by_id(symbol.file_id).path
    builder = ContextBuilder(repo)
    ops = {
        CALLERS_LABEL: uncached(repo, lambda: repo.get_callers(target, depth=3)),
        "get_related_files": lambda: repo.get_related_files(path),
        f"search_symbols '{PREFIX}'": lambda: repo.search_symbols(PREFIX),
        "get_references": lambda: repo.get_references(symbol.fqn),
        "get_tests_for": lambda: repo.get_tests_for(path),
        "build_context_pack": lambda: builder.build_context_pack(TASK),
    }
    ops["find_circular_dependencies file level"] = lambda: repo.find_circular_dependencies(level="file")
    if analyzed:
        ops["find_circular_dependencies symbol level"] = lambda: repo.find_circular_dependencies(level="symbol")
    return ops, path


def related_statements(repo, path):
    recording = RecordingWrapper(repo.db)
    Repository(recording).get_related_files(path)
    return len(recording.calls)


def added_peak_mb(db_path):
    out = subprocess.run([sys.executable, "-c", PEAK_MEMORY, str(db_path)], capture_output=True, text=True,
                         check=True)
    return int(out.stdout) / 1024  # ru_maxrss is in KiB on Linux


def print_table(title, times):
    print(f"{title:<{LABEL_WIDTH}} " + " ".join(f"{n // 1000:>9}k" for n in SIZES) + "   exponent")
    for label, by_size in times.items():
        cells = " ".join(f"{t * 1e3:7.2f} ms" for t in by_size)
        print(f"{label:<{LABEL_WIDTH}} {cells}   {exponent(by_size):8.2f}")


def main():
    rng = random.Random(11)
    plain, analyzed = {}, {}
    statements, peak, depth3 = [], 0.0, None
    with tempfile.TemporaryDirectory() as tmp:
        for n in SIZES:
            db_path = Path(tmp) / f"{n}" / ".dq" / "index" / "index.db"
            start = time.perf_counter()
            repo, edges = build(db_path, n, rng)
            # The same callers' work at every size: as many callers within depth 3 as at the first.
            target, within_depth3 = callers_target(edges, depth3)
            depth3 = depth3 or within_depth3
            built = time.perf_counter() - start
            try:
                _, total, _ = repo.get_callers(target, depth=3)
                direct = repo.get_callers(target)[1]
                print(f"{n:,} symbols, {n // PER_FILE:,} files, {len(edges):,} edges, built in {built:.1f} s; "
                      f"callers' target: {direct} direct callers, {total} within depth 3")
                for state, with_statistics in ((plain, False), (analyzed, True)):
                    if with_statistics:
                        repo.run_optimization()
                    ops, path = operations(repo, target, with_statistics)
                    times = {label: measure(run) for label, run in ops.items()}
                    # The callers' ratio has the least room: timed again after the other reads, so that
                    # one busy moment of a shared machine (or of its disk, after a build or ANALYZE)
                    # does not decide it.
                    times[CALLERS_LABEL] = min(times[CALLERS_LABEL], measure(ops[CALLERS_LABEL]))
                    for label, took in times.items():
                        state.setdefault(label, []).append(took)
                statements.append(related_statements(repo, path))
                if n == SIZES[-1]:
                    peak = added_peak_mb(db_path)
            finally:
                repo.close()

    print()
    print_table("no statistics", plain)
    print_table("after ANALYZE", analyzed)
    print()
    print(header(CALLERS_LABEL, "at 20k"))
    for state, times in (("no statistics", plain), ("after ANALYZE", analyzed)):
        at_20k, *larger = times[CALLERS_LABEL]
        for n, t in zip(SIZES[1:], larger):
            print(row(f"{state}, at {n // 1000}k", t, at_20k, target=CALLERS_GROWTH[n]))
    print(verdict(f"get_related_files statements: {statements[-1]} at 320k ÷ {statements[0]} at 20k",
                  statements[-1] / statements[0], 1.0))
    for state, times in (("no statistics", plain), ("after ANALYZE", analyzed)):
        print(verdict(f"file-level cycles: exponent, {state}",
                      exponent(times["find_circular_dependencies file level"]), CYCLES_EXPONENT))
    print(verdict("file-level cycles: added peak memory at 320k", peak, 100, " MB"))


if __name__ == "__main__":
    main()
