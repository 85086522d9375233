"""Commit history, change counts and authors: a real repository, and a stand-in git for odd output."""

from __future__ import annotations

import gc
import os

import pytest

from dovra_quendel.utils import vornish
from git_fixtures import (  # noqa: F401  (fixtures)
    ANN, BAR_PATH, BARS, BOB, EVIL, UNIT, UNIT_PATH_AS_PRINTED, Repo, commit_line, epoch, fake_git, hostile_history,
    lines, quiet_git_environment,
)

SINCE = "2024-01-05"
BINARY = bytes(range(256)) * 4
PIPE_SUBJECT = "fix: a | b | c | d"


@pytest.fixture(scope="module")
def history(tmp_path_factory):
    """main: base (outside the period), c1..c3, c5 and a merge of dev (c4); dates are days of January 2024."""
    repo = Repo(tmp_path_factory.mktemp("history") / "repo")
    repo.commit("Base", {"counted.py": lines(*range(1, 11)), "logo.bin": BINARY, "notes.txt": "one\n"}, day=1)
    c1 = repo.commit("Rework counted", {"counted.py": lines("a", "b", "c", "d", "e", *range(2, 11))}, day=10)
    c2 = repo.commit(PIPE_SUBJECT, {"counted.py": lines("a", "b", "c", "d", "e", *range(2, 11), 11, 12),
                                    "notes.txt": "one\ntwo\n"}, day=11, author=BOB)
    repo.git("mv", "notes.txt", "docs-notes.txt")
    c3 = repo.commit("Move notes", day=12)
    repo.git("checkout", "-q", "-b", "dev")
    c4 = repo.commit("Dev work", {"dev.py": lines(1, 2, 3)}, day=13, author=BOB)
    repo.git("checkout", "-q", "main")
    c5 = repo.commit("Trim counted", {"counted.py": lines("a", "b", "c", "d", "e", 6, 7, 8, 9, 10, 11, 12),
                                      "logo.bin": BINARY[::-1]}, day=14)
    repo.git("merge", "-q", "--no-ff", "-m", "Merge dev", "dev", day=15)
    merge = repo.git("rev-parse", "HEAD").strip()
    return repo, dict(c1=c1, c2=c2, c3=c3, c4=c4, c5=c5, merge=merge)


def test_recent_commits_newest_first_with_their_files(history):
    repo, h = history
    commits = vornish.get_recent_commits(repo.path, since=SINCE)
    assert [c["hash"] for c in commits] == [h["merge"], h["c5"], h["c4"], h["c3"], h["c2"], h["c1"]]
    assert list(commits[0]) == ["hash", "author", "email", "timestamp", "message", "files"]
    merge, c5, c4, c3, c2, c1 = commits
    assert merge["files"] == [] and merge["message"] == "Merge dev"
    assert c5 == {"hash": h["c5"], "author": ANN[0], "email": ANN[1], "timestamp": epoch(14),
                  "message": "Trim counted",
                  "files": [{"path": "counted.py", "change_type": "M"}, {"path": "logo.bin", "change_type": "M"}]}
    assert c4["files"] == [{"path": "dev.py", "change_type": "A"}] and c4["author"] == BOB[0]
    # A rename lists the old path with the rename letter and similarity.
    assert c3["files"] == [{"path": "notes.txt", "change_type": "R100"}]
    # A subject holding "|" keeps its commit and its files.
    assert c2["message"] == PIPE_SUBJECT and c2["email"] == BOB[1]
    assert c2["files"] == [{"path": "counted.py", "change_type": "M"}, {"path": "notes.txt", "change_type": "M"}]
    assert c1["files"] == [{"path": "counted.py", "change_type": "M"}]


def test_names_e_mails_subjects_and_paths_keep_their_bars(hostile_history):
    # git allows "|" and U+001F in every one of these texts; each stays in its own field.
    repo, (evil, bars, unit, after) = hostile_history
    assert vornish.get_recent_commits(repo.path, since=SINCE) == [
        {"hash": after, "author": ANN[0], "email": ANN[1], "timestamp": epoch(13), "message": "after",
         "files": [{"path": UNIT_PATH_AS_PRINTED, "change_type": "A"}]},
        {"hash": unit, "author": UNIT[0], "email": UNIT[1], "timestamp": epoch(12), "message": "one\x1ftwo\x1f",
         "files": [{"path": "plain.py", "change_type": "M"}]},
        {"hash": bars, "author": BARS[0], "email": BARS[1], "timestamp": epoch(11), "message": "1|2|3|4",
         "files": [{"path": BAR_PATH, "change_type": "M"}]},
        {"hash": evil, "author": EVIL[0], "email": EVIL[1], "timestamp": epoch(10), "message": "fix: a | b | c | d",
         "files": [{"path": BAR_PATH, "change_type": "A"}, {"path": "plain.py", "change_type": "A"}]},
    ]


