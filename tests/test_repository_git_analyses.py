"""Recent changes, hotspots and branch diff: real git histories joined with the sample index."""

from __future__ import annotations

import pytest

from dovra_quendel.utils import vornish
from git_fixtures import (  # noqa: F401  (fixtures)
    BAR_PATH, UNIT_PATH_AS_PRINTED, Repo, fake_git, hostile_history, lines, quiet_git_environment,
)

SINCE = "2024-01-05"
ENGINE = "src/core/engine.py"
MODELS = "src/core/models.py"
SERVER = "src/api/server.ts"
DEPLOY = "scripts/deploy.sh"
TESTS = "tests/test_engine.py"
README = "README.md"
MOVED = "scripts/{deploy.sh => ship.sh}"
FILE_LOOKUP = "SELECT id, path, language, content_hash, file_mtime, component_id, indexed_at FROM files WHERE path = ?"
SYMBOL_QUERY = (
    "SELECT id, file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring "
    "FROM symbols WHERE file_id = ?"
)


def entries(*symbols):
    """Symbol entries from (name, kind, fqn) triples."""
    return [{"name": n, "kind": k, "fqn": f} for n, k, f in symbols]


ENGINE_SYMBOLS = entries(
    ("Engine", "class", "core.engine.Engine"), ("run", "method", "core.engine.Engine.run"),
    ("_prepare", "method", "core.engine.Engine._prepare"), ("__repr__", "method", "core.engine.Engine.__repr__"),
    ("schedule", "function", "core.engine.schedule"), ("helper_a", "function", "core.engine.helper_a"),
    ("helper_b", "function", "core.engine.helper_b"), ("shared_leaf", "function", "core.engine.shared_leaf"),
    ("recurse", "function", "core.engine.recurse"), ("main", "function", "core.engine.main"),
    ("unused_helper", "function", "core.engine.unused_helper"),
)


@pytest.fixture(scope="module")
def history(tmp_path_factory):
    """main, newest first: c5 moves deploy.sh; c4 server; c3 README, engine, models, tests; c2 engine, server;
    c1 adds README and changes engine; Base (day 1) lies before the period. dev stops at c3."""
    repo = Repo(tmp_path_factory.mktemp("history") / "repo")
    base = {path: lines(*range(1, 11)) for path in (ENGINE, MODELS, SERVER, DEPLOY, TESTS)}
    repo.commit("Base", base, day=1)
    repo.commit("c1", {README: lines(1, 2), ENGINE: lines("a", *range(2, 11))}, day=10)
    repo.commit("c2", {ENGINE: lines("a", "b", *range(3, 11)), SERVER: lines(1, 2)}, day=11)
    repo.commit("c3", {README: lines(1, 2, 3), ENGINE: lines("a", "b", "c"), MODELS: lines(1),
                       TESTS: lines(0, *range(1, 11))}, day=12)
    repo.git("branch", "dev")
    repo.commit("c4", {SERVER: lines(1, 2, 3, 4)}, day=13)
    repo.git("mv", DEPLOY, "scripts/ship.sh")
    repo.commit("c5", day=14)
    return repo


# ---------------------------------------------------------------- recent changes


def change(path, commits, types, symbols=None):
    return {"path": path, "commits": commits, "change_types": types, "symbols": symbols}


MAIN_CHANGES = [
    change(ENGINE, 3, ["M"]),
    # server.ts and README.md tie at 2: server.ts was met first (c4, newer than c3).
    change(SERVER, 2, ["M"]),
    change(README, 2, ["M", "A"]),
    # A move counts under the old path, with the status git prints.
    change(DEPLOY, 1, ["R100"]),
    change(MODELS, 1, ["M"]),
    change(TESTS, 1, ["M"]),
]


def sorted_types(result):
    for entry in result["files"]:
        entry["change_types"] = sorted(entry["change_types"], reverse=True)
    return result


