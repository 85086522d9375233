"""Default branch and branch diff: real repositories and clones, a stand-in git for the rest."""

from __future__ import annotations

import pytest

from dovra_quendel.utils import vornish
from git_fixtures import BOB, Repo, fake_git, lines, quiet_git_environment  # noqa: F401  (fixtures)

BINARY = bytes(range(256)) * 4


@pytest.fixture(scope="module")
def branches(tmp_path_factory):
    """main: base, then m1 after feature branched off; feature: f1, f2."""
    repo = Repo(tmp_path_factory.mktemp("branches") / "repo")
    repo.commit("Base", {"a.txt": lines(1, 2, 3), "img.bin": BINARY}, day=1)
    repo.git("checkout", "-q", "-b", "feature")
    repo.commit("F1", {"a.txt": lines(1, "two", 3), "img.bin": BINARY[::-1]}, day=2, author=BOB)
    repo.commit("F2", {"new.txt": lines(1, 2)}, day=3, author=BOB)
    repo.git("checkout", "-q", "main")
    repo.commit("M1", {"other.txt": lines(1)}, day=4)
    return repo


FEATURE_FILES = [
    {"path": "a.txt", "additions": 1, "deletions": 1},
    {"path": "img.bin", "additions": 0, "deletions": 0},
    {"path": "new.txt", "additions": 2, "deletions": 0},
]


def test_diff_of_two_branches(branches):
    result = vornish.get_branch_diff(branches.path, "main", "feature")
    # Three dots: the changes on feature since the common commit; commits on either side.
    assert result == {"base_branch": "main", "head_branch": "feature", "files_changed": 3, "commit_count": 3,
                      "files": FEATURE_FILES}
    assert list(result) == ["base_branch", "head_branch", "files_changed", "commit_count", "files"]
    assert all(list(f) == ["path", "additions", "deletions"] for f in result["files"])


def test_defaults_on_the_default_branch_give_the_same_branch_note(branches):
    assert branches.git("branch", "--show-current").strip() == "main"
    result = vornish.get_branch_diff(branches.path)
    assert result == {"base_branch": "main", "head_branch": "main", "files_changed": 0, "commit_count": 0,
                      "files": [], "note": "Already on base branch"}
    assert list(result)[-1] == "note"


def test_detached_head_compares_with_the_current_commit(branches, tmp_path):
    repo = Repo.clone(branches, tmp_path / "detached")
    repo.git("checkout", "-q", "--detach", "origin/feature")
    result = vornish.get_branch_diff(repo.path, base_branch="main")
    assert result["head_branch"] == "" and result["files"] == FEATURE_FILES and result["commit_count"] == 3


def test_base_only_on_the_remote_is_retried_with_origin(branches, tmp_path):
    repo = Repo.clone(branches, tmp_path / "clone")
    assert "feature" not in repo.git("branch", "--list")
    result = vornish.get_branch_diff(repo.path, "feature", "main")
    # The diff needed origin/feature; the count runs on the bare name, which git rejects.
    assert result == {"base_branch": "feature", "head_branch": "main", "files_changed": 1, "commit_count": 0,
                      "files": [{"path": "other.txt", "additions": 1, "deletions": 0}]}


def test_unknown_branches_report_the_retry_error(branches):
    result = vornish.get_branch_diff(branches.path, "main", "nope")
    assert list(result) == ["error"] and "origin/main...nope" in result["error"]
    # A base that already begins with origin/ gets the prefix twice on the retry.
    result = vornish.get_branch_diff(branches.path, "origin/zzz", "feature")
    assert "origin/origin/zzz...feature" in result["error"]


@pytest.mark.parametrize("init_branch, expected", [("main", "main"), ("master", "master"), ("trunk", "main")])
def test_default_branch_probes(tmp_path, init_branch, expected):
    repo = Repo(tmp_path / "r", branch=init_branch)
    repo.commit("Base", {"a": "a\n"})
    assert vornish.get_default_branch(repo.path) == expected


def test_default_branch_from_the_remote_head(tmp_path):
    origin = Repo(tmp_path / "origin", branch="release/x")
    origin.commit("Base", {"a": "a\n"})
    repo = Repo.clone(origin, tmp_path / "clone")
    assert vornish.get_default_branch(repo.path) == "x"
    assert vornish.get_default_branch(tmp_path) == "main"  # not a repository at all