@pytest.mark.parametrize("kwargs, expected", [
    (dict(limit=2), ["merge", "c5"]),
    (dict(limit=0), []),
    (dict(branch="dev"), ["c4", "c3", "c2", "c1"]),
    (dict(branch=""), ["merge", "c5", "c4", "c3", "c2", "c1"]),
    (dict(since="2024-01-12T12:00:00"), ["merge", "c5", "c4", "c3"]),
    (dict(since="2024-01-12T13:00:00+02:00"), ["merge", "c5", "c4", "c3"]),
    (dict(branch="no-such-branch"), []),
])
def test_recent_commits_period_limit_and_branch(history, kwargs, expected):
    repo, h = history
    kwargs.setdefault("since", SINCE)
    assert [c["hash"] for c in vornish.get_recent_commits(repo.path, **kwargs)] == [h[n] for n in expected]


def test_change_counts_per_file(history):
    repo, _ = history
    counts = vornish.get_file_change_counts(repo.path, since=SINCE)
    # The binary logo.bin is absent; keys follow first appearance, newest commit first.
    assert list(counts.items()) == [
        ("counted.py", {"commits": 3, "additions": 7, "deletions": 5}),
        ("dev.py", {"commits": 1, "additions": 3, "deletions": 0}),
        ("notes.txt => docs-notes.txt", {"commits": 1, "additions": 0, "deletions": 0}),
        ("notes.txt", {"commits": 1, "additions": 1, "deletions": 0}),
    ]
    dev = vornish.get_file_change_counts(repo.path, SINCE, "dev")
    assert dev["counted.py"] == {"commits": 2, "additions": 7, "deletions": 1}


def test_authors_of_a_period(history):
    repo, _ = history
    assert vornish.get_authors_for_period(repo.path, since=SINCE) == [
        {"name": ANN[0], "email": ANN[1], "commits": 4},
        {"name": BOB[0], "email": BOB[1], "commits": 2},
    ]


def test_authors_when_standard_input_is_not_a_terminal(history):
    # Without a revision, shortlog would read a log from this empty pipe.
    repo, _ = history
    read_end, write_end = os.pipe()
    os.close(write_end)
    saved = os.dup(0)
    try:
        os.dup2(read_end, 0)
        authors = vornish.get_authors_for_period(repo.path, since=SINCE)
    finally:
        os.dup2(saved, 0)
        os.close(saved)
        os.close(read_end)
    assert [a["commits"] for a in authors] == [4, 2]


def test_outside_a_repository_everything_is_empty(tmp_path):
    assert vornish.get_recent_commits(tmp_path) == []
    assert vornish.get_file_change_counts(tmp_path) == {}
    assert vornish.get_authors_for_period(tmp_path) == []


def test_repository_without_commits_has_no_authors(tmp_path):
    Repo(tmp_path / "empty")
    assert vornish.get_authors_for_period(tmp_path / "empty", since="2000-01-01") == []


@pytest.mark.parametrize("call, command", [
    (lambda root: vornish.get_recent_commits(root, "2024-01-15T10:30:00", "dev", 500),
     ["log", "--since=2024-01-15 10:30:00", "-n500", "--format=%H%x00%an%x00%ae%x00%at%x00%s", "--name-status", "dev"]),
    (lambda root: vornish.get_recent_commits(root, since="2024-01-15", limit=0),
     ["log", "--since=2024-01-15 00:00:00", "-n0", "--format=%H%x00%an%x00%ae%x00%at%x00%s", "--name-status"]),
    (lambda root: vornish.get_file_change_counts(root, since="2024-01-15", branch="feat x"),
     ["log", "--since=2024-01-15 00:00:00", "--format=", "--numstat", "feat x"]),
    (lambda root: vornish.get_authors_for_period(root, since="2024-01-15"),
     ["shortlog", "--since=2024-01-15 00:00:00", "-sne", "HEAD"]),
])
def test_command_lines(fake_git, tmp_path, call, command):
    fake_git.printing()
    call(tmp_path)
    assert fake_git.calls() == [command]


@pytest.mark.parametrize("call", [
    lambda root: vornish.get_recent_commits(root, branch="--output=/tmp/x"),
    lambda root: vornish.get_file_change_counts(root, branch="-p"),
])
def test_branch_that_looks_like_an_option_starts_no_git(fake_git, tmp_path, call):
    fake_git.printing()
    assert not call(tmp_path)
    assert fake_git.calls() == []


