"""Reads of indexed files stay inside the root while the tree changes, and one oversized file fails only itself.

Both readers of file text are driven here, code search and the snippets of a
context pack, in both confinement modes: the kernel's resolution beneath the
root where it exists, and the user-space rule that a kernel without it gets.
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from dovra_quendel.models import Symbol
from dovra_quendel.storage.database import Database
from dovra_quendel.storage.repository import Repository
from snippet_builder import snippets

# Calls per race: enough that a reader which follows a swapped link even in
# a few percent of its reads is caught, few enough for a few seconds.
RACE_CALLS = 2000

# Exchanging two names atomically, and reading the process's own size, are Linux's.
linux_only = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs Linux")


def open_index(root: Path, paths) -> Repository:
    """An index whose database lies where code search takes `root` for the repository root."""
    db = Database(root / ".dq" / "index" / "index.db")
    db.connect()
    db.create_schema()
    db.executemany("INSERT INTO files (path, language) VALUES (?, ?)", [(p, "python") for p in paths])
    return Repository(db)


# --- A tree that changes during the reads ------------------------------------------------------------------------

# Exchanges two names of one directory, atomically, until a stop file appears
# (or a minute passes), then prints how many exchanges it made.
SWAPPER = textwrap.dedent("""
    import ctypes, os, sys, time
    libc = ctypes.CDLL(None, use_errno=True)
    AT_FDCWD, RENAME_EXCHANGE = -100, 2
    a, b, stop = (os.fsencode(arg) for arg in sys.argv[1:4])
    deadline = time.monotonic() + 60
    swaps = 0
    print("ready", flush=True)
    while not os.path.exists(stop) and time.monotonic() < deadline:
        for _ in range(200):
            if libc.renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) != 0:
                sys.exit("renameat2: " + os.strerror(ctypes.get_errno()))
        swaps += 200
    print(swaps, flush=True)
