"""Every public read of the repository, context packs and code search, timed with two or more builds in turns.

    bench/bench_compare.py [--base REV ... | --base none] [--stats [no|yes|both]]
                           [--small | --synthetic SEED [--shape NAME=VALUE,...] | --index PATH]
                           [--grid [full]] [--rounds N] [--filter SUBSTR] [--save FILE]
    make bench-compare BASE="REV ..." ARGS="--stats"
    bench/compare_grid.py FILE ... (the figures that --save wrote, as one markdown table)

"ours" is the build installed in the interpreter that runs this script (`make install` puts the
working tree's there); a base is REV, by default the merge base of HEAD and main (HEAD itself when
HEAD is on main: then the figures show the noise floor); --base may be given more than once. Each
REV is exported with `git archive` into build/compare/<sha>/ and built there into a virtual
environment of its own, once; a later run reuses it, and a build that did not finish is made again.

The index holds this interpreter's standard library (or, with --small, about 100 of its modules),
made by examples/ast_index.py through our build, with a component per top-level package and some
stored understanding. It is cached under build/compare/ by interpreter and by the code that makes
it. The indexed files lie at the top of its folder, so that code search finds them. --synthetic
SEED takes instead the index that bench/synthetic_index.py makes from the seed, of the shape --shape
gives (cached the same way, with the same stored understanding), and --index PATH a copy of any index file, made for the
run and removed after it. Their indexed files are not on disk, so code search is left out and
context packs read no snippets; a read whose arguments the index cannot give (an index without
edges has no function called most) is left out too. The cached index, or the copy, keeps no
index of its own schema: each build gets its own copy of the file, and its create_repository adds
the indexes of that build's schema; --stats then runs ANALYZE on each copy, and --stats both times
everything twice, without and then with statistics, each pass on fresh copies.

--grid replaces the reads by the grid of the two filtered symbol reads: search_symbols for each
shape of pattern (an exact name, also with exact_match; a literal prefix of many names and one of
few; a pattern beginning with "%" and one beginning with "_"; the empty pattern) with each kind (none,
the commonest, one near a tenth of the rows, the rarest, one no row has) and source_only on and
off; get_exported_symbols with each kind (none, commonest, rarest, absent) and exclude_extensions
(none; the extension of most source files; a rare one and ".md") on the first page and half way
through, and with kind "class" and "function" at offsets 0, 200 and 2,000 (where the kind's names
lie in name order decides between walking and sorting, which no count tells). Each shape is filled
from the index's own rows by SQL, and printed before the table.
--grid full adds pages at offsets 50, 200 and 1,000 of each search (the default grid has offset 0
only).

In the grid, ours also times each read with every plan forced that the read can take (the private
switch _FORCED_SYMBOL_PLAN of the repository module: a name range, ranked first or not, the kind
index, source files first, a scan, the plain statement; for exported symbols each count with its
page sorted or walked), taking turns with the builds in ours' processes; a plan that ours' build
does not have is left out like one the read cannot take. "regret" is ours' time over the fastest
forced plan's: what choosing costs against knowing the best plan beforehand, probes included.
REGRET marks a regret above 1.10 where ours takes more than a quarter of a millisecond (0.6 ms on
an index of fewer than 1,024 symbols, whose plans weigh fewer ways: SMALL_TABLE_FLOOR); "forced
answer differs" a forced plan whose answer is not ours'. --base none times ours and its forced
plans alone.

Each build runs in two worker processes of its own (bench/compare_worker.py under that build's
interpreter), kept for the whole pass; all run on one processor with one hash seed. For each read,
every worker answers once to warm up; then, for --rounds rounds, a worker of each build runs the
best of several calls, the builds taking turns; a build's figure is its fastest call. The query
cache is cleared before every timed call, so cached reads (callers deeper than 1, type
hierarchies) do their work each time. A read whose figures differ from a base's by more than 5 %
but by less than half gets more rounds, so that a busy spell of the shared machine does not decide
it, and if they still do, it is taken again at the end of the pass.

The table comes at the end of each pass: one line per read with every build's time and the ratio
ours ÷ base for each base, "SLOWER" when ours takes more than 1.10 times a base's time and more than
a quarter of a millisecond, and "answers differ" when ours' answer and a base's are not equal (rows
tied in an order that no interface fixes may legitimately come in another order); with several
bases each mark names its base. --save FILE writes the figures of every pass as JSON.

Progress goes to the error stream, the table to standard output: on a terminal one line rewritten in
place, "N/M read"; elsewhere (a log file, CI) a time-stamped line at most every few seconds.
"""

from __future__ import annotations

import argparse
import hashlib
import inspect
import io
import json
import math
import os
import shutil
import sqlite3
import subprocess
import sys
import sysconfig
import tarfile
import time
import tomllib
from pathlib import Path, PurePosixPath

HERE = Path(__file__).resolve().parent
PROJECT = HERE.parent
CACHE = PROJECT / "build" / "compare"
STDLIB = Path(sysconfig.get_paths()["stdlib"])
sys.path[:0] = [str(HERE), str(PROJECT / "examples")]

import ast_index  # noqa: E402
import synthetic_index  # noqa: E402
from ast_index import index_directory  # noqa: E402
from bench_code_search import corpus_files  # noqa: E402
from bench_context_pack import TASKS  # noqa: E402

from dovra_quendel.models import Component  # noqa: E402
from dovra_quendel.storage.repository import create_repository  # noqa: E402
from dovra_quendel.utils.language_filter import SOURCE_LANGUAGES  # noqa: E402

SLOWER_RATIO = 1.10
# Seconds: a read that takes ours less is not marked, its noise is too large. Ours' time, not base's,
# so that a read that went from 0.1 ms to 10 ms is marked.
SLOWER_FLOOR = 0.25e-3


# On a table of fewer symbols than this (kSmallTable of cpp/repository/symbol_plans.cpp) the plans draw
# no sample and never weigh the table read in rowid order ("plain"): every access reads little there.
# Timed on symbols=1000 (892 symbols), each read in turns with its plans forced: a read of the whole
# table (a pattern that begins with a wildcard) takes 0.21 to 0.51 ms, where "plain" is 3 to 12 % faster
# than the scan of the name index taken instead, and choosing (the probes) costs up to 40 µs a read;
# together a regret of 1.04 to 1.22, on every run. Over 0.6 ms there lies only a name range of half
# the names (0.56 ms on a quiet processor, 0.63 on a busy one), which the probes choose at a regret of
# 1.03 to 1.09: so a regret there is held to that floor, one the table can meet. Its cells are still
# timed and their answers compared; what the small table's rule costs by design is not a miss.
SMALL_TABLE, SMALL_TABLE_FLOOR = 1024, 0.6e-3


def regret_floor(symbols: int | None) -> float:
    """The floor (seconds) below which no regret is marked on an index of that many symbols (None: not
    known, as in figures saved without their counts)."""
    return SMALL_TABLE_FLOOR if symbols is not None and symbols < SMALL_TABLE else SLOWER_FLOOR