def test_recent_changes_count_commits_and_change_types_per_file(repo, history):
    result = repo.get_recent_changes(history.path, since=SINCE)
    assert list(result) == ["since", "branch", "commit_count", "files_changed", "files", "total_count",
                            "truncated", "has_more", "offset"]
    assert sorted_types(result) == {
        "since": SINCE, "branch": "main", "commit_count": 5, "files_changed": 6, "files": MAIN_CHANGES,
        "total_count": 6, "truncated": False, "has_more": False, "offset": 0,
    }
    assert all(list(entry) == ["path", "commits", "change_types", "symbols"] for entry in result["files"])


def test_recent_changes_of_authors_and_paths_that_hold_bars(repo, hostile_history):
    # Authors "Ev|l Name <e|v@x>" and "A|B|C|D <x@y>", subjects with "|" and U+001F, a path with four "|".
    result = repo.get_recent_changes(hostile_history[0].path, since=SINCE, branch="main")
    assert (result["commit_count"], result["total_count"]) == (4, 3)
    assert sorted_types(result)["files"] == [
        change("plain.py", 2, ["M", "A"]), change(BAR_PATH, 2, ["M", "A"]), change(UNIT_PATH_AS_PRINTED, 1, ["A"])]


def test_recent_changes_of_a_named_branch_report_that_branch(repo, history):
    result = repo.get_recent_changes(history.path, since=SINCE, branch="dev")
    assert result["branch"] == "dev" and result["commit_count"] == 3
    assert [(f["path"], f["commits"]) for f in result["files"]] == [
        (ENGINE, 3), (README, 2), (MODELS, 1), (TESTS, 1), (SERVER, 1)]


def test_recent_changes_with_symbols_of_the_indexed_files(repo, sample, history):
    result = repo.get_recent_changes(history.path, since=SINCE, include_symbols=True)
    symbols = {entry["path"]: entry["symbols"] for entry in result["files"]}
    # Six files share 200 // 6 = 33 entries each; MAX_JOBS, a constant, is left out.
    assert symbols[ENGINE] == ENGINE_SYMBOLS
    assert symbols[SERVER] == entries(("Server", "class", "api.server.Server"),
                                      ("handle", "method", "api.server.Server.handle"),
                                      ("startServer", "function", "api.server.startServer"))
    assert symbols[DEPLOY] == entries(("deploy", "function", "scripts.deploy.deploy"))
    assert symbols[README] == []
    assert [s["name"] for s in symbols[TESTS]] == ["test_run", "TestEngine"]


@pytest.mark.parametrize(("offset", "limit", "paths", "truncated", "has_more", "hint"), [
    (0, 2, [ENGINE, SERVER], True, True, "Showing 2 of 6. Use offset/limit to paginate."),
    (1, 3, [SERVER, README, DEPLOY], True, True, "Showing 2-4 of 6. Use offset/limit to paginate."),
    (4, 2, [MODELS, TESTS], False, False, None),
    (6, 5, [], False, False, None),
    (9, 5, [], False, False, None),
    (10**20, 5, [], False, False, None),
    # An empty page still has_more by the host's rule: 0 + 0 < 6.
    (0, 0, [], True, True, "Showing 0 of 6. Use offset/limit to paginate."),
    # A negative offset counts back from the end, as a slice does.
    (-2, 10, [MODELS, TESTS], False, True, "Showing 2 of 6. Use offset/limit to paginate."),
])
def test_recent_changes_pages(repo, history, offset, limit, paths, truncated, has_more, hint):
    result = repo.get_recent_changes(history.path, since=SINCE, limit=limit, offset=offset)
    assert [f["path"] for f in result["files"]] == paths
    assert (result["files_changed"], result["total_count"], result["offset"]) == (len(paths), 6, offset)
    assert (result["truncated"], result["has_more"], result.get("hint")) == (truncated, has_more, hint)