H1, H2 = "a" * 40, "0123456789abcdef" * 4
FIRST = commit_line(H1, "A", "a@x", 1, "s")
LOG_CASES = [
    ("", []),
    ("\n  \n\n", []),
    # Files before the first commit and lines with neither a tab nor a hash are ignored.
    (f"M\tstray.py\nnoise\n{FIRST}\n\nM\tp.py\njunk line\nR087\told\tnew\nD\n",
     [(H1, "A", "a@x", 1, "s", [("p.py", "M"), ("old", "R087")])]),
    # A path with four "|" is a file, not a commit; a 64-digit hash is a commit; "|" in a field is its text.
    (f"{FIRST}\nA\tw|e|i|r|d.py\n{commit_line(H2, 'B|1', '2|b@x', 2, 'x|y')}\n",
     [(H1, "A", "a@x", 1, "s", [("w|e|i|r|d.py", "A")]), (H2, "B|1", "2|b@x", 2, "x|y", [])]),
    # A line with "|" between the fields is no commit line; its files stay with the commit before.
    (f"{FIRST}\n{H2}|B|b@x|2|t\nM\tp.py\n", [(H1, "A", "a@x", 1, "s", [("p.py", "M")])]),
    # Not a full hash: not a commit line.
    (f"{FIRST}\n{commit_line('b' * 39, 'B', 'b@x', 2, 't')}\n", [(H1, "A", "a@x", 1, "s", [])]),
    # Hex runs longer than SHA-1 that are not SHA-256 are not hashes; their file lines stay with the commit before.
    ("\n".join([FIRST, commit_line("b" * 41, "B", "b@x", 2, "t"), "M\tp.py",
                commit_line("c" * 63, "C", "c@x", 3, "u"), "A\tq.py", commit_line("d" * 65, "D", "d@x", 4, "v")]),
     [(H1, "A", "a@x", 1, "s", [("p.py", "M"), ("q.py", "A")])]),
    # Empty and blank fields; texts inside the output are not trimmed, nor is a last line that ends in NUL.
    (f"{commit_line(H1, '', ' ', 3, '  spaced  ')}\n{commit_line(H2, 'B', 'b@x', 2, '')}",
     [(H1, "", " ", 3, "  spaced  ", []), (H2, "B", "b@x", 2, "", [])]),
]


@pytest.mark.parametrize("output, expected", LOG_CASES)
def test_commit_log_parsing(fake_git, tmp_path, output, expected):
    fake_git.printing(output)
    got = [(c["hash"], c["author"], c["email"], c["timestamp"], c["message"],
            [(f["path"], f["change_type"]) for f in c["files"]]) for c in vornish.get_recent_commits(tmp_path)]
    assert got == expected


@pytest.mark.parametrize("text", ["7", " 7", "+7", "1_000", "007", "٣", "1__0", "x", "1.5", "", "-"])
def test_numbers_in_git_output_are_read_as_int_reads_them(fake_git, tmp_path, text):
    fake_git.printing(commit_line(H1, "A", "a@x", text, "s") + "\n")
    try:
        expected = int(text)
    except ValueError as e:
        with pytest.raises(ValueError, match=str(e).replace("(", r"\(").replace(")", r"\)").replace("+", r"\+")):
            vornish.get_recent_commits(tmp_path)
    else:
        assert vornish.get_recent_commits(tmp_path)[0]["timestamp"] == expected


@pytest.mark.parametrize("output, expected", [
    ("", {}),
    ("\n\n", {}),
    ("1\t2\ta.py\n-\t-\tbin.dat\n\n3\t-\ta.py\nshort\tline\n4\t0\tb.py\textra\n",
     {"a.py": {"commits": 2, "additions": 4, "deletions": 2}, "b.py": {"commits": 1, "additions": 4, "deletions": 0}}),
    ("1\t1\tfirst.py\n ٣\t+2\tx.py\n", {"first.py": {"commits": 1, "additions": 1, "deletions": 1},
                                       "x.py": {"commits": 1, "additions": 3, "deletions": 2}}),
    # The whole output is stripped of Python white space, not only ASCII blanks.
    ("\u00a0\u20281\t1\tü.py\u3000\n\u2028\x85\x1c", {"ü.py": {"commits": 1, "additions": 1, "deletions": 1}}),
    ("1\t1\tend\u00e9\n", {"end\u00e9": {"commits": 1, "additions": 1, "deletions": 1}}),
])
def test_numstat_counting(fake_git, tmp_path, output, expected):
    fake_git.printing(output)
    result = vornish.get_file_change_counts(tmp_path)
    assert result == expected and list(result) == list(expected)


@pytest.mark.parametrize("output, error", [
    ("x\t1\ta.py\n", ValueError),
    ("1\t1.5\ta.py\n", ValueError),
    # A count beyond 64 bits is refused rather than summed.
    ("99999999999999999999\t1\ta.py\n", OverflowError),
    ("9223372036854775807\t0\ta.py\n1\t0\ta.py\n", OverflowError),
])
def test_numstat_errors(fake_git, tmp_path, output, error):
    fake_git.printing(output)
    with pytest.raises(error):
        vornish.get_file_change_counts(tmp_path)


