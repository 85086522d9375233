"""Git test material: real repositories with fixed authors and dates, and a stand-in git on PATH."""

from __future__ import annotations

import os
import subprocess
import time
from datetime import datetime, timezone
from pathlib import Path

import pytest

ANN = ("Ann Lee", "ann@example.com")
BOB = ("Bob Stone", "bob@example.com")

# Texts that git keeps as given: "|" in names, e-mails, subjects and paths, and
# the unit separator U+001F in names, e-mails and subjects. A path with a
# control character is printed C-quoted, whatever core.quotePath says.
EVIL = ("Ev|l Name", "e|v@x")
BARS = ("A|B|C|D", "x@y")
UNIT = ("Unit\x1fSep", "u\x1fs@x")
BAR_PATH = "a|b|c|d|e.py"
UNIT_PATH = "unit\x1fsep.py"
UNIT_PATH_AS_PRINTED = '"unit\\037sep.py"'


def epoch(day: int, month: int = 1, year: int = 2024) -> int:
    """Unix seconds of noon UTC on the given day."""
    return int(datetime(year, month, day, 12, tzinfo=timezone.utc).timestamp())


@pytest.fixture(autouse=True)
def quiet_git_environment(monkeypatch):
    """No user or system git configuration, and UTC as the local time zone, for git and for us."""
    monkeypatch.setenv("GIT_CONFIG_GLOBAL", os.devnull)
    monkeypatch.setenv("GIT_CONFIG_NOSYSTEM", "1")
    monkeypatch.setenv("TZ", "UTC")
    time.tzset()
    yield
    monkeypatch.undo()
    time.tzset()


class Repo:
    """A git repository in a folder; commits carry the author and date they are given."""

    def __init__(self, path: Path, branch: str | None = "main"):
        self.path = path
        if branch is not None:
            path.mkdir(parents=True, exist_ok=True)
            self.git("init", "-q", "-b", branch)

    @classmethod
    def clone(cls, source: Repo, target: Path) -> Repo:
        subprocess.run(["git", "clone", "-q", str(source.path), str(target)], check=True, capture_output=True)
        return cls(target, branch=None)

    def env(self, day: int = 1, author=ANN) -> dict[str, str]:
        date = f"{epoch(day)} +0000"
        env = dict(os.environ, GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1")
        env.update(GIT_AUTHOR_NAME=author[0], GIT_AUTHOR_EMAIL=author[1], GIT_AUTHOR_DATE=date,
                   GIT_COMMITTER_NAME=author[0], GIT_COMMITTER_EMAIL=author[1], GIT_COMMITTER_DATE=date)
        return env

    def git(self, *args: str, day: int = 1, author=ANN) -> str:
        done = subprocess.run(["git", *args], cwd=self.path, env=self.env(day, author),
                              capture_output=True, text=True, check=True)
        return done.stdout

    def write(self, name: str, content: str | bytes) -> None:
        target = self.path / name
        target.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            target.write_bytes(content)
        else:
            target.write_text(content)

    def commit(self, message: str, files: dict[str, str | bytes] | None = None, *, day: int = 1,
               author=ANN) -> str:
        for name, content in (files or {}).items():
            self.write(name, content)
        self.git("add", "-A")
        self.git("commit", "-q", "--allow-empty", "-m", message, day=day, author=author)
        return self.git("rev-parse", "HEAD").strip()


def commit_line(*fields) -> str:
    """A commit line as get_recent_commits has git print it: hash, name, e-mail, time and subject joined by NUL."""
    return "\x00".join(str(f) for f in fields)


def lines(*numbers) -> str:
    return "".join(f"line {n}\n" for n in numbers)


@pytest.fixture(scope="module")
def hostile_history(tmp_path_factory):
    """Commits whose author, e-mail, subject or path holds "|" or U+001F, days 10 to 13 of January 2024.

    Oldest first: EVIL adds BAR_PATH and plain.py; BARS changes BAR_PATH; UNIT changes
    plain.py; ANN adds UNIT_PATH. Gives the repository and the hashes, oldest first.
    """
    repo = Repo(tmp_path_factory.mktemp("hostile") / "repo")
    hashes = [
        repo.commit("fix: a | b | c | d", {BAR_PATH: lines(1, 2), "plain.py": lines(1)}, day=10, author=EVIL),
        repo.commit("1|2|3|4", {BAR_PATH: lines(1, 2, 3)}, day=11, author=BARS),
        repo.commit("one\x1ftwo\x1f", {"plain.py": lines(1, 2)}, day=12, author=UNIT),
        repo.commit("after", {UNIT_PATH: lines(1)}, day=13),
    ]
    return repo, hashes


class FakeGit:
    """Writes a shell script called git into a folder that comes first on PATH."""

    def __init__(self, folder: Path, monkeypatch):
        self.folder = folder
        folder.mkdir(exist_ok=True)
        self.log = folder / "argv.log"
        monkeypatch.setenv("PATH", f"{folder}{os.pathsep}{os.environ['PATH']}")

    def script(self, body: str, mode: int = 0o755) -> Path:
        path = self.folder / "git"
        path.write_text(f"#!/bin/sh\n{body}\n")
        path.chmod(mode)
        return path

    def printing(self, stdout: bytes | str = b"", status: int = 0) -> None:
        """A git that logs its arguments (one per line, calls separated by '--') and prints stdout."""
        data = self.folder / "stdout.bin"
        data.write_bytes(stdout.encode() if isinstance(stdout, str) else stdout)
        self.script(f"printf '%s\\n' \"$@\" -- >> '{self.log}'\ncat '{data}'\nexit {status}")

    def calls(self) -> list[list[str]]:
        if not self.log.exists():
            return []
        calls, current = [], []
        for line in self.log.read_text().splitlines():
            if line == "--":
                calls.append(current)
                current = []
            else:
                current.append(line)
        return calls


@pytest.fixture
def fake_git(tmp_path, monkeypatch) -> FakeGit:
    return FakeGit(tmp_path / "fakebin", monkeypatch)


def process_gone(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False


def process_ends(pid: int, within: float = 5.0) -> bool:
    """Whether a process that is not our child ends within `within` seconds.

    A killed process stays a zombie until its new parent reaps it: that counts
    as ended.
    """
    deadline = time.monotonic() + within
    while True:
        try:
            stat = Path(f"/proc/{pid}/stat").read_text()
        except FileNotFoundError:
            return True
        if stat.rsplit(")", 1)[1].split()[0] == "Z":
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
