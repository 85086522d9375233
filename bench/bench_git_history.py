"""Benchmark: git history parsing against the same git command lines run alone.

Builds a repository of 5,000 commits with git fast-import (fixed authors and
dates; one author's name is not ASCII), and uses the project's own history as
well when it holds at least as many commits. It times get_recent_commits (500
commits) and get_file_change_counts against the identical git command run
(a) through the host's subprocess.run with bytes output, and (b) through
run_git_command, which starts git as ours does and decodes its output but
parses nothing. Each ratio is ours ÷ git alone; the target is 1.05.

The three are run in turn, round after round, so that load on the machine hits
all alike; each ratio is given for the fastest run of each and for the median.
"""

from __future__ import annotations

import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from benchlib import best_of, header, row

from dovra_quendel.utils import vornish

COMMITS = 5000
FILES = 300
LINES_PER_FILE = 40
SINCE = "2000-01-01"
SINCE_ARG = "--since=2000-01-01 00:00:00"
AUTHORS = [("Ann Lee", "ann@example.com"), ("Bob Stone", "bob@example.com"), ("Zoë Ångström", "zoe@example.com")]
TARGET = 1.05
ROUNDS_RECENT = 101
ROUNDS_COUNTS = 31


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
    subprocess.run(["git", "init", "-q", "-b", "main", str(root)], check=True)
    subprocess.run(["git", "fast-import", "--quiet"], cwd=root, input=fast_import_stream(), check=True)


def commit_count(root: Path) -> int:
    done = subprocess.run(["git", "rev-list", "--count", "HEAD"], cwd=root, capture_output=True, text=True)
    return int(done.stdout) if done.returncode == 0 else 0


def interleaved(rounds: int, *runs) -> list[list[float]]:
    """The wall times of `rounds` runs of each, taken in turns."""
    for run in runs:
        run()  # warm the page cache and the interpreter
    times: list[list[float]] = [[] for _ in runs]
    for _ in range(rounds):
        for run, bucket in zip(runs, times):
            bucket.append(best_of(run, repeat=1)[0])
    return times


def compare(name: str, ours, args: list[str], root: Path, rounds: int) -> None:
    alone = lambda: subprocess.run(["git", *args], cwd=root, capture_output=True, check=True)  # noqa: E731
    runner = lambda: vornish.run_git_command(root, args)  # noqa: E731
    t_ours, t_alone, t_runner = interleaved(rounds, ours, alone, runner)
    print(name)
    for stat, pick in (("fastest", min), ("median", statistics.median)):
        print(row(f"  {stat} ÷ git via subprocess.run", pick(t_ours), pick(t_alone), target=TARGET))
        print(row(f"  {stat} ÷ git via run_git_command", pick(t_ours), pick(t_runner), target=TARGET))


def bench(root: Path) -> None:
    commits = vornish.get_recent_commits(root, since=SINCE, limit=500)
    counts = vornish.get_file_change_counts(root, since=SINCE)
    assert len(commits) == min(500, commit_count(root)) and counts, (len(commits), len(counts))
    compare("get_recent_commits(limit=500)", lambda: vornish.get_recent_commits(root, since=SINCE, limit=500),
            ["log", SINCE_ARG, "-n500", "--format=%H%x00%an%x00%ae%x00%at%x00%s", "--name-status"], root, ROUNDS_RECENT)
    compare("get_file_change_counts", lambda: vornish.get_file_change_counts(root, since=SINCE),
            ["log", SINCE_ARG, "--format=", "--numstat"], root, ROUNDS_COUNTS)


def main() -> int:
    os.environ["GIT_CONFIG_GLOBAL"] = os.devnull
    os.environ["GIT_CONFIG_NOSYSTEM"] = "1"
    own = Path(__file__).resolve().parents[1]
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp) / "repo"
        t0 = time.perf_counter()
        make_repository(root)
        print(f"synthetic history: {COMMITS} commits over {FILES} files, built in {time.perf_counter() - t0:.1f} s")
        print(header("operation", "git alone"))
        bench(root)
    own_commits = commit_count(own)
    if own_commits >= COMMITS:
        print(f"this project's history: {own_commits} commits")
        print(header("operation", "git alone"))
        bench(own)
    else:
        print(f"this project's history: {own_commits} commits, fewer than {COMMITS}: not timed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