def test_recent_changes_outside_a_repository_are_empty(repo, tmp_path):
    result = repo.get_recent_changes(tmp_path, since="30d", include_symbols=True)
    assert result == {"since": "30d", "branch": None, "commit_count": 0, "files_changed": 0, "files": [],
                      "total_count": 0, "truncated": False, "has_more": False, "offset": 0}


def test_recent_changes_on_a_detached_head_report_no_branch(repo, tmp_path):
    small = Repo(tmp_path / "small")
    small.commit("one", {"a.py": "x = 1\n"}, day=10)
    small.git("checkout", "-q", "--detach")
    result = repo.get_recent_changes(small.path, since=SINCE)
    assert result["branch"] is None and result["files"] == [change("a.py", 1, ["A"])]


# A malformed number is a ValueError; a period that no datetime can hold is the host's OverflowError,
# as the docstrings say.
@pytest.mark.parametrize(("since", "error"), [("xd", ValueError), ("1.5w", ValueError), ("99999999d", OverflowError),
                                              ("-99999999d", OverflowError), ("99999999999h", OverflowError)])
@pytest.mark.parametrize("read", ["get_recent_changes", "get_hotspots"])
def test_bad_time_specs_raise_what_the_docstrings_say(repo, history, since, error, read):
    with pytest.raises(error):
        getattr(repo, read)(history.path, since=since)
    assert error.__name__ in getattr(type(repo), read).__doc__


@pytest.mark.parametrize(("branch", "calls"), [
    (None, [["branch", "--show-current"], "log"]),
    ("", ["log"]),
    ("dev", ["log"]),
])
def test_recent_changes_ask_for_the_current_branch_only_without_one(repo, fake_git, tmp_path, branch, calls):
    fake_git.printing("feature-x\n")
    result = repo.get_recent_changes(tmp_path, branch=branch)
    made = fake_git.calls()
    assert [c if c[0] == "branch" else c[0] for c in made] == calls
    assert made[-1][-1] == (branch if branch else "--name-status") and "-n500" in made[-1]
    assert result["branch"] == ("feature-x" if branch is None else branch)


@pytest.mark.parametrize("operation", ["get_recent_changes", "get_hotspots"])
def test_a_branch_that_looks_like_an_option_reads_no_history(repo, history, tmp_path, operation):
    target = tmp_path / "written"
    result = getattr(repo, operation)(history.path, since=SINCE, branch=f"--output={target}")
    assert result["branch"] == f"--output={target}" and result["total_count"] == 0
    assert not target.exists()


def add_file(db, path, kinds):
    """An indexed python file with one symbol per kind given, named k0, k1, ..."""
    file_id = db.execute("INSERT INTO files (path, language) VALUES (?, 'python')", (path,)).lastrowid
    db.executemany(
        "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line) VALUES (?, ?, ?, ?, ?, ?)",
        [(file_id, f"k{i}", kind, f"{path}.k{i}", i + 1, i + 1) for i, kind in enumerate(kinds)],
    )


def test_recent_changes_share_the_symbol_budget_evenly(repo, db, tmp_path):
    git = Repo(tmp_path / "budget")
    many = ["variable", "function", "constant", "method"] * 30  # 60 reportable among 120
    git.commit("three", {"a.py": "a\n", "b.py": "b\n", "c.py": "c\n", "d.py": "d\n"}, day=10)
    for path in ("a.py", "b.py"):
        add_file(db, path, many + ["class"] * 20)
    add_file(db, "c.py", ["variable", "constant"] * 40)
    add_file(db, "d.py", ["interface"] * 10)
    files = repo.get_recent_changes(git.path, since=SINCE, include_symbols=True)["files"]
    # 200 // 4 = 50 each, handed out in advance: what c.py and d.py leave is not passed on.
    counts = {f["path"]: len(f["symbols"]) for f in files}
    assert counts == {"a.py": 50, "b.py": 50, "c.py": 0, "d.py": 10}
    assert [s["name"] for s in files[0]["symbols"][:3]] == ["k1", "k3", "k5"]


