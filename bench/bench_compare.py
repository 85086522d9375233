"""Every public read of the repository, context packs and code search, timed with two builds in turns.

    bench/bench_compare.py [--base REV] [--stats] [--small] [--rounds N] [--filter SUBSTR]
    make bench-compare BASE=REV ARGS="--stats"

"ours" is the build installed in the interpreter that runs this script (`make install` puts the
working tree's there); "base" is REV, by default the merge base of HEAD and main (HEAD itself when
HEAD is on main: then the figures show the noise floor). REV is exported with `git archive` into
build/compare/<sha>/ and built there into a virtual environment of its own, once; a later run
reuses it, and a build that did not finish is made again.

The index holds this interpreter's standard library (or, with --small, about 100 of its modules),
made by examples/ast_index.py through our build, with a component per top-level package and some
stored understanding. It is cached under build/compare/ by interpreter and by the code that makes
it. The indexed files lie at the top of its folder, so that code search finds them. The cached
index keeps no index of its own schema: each build gets its own copy of the file, and its
create_repository adds the indexes of that build's schema; --stats then runs ANALYZE on each copy.

Each build runs in two worker processes of its own (bench/compare_worker.py under that build's
interpreter), kept for the whole run; all run on one processor with one hash seed. For each read,
every worker answers once to warm up; then, for --rounds rounds, a worker of each build runs the
best of several calls, the builds taking turns; a build's figure is its fastest call. The query
cache is cleared before every timed call, so cached reads (callers deeper than 1, type
hierarchies) do their work each time. A read whose figures differ by more than 5 % but by less
than half gets more rounds, so that a busy spell of the shared machine does not decide it, and if
they still do, it is taken again at the end of the run.

The table comes at the end: one line per read with both times, the ratio ours ÷ base, "SLOWER"
when ours takes more than 1.10 times base's time and more than a quarter of a millisecond, and
"answers differ" when the two answers are not equal (rows tied in an order that no interface
fixes may legitimately come in another order).
"""

from __future__ import annotations

import argparse
import hashlib
import inspect
import io
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import sysconfig
import tarfile
import time
import tomllib
from pathlib import Path

HERE = Path(__file__).resolve().parent
PROJECT = HERE.parent
CACHE = PROJECT / "build" / "compare"
STDLIB = Path(sysconfig.get_paths()["stdlib"])
sys.path[:0] = [str(HERE), str(PROJECT / "examples")]

import ast_index  # noqa: E402
from ast_index import index_directory  # noqa: E402
from bench_code_search import corpus_files  # noqa: E402
from bench_context_pack import TASKS  # noqa: E402
from benchlib import header, row  # noqa: E402

from dovra_quendel.models import Component  # noqa: E402
from dovra_quendel.storage.repository import create_repository  # noqa: E402

SLOWER_RATIO = 1.10
# Seconds: a read that takes ours less is not marked, its noise is too large. Ours' time, not base's,
# so that a read that went from 0.1 ms to 10 ms is marked.
SLOWER_FLOOR = 0.25e-3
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


def index_root(small: bool) -> tuple[Path, dict]:
    """The folder of the cached index (the file at <root>/.dq/index/index.db) and its counts."""
    code = [inspect.getsource(f) for f in (corpus_files, copy_sources, add_components, store_notes, strip_indexes,
                                           build_index)]
    key = hashlib.sha1("\n".join([sys.version, str(STDLIB), repr(SMALL_SOURCES), *code,
                                  Path(ast_index.__file__).read_text()]).encode()).hexdigest()[:12]
    root = CACHE / f"index-{'small' if small else 'stdlib'}-{key}"
    counts_file = root / ".dq" / "index" / "counts.json"
    if counts_file.exists():
        return root, json.loads(counts_file.read_text())
    for old in CACHE.glob(f"index-{'small' if small else 'stdlib'}-*"):  # unfinished, or made by older code
        shutil.rmtree(old)
    print(f"indexing {'part of ' if small else ''}the standard library into {root} (once; about half a minute)...",
          flush=True)
    counts = build_index(root, small)
    counts_file.write_text(json.dumps(counts))
    return root, counts