def marked(ratio: float, ours: float, floor: float = SLOWER_FLOOR) -> bool:
    """The rule on the figures as the tables print them (ms and ratios to three decimals): a ratio above
    SLOWER_RATIO where ours takes more than the floor (seconds)."""
    return over(ours, floor) and round(ratio, 3) > SLOWER_RATIO


def over(ours: float, floor: float = SLOWER_FLOOR) -> bool:
    """Whether ours' time, as printed (ms to three decimals), is above the floor."""
    return round(ours * 1e3, 3) > floor * 1e3


ROUND_SECONDS = 0.005  # one round of a read: the best of as many calls as fit in this
MAX_REPEAT = 20
ROUNDS = 20
SLOW_READ = 0.25  # seconds: reads slower than this take a quarter of the rounds, at least three
SETTLED = 0.05  # figures this near each other need no more rounds...
APART = 1.5  # ...nor figures this far apart: no busy spell of the machine makes such a difference
EXTRA_PASSES = 4  # at most this many more passes of rounds for a read that has not settled
# Worker processes per build, taking turns: where a process's memory happens to lie can make all its
# calls a steady few per cent (seen: up to 30 %) slower, so each build's figure is the best of two.
PROCESSES = 2
SWEEPS = 3  # reads that have not settled are taken again at the end, up to this many times in all
# The plans of the filtered symbol reads that ours can be forced to take (symbol_plans.hpp); a read
# times those it can take, and leaves out a plan that ours' build does not know (forcing it raises
# ValueError), so that one list serves builds before and after a plan is added.
FORCED_PLANS = ("name", "name ranked", "kind", "files", "scan", "plain",
                *(f"{count}{page}" for count in ("files", "kind", "exported") for page in ("", " walk")))
FORCED = "forced "  # the prefix of a forced plan's name among the builds
# --small: about 100 files of a few packages and the tests of two of them.
SMALL_SOURCES = ("json", "email", "logging", "http", "urllib", "xml", "concurrent", "test/test_json",
                 "test/test_logging.py")
IMPORTANCE = ("critical", "high", "medium", "low")
NO_SUCH_KIND = "interface"  # the indexer makes classes, functions, methods and constants only


def git(*args: str) -> str:
    done = subprocess.run(["git", "-C", str(PROJECT), *args], capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"git {' '.join(args)}: {done.stderr.strip()}")
    return done.stdout.strip()


def resolve_base(rev: str | None) -> tuple[str, str]:
    """The full SHA of the commit to compare with, and how it was chosen."""
    head = git("rev-parse", "HEAD")
    if rev is None:
        sha = git("merge-base", "HEAD", "main")
        if sha == head:
            return sha, "the merge base with main is HEAD itself: HEAD against HEAD, the noise floor"
        return sha, "the merge base with main"
    if rev.startswith("-"):
        raise SystemExit(f"not a revision: {rev}")
    return git("rev-parse", "--verify", f"{rev}^{{commit}}"), f"--base {rev}"


def run_logged(steps: list[list], log: Path) -> None:
    with open(log, "w") as out:
        for step in steps:
            out.write(f"$ {' '.join(map(str, step))}\n")
            out.flush()
            if subprocess.run([str(s) for s in step], stdout=out, stderr=subprocess.STDOUT).returncode != 0:
                tail = "".join(log.read_text().splitlines(keepends=True)[-30:])
                raise SystemExit(f"{tail}\nthe build failed; its log: {log}")