def test_equal_names_start_no_git(fake_git, tmp_path):
    fake_git.printing()
    assert vornish.get_branch_diff(tmp_path, "dev", "dev") == {
        "base_branch": "dev", "head_branch": "dev", "files_changed": 0, "commit_count": 0, "files": [],
        "note": "Already on base branch"}
    assert fake_git.calls() == []


@pytest.mark.parametrize("base", ["-x", "--output=/tmp/owned"])
def test_base_that_looks_like_an_option_is_never_passed(fake_git, tmp_path, base):
    fake_git.printing()
    assert vornish.get_branch_diff(tmp_path, base, "dev") == {"error": f"Could not find branch '{base}'"}
    assert fake_git.calls() == []


def test_command_lines_of_a_full_diff(fake_git, tmp_path):
    fake_git.script(f"""printf '%s\\n' "$@" -- >> '{fake_git.log}'
case "$1" in
  symbolic-ref) echo '  refs/remotes/origin/develop  ';;
  branch) echo ' topic ';;
  diff) case "$2" in origin/*) printf '1\\t2\\tx.py\\n';; *) exit 128;; esac;;
  rev-list) echo ' 5 ';;
esac""")
    result = vornish.get_branch_diff(tmp_path)
    assert fake_git.calls() == [
        ["symbolic-ref", "refs/remotes/origin/HEAD"],
        ["branch", "--show-current"],
        ["diff", "develop...topic", "--numstat"],
        ["diff", "origin/develop...topic", "--numstat"],
        ["rev-list", "--count", "develop...topic"],
    ]
    assert result == {"base_branch": "develop", "head_branch": "topic", "files_changed": 1, "commit_count": 5,
                      "files": [{"path": "x.py", "additions": 1, "deletions": 2}]}


def test_default_branch_probe_order(fake_git, tmp_path):
    fake_git.script(f"""printf '%s\\n' "$@" -- >> '{fake_git.log}'
case "$3" in master) exit 0;; esac
case "$1" in symbolic-ref) echo '   '; exit 0;; esac
exit 1""")
    assert vornish.get_default_branch(tmp_path) == "master"
    assert fake_git.calls() == [["symbolic-ref", "refs/remotes/origin/HEAD"], ["rev-parse", "--verify", "main"],
                                ["rev-parse", "--verify", "master"]]


@pytest.mark.parametrize("stderr, expected", [
    ("fatal: bad revision\\n", "fatal: bad revision\n"),  # passed on untrimmed
    ("", "Could not find branch 'b'"),
])
def test_both_diffs_failing(fake_git, tmp_path, stderr, expected):
    fake_git.script(f"printf '{stderr}' >&2; exit 128")
    assert vornish.get_branch_diff(tmp_path, "b", "h") == {"error": expected}


def test_numstat_fields_of_a_diff(fake_git, tmp_path):
    fake_git.script("""case "$1" in
  diff) printf '3\\t-\\tp.py\\n\\nshort\\tline\\n-\\t-\\tbin.dat\\textra\\n 4\\t1_0\\tq.py\\n';;
  rev-list) echo nope; exit 1;;
esac""")
    assert vornish.get_branch_diff(tmp_path, "b", "h") == {
        "base_branch": "b", "head_branch": "h", "files_changed": 3, "commit_count": 0,
        "files": [{"path": "p.py", "additions": 3, "deletions": 0},
                  {"path": "bin.dat", "additions": 0, "deletions": 0},
                  {"path": "q.py", "additions": 4, "deletions": 10}]}


@pytest.mark.parametrize("diff_out, count_out", [("x\t1\tp.py\n", "1\n"), ("1\t1\tp.py\n", "many\n")])
def test_malformed_numbers_raise(fake_git, tmp_path, diff_out, count_out):
    fake_git.script(f"""case "$1" in diff) printf '{diff_out}';; rev-list) printf '{count_out}';; esac""")
    with pytest.raises(ValueError):
        vornish.get_branch_diff(tmp_path, "b", "h")


def test_without_git(tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path))
    assert vornish.get_default_branch(tmp_path) == "main"
    assert vornish.get_branch_diff(tmp_path) == {"error": "Could not get current branch"}
    assert vornish.get_branch_diff(tmp_path, "main", "dev") == {"error": "git not found"}