def test_recent_changes_give_one_file_the_whole_budget(repo, db, tmp_path):
    git = Repo(tmp_path / "one")
    git.commit("one", {"big.py": "x\n"}, day=10)
    add_file(db, "big.py", ["function"] * 250)
    [only] = repo.get_recent_changes(git.path, since=SINCE, include_symbols=True)["files"]
    assert len(only["symbols"]) == 200


def test_recent_changes_look_up_symbols_for_the_100_busiest_files_only(recorded_repo, recorder, db, tmp_path):
    git = Repo(tmp_path / "wide")
    names = [f"f{i:03}.py" for i in range(150)]
    git.commit("all", {name: "1\n" for name in names}, day=10)
    busy = names[25:125]
    git.commit("busy", {name: "2\n" for name in busy}, day=11)
    for name in names:
        add_file(db, name, ["function"] * 3)
    result = recorded_repo.get_recent_changes(git.path, since=SINCE, include_symbols=True, limit=200)
    got = {f["path"]: len(f["symbols"]) for f in result["files"]}
    assert got == {name: 2 if name in busy else 0 for name in names}
    assert [f["path"] for f in result["files"][:100]] == busy
    statements = recorder.statements()
    assert statements.count(FILE_LOOKUP) == 100 and statements.count(SYMBOL_QUERY) == 100


# ---------------------------------------------------------------- hotspots


def counts(history):
    return vornish.get_file_change_counts(history.path, since=SINCE)


def file_hotspot(stats, path, component):
    s = stats[path]
    return {"name": path, "type": "file", "commits": s["commits"], "additions": s["additions"],
            "deletions": s["deletions"], "component": component, "risk_score": min(1.0, s["commits"] / 20)}


def test_hotspots_list_files_with_their_components(repo, sample, history):
    stats = counts(history)
    result = repo.get_hotspots(history.path, since=SINCE)
    assert list(result) == ["since", "branch", "group_by", "hotspots", "total_count", "truncated", "has_more",
                            "offset"]
    expected = [file_hotspot(stats, ENGINE, "core"), file_hotspot(stats, SERVER, "api"),
                file_hotspot(stats, README, None), file_hotspot(stats, MOVED, None),
                file_hotspot(stats, MODELS, "core"), file_hotspot(stats, TESTS, None)]
    assert result == {"since": SINCE, "branch": "main", "group_by": "file", "hotspots": expected,
                      "total_count": 6, "truncated": False, "has_more": False, "offset": 0}
    assert [h["risk_score"] for h in expected] == [0.15, 0.1, 0.1, 0.05, 0.05, 0.05]


def test_hotspots_of_authors_and_paths_that_hold_bars(repo, hostile_history):
    result = repo.get_hotspots(hostile_history[0].path, since=SINCE, branch="main")
    assert [(h["name"], h["commits"], h["additions"], h["deletions"]) for h in result["hotspots"]] == [
        ("plain.py", 2, 2, 0), (BAR_PATH, 2, 3, 0), (UNIT_PATH_AS_PRINTED, 1, 1, 0)]


def test_hotspots_by_component_sum_their_files(repo, sample, history):
    stats = counts(history)

    def total(key, *paths):
        return sum(stats[p][key] for p in paths)

    def component(name, *paths):
        commits = total("commits", *paths)
        return {"name": name, "type": "component", "commits": commits, "additions": total("additions", *paths),
                "deletions": total("deletions", *paths), "files": len(paths), "risk_score": commits / 50}

    result = repo.get_hotspots(history.path, since=SINCE, group_by="component")
    # core and unknown tie at 4 commits: core's busiest file comes first among the sorted files.
    assert result["hotspots"] == [component("core", ENGINE, MODELS),
                                  component("unknown", README, MOVED, TESTS),
                                  component("api", SERVER)]
    assert [h["risk_score"] for h in result["hotspots"]] == [0.08, 0.08, 0.04]
    assert (result["group_by"], result["total_count"], result["truncated"]) == ("component", 3, False)