def remove_stale_copies(root: Path) -> None:
    """Copies left by runs that were killed (their folders are named after the process)."""
    for folder in (root / ".dq").glob("*-*"):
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
        self.big_file_id, self.big_file = one("SELECT f.id, f.path FROM files f JOIN symbols s ON s.file_id = f.id "
                                              "GROUP BY f.id ORDER BY COUNT(*) DESC, f.path LIMIT 1")
        self.big_file_name = one("SELECT name FROM symbols WHERE file_id = ? ORDER BY id LIMIT 1 OFFSET "
                                 "(SELECT COUNT(*) / 2 FROM symbols WHERE file_id = ?)",
                                 (self.big_file_id, self.big_file_id))
        self.common_name = one("SELECT name FROM symbols GROUP BY name ORDER BY COUNT(*) DESC, name LIMIT 1")
        self.rare_name = one("SELECT name FROM symbols GROUP BY name HAVING COUNT(*) = 1 AND LENGTH(name) > 12 "
                             "ORDER BY name LIMIT 1")
        # The function called from most places, and the symbol that calls most.
        self.hub_id, self.hub = one("SELECT s.id, s.fqn FROM edges e JOIN symbols s ON s.id = e.target_id "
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
        self.component_id, self.component = one("SELECT c.id, c.name FROM components c JOIN files f "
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


def reads(p: Picks, base_sha: str) -> list[dict]:
    """Every public read of Repository with representative arguments, then packs and code search."""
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
    out += [call("build_context_pack", task, on="builder", include_snippets=True, repo_root={"$root": None})
            for task in TASKS]
    # Code search over the whole tree, and a page of 200 matches in the file with the most symbols
    # (each match looks up its enclosing symbol).
    out += [
        call("search_code", "import os"),
        call("search_code", "error", case_sensitive=False),
        call("search_code", r"def \w+\(self", is_regex=True),
        call("search_code", r"raise \w+Error\(", is_regex=True, component=p.component),
        call("search_code", r"\S", is_regex=True, file_pattern=p.big_file, limit=200),
    ]
    return [r for r in out if r is not None]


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


def settled(best: dict[str, float]) -> bool:
    """Whether the figures need no more rounds: near each other, far apart, or too quick to be marked."""
    base, ours = best["base"], best["ours"]
    ratio = ours / max(base, 1e-12)
    return max(base, ours) <= SLOWER_FLOOR or abs(ratio - 1) <= SETTLED or not 1 / APART < ratio < APART


class Measure:
    """Both builds' fastest time of one read so far, with the digests of their answers or an error."""

    def __init__(self, builds: dict[str, list[Worker]], number: int, rounds: int):
        self.builds, self.number = builds, number
        self.best: dict[str, float] = {}
        self.digests: set[str] = set()
        self.errors: dict[str, str] = {}
        warm = [(name, worker.ask(op="time", read=number, repeat=1))
                for name, workers in builds.items() for worker in workers]
        self.errors = {name: a["error"] for name, a in warm if "error" in a}
        if self.errors:
            return
        self.digests = {a["digest"] for _, a in warm}
        longest = max(a["seconds"] for _, a in warm)
        self.repeat = max(1, min(MAX_REPEAT, int(ROUND_SECONDS / max(longest, 1e-9))))
        self.rounds = max(3, rounds // 4) if longest > SLOW_READ else rounds

    def settled(self) -> bool:
        return bool(self.errors) or (bool(self.best) and settled(self.best))

    def take(self) -> None:
        """Rounds in turns until the figures settle, at most 1 + EXTRA_PASSES passes of them: more calls
        only bring each build nearer its floor, and a busy spell of the machine passes."""
        for _ in range(1 + EXTRA_PASSES):
            if self.settled():
                return
            for turn in range(self.rounds):
                # The processes of a build take turns, and the builds take the first turn in every
                # other pair of rounds: no build always follows the other, and no process runs twice
                # in a row (its caches still warm from its last call) unless all do.
                for name in (list(self.builds) if turn // len(self.builds) % 2 == 0 else list(self.builds)[::-1]):
                    workers = self.builds[name]
                    answer = workers[turn % len(workers)].ask(op="time", read=self.number, repeat=self.repeat)
                    if "error" in answer:
                        self.errors[name] = answer["error"]
                        return
                    self.best[name] = min(answer["seconds"], self.best.get(name, answer["seconds"]))
                    self.digests.add(answer["digest"])


def progress(text: str) -> None:
    if sys.stderr.isatty():
        print(f"\r\033[K{text}"[:120], end="", file=sys.stderr, flush=True)


def start_builds(root: Path, python: Path, chosen: list[dict], stats: bool,
                 copies: list[Path]) -> dict[str, list[Worker]]:
    """The worker processes of both builds, each build over its own copy of the index (added to copies)."""
    builds: dict[str, list[Worker]] = {}
    # All workers on one processor: they never run at once, and no build has a quieter one to itself.
    cpu = max(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else None
    for name, interpreter in (("base", python), ("ours", Path(sys.executable))):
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


def print_table(chosen: list[dict], measures: list[Measure], sha: str) -> None:
    """One line per read, then the reads that are slower than base."""
    width = max(len(r["label"]) for r in chosen)
    print()
    print(header("read", f"base {sha[:7]}", width=width, last="marks"))
    slower, differ, failed = [], [], []
    for read, measure in zip(chosen, measures):
        label = read["label"]
        if measure.errors:
            failed.append(label)
            print(f"{label:<{width}} " + "; ".join(f"{n}: {e}" for n, e in measure.errors.items()))
            continue
        base, ours = measure.best["base"], measure.best["ours"]
        marks = []
        if ours > SLOWER_FLOOR and ours > base * SLOWER_RATIO:
            marks.append("SLOWER")
            slower.append((label, ours / max(base, 1e-12)))
        if len(measure.digests) > 1:
            marks.append("answers differ")
            differ.append(label)
        print(row(label, ours, base, width=width) + ("  " + ", ".join(marks) if marks else ""))
    print()
    where = f"where ours takes over {SLOWER_FLOOR * 1e3:g} ms"
    if slower:
        print(f"SLOWER than base by more than {SLOWER_RATIO - 1:.0%} ({where}): {len(slower)}")
        for label, ratio in slower:
            print(f"  {ratio:6.2f}  {label}")
    else:
        print(f"No read is slower than base by more than {SLOWER_RATIO - 1:.0%} {where}.")
    if differ:
        print(f"answers differ from base's: {', '.join(differ)}")
    if failed:
        print(f"failed in one build: {', '.join(failed)}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--base", help="the commit or tag to compare with (default: the merge base with main)")
    parser.add_argument("--stats", action="store_true", help="run ANALYZE on each build's copy first")
    parser.add_argument("--small", action="store_true", help="an index of about 100 files instead")
    parser.add_argument("--rounds", type=int, default=ROUNDS,
                        help=f"turns each build takes per read (default {ROUNDS}; more for reads that lie apart)")
    parser.add_argument("--filter", default="", help="only the reads whose label holds this text")
    args = parser.parse_args()

    sha, why = resolve_base(args.base)
    python = base_python(sha)
    root, counts = index_root(args.small)
    remove_stale_copies(root)
    picks = Picks(root / ".dq" / "index" / "index.db")
    chosen = [r for r in reads(picks, sha) if args.filter in r["label"]]
    if not chosen:
        raise SystemExit(f"no read's label holds {args.filter!r}")

    head = git("rev-parse", "--short=10", "HEAD")
    dirty = " with uncommitted changes" if git("status", "--porcelain", "--untracked-files=no") else ""
    print(f"base: {sha[:10]} {git('log', '-1', '--format=%s', sha)[:70]} ({why})")
    print(f"ours: the installed build of this checkout (HEAD {head}{dirty})")
    print(f"index: {counts['files']:,} files, {counts['symbols']:,} symbols, {counts['edges']:,} edges "
          f"({'part of ' if args.small else ''}the standard library of Python {sys.version.split()[0]}); "
          f"planner statistics: {'yes (ANALYZE on each copy)' if args.stats else 'none'}")
    print(f"each figure: the fastest call over {args.rounds} or more rounds taken in turns by {PROCESSES} processes "
          f"per build; the query cache is cleared before every call")

    copies: list[Path] = []
    builds: dict[str, list[Worker]] = {}
    started = time.perf_counter()
    try:
        builds = start_builds(root, python, chosen, args.stats, copies)
        measures = measure_all(builds, chosen, args.rounds)
    finally:
        for workers in builds.values():
            for worker in workers:
                worker.close()
        for folder in copies:
            shutil.rmtree(folder, ignore_errors=True)
    print_table(chosen, measures, sha)
    print(f"{len(chosen)} reads in {time.perf_counter() - started:.0f} s.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
