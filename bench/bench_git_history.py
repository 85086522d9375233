"""Benchmark: git history parsing against the same git command lines run alone.

Builds a repository of several thousand commits with git fast-import (fixed
authors and dates), then times get_recent_commits (500 commits) and
get_file_change_counts against the identical git command run (a) through the
host's subprocess.run with bytes output and (b) through run_git_command, which
decodes but does not parse. Prints the ratios; the target is at most 1.10.
"""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from dovra_quendel.utils import vornish

COMMITS = 5000
FILES = 300
LINES_PER_FILE = 40
SINCE = "2019-01-01"
SINCE_ARG = "--since=2019-01-01 00:00:00"
AUTHORS = [("Ann Lee", "ann@example.com"), ("Bob Stone", "bob@example.com"), ("Cy Ortega", "cy@example.com")]


def fast_import_stream() -> bytes:
    files = [[f"file {f} line {n}\n" for n in range(LINES_PER_FILE)] for f in range(FILES)]
    start = 1577880000  # 2020-01-01 12:00 UTC
    out: list[bytes] = []
    for c in range(1, COMMITS + 1):
        name, email = AUTHORS[c % len(AUTHORS)]
        when = f"{start + c * 3600} +0000"
        message = f"Change {c}: touch a few files | keep history busy\n".encode()
        out.append(f"commit refs/heads/main\nmark :{c}\n".encode())
        out.append(f"author {name} <{email}> {when}\ncommitter {name} <{email}> {when}\n".encode())
        out.append(b"data %d\n%s" % (len(message), message))
        if c > 1:
            out.append(f"from :{c - 1}\n".encode())
        for k in range(1 + c % 4):
            f = (c * 7 + k * 31) % FILES
            lines = files[f]
            lines[(c + k) % LINES_PER_FILE] = f"file {f} changed by {c}\n"
            if c % 5 == 0:
                lines.append(f"appended by {c}\n")
            body = "".join(lines).encode()
            out.append(f"M 100644 inline src/pkg{f % 10}/module_{f}.py\n".encode())
            out.append(b"data %d\n%s\n" % (len(body), body))
        out.append(b"\n")
    return b"".join(out)


def make_repository(root: Path) -> None:
    env = dict(os.environ, GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1")
    subprocess.run(["git", "init", "-q", "-b", "main", str(root)], check=True, env=env)
    subprocess.run(["git", "fast-import", "--quiet"], cwd=root, input=fast_import_stream(), check=True, env=env)


def best_seconds(runs: int, *fns) -> list[float]:
    """Fastest time of each function, run in interleaved rounds so drift and load hit all alike."""
    for fn in fns:
        fn()  # warm the page cache and the interpreter
    times: list[list[float]] = [[] for _ in fns]
    for _ in range(runs):
        for fn, bucket in zip(fns, times):
            t0 = time.perf_counter()
            fn()
            bucket.append(time.perf_counter() - t0)
    return [min(bucket) for bucket in times]


def compare(label: str, ours, args: list[str], root: Path, runs: int) -> None:
    raw = lambda: subprocess.run(["git", *args], cwd=root, capture_output=True, check=True)  # noqa: E731
    runner = lambda: vornish.run_git_command(root, args)  # noqa: E731
    t_ours, t_raw, t_runner = best_seconds(runs, ours, raw, runner)
    print(f"{label}: ours {t_ours * 1e3:.1f} ms | git via subprocess.run {t_raw * 1e3:.1f} ms "
          f"(ratio {t_ours / t_raw:.3f}) | git via run_git_command {t_runner * 1e3:.1f} ms "
          f"(ratio {t_ours / t_runner:.3f})")


def main() -> int:
    os.environ["GIT_CONFIG_GLOBAL"] = os.devnull
    os.environ["GIT_CONFIG_NOSYSTEM"] = "1"
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp) / "repo"
        t0 = time.perf_counter()
        make_repository(root)
        print(f"repository: {COMMITS} commits over {FILES} files, built in {time.perf_counter() - t0:.1f} s")

        commits = vornish.get_recent_commits(root, since=SINCE, limit=500)
        counts = vornish.get_file_change_counts(root, since=SINCE)
        assert len(commits) == 500 and len(counts) == FILES, (len(commits), len(counts))

        compare("get_recent_commits(limit=500)", lambda: vornish.get_recent_commits(root, since=SINCE, limit=500),
                ["log", SINCE_ARG, "-n500", "--format=%H|%an|%ae|%at|%s", "--name-status"], root, runs=61)
        compare("get_file_change_counts", lambda: vornish.get_file_change_counts(root, since=SINCE),
                ["log", SINCE_ARG, "--format=", "--numstat"], root, runs=15)
    return 0


if __name__ == "__main__":
    sys.exit(main())