@pytest.mark.parametrize("group_by", ["Component", "components", "", None])
def test_hotspots_list_files_for_any_other_grouping(repo, history, group_by):
    result = repo.get_hotspots(history.path, since=SINCE, group_by=group_by)
    assert result["group_by"] == group_by
    assert [h["type"] for h in result["hotspots"]] == ["file"] * 6


@pytest.mark.parametrize(("group_by", "offset", "limit", "names", "hint"), [
    ("file", 0, 2, [ENGINE, SERVER], "Showing 2 of 6. Use offset/limit to paginate."),
    ("file", 3, 2, [MOVED, MODELS], "Showing 4-5 of 6. Use offset/limit to paginate."),
    ("file", 4, 20, [MODELS, TESTS], None),
    ("component", 1, 1, ["unknown"], "Showing 2-2 of 3. Use offset/limit to paginate."),
    ("component", 3, 1, [], None),
])
def test_hotspots_pages(repo, sample, history, group_by, offset, limit, names, hint):
    result = repo.get_hotspots(history.path, since=SINCE, group_by=group_by, limit=limit, offset=offset)
    assert [h["name"] for h in result["hotspots"]] == names
    assert result.get("hint") == hint and result["has_more"] == (hint is not None)


def test_hotspots_look_up_only_the_page_when_listing_files(recorded_repo, recorder, sample, history):
    recorded_repo.get_hotspots(history.path, since=SINCE, limit=2)
    lookups = [c for c in recorder.calls if c[1] == FILE_LOOKUP]
    assert lookups == [("fetchone", FILE_LOOKUP, (ENGINE,)), ("fetchone", FILE_LOOKUP, (SERVER,))]


@pytest.fixture
def fake_counts(monkeypatch):
    """get_file_change_counts of vornish replaced by a table; the calls it receives are kept."""
    table, calls = {}, []

    def fake(repo_root, since="30d", branch=None):
        calls.append((repo_root, since, branch))
        return dict(table)

    monkeypatch.setattr(vornish, "get_file_change_counts", fake)
    return table, calls


@pytest.mark.parametrize(("commits", "file_score", "component_score"), [
    (1, 0.05, 0.02), (3, 0.15, 0.06), (7, 0.35, 0.14), (19, 0.95, 0.38), (20, 1.0, 0.4), (25, 1.0, 0.5),
    (49, 1.0, 0.98), (50, 1.0, 1.0), (60, 1.0, 1.0),
])
def test_hotspots_risk_scores(repo, fake_counts, tmp_path, commits, file_score, component_score):
    table, calls = fake_counts
    table["x.py"] = {"commits": commits, "additions": 1, "deletions": 2}
    [by_file] = repo.get_hotspots(tmp_path, since="9d", branch="b")["hotspots"]
    [by_component] = repo.get_hotspots(tmp_path, branch="b", group_by="component")["hotspots"]
    assert by_file["risk_score"] == file_score and by_component["risk_score"] == component_score
    assert type(by_file["risk_score"]) is float and type(by_component["risk_score"]) is float
    assert calls == [(tmp_path, "9d", "b"), (tmp_path, "30d", "b")]


def test_hotspots_outside_a_repository_are_empty(repo, tmp_path):
    assert repo.get_hotspots(tmp_path, group_by="component") == {
        "since": "30d", "branch": None, "group_by": "component", "hotspots": [], "total_count": 0,
        "truncated": False, "has_more": False, "offset": 0}


# ---------------------------------------------------------------- branch diff

BINARY = bytes(range(256)) * 4