""")


class Swapping:
    """A child process that keeps exchanging `a` and `b` while the block runs."""

    def __init__(self, a: Path, b: Path, stop: Path):
        self.args, self.stop = [str(a), str(b), str(stop)], stop
        self.swaps = 0

    def __enter__(self):
        self.child = subprocess.Popen([sys.executable, "-c", SWAPPER, *self.args], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True)
        assert self.child.stdout.readline().strip() == "ready"
        return self

    def __exit__(self, *exc):
        self.stop.touch()
        try:
            out, err = self.child.communicate(timeout=120)
        finally:
            if self.child.poll() is None:
                self.child.kill()
                self.child.wait()
        assert self.child.returncode == 0, err
        self.swaps = int(out.strip())


@pytest.fixture
def race_tree(tmp_path):
    """A root whose file d/f.py, or whose directory d, can be exchanged with a link to a file outside.

    root/d/f.py          needle inside
    root/d/link.py    -> outside/d/f.py    (exchanged with d/f.py: the file becomes a link out)
    root/out          -> outside/d         (exchanged with d: the directory becomes a link out)
    root/alias        -> root/d, absolute  (inside, but refused by the kernel's resolution beneath the root,
                                            so every read through it is judged the user-space way)
    outside/d/f.py       needle outside
    """
    root, outside = tmp_path / "root", tmp_path / "outside"
    (root / "d").mkdir(parents=True)
    (outside / "d").mkdir(parents=True)
    (root / "d" / "f.py").write_text("needle inside\n")
    (outside / "d" / "f.py").write_text("needle outside\n")
    (root / "d" / "link.py").symlink_to(outside / "d" / "f.py")
    (root / "out").symlink_to(outside / "d", target_is_directory=True)
    (root / "alias").symlink_to(root / "d", target_is_directory=True)
    return root


SWAPS = {"file": ("d/f.py", "d/link.py"), "directory": ("d", "out")}
RACE_PATHS = ["alias/f.py", "d/f.py"]


@linux_only
@pytest.mark.parametrize("swap", SWAPS)
def test_code_search_never_reads_outside_while_the_tree_changes(race_tree, confinement, swap):
    repo = open_index(race_tree, RACE_PATHS)
    seen = set()
    a, b = (race_tree / name for name in SWAPS[swap])
    with Swapping(a, b, race_tree.parent / "stop") as swapping:
        for _ in range(RACE_CALLS):
            seen.update(m["content"] for m in repo.search_code("needle", context_lines=0)["matches"])
    repo.db.close()
    assert swapping.swaps > 0
    assert "needle outside" not in seen
    assert seen == {"needle inside"}


@linux_only
@pytest.mark.parametrize("swap", SWAPS)
def test_snippets_never_read_outside_while_the_tree_changes(race_tree, confinement, swap):
    seen = set()
    a, b = (race_tree / name for name in SWAPS[swap])
    with Swapping(a, b, race_tree.parent / "stop") as swapping:
        for _ in range(RACE_CALLS):
            seen.update(snippets(RACE_PATHS, race_tree))
    assert swapping.swaps > 0
    assert "needle outside" not in seen
    assert "needle inside" in seen


# --- A sibling whose name starts with the root's ------------------------------------------------------------------


@pytest.fixture
def sibling_tree(tmp_path):
    """repo/ beside repo2/ and repo_a/; links in repo to either sibling's file are outside.

    Past the root's own name, a path into repo_a reads "a/...": a check that took
    any path that merely begins with the root's text would walk from the root to
    the inside file repo/a/secret.py in its place, so that file exists, with a
    text of its own. (A sibling only one character longer leaves "/..." there,
    which no walk from the root opens.)

    x.py lies both in repo and beside it, so that "../x.py" finds a file
    whether it is taken as leaving the root or as clamped at it.
    """
    root, sibling, lookalike = tmp_path / "repo", tmp_path / "repo2", tmp_path / "repo_a"
    for folder in (root / "a", sibling, lookalike):
        folder.mkdir(parents=True)
    (root / "own.py").write_text("needle own\n")
    (root / "a" / "secret.py").write_text("needle inside a\n")
    (sibling / "secret.py").write_text("needle sibling\n")
    (lookalike / "secret.py").write_text("needle lookalike\n")
    (root / "x.py").write_text("needle inside x\n")
    (tmp_path / "x.py").write_text("needle outside x\n")
    (root / "abs.py").symlink_to(sibling / "secret.py")
    (root / "rel.py").symlink_to("../repo2/secret.py")
    (root / "dir").symlink_to(sibling, target_is_directory=True)
    (root / "abs_a.py").symlink_to(lookalike / "secret.py")
    (root / "rel_a.py").symlink_to("../repo_a/secret.py")
    (root / "dir_a").symlink_to(lookalike, target_is_directory=True)
    return root


# Each stored path, and the text it reads (None: refused).
SIBLING_CASES = [
    ("abs.py", None),
    ("dir/secret.py", None),
    ("own.py", "needle own"),
    ("rel.py", None),
    ("../repo2/secret.py", None),
    ("a/secret.py", "needle inside a"),
    ("abs_a.py", None),
    ("rel_a.py", None),
    ("dir_a/secret.py", None),
    ("../repo_a/secret.py", None),
    ("../x.py", None),
]
SIBLING_PATHS = [path for path, _ in SIBLING_CASES]


def test_code_search_refuses_a_sibling_that_shares_the_roots_name(sibling_tree, confinement):
    repo = open_index(sibling_tree, SIBLING_PATHS)
    found = [(m["file"], m["content"]) for m in repo.search_code("needle")["matches"]]
    repo.db.close()
    assert found == sorted((path, text) for path, text in SIBLING_CASES if text is not None)


def test_snippets_refuse_a_sibling_that_shares_the_roots_name(sibling_tree, confinement):
    assert snippets(SIBLING_PATHS, sibling_tree) == [text for _, text in SIBLING_CASES]


# --- One file too large to hold ------------------------------------------------------------------------------------

MAX_FILE_BYTES = 256 << 20  # the readers' cap on one file

# Searches, packs and cuts a snippet directly under a limit on the address
# space `headroom` bytes above what the process already takes; prints what
# each reader found.
OVERSIZED_CHILD = textwrap.dedent("""
    import json, resource, sys
    from pathlib import Path
    from dovra_quendel.storage.database import Database
    from dovra_quendel.storage.repository import Repository
    from dovra_quendel.tessick import ContextBuilder

    root, headroom = Path(sys.argv[1]), int(sys.argv[2])
    db = Database(root / ".dq" / "index" / "index.db")
    db.connect()
    repo = Repository(db)
    builder = ContextBuilder(repo)
    # Once on the small files before the limit, so that what is made on first use exists.
    repo.search_code("needle", file_pattern="a.py")
    builder.build_context_pack("alpha", include_snippets=True, repo_root=root)
    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (size + headroom, resource.getrlimit(resource.RLIMIT_AS)[1]))
    found = [m["file"] for m in repo.search_code("needle", context_lines=0)["matches"]]
    pack = builder.build_context_pack("alpha huge zeta", include_snippets=True, repo_root=root)
    snippets = {entry["name"]: entry.get("snippet") for entry in pack.symbols}
    direct = {name: builder._extract_snippet(root / name, 1, 1, 0)[0] for name in ("a.py", "huge.py", "z.py")}
    print(json.dumps([found, snippets, direct]))