@pytest.mark.parametrize("output, expected", [
    ("     3\tNo Mail\n", [("No Mail", "", 3)]),
    ("  12\tAnn Lee <ann@x>\n 2\tBob\t<b@x>\n", [("Ann Lee", "ann@x", 12), ("Bob", "b@x", 2)]),
    ("2\tX <a<b>\n", [("X", "a", 2)]),
    ("2\tY >z< w\n", [("Y >z", " w", 2)]),
    ("no tab here\n\n  \n1\tZ <z@x>", [("Z", "z@x", 1)]),
])
def test_shortlog_parsing(fake_git, tmp_path, output, expected):
    fake_git.printing(output)
    got = vornish.get_authors_for_period(tmp_path)
    assert [(a["name"], a["email"], a["commits"]) for a in got] == expected
    assert all(list(a) == ["name", "email", "commits"] for a in got)


def test_shortlog_count_that_is_no_number_raises(fake_git, tmp_path):
    fake_git.printing("many\tAnn <a@x>\n")
    with pytest.raises(ValueError):
        vornish.get_authors_for_period(tmp_path)


# A git that a signal ends has failed too, however much it printed first.
@pytest.mark.parametrize("ending", [pytest.param("exit 128", id="exit"), pytest.param("kill -KILL $$", id="SIGKILL")])
def test_failing_git_gives_empty_results(fake_git, tmp_path, ending):
    output = tmp_path / "output"
    output.write_text(f"{FIRST}\n1\t1\ta.py\n")
    fake_git.script(f"cat '{output}'; {ending}")
    assert vornish.get_recent_commits(tmp_path) == []
    assert vornish.get_file_change_counts(tmp_path) == {}
    assert vornish.get_authors_for_period(tmp_path) == []


def test_results_are_new_objects_each_call(history):
    repo, _ = history
    first = vornish.get_recent_commits(repo.path, since=SINCE)
    first[0]["files"].append("mine")
    assert vornish.get_recent_commits(repo.path, since=SINCE)[0]["files"] == []


def collections_during(call) -> int:
    """How many collections the cyclic collector starts during call(), with a
    threshold that has it start one at nearly every new container.

    How many start depends on the collector's count of new containers when
    the call begins, which whatever ran before leaves anywhere below the
    threshold. So what earlier code left is collected first, until a
    collection finds nothing: that one set the count to zero, and no
    finaliser has run since to move it, so every call starts from zero."""
    started = []

    def watch(phase, info):
        if phase == "start":
            started.append(info["generation"])

    threshold = gc.get_threshold()
    while gc.collect():
        pass
    gc.callbacks.append(watch)
    gc.set_threshold(1)
    try:
        call()
        return len(started)
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(watch)


@pytest.mark.parametrize("call, line", [
    (vornish.get_recent_commits,
     lambda n: commit_line(f"{n:040x}", "A", "a@x", n, "s") + f"\nM\tf{n}.py\nA\tg{n}.py\n"),
    (vornish.get_file_change_counts, lambda n: f"1\t2\tf{n}.py\n"),
    (vornish.get_authors_for_period, lambda n: f"{n}\tA{n} <a{n}@x>\n"),
])
def test_the_collector_waits_while_the_answer_is_built(fake_git, tmp_path, call, line):
    # Thousands of new containers set off no collection: one answer costs as many as another.
    during = []
    for n in (1, 500):
        fake_git.printing("".join(line(i) for i in range(n)))
        call(tmp_path)
        during.append(collections_during(lambda: call(tmp_path)))
    assert during[0] == during[1]


@pytest.mark.parametrize("enabled", [True, False])
@pytest.mark.parametrize("call, output", [
    (vornish.get_recent_commits, f"{FIRST}\nM\ta.py\n"),
    (vornish.get_recent_commits, f"{FIRST}\n{commit_line(H1, 'A', 'a@x', 'soon', 's')}\n"),
    (vornish.get_file_change_counts, "1\t2\ta.py\n"),
    (vornish.get_file_change_counts, "1\t2\ta.py\nx\t2\ta.py\n"),
    (vornish.get_authors_for_period, "1\tAnn <a@x>\nmany\tBob <b@x>\n"),
])
def test_the_collector_is_left_as_it_was(fake_git, tmp_path, enabled, call, output):
    fake_git.printing(output)
    (gc.enable if enabled else gc.disable)()
    try:
        try:
            call(tmp_path)
        except ValueError:
            pass
        assert gc.isenabled() is enabled
    finally:
        gc.enable()