def base_python(sha: str) -> Path:
    """The interpreter of a virtual environment with the commit's build installed, made once."""
    home = CACHE / sha
    python, built = home / "venv" / "bin" / "python", home / "built"
    # Both builds run on this interpreter's version: a build made for another one is made again.
    interpreter = f"Python {sys.version.split()[0]} at {sys.base_prefix}"
    if built.exists() and built.read_text().split("\n")[0] == interpreter:
        return python
    if home.exists():
        print(f"{home} holds an unfinished build, or one for another interpreter: making it again")
        shutil.rmtree(home)
    source = home / "src"
    source.mkdir(parents=True)
    archive = subprocess.run(["git", "-C", str(PROJECT), "archive", "--format=tar", sha], capture_output=True,
                             check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
        # The safe filter came with 3.11.4; the archive is our own history, so older versions go without.
        tar.extractall(source, **({"filter": "data"} if hasattr(tarfile, "data_filter") else {}))
    requires = tomllib.loads((source / "pyproject.toml").read_text())["build-system"]["requires"]
    pip = [python, "-m", "pip", "install", "--disable-pip-version-check", "-q"]
    print(f"building {sha[:10]} into {home} (a minute or two; log in build.log)...", flush=True)
    started = time.perf_counter()
    run_logged([[sys.executable, "-m", "venv", home / "venv"],
                [*pip, *requires, "ninja", "cmake"],
                [*pip, "--no-build-isolation", source]], home / "build.log")
    built.write_text(f"{interpreter}\nbuilt in {time.perf_counter() - started:.0f} s\n")
    return python


# Making the index. Its cache key covers the source of these functions, so a change here makes it anew.

def copy_sources(root: Path, small: bool) -> None:
    """The .py files of the standard library (or of SMALL_SOURCES), at the same paths under root."""
    for path in corpus_files():
        relative = path.relative_to(STDLIB)
        if small and not any(relative.parts[:len(Path(s).parts)] == Path(s).parts for s in SMALL_SOURCES):
            continue
        (root / relative).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(path, root / relative)


def add_components(repo) -> None:
    """A component per top-level package; modules at the top belong to none."""
    files = repo.get_all_files()
    ids = {}
    for name in sorted({f.path.split("/")[0] for f in files if "/" in f.path}):
        ids[name] = repo.insert_component(Component(None, name, "tests" if name == "test" else "library",
                                                    f"{name}/**"))
    for file in files:
        if "/" in file.path:
            file.component_id = ids[file.path.split("/")[0]]
            repo.update_file(file)


def store_notes(repo) -> None:
    """Understanding of every tenth file, each naming the next two as related, and of every package."""
    paths = sorted(f.path for f in repo.get_all_files())[::10]
    for n, path in enumerate(paths):
        repo.store_understanding("file", path, {"purpose": f"What {path} is for.", "importance": IMPORTANCE[n % 4],
                                                "related_to": paths[n + 1:n + 3]})
    for n, package in enumerate(sorted({p.split("/")[0] for p in paths if "/" in p})):
        repo.store_understanding("module", package, {"purpose": f"The {package} package.",
                                                      "importance": IMPORTANCE[n % 4]})


def strip_indexes(db: Path) -> None:
    """Drops every index that a schema creates, and any statistics, so each build adds its own."""
    with sqlite3.connect(db) as connection:
        made = "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"
        names = [n for n, in connection.execute(made)]
        for name in names:
            connection.execute(f'DROP INDEX "{name}"')
        connection.execute("DROP TABLE IF EXISTS sqlite_stat1")
    connection.execute("VACUUM")
    connection.close()


def build_index(root: Path, small: bool) -> dict:
    copy_sources(root, small)
    repo = create_repository(root / ".dq" / "index" / "index.db")
    counts = index_directory(repo, root, skip={".dq"})
    add_components(repo)
    store_notes(repo)
    repo.close()
    strip_indexes(root / ".dq" / "index" / "index.db")
    return counts


def cached_index(name: str, what: str, make, code: list) -> tuple[Path, dict]:
    """The folder of a cached index (the file at <root>/.dq/index/index.db) and its counts; make(root)
    writes it the first time, and again whenever `code` (the functions that make it) changes."""
    key = hashlib.sha1("\n".join([sys.version, str(STDLIB), repr(SMALL_SOURCES), *map(inspect.getsource, code),
                                  Path(ast_index.__file__).read_text()]).encode()).hexdigest()[:12]
    root = CACHE / f"index-{name}-{key}"
    counts_file = root / ".dq" / "index" / "counts.json"
    if counts_file.exists():
        return root, json.loads(counts_file.read_text())
    for old in CACHE.glob(f"index-{name}-*"):  # unfinished, or made by older code
        shutil.rmtree(old)
    print(f"making {what} into {root} (once)...", flush=True)
    counts = make(root)
    counts_file.write_text(json.dumps(counts))
    return root, counts


def index_root(small: bool) -> tuple[Path, dict]:
    """The cached index of the standard library (or of SMALL_SOURCES)."""
    return cached_index("small" if small else "stdlib", f"an index of {'part of ' if small else ''}the standard "
                        "library (about half a minute)", lambda root: build_index(root, small),
                        [corpus_files, copy_sources, add_components, store_notes, strip_indexes, build_index])


def build_synthetic(root: Path, seed: int, shape: synthetic_index.Shape) -> dict:
    db = root / ".dq" / "index" / "index.db"
    repo = create_repository(db)
    counts = synthetic_index.generate(repo, seed, shape)
    store_notes(repo)
    repo.close()
    strip_indexes(db)
    return counts


def synthetic_root(seed: int, shape: synthetic_index.Shape) -> tuple[Path, dict]:
    """The cached index that bench/synthetic_index.py makes from the seed and shape; its files are not on
    disk."""
    # No name may begin with another's followed by "-": cached_index removes the folders that match.
    named = "" if shape.name() == "default" else "_" + shape.name().replace("=", "").replace(",", "+")
    return cached_index(f"synthetic{seed}{named}", f"the synthetic index of seed {seed}, shape {shape.name()}",
                        lambda root: build_synthetic(root, seed, shape), [synthetic_index, store_notes,
                                                                          strip_indexes, build_synthetic])


def given_root(path: Path) -> tuple[Path, dict]:
    """A folder of this run holding a copy of a given index file, without the indexes of any schema
    (each build adds its own). It is removed at the end of the run."""
    if not path.is_file():
        raise SystemExit(f"no index file at {path}")
    root = CACHE / f"{os.getpid()}-given"
    db = root / ".dq" / "index" / "index.db"
    db.parent.mkdir(parents=True)
    # Through SQLite, so that writes still in a write-ahead log come along.
    source = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    target = sqlite3.connect(db)
    try:
        source.backup(target)
    except sqlite3.DatabaseError as error:
        raise SystemExit(f"{path}: {error}")
    finally:
        source.close()
        target.close()
    strip_indexes(db)
    with sqlite3.connect(f"file:{db}?mode=ro", uri=True) as connection:
        counts = {table: connection.execute(f"SELECT COUNT(*) FROM {table}").fetchone()[0]
                  for table in ("files", "symbols", "edges")}
    connection.close()
    return root, counts


def remove_stale_copies(folder: Path) -> None:
    """Copies in folder left by runs that were killed (their folders are named after the process)."""
    for folder in folder.glob("*-*"):
        pid = int(folder.name.split("-")[0]) if folder.name.split("-")[0].isdigit() else None
        if pid is None:
            continue
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            shutil.rmtree(folder, ignore_errors=True)
        except PermissionError:
            pass


# The reads.

class Picks:
    """Arguments taken from the index itself: busy files and symbols, common and rare names."""

    def __init__(self, db: Path):
        self.connection = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
        one = self.one
        self.files = one("SELECT COUNT(*) FROM files")
        # The file with the most symbols, and a name defined in it.
        self.big_file_id, self.big_file = self.pair("SELECT f.id, f.path FROM files f JOIN symbols s "
                                                    "ON s.file_id = f.id GROUP BY f.id ORDER BY COUNT(*) DESC, f.path "
                                                    "LIMIT 1")
        self.big_file_name = one("SELECT name FROM symbols WHERE file_id = ? ORDER BY id LIMIT 1 OFFSET "
                                 "(SELECT COUNT(*) / 2 FROM symbols WHERE file_id = ?)",
                                 (self.big_file_id, self.big_file_id))
        self.common_name = one("SELECT name FROM symbols GROUP BY name ORDER BY COUNT(*) DESC, name LIMIT 1")
        self.rare_name = one("SELECT name FROM symbols GROUP BY name HAVING COUNT(*) = 1 AND LENGTH(name) > 12 "
                             "ORDER BY name LIMIT 1")
        # The function called from most places, and the symbol that calls most.
        self.hub_id, self.hub = self.pair("SELECT s.id, s.fqn FROM edges e JOIN symbols s ON s.id = e.target_id "
                                          "WHERE e.kind = 'call' AND s.kind IN ('function', 'method') "
                                          "GROUP BY s.id ORDER BY COUNT(*) DESC, s.fqn LIMIT 1")
        self.caller_id = one("SELECT source_id FROM edges GROUP BY source_id ORDER BY COUNT(*) DESC, source_id "
                             "LIMIT 1")
        # The base class with most subclasses that has a base of its own.
        self.base_class = one("SELECT s.fqn FROM edges e JOIN symbols s ON s.id = e.target_id WHERE e.kind = 'type' "
                              "AND EXISTS (SELECT 1 FROM edges u WHERE u.source_id = s.id AND u.kind = 'type') "
                              "GROUP BY s.id ORDER BY COUNT(*) DESC, s.fqn LIMIT 1")
        # The test file that uses most of the code outside the tests, and the file its tests use most.
        crossing = ("FROM files f JOIN symbols s ON s.file_id = f.id JOIN edges e ON e.source_id = s.id "
                    "JOIN symbols t ON t.id = e.target_id JOIN files tf ON tf.id = t.file_id "
                    "WHERE f.path LIKE 'test/%' AND tf.path NOT LIKE 'test/%' ")
        self.test_file = one(f"SELECT f.path {crossing} GROUP BY f.id ORDER BY COUNT(*) DESC, f.path LIMIT 1")
        self.tested_file = one(f"SELECT tf.path {crossing} AND e.kind = 'import' "
                               "GROUP BY tf.id ORDER BY COUNT(*) DESC, tf.path LIMIT 1")
        self.importing_file = one("SELECT f.path FROM files f JOIN symbols s ON s.file_id = f.id "
                                  "JOIN edges e ON e.source_id = s.id WHERE e.kind = 'import' "
                                  "GROUP BY f.id ORDER BY COUNT(*) DESC, f.path LIMIT 1")
        self.component_id, self.component = self.pair("SELECT c.id, c.name FROM components c JOIN files f "
                                                      "ON f.component_id = c.id WHERE c.name != 'test' GROUP BY c.id "
                                                      "ORDER BY COUNT(*) DESC, c.name LIMIT 1")
        # Symbols of many files, for the batch path lookup.
        self.spread = [fqn for fqn, in self.connection.execute(
            "SELECT fqn FROM symbols WHERE id IN (SELECT MIN(id) FROM symbols GROUP BY fqn) "
            "AND id % 97 = 0 ORDER BY id LIMIT 200")]
        self.noted = one("SELECT target_path FROM ai_understanding WHERE scope = 'file' ORDER BY target_path LIMIT 1")
        self.connection.close()

    def one(self, sql: str, params: tuple = ()):
        found = self.connection.execute(sql, params).fetchone()
        if found is None:
            return None
        return found[0] if len(found) == 1 else found

    def pair(self, sql: str) -> tuple:
        """Two values, both None when no row has them (an index without edges, say)."""
        return self.one(sql) or (None, None)


def call(name: str, *args, on: str = "repo", **kwargs) -> dict:
    """One read as the workers take it, with a label that reads like the call."""
    shown = [show(a) for a in args] + [f"{k}={show(v)}" for k, v in kwargs.items()]
    return {"label": f"{name}({', '.join(shown)})", "on": on, "call": name, "args": list(args),
            "kwargs": kwargs}


def show(value) -> str:
    if isinstance(value, dict) and len(value) == 1:
        (key, inner), = value.items()
        if key == "$symbol":
            return f"<{inner}>"
        if key == "$symbols":
            return f"<{len(inner)} symbols>"
        if key == "$file":
            return f"<File {inner}>"
        if key == "$path":
            return "<this checkout>" if inner == str(PROJECT) else repr(inner)
        if key == "$root":
            return "<root>"
        if key == "$tuple":
            return repr(tuple(inner))
    if isinstance(value, str) and len(value) > 40:
        return repr(value[:37] + "...")
    return repr(value)


def reads(p: Picks, base_sha: str, sources: bool) -> list[dict]:
    """Every public read of Repository with representative arguments, then packs and code search (when
    the indexed files are on disk: sources). A read that needs what the index lacks is left out."""
    checkout = {"$path": str(PROJECT)}
    oldest = min(int(t) for t in git("log", "--max-parents=0", "--format=%ct", "HEAD").split())
    since = f"{int((time.time() - oldest) // 86400) + 1}d"  # the whole history
    page = max(p.files // 2, 1)
    out = [
        call("get_stats"),
        call("get_statistics"),
        call("get_query_cache_stats"),
        call("get_file_count"),
        call("get_all_files"),
        call("get_file_by_path", p.big_file),
        call("get_file_by_id", p.big_file_id),
        call("get_symbols_by_file", p.big_file_id),
        call("get_symbols_by_path", p.big_file),
        call("get_symbols_by_path", p.big_file, include_private=False, kinds=["method"]),
        call("get_symbol_by_name_in_file", p.big_file_name, p.big_file_id),
        call("get_symbol_by_fqn", p.hub),
        call("get_symbol_by_id", p.hub_id),
        # Symbol search: common and rare names, a kind no row has, prefixes, patterns with and
        # without kind and source_only, pages past the first.
        call("search_symbols", p.common_name),
        call("search_symbols", p.common_name, exact_match=True),
        call("search_symbols", p.rare_name),
        call("search_symbols", p.common_name, kind=NO_SUCH_KIND),
        call("search_symbols", "%Error%", kind=NO_SUCH_KIND),
        call("search_symbols", "tes%"),
        call("search_symbols", "get%", offset=100),
        call("search_symbols", "%decode%", kind="function", limit=1, offset=50),
        call("search_symbols", "%Error%", kind="class"),
        call("search_symbols", "%Error%", kind="class", source_only=False),
        call("search_symbols", "%read%", kind="method", source_only=True),
        call("search_symbols", "%read%", kind="method", source_only=False),
        call("search_symbols", "%e%", offset=200),
        call("get_exported_symbols"),
        call("get_exported_symbols", kind="class"),
        call("get_exported_symbols", limit=20, exclude_extensions={"$tuple": [".py"]}),
        call("get_exported_symbols", offset=page),
        call("get_dead_code"),
        call("get_dead_code", component=p.component),
        call("get_dead_code", offset=page),
        call("find_circular_dependencies", "component"),
        call("find_circular_dependencies", "file"),
        call("get_references_to", p.hub_id),
        call("get_outgoing_edges", p.caller_id),
        call("get_incoming_edge_count", p.hub_id),
        call("get_references", p.hub, limit=50),
        call("get_reference_usage_counts", p.hub),
        call("get_pending_references_by_names", [p.common_name, p.rare_name]),
        call("get_callers", p.hub_id),
        call("get_callers", p.hub_id, depth=3),
        call("find_definition", p.common_name),
        call("find_definition", p.common_name, context_file=p.big_file),
        call("get_file_path_for_symbol", {"$symbol": p.hub}),
        call("get_file_paths_batch", {"$symbols": p.spread}),
        call("get_component_by_name", p.component),
        call("get_component_by_id", p.component_id),
        call("get_component_for_file", {"$file": p.tested_file or p.big_file}),
        call("get_files_by_component", p.component_id),
        call("get_all_components"),
        call("get_component_stats", p.component_id),
        call("get_component_dependencies"),
        call("get_file_dependencies", p.importing_file),
        call("get_api_endpoints"),
        call("list_indexed_files"),
        call("list_indexed_files", path_prefix=f"{p.component}/"),
        call("list_indexed_files", pattern="*/test_*.py"),
        call("list_indexed_files", component=p.component, include_stats=True),
        call("list_indexed_files", offset=page),
        call("get_file_imports", p.importing_file),
        call("get_file_imports", p.importing_file, resolve_internal=False),
        call("get_type_hierarchy", p.base_class) if p.base_class else None,
        call("find_similar", p.hub),
        call("analyze_impact", p.hub, include_tests=True),
        call("get_related_files", p.tested_file) if p.tested_file else None,
        call("get_tests_for", p.tested_file) if p.tested_file else None,
        call("get_tests_for", p.tested_file, include_indirect=True) if p.tested_file else None,
        call("get_code_for_test", p.test_file) if p.test_file else None,
        call("find_duplicates"),
        call("get_understanding_stats"),
        call("get_understanding_stats", filter_pattern=p.component, sort_by="target"),
        call("get_related_understanding", p.noted),
        # History of this checkout.
        call("get_recent_changes", checkout, since=since),
        call("get_recent_changes", checkout, since=since, include_symbols=True),
        call("get_hotspots", checkout, since=since),
        call("get_hotspots", checkout, since=since, group_by="component"),
        call("get_branch_diff", checkout, base_branch=base_sha),
    ]
    root = {"repo_root": {"$root": None}} if sources else {}
    out += [call("build_context_pack", task, on="builder", include_snippets=True, **root) for task in TASKS]
    if not sources:
        return [r for r in out if r is not None and not lacking(r)]
    # Code search over the whole tree, and a page of 200 matches in the file with the most symbols
    # (each match looks up its enclosing symbol).
    out += [
        call("search_code", "import os"),
        call("search_code", "error", case_sensitive=False),
        call("search_code", r"def \w+\(self", is_regex=True),
        call("search_code", r"raise \w+Error\(", is_regex=True, component=p.component),
        call("search_code", r"\S", is_regex=True, file_pattern=p.big_file, limit=200),
    ]
    return [r for r in out if r is not None and not lacking(r)]


def lacking(read: dict) -> bool:
    """Whether a read's arguments hold a pick that the index could not give."""
    def holds_none(value) -> bool:
        if isinstance(value, dict):  # {"$root": None} is a reference, not a missing pick
            return "$root" not in value and any(map(holds_none, value.values()))
        if isinstance(value, list):
            return any(map(holds_none, value))
        return value is None
    return holds_none(read["args"]) or holds_none(read["kwargs"])


# The grid: symbol search and exported symbols over every combination of the shapes of their arguments,
# each shape filled from the index's own data, so that "many" and "rare" hold on any index.

class GridPicks:
    """Names, prefixes, kinds and extensions of each share, chosen by SQL on the index; ties by text."""

    def __init__(self, db: Path):
        connection = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
        one = lambda sql: (connection.execute(sql).fetchone() or (None,))[0]  # noqa: E731
        self.symbols = one("SELECT COUNT(*) FROM symbols")
        # A name that stands for itself in LIKE (no "_"), the most frequent one.
        self.exact = one("SELECT name FROM symbols WHERE name NOT GLOB '*[_%]*' GROUP BY name "
                         "ORDER BY COUNT(*) DESC, name LIMIT 1")
        # LIKE ignores ASCII case, so prefixes are counted in lower case. The commonest prefix of four
        # letters, lengthened while nine in ten of its names keep the next letter; and the prefix whose
        # names number nearest ten.
        prefixes = ("SELECT LOWER(SUBSTR(name, 1, {n})) AS p, COUNT(*) AS c FROM symbols "
                    "WHERE SUBSTR(name, 1, {n}) GLOB '" + "[A-Za-z]" * 4 + "*' GROUP BY p")
        many, count = connection.execute(prefixes.format(n=4) + " ORDER BY c DESC, p LIMIT 1").fetchone()
        while True:
            longer = connection.execute(
                f"SELECT LOWER(SUBSTR(name, 1, {len(many) + 1})) AS p, COUNT(*) AS c FROM symbols "
                f"WHERE name LIKE ? AND SUBSTR(name, {len(many) + 1}, 1) GLOB '[A-Za-z]' "
                "GROUP BY p ORDER BY c DESC, p LIMIT 1", (many + "%",)).fetchone()
            if longer is None or longer[1] < 0.9 * count:
                break
            many, count = longer
        self.many_prefix = many + "%"
        self.few_prefix = one(f"SELECT p FROM ({prefixes.format(n=4)}) ORDER BY ABS(c - 10), p LIMIT 1") + "%"
        # A run of four letters inside names, the one in the names of about one symbol in fifty.
        grams: dict[str, int] = {}
        for name, rows in connection.execute("SELECT LOWER(name), COUNT(*) FROM symbols GROUP BY LOWER(name)"):
            for gram in {name[i:i + 4] for i in range(len(name) - 3)}:
                if gram.isascii() and gram.isalpha():
                    grams[gram] = grams.get(gram, 0) + rows
        self.infix = "%" + min(sorted(grams), key=lambda g: abs(grams[g] - self.symbols / 50)) + "%"
        self.underscore = "__init__" if one("SELECT 1 FROM symbols WHERE name = '__init__'") else one(
            "SELECT name FROM symbols WHERE name GLOB '_*' GROUP BY name ORDER BY COUNT(*) DESC, name LIMIT 1")
        # Kinds: the most rows, the fewest, and between them the one nearest a tenth of all rows.
        kinds = connection.execute("SELECT kind, COUNT(*) FROM symbols GROUP BY kind ORDER BY 2 DESC, 1").fetchall()
        self.broad, self.rare = kinds[0][0], kinds[-1][0]
        middle = kinds[1:-1] or kinds
        self.medium = min(middle, key=lambda k: abs(k[1] - self.symbols / 10))[0]
        self.absent = NO_SUCH_KIND
        while one(f"SELECT 1 FROM symbols WHERE kind = '{self.absent}'"):
            self.absent += "_"
        # Extensions of source files: the one of most of them; the rarest other one and ".md" (which
        # leaves out only files that are not source code anyway), or ".pyi" and ".md" where all source
        # files share one extension.
        languages = ", ".join(f"'{language}'" for language in SOURCE_LANGUAGES)
        counted: dict[str, int] = {}
        for path, in connection.execute(f"SELECT path FROM files WHERE language IN ({languages})"):
            suffix = PurePosixPath(path.lower()).suffix
            counted[suffix] = counted.get(suffix, 0) + 1
        extensions = sorted((e for e in counted if e), key=lambda e: (-counted[e], e))
        self.most_extensions = extensions[:1]
        self.few_extensions = [extensions[-1] if len(extensions) > 1 else ".pyi", ".md"]
        # A deep page of exported symbols: half way through those of source files.
        exported = one(f"SELECT COUNT(*) FROM symbols s JOIN files f ON f.id = s.file_id WHERE s.is_export = 1 "
                       f"AND f.language IN ({languages})")
        self.deep_offset = max(exported // 2, 100)
        connection.close()

    def legend(self) -> dict[str, str]:
        """What each shape stands for on this index."""
        return {"exact name": repr(self.exact), "prefix, many": repr(self.many_prefix),
                "prefix, few": repr(self.few_prefix), "pattern %…": repr(self.infix),
                "pattern _…": repr(self.underscore), "broad kind": self.broad, "medium kind": self.medium,
                "rare kind": self.rare, "absent kind": self.absent,
                "excluding most": repr(tuple(self.most_extensions)), "excluding few": repr(tuple(self.few_extensions)),
                "deep offset": str(self.deep_offset)}


GRID_LIMIT = 20
GRID_OFFSETS = {"default": (0,), "full": (0, 50, 200, 1000)}
# Pages of exported symbols of a kind named outright, at fixed offsets: whether a page is quicker
# walked in name order or sorted depends on where the kind's names lie, which the kind shapes (chosen
# by their shares of the rows) do not vary.
GRID_EXPORTED_KINDS = ("class", "function")
GRID_EXPORTED_OFFSETS = (0, 200, 2000)


def grid_reads(p: GridPicks, offsets: tuple[int, ...] = (0,)) -> list[dict]:
    """Each read with "cell": the shapes of its arguments, the same on every index."""
    out = []
    patterns = (("exact name", p.exact, {}), ("exact name, exact_match", p.exact, {"exact_match": True}),
                ("prefix, many", p.many_prefix, {}), ("prefix, few", p.few_prefix, {}),
                ("pattern %…", p.infix, {}), ("pattern _…", p.underscore, {}), ("empty pattern", "", {}))
    kinds = (("no kind", None), ("broad kind", p.broad), ("medium kind", p.medium), ("rare kind", p.rare),
             ("absent kind", p.absent))
    for shape, query, extra in patterns:
        for kind_shape, kind in kinds:
            for source_only in (True, False):
                for offset in offsets:
                    chosen = {"kind": kind} if kind else {}
                    if offset:
                        chosen["offset"] = offset
                    read = call("search_symbols", query, **chosen, limit=GRID_LIMIT, source_only=source_only,
                                **extra)
                    read["cell"] = (f"search_symbols: {shape}; {kind_shape}; "
                                    f"{'source only' if source_only else 'all files'}"
                                    + (f"; offset {offset}" if offset else ""))
                    out.append(read)
    excluded = (("no exclusion", None), ("excluding most", p.most_extensions), ("excluding few", p.few_extensions))
    pages = [(kind_shape, kind, (("first page", 0), ("deep offset", p.deep_offset)))
             for kind_shape, kind in (kinds[0], kinds[1], kinds[3], kinds[4])]
    pages += [(f"kind {kind}", kind, tuple((f"offset {offset}" if offset else "first page", offset)
                                           for offset in GRID_EXPORTED_OFFSETS))
              for kind in GRID_EXPORTED_KINDS]
    for kind_shape, kind, offsets in pages:
        for excluded_shape, extensions in excluded:
            for offset_shape, offset in offsets:
                chosen = {"kind": kind} if kind else {}
                if extensions:
                    chosen["exclude_extensions"] = {"$tuple": extensions}
                read = call("get_exported_symbols", **chosen, limit=GRID_LIMIT, offset=offset)
                read["cell"] = f"get_exported_symbols: {kind_shape}; {excluded_shape}; {offset_shape}"
                out.append(read)
    return out


# The workers.

class Worker:
    """One worker process of a build, asked one request at a time."""

    def __init__(self, name: str, python: Path, db: Path, stats: bool, cpu: int | None):
        self.name = name
        # One hash seed for all, so that no build gets a luckier layout of its dicts and sets.
        env = {**os.environ, "PYTHONHASHSEED": "0"}
        self.process = subprocess.Popen([str(python), str(HERE / "compare_worker.py")], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, encoding="utf-8", cwd=db.parent, env=env)
        if cpu is not None:
            os.sched_setaffinity(self.process.pid, {cpu})
        self.package = self.ask(op="open", db=str(db), stats=stats)["package"]

    def ask(self, **request) -> dict:
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise SystemExit(f"the {self.name} worker ended (its messages are above)")
        answer = json.loads(line)
        if "error" in answer and request["op"] != "time":
            raise SystemExit(f"the {self.name} worker failed: {answer['error']}")
        return answer

    def close(self) -> None:
        try:
            self.process.stdin.write(json.dumps({"op": "quit"}) + "\n")
            self.process.stdin.close()
        except OSError:  # it has ended already (Ctrl-C reaches the workers too)
            pass
        self.process.wait()


class ForcedPlan:
    """One of ours' workers, asked to time its reads with a plan forced."""

    def __init__(self, worker: Worker, plan: str):
        self.worker, self.plan = worker, plan

    def ask(self, **request) -> dict:
        return self.worker.ask(**request, force=self.plan) if request["op"] == "time" else self.worker.ask(**request)

    def close(self) -> None:
        pass  # the worker is ours', closed as such


def settled(best: dict[str, float], base: str) -> bool:
    """Whether ours' figure and a base's need no more rounds: near each other, far apart, or too quick to be
    marked."""
    base, ours = best[base], best["ours"]
    ratio = ours / max(base, 1e-12)
    return max(base, ours) <= SLOWER_FLOOR or abs(ratio - 1) <= SETTLED or not 1 / APART < ratio < APART


class Measure:
    """Every build's fastest time of one read so far, with the digests of their answers or an error."""

    def __init__(self, builds: dict[str, list[Worker]], number: int, rounds: int):
        self.builds, self.number = dict(builds), number
        self.best: dict[str, float] = {}
        self.digests: dict[str, set[str]] = {}
        self.errors: dict[str, str] = {}
        warm = [(name, worker.ask(op="time", read=number, repeat=1))
                for name, workers in builds.items() for worker in workers]
        # A forced plan that this read cannot take is no build of it.
        for name, answer in warm:
            if name.startswith(FORCED) and "error" in answer:
                self.builds.pop(name, None)
        warm = [(name, answer) for name, answer in warm if name in self.builds]
        self.errors = {name: a["error"] for name, a in warm if "error" in a}
        if self.errors:
            return
        for name, answer in warm:
            self.digests.setdefault(name, set()).add(answer["digest"])
        longest = max(a["seconds"] for _, a in warm)
        # Calls per turn, for each build by its own time: a quick read taken once right after a slow one
        # (a forced scan) would find the processor's caches cold.
        slowest = {name: max(a["seconds"] for n, a in warm if n == name) for name in self.builds}
        self.repeat = {name: max(1, min(MAX_REPEAT, int(ROUND_SECONDS / max(t, 1e-9)))) for name, t in slowest.items()}
        self.rounds = max(3, rounds // 4) if longest > SLOW_READ else rounds

    def settled(self) -> bool:
        return bool(self.errors) or (bool(self.best) and all(settled(self.best, base) for base in self.builds
                                                             if base != "ours"))

    def differs(self, base: str) -> bool:
        """Whether the answers of ours and of a base were not all one."""
        return len(self.digests["ours"] | self.digests[base]) > 1

    def regret(self) -> tuple[float, str] | None:
        """Ours' time over the fastest forced plan's, and that plan; None where no plan was forced."""
        forced = {name[len(FORCED):]: t for name, t in self.best.items() if name.startswith(FORCED)}
        if self.errors or not forced:
            return None
        fastest = min(forced, key=forced.get)
        return self.best["ours"] / max(forced[fastest], 1e-12), fastest

    def forced_differ(self) -> list[str]:
        """The forced plans whose answers were not ours'."""
        return [name[len(FORCED):] for name in self.builds if name.startswith(FORCED) and self.differs(name)]

    def take(self) -> None:
        """Rounds in turns until the figures settle, at most 1 + EXTRA_PASSES passes of them: more calls
        only bring each build nearer its floor, and a busy spell of the machine passes."""
        for _ in range(1 + EXTRA_PASSES):
            if self.settled():
                return
            for turn in range(self.rounds):
                # The builds go in turns, in the reverse order every other round, and a build's processes
                # take pairs of rounds: in each process every build both follows and precedes the
                # others, so that none always finds the caches warm (ours' forced plans share its
                # processes) or cold.
                for name in (list(self.builds) if turn % 2 == 0 else list(self.builds)[::-1]):
                    workers = self.builds[name]
                    answer = workers[turn // 2 % len(workers)].ask(op="time", read=self.number,
                                                                   repeat=self.repeat[name])
                    if "error" in answer:
                        self.errors[name] = answer["error"]
                        return
                    self.best[name] = min(answer["seconds"], self.best.get(name, answer["seconds"]))
                    self.digests[name].add(answer["digest"])


# Where the error stream is not a terminal (a log file, CI), progress is a line now and then rather
# than one line rewritten in place: often enough to show the run is alive, not a line per read.
PROGRESS_EVERY = 5.0
_last_progress_line = -math.inf


def progress(text: str) -> None:
    global _last_progress_line
    if sys.stderr.isatty():
        print(f"\r\033[K{text}"[:120], end="", file=sys.stderr, flush=True)
    elif text and time.monotonic() - _last_progress_line >= PROGRESS_EVERY:
        _last_progress_line = time.monotonic()
        print(f"[{time.strftime('%H:%M:%S')}] {text}", file=sys.stderr, flush=True)


def start_builds(root: Path, interpreters: dict[str, Path], chosen: list[dict], stats: bool,
                 copies: list[Path], forced: bool = False) -> dict[str, list[Worker]]:
    """The worker processes of every build (the bases', then ours), each build over its own copy of the
    index (added to copies); with `forced`, ours' workers also stand for each forced plan."""
    builds: dict[str, list[Worker]] = {}
    # All workers on one processor: they never run at once, and no build has a quieter one to itself.
    cpu = max(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else None
    for name, interpreter in [*interpreters.items(), ("ours", Path(sys.executable))]:
        copy = root / ".dq" / f"{os.getpid()}-{name}" / "index.db"
        copy.parent.mkdir(parents=True)
        copies.append(copy.parent)
        shutil.copyfile(root / ".dq" / "index" / "index.db", copy)
        # The first process makes the build's indexes (and statistics); the others find them made.
        builds[name] = [Worker(name, interpreter, copy, stats and n == 0, cpu) for n in range(PROCESSES)]
        print(f"{name} imports {builds[name][0].package}")
        for worker in builds[name]:
            errors = worker.ask(op="load", reads=chosen)["errors"]
        for number, error in errors.items():
            print(f"  {name} cannot run {chosen[int(number)]['label']}: {error}")
    # A forced plan runs in ours' processes: where a process's memory lies makes its calls steadily faster
    # or slower (seen: by up to 40 % on a busy machine), more than the regret that is measured.
    for plan in FORCED_PLANS if forced else ():
        builds[FORCED + plan] = [ForcedPlan(worker, plan) for worker in builds["ours"]]
    return builds


def measure_all(builds: dict[str, list[Worker]], chosen: list[dict], rounds: int) -> list[Measure]:
    measures = []
    for number, read in enumerate(chosen):
        progress(f"{number + 1}/{len(chosen)} {read['label']}")
        measures.append(Measure(builds, number, rounds))
        measures[-1].take()
    # Reads whose figures have not settled are taken again at the end, later than the busy spell
    # that may have kept them apart.
    for _ in range(SWEEPS - 1):
        for number, measure in enumerate(measures):
            if not measure.settled():
                progress(f"again: {chosen[number]['label']}")
                measure.take()
    progress("")
    return measures


def print_table(chosen: list[dict], measures: list[Measure], bases: dict[str, str], floor: float) -> None:
    """One line per read, then the reads that are slower than a base. bases: build name -> SHA. With one
    base, its ratio is "ours ÷ base" and its marks name no commit. floor: the regrets' (regret_floor)."""
    width = max(len(r["label"]) for r in chosen)
    one = len(bases) == 1
    print()
    columns = "".join(f" {'base ' + sha[:7]:>14} {'ours ÷ base' if one else '÷ ' + sha[:7]:>11}"
                      for sha in bases.values())
    regrets = any(m.regret() for m in measures)
    if regrets:
        columns += f" {'regret':>7} {'fastest forced':>15}"
    print(f"{'read':<{width}} {'ours':>11}{columns}  marks")
    slower: dict[str, list] = {name: [] for name in bases}
    regretted, forced_differ = [], []
    differ: dict[str, list] = {name: [] for name in bases}
    failed = []
    for read, measure in zip(chosen, measures):
        label = read["label"]
        if measure.errors:
            failed.append(label)
            print(f"{label:<{width}} " + "; ".join(f"{n}: {e}" for n, e in measure.errors.items()))
            continue
        ours = measure.best["ours"]
        line, marks = f"{label:<{width}} {ours * 1e3:9.3f} ms", []
        for name in bases:
            base = measure.best[name]
            line += f" {base * 1e3:11.3f} ms {ours / base if base > 0 else math.inf:11.3f}"
            if marked(ours / base if base > 0 else math.inf, ours):
                marks.append("SLOWER" if one else f"SLOWER than {name}")
                slower[name].append((label, ours / max(base, 1e-12)))
            if measure.differs(name):
                marks.append("answers differ" if one else f"answers differ from {name}")
                differ[name].append(label)
        if regrets:
            regret, fastest = measure.regret() or (math.nan, "")
            line += f" {regret:7.3f} {fastest:>15}"
            if marked(regret, ours, floor):
                marks.append("REGRET")
                regretted.append((label, regret, fastest))
            if measure.forced_differ():
                marks.append("forced answer differs: " + ", ".join(measure.forced_differ()))
                forced_differ.append(label)
        print(line + ("  " + ", ".join(marks) if marks else ""))
    print()
    where = f"where ours takes over {SLOWER_FLOOR * 1e3:g} ms"
    for name in bases:
        than = "base" if one else name
        if slower[name]:
            print(f"SLOWER than {than} by more than {SLOWER_RATIO - 1:.0%} ({where}): {len(slower[name])}")
            for label, ratio in slower[name]:
                print(f"  {ratio:6.2f}  {label}")
        else:
            print(f"No read is slower than {than} by more than {SLOWER_RATIO - 1:.0%} {where}.")
        if differ[name]:
            print(f"answers differ from {than}'s: {', '.join(differ[name])}")
    if regrets:
        if regretted:
            print(f"REGRET above {SLOWER_RATIO:.3f} (where ours takes over {floor * 1e3:g} ms): {len(regretted)}")
            for label, regret, fastest in regretted:
                print(f"  {regret:6.2f}  {label} (fastest forced: {fastest})")
        else:
            print(f"No read's regret is above {SLOWER_RATIO:.3f} where ours takes over {floor * 1e3:g} ms.")
        if forced_differ:
            print(f"a forced plan's answer differs from ours: {', '.join(forced_differ)}")
    if failed:
        print(f"failed in one build: {', '.join(failed)}")


def results(chosen: list[dict], measures: list[Measure], bases: dict[str, str], stats: bool) -> dict:
    """One pass's figures as --save writes them: times in seconds by "ours" and by each base's short SHA."""
    short = {name: sha[:7] for name, sha in bases.items()}
    out = []
    for read, measure in zip(chosen, measures):
        entry = {"label": read["label"], "cell": read.get("cell", read["label"]),
                 "errors": {short.get(n, n): e for n, e in measure.errors.items()}}
        if not measure.errors:
            entry["times"] = {short.get(n, n): t for n, t in measure.best.items()}
            entry["differ"] = {short[n]: measure.differs(n) for n in bases}
            if measure.regret():
                entry["regret"], entry["fastest"] = measure.regret()
                entry["forced_differ"] = measure.forced_differ()
        out.append(entry)
    return {"stats": stats, "reads": out}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--base", action="append",
                        help="a commit or tag to compare with; may be given more than once (default: the merge "
                             "base with main)")
    parser.add_argument("--stats", nargs="?", const="yes", default="no", choices=("no", "yes", "both"),
                        help="run ANALYZE on each build's copy first; 'both': a pass without, then one with")
    index = parser.add_mutually_exclusive_group()
    index.add_argument("--small", action="store_true", help="an index of about 100 files instead")
    index.add_argument("--synthetic", type=int, metavar="SEED", help="the index bench/synthetic_index.py makes")
    parser.add_argument("--shape", default="", metavar="NAME=VALUE,...",
                        help='with --synthetic: the shape\'s parameters that differ from the default, '
                             '"symbols=1000,kinds=skewed" (see bench/synthetic_index.py)')
    index.add_argument("--index", type=Path, metavar="PATH", help="a copy of this index file")
    parser.add_argument("--grid", nargs="?", const="default", choices=tuple(GRID_OFFSETS),
                        help="symbol search and exported symbols over every shape of their arguments instead, "
                             "each plan forced too; 'full': also deeper pages")
    parser.add_argument("--rounds", type=int, default=ROUNDS,
                        help=f"turns each build takes per read (default {ROUNDS}; more for reads that lie apart)")
    parser.add_argument("--filter", default="", help="only the reads whose label (or grid cell) holds this text")
    parser.add_argument("--save", type=Path, metavar="FILE", help="write the figures as JSON (for compare_grid.py)")
    args = parser.parse_args()
    try:  # before any build: a shape the generator cannot make is a usage error
        shape = synthetic_index.Shape.parse(args.shape)
    except ValueError as error:
        parser.error(f"--shape: {error}")

    # "none": ours alone (with --grid, against its forced plans).
    chosen_bases = [] if args.base == ["none"] else [resolve_base(rev) for rev in (args.base or [None])]
    if len({sha for sha, _ in chosen_bases}) < len(chosen_bases):
        raise SystemExit("a commit is given twice as --base")
    # One base keeps the name "base"; several are named by their short SHA.
    bases = {"base" if len(chosen_bases) == 1 else sha[:7]: sha for sha, _ in chosen_bases}
    interpreters = {name: base_python(sha) for name, sha in bases.items()}
    remove_stale_copies(CACHE)  # the copies of given index files
    if args.index:
        root, counts = given_root(args.index)
        name, what = args.index.name, str(args.index)
    elif args.synthetic is not None:
        root, counts = synthetic_root(args.synthetic, shape)
        name = f"synthetic {args.synthetic}" + ("" if shape.name() == "default" else f" {shape.name()}")
        what = f"made by bench/synthetic_index.py, seed {args.synthetic}, shape {shape.name()}"
    else:
        root, counts = index_root(args.small)
        name = "small" if args.small else "stdlib"
        what = f"{'part of ' if args.small else ''}the standard library of Python {sys.version.split()[0]}"
    copies: list[Path] = [root] if args.index else []
    try:
        run(args, root, counts, name, what, bases, interpreters, dict(chosen_bases), copies)
    finally:
        for folder in copies:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


def run(args, root: Path, counts: dict, name: str, what: str, bases: dict[str, str], interpreters: dict[str, Path],
        why: dict[str, str], copies: list[Path]) -> None:
    remove_stale_copies(root / ".dq")
    db = root / ".dq" / "index" / "index.db"
    picks = Picks(db)
    # Code search and snippets read the indexed files, which only the standard library's indexes hold.
    sources = bool(picks.big_file) and (root / picks.big_file).is_file()
    grid = GridPicks(db) if args.grid else None
    everything = (grid_reads(grid, GRID_OFFSETS[args.grid]) if grid
                  else reads(picks, next(iter(bases.values()), git("rev-parse", "HEAD")), sources))
    chosen = [r for r in everything if args.filter in r["label"] or args.filter in r.get("cell", "")]
    if not chosen:
        raise SystemExit(f"no read's label holds {args.filter!r}")

    head = git("rev-parse", "--short=10", "HEAD")
    dirty = " with uncommitted changes" if git("status", "--porcelain", "--untracked-files=no") else ""
    for sha in bases.values():
        print(f"base: {sha[:10]} {git('log', '-1', '--format=%s', sha)[:70]} ({why[sha]})")
    print(f"ours: the installed build of this checkout (HEAD {head}{dirty})")
    statistics = {"no": "none", "yes": "yes (ANALYZE on each copy)",
                  "both": "none, then yes (ANALYZE on each copy)"}[args.stats]
    print(f"index: {counts['files']:,} files, {counts['symbols']:,} symbols, {counts['edges']:,} edges "
          f"({what}); planner statistics: {statistics}")
    if not sources and not grid:
        print("the indexed files are not on disk: code search is left out, and context packs read no snippets")
    if grid:
        print("grid shapes on this index: " + "; ".join(f"{k} = {v}" for k, v in grid.legend().items()))
    print(f"each figure: the fastest call over {args.rounds} or more rounds taken in turns by {PROCESSES} processes "
          f"per build; the query cache is cleared before every call")

    saved = {"index": name, "what": what, "counts": counts, "head": head + dirty,
             "bases": [sha[:7] for sha in bases.values()], "legend": grid.legend() if grid else None, "runs": []}
    for stats in {"no": [False], "yes": [True], "both": [False, True]}[args.stats]:
        if args.stats == "both":
            print(f"\n== {'with' if stats else 'without'} planner statistics")
        builds: dict[str, list[Worker]] = {}
        started = time.perf_counter()
        passed = len(copies)
        try:
            builds = start_builds(root, interpreters, chosen, stats, copies, forced=bool(grid))
            measures = measure_all(builds, chosen, args.rounds)
        finally:
            for workers in builds.values():
                for worker in workers:
                    worker.close()
            for folder in copies[passed:]:
                shutil.rmtree(folder, ignore_errors=True)
            del copies[passed:]
        print_table(chosen, measures, bases, regret_floor(counts.get("symbols")))
        print(f"{len(chosen)} reads in {time.perf_counter() - started:.0f} s.")
        saved["runs"].append(results(chosen, measures, bases, stats))
        if args.save:
            args.save.write_text(json.dumps(saved, indent=1, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    sys.exit(main())