""")


@pytest.fixture
def oversized_root(tmp_path):
    """Makes a root with a.py, z.py and huge.py of a given size (sparse past its first line), each with a symbol."""

    def make(size):
        root = tmp_path / "root"
        files = [("a.py", "alpha"), ("huge.py", "huge"), ("z.py", "zeta")]
        repo = open_index(root, [name for name, _ in files])
        for file_id, (name, symbol) in enumerate(files, 1):
            repo.insert_symbol(Symbol(None, file_id, symbol, "function", f"m.{symbol}", 1, 1))
            (root / name).write_text(f"needle {symbol}\n")
        try:
            os.truncate(root / "huge.py", size)
        except OSError as error:
            pytest.skip(f"no sparse file of {size} bytes here: {error}")
        repo.db.close()
        return root

    return make


READ_ALL = (["a.py", "huge.py", "z.py"], {"alpha": "needle alpha", "huge": "needle huge", "zeta": "needle zeta"},
            {"a.py": "needle alpha", "huge.py": "needle huge", "z.py": "needle zeta"})
HUGE_UNREADABLE = (["a.py", "z.py"], {"alpha": "needle alpha", "huge": None, "zeta": "needle zeta"},
                   {"a.py": "needle alpha", "huge.py": None, "z.py": "needle zeta"})


@linux_only
@pytest.mark.parametrize(
    ("size", "headroom", "expected"),
    [
        pytest.param(64 << 30, 512 << 20, HUGE_UNREADABLE, id="64 GiB, address space limited"),
        pytest.param(MAX_FILE_BYTES + 1, 3 << 30, HUGE_UNREADABLE, id="one byte past the cap, memory to spare"),
        pytest.param(MAX_FILE_BYTES, 3 << 30, READ_ALL, id="at the cap"),
        pytest.param(128 << 20, 64 << 20, HUGE_UNREADABLE, id="under the cap, more than can be allocated"),
    ],
)
def test_a_file_too_large_to_hold_fails_only_itself(oversized_root, size, headroom, expected):
    root = oversized_root(size)
    child = subprocess.run([sys.executable, "-c", OVERSIZED_CHILD, str(root), str(headroom)], capture_output=True,
                           text=True, timeout=300)
    assert child.returncode == 0, child.stderr
    assert tuple(json.loads(child.stdout)) == expected


# Stands in for the kernel's fstat in a child: a file one byte past the cap
# gives the size it had before it grew, the cap itself, so that only what
# reading it gives can tell.
GROWN_FSTAT = textwrap.dedent("""
    #define _GNU_SOURCE
    #include <dlfcn.h>
    #include <sys/stat.h>

    int fstat(int fd, struct stat *st) {
        static int (*real)(int, struct stat *);
        if (!real) real = (int (*)(int, struct stat *))dlsym(RTLD_NEXT, "fstat");
        int rc = real(fd, st);
        if (rc == 0 && S_ISREG(st->st_mode) && st->st_size == %d + 1) st->st_size = %d;
        return rc;
    }
""" % (MAX_FILE_BYTES, MAX_FILE_BYTES))


@linux_only
def test_a_file_that_grows_past_the_cap_while_it_is_read_fails_only_itself(oversized_root, tmp_path):
    if not shutil.which("cc"):
        pytest.skip("no C compiler for the stand-in fstat")
    shim = tmp_path / "grown_fstat.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(shim), "-x", "c", "-", "-ldl"], input=GROWN_FSTAT, text=True,
                   check=True)
    root = oversized_root(MAX_FILE_BYTES + 1)
    child = subprocess.run([sys.executable, "-c", OVERSIZED_CHILD, str(root), str(3 << 30)], capture_output=True,
                           text=True, timeout=300, env=dict(os.environ, LD_PRELOAD=str(shim)))
    assert child.returncode == 0, child.stderr
    assert tuple(json.loads(child.stdout)) == HUGE_UNREADABLE