@pytest.fixture(scope="module")
def branches(tmp_path_factory):
    """master and feature; feature changes three indexed files, a binary and a new file of its own."""
    repo = Repo(tmp_path_factory.mktemp("branches") / "repo", branch="master")
    repo.commit("Base", {ENGINE: lines(1), SERVER: lines(1), MODELS: lines(1), "logo.bin": BINARY}, day=1)
    repo.git("checkout", "-q", "-b", "feature")
    repo.commit("F1", {ENGINE: lines(1, 2), SERVER: lines(2), "logo.bin": BINARY[::-1]}, day=2)
    repo.commit("F2", {MODELS: lines(1, 2, 3), "new.txt": lines(1)}, day=3)
    repo.git("checkout", "-q", "master")
    return repo


def test_branch_diff_pages_and_keeps_the_comparison(repo, branches):
    result = repo.get_branch_diff(branches.path, base_branch="master", head_branch="feature", limit=2, offset=1)
    assert result == {
        "base_branch": "master", "head_branch": "feature", "files_changed": 5, "commit_count": 2,
        "files": [{"path": "new.txt", "additions": 1, "deletions": 0},
                  {"path": SERVER, "additions": 1, "deletions": 1}],
        "total_count": 5, "truncated": True, "has_more": True, "offset": 1,
        "hint": "Showing 2-3 of 5. Use offset/limit to paginate.",
    }
    assert list(result) == ["base_branch", "head_branch", "files_changed", "commit_count", "files", "total_count",
                            "truncated", "has_more", "offset", "hint"]


def test_branch_diff_symbols_of_the_page(repo, db, sample, branches):
    result = repo.get_branch_diff(branches.path, base_branch="master", head_branch="feature", include_symbols=True)
    symbols = {f["path"]: f["symbols"] for f in result["files"]}
    # Functions and classes only, at most five, in the order the index returns them.
    assert symbols == {
        "logo.bin": [],
        "new.txt": [],
        SERVER: entries(("Server", "class", "api.server.Server"),
                        ("startServer", "function", "api.server.startServer")),
        ENGINE: entries(("Engine", "class", "core.engine.Engine"), ("schedule", "function", "core.engine.schedule"),
                        ("helper_a", "function", "core.engine.helper_a"),
                        ("helper_b", "function", "core.engine.helper_b"),
                        ("shared_leaf", "function", "core.engine.shared_leaf")),
        MODELS: entries(("Base", "class", "core.models.Base"), ("Job", "class", "core.models.Job"),
                        ("ping", "function", "core.models.ping"), ("pong", "function", "core.models.pong"),
                        ("parse", "function", "core.models.parse")),
    }
    assert [f["path"] for f in result["files"]] == ["logo.bin", "new.txt", SERVER, ENGINE, MODELS]
    assert result["files"][0] == {"path": "logo.bin", "additions": 0, "deletions": 0, "symbols": []}


def test_branch_diff_reads_the_index_for_the_page_only_and_only_for_symbols(recorded_repo, recorder, sample,
                                                                          branches):
    plain = recorded_repo.get_branch_diff(branches.path, base_branch="master", head_branch="feature")
    assert recorder.calls == [] and all("symbols" not in f for f in plain["files"])
    recorded_repo.get_branch_diff(branches.path, base_branch="master", head_branch="feature", include_symbols=True,
                                  limit=2, offset=2)
    assert [c[2] for c in recorder.calls if c[1] == FILE_LOOKUP] == [(SERVER,), (ENGINE,)]
    assert recorder.statements().count(SYMBOL_QUERY) == 2


def test_branch_diff_gives_files_of_methods_only_no_symbols(repo, db, branches):
    add_file(db, "new.txt", ["method", "method", "interface"])
    result = repo.get_branch_diff(branches.path, base_branch="master", head_branch="feature", include_symbols=True)
    assert [f["symbols"] for f in result["files"] if f["path"] == "new.txt"] == [[]]


def test_branch_diff_same_branch_gets_paging_keys_and_no_hint(repo, branches):
    result = repo.get_branch_diff(branches.path, base_branch="feature", head_branch="feature", include_symbols=True)
    assert list(result.items()) == [
        ("base_branch", "feature"), ("head_branch", "feature"), ("files_changed", 0), ("commit_count", 0),
        ("files", []), ("note", "Already on base branch"), ("total_count", 0), ("truncated", False),
        ("has_more", False), ("offset", 0)]


@pytest.mark.parametrize(("kwargs", "named"), [
    # The default base "main" is passed on, though this repository's default branch is master.
    (dict(head_branch="feature"), "origin/main...feature"),
    (dict(base_branch="nowhere", head_branch="feature", limit=1, include_symbols=True), "origin/nowhere...feature"),
    (dict(base_branch="master", head_branch="no-such-head"), "origin/master...no-such-head"),
])
def test_branch_diff_errors_come_back_alone(repo, branches, kwargs, named):
    result = repo.get_branch_diff(branches.path, **kwargs)
    # git's complaint about the retried range, and no paging keys.
    assert list(result) == ["error"] and named in result["error"]


def test_branch_diff_detects_the_default_base_only_for_none(repo, branches):
    result = repo.get_branch_diff(branches.path, base_branch=None, head_branch="feature")
    assert (result["base_branch"], result["total_count"]) == ("master", 5)
    # Current branch master against base master.
    assert repo.get_branch_diff(branches.path, base_branch=None)["note"] == "Already on base branch"


def test_branch_diff_of_many_files(repo, tmp_path):
    git = Repo(tmp_path / "wide")
    git.commit("base", {"keep.txt": "k\n"}, day=1)
    git.git("checkout", "-q", "-b", "wide")
    git.commit("wide", {f"f{i:03}.txt": "x\n" for i in range(120)}, day=2)
    tail = repo.get_branch_diff(git.path, head_branch="wide", offset=100)
    assert [f["path"] for f in tail["files"]] == [f"f{i:03}.txt" for i in range(100, 120)]
    assert (tail["files_changed"], tail["total_count"], tail["truncated"], tail["has_more"]) == (120, 120, False,
                                                                                                 False)
    assert "hint" not in tail
    head = repo.get_branch_diff(git.path, head_branch="wide")
    assert len(head["files"]) == 50 and head["truncated"] is head["has_more"] is True
    assert head["hint"] == "Showing 50 of 120. Use offset/limit to paginate."


@pytest.fixture
def fake_diff(monkeypatch):
    """get_branch_diff of vornish replaced: it returns the next prepared dict and keeps its arguments."""
    answers, calls = [], []

    def fake(repo_root, base_branch=None, head_branch=None):
        calls.append((repo_root, base_branch, head_branch))
        return answers.pop(0)

    monkeypatch.setattr(vornish, "get_branch_diff", fake)
    return answers, calls


def test_branch_diff_completes_the_dict_that_vornish_built(repo, fake_diff, tmp_path):
    answers, calls = fake_diff
    built = {"base_branch": "a", "head_branch": "b", "files_changed": 3, "commit_count": 1,
             "files": [{"path": "x"}, {"path": "y"}, {"path": "z"}]}
    error = {"error": "boom", "files": [{"path": "x"}]}
    no_files = {"base_branch": "a", "head_branch": "b"}
    answers.extend([built, error, no_files])
    first = built["files"][1]
    assert repo.get_branch_diff(tmp_path, "a", "b", True, 1, 1) is built
    assert built["files"] == [{"path": "y", "symbols": []}] and built["files"][0] is first
    assert repo.get_branch_diff(tmp_path, head_branch="b") is error and error == {"error": "boom",
                                                                                   "files": [{"path": "x"}]}
    assert repo.get_branch_diff(tmp_path, base_branch=None) == {
        "base_branch": "a", "head_branch": "b", "files": [], "total_count": 0, "truncated": False,
        "has_more": False, "offset": 0}
    assert calls == [(tmp_path, "a", "b"), (tmp_path, "main", "b"), (tmp_path, None, None)]
