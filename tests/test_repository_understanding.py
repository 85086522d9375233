"""The understanding cache: store and recall with freshness, target parsing, invalidation by path,
statistics with paging and filters, related entries and clean-up by age."""

from __future__ import annotations

import json
import logging

import pytest
from hypothesis import given
from hypothesis import strategies as st

from dovra_quendel.models import File
from dovra_quendel.models import ai_understanding
from dovra_quendel.storage.repository import Repository, _escape_like_pattern

FILE_BY_PATH = "SELECT id, path, language, content_hash, file_mtime, component_id, indexed_at FROM files WHERE path = ?"
EXISTING = "SELECT access_count, created_at FROM ai_understanding WHERE scope = ? AND target_path = ?"
INSERT = (
    "INSERT OR REPLACE INTO ai_understanding (scope, target_path, understanding, source_hash, created_at, "
    "accessed_at, access_count) VALUES "
)
INSERT_NEW = INSERT + "(?, ?, ?, ?, datetime('now'), datetime('now'), ?)"
INSERT_KEEP = INSERT + "(?, ?, ?, ?, ?, datetime('now'), ?)"
ENTRY = (
    "SELECT id, scope, target_path, understanding, source_hash, created_at, accessed_at, access_count "
    "FROM ai_understanding WHERE scope = ? AND target_path = ?"
)
TOUCH = "UPDATE ai_understanding SET accessed_at = datetime('now'), access_count = access_count + 1 WHERE id = ?"
STATS = "SELECT scope, COUNT(*), AVG(access_count), MIN(accessed_at), MAX(accessed_at) FROM ai_understanding"
PAGE = "SELECT scope, target_path, understanding, source_hash, access_count FROM ai_understanding"
BY_IMPORTANCE = (
    " ORDER BY CASE CASE WHEN json_valid(understanding) THEN json_extract(understanding, '$.importance') END "
    "WHEN 'critical' THEN 1 WHEN 'high' THEN 2 WHEN 'medium' THEN 3 ELSE 4 END, access_count DESC LIMIT ? OFFSET ?"
)

U = {"purpose": "p", "importance": "high"}


def index_file(repo, path, content_hash):
    return repo.insert_file(File(None, path, "python", content_hash, 1.0))


def rows(repo):
    """(scope, target_path, access_count) of every entry, in id order."""
    return repo.db.fetchall("SELECT scope, target_path, access_count FROM ai_understanding ORDER BY id")


def targets(repo):
    return sorted((scope, path) for scope, path, _ in rows(repo))


def store_all(repo, entries):
    for scope, target, *extra in entries:
        repo.store_understanding(scope, target, extra[0] if extra else U)


def age(repo, target, modifier):
    """Moves an entry's access time by an SQLite datetime modifier."""
    repo.db.execute(
        "UPDATE ai_understanding SET accessed_at = datetime('now', ?) WHERE target_path = ?", (modifier, target)
    )


# --- Store and recall -----------------------------------------------------


def test_store_writes_json_text_and_the_files_hash(repo, recorder, recorded_repo):
    index_file(repo, "src/auth/oauth.py", "h1")
    understanding = {"purpose": "Authentifizierung ✓", "importance": "high", "nested": {"k": [1, 2.5, None, True]}}

    new_id = recorded_repo.store_understanding("file", "src/./auth//oauth.py", understanding)

    text = json.dumps(understanding)
    assert recorder.calls == [
        ("fetchone", FILE_BY_PATH, ("src/auth/oauth.py",)),
        ("fetchone", EXISTING, ("file", "src/auth/oauth.py")),
        ("execute", INSERT_NEW, ("file", "src/auth/oauth.py", text, "h1", 0)),
    ]
    assert repo.db.fetchone("SELECT id, understanding FROM ai_understanding") == (new_id, text)
    assert new_id > 0


def test_store_again_keeps_creation_time_and_access_count(repo, recorder, recorded_repo):
    first = repo.store_understanding("module", "src/auth", U)
    repo.db.execute("UPDATE ai_understanding SET created_at = '2020-01-01 00:00:00'")
    repo.recall_understanding("src/auth")

    second = recorded_repo.store_understanding("module", "src/auth/", {"purpose": "q", "importance": "low"})

    assert second != first
    assert recorder.calls[-1] == (
        "execute",
        INSERT_KEEP,
        ("module", "src/auth", '{"purpose": "q", "importance": "low"}', None, "2020-01-01 00:00:00", 1),
    )
    assert repo.db.fetchall("SELECT id, created_at, access_count FROM ai_understanding") == [
        (second, "2020-01-01 00:00:00", 1)
    ]


def test_class_entry_takes_the_hash_of_its_file_part(repo, recorder, recorded_repo):
    index_file(repo, "src/a.py", "ha")
    recorded_repo.store_understanding("class", "src/a.py::Outer::Inner", U)
    recorded_repo.store_understanding("class", "src/a.py", U)  # no "::": no lookup, no hash
    recorded_repo.store_understanding("project", "./whole", U)  # stored as passed

    assert [call[:2] for call in recorder.calls].count(("fetchone", FILE_BY_PATH)) == 1
    assert recorder.calls[0] == ("fetchone", FILE_BY_PATH, ("src/a.py",))
    assert repo.db.fetchall("SELECT scope, target_path, source_hash FROM ai_understanding ORDER BY id") == [
        ("class", "src/a.py::Outer::Inner", "ha"),
        ("class", "src/a.py", None),
        ("project", "./whole", None),
    ]


@pytest.mark.parametrize(
    "scope, understanding, message",
    [
        ("all", U, "Invalid scope: all. Must be one of ['file', 'class', 'module', 'project']"),
        ("File", {}, "Invalid scope: File. Must be one of ['file', 'class', 'module', 'project']"),
        ("file", {}, "understanding must contain 'purpose' field"),
        ("file", {"importance": "high"}, "understanding must contain 'purpose' field"),
        ("file", {"purpose": None}, "understanding must contain 'importance' field"),
    ],
)
def test_store_rejects_before_touching_the_database(recorder, recorded_repo, scope, understanding, message):
    with pytest.raises(ValueError) as error:
        recorded_repo.store_understanding(scope, "src/a.py", understanding)
    assert str(error.value) == message
    assert recorder.calls == []


def test_store_reads_valid_scopes_at_each_call(repo, monkeypatch):
    monkeypatch.setattr(ai_understanding, "VALID_SCOPES", ("file", "symbol"))
    assert repo.store_understanding("symbol", "a.b", U) > 0
    with pytest.raises(ValueError, match=r"^Invalid scope: module\. Must be one of \('file', 'symbol'\)$"):
        repo.store_understanding("module", "src", U)


@pytest.mark.parametrize(
    "understanding",
    [
        pytest.param({"purpose": object(), "importance": "high"}, id="object"),
        # a NaN before it changes nothing: the host's encoder lets NaN through
        pytest.param({"purpose": "p", "importance": float("nan"), "owner": object()}, id="nan-before-an-object"),
    ],
)
def test_value_without_json_form_fails_after_the_read_and_writes_nothing(repo, recorder, recorded_repo, understanding):
    with pytest.raises(TypeError):
        recorded_repo.store_understanding("module", "src", understanding)
    assert recorder.statements() == [EXISTING]
    assert rows(repo) == []


@pytest.mark.parametrize(
    "understanding",
    [
        {"purpose": "p", "importance": float("nan")},
        {"purpose": "p", "importance": "high", "score": float("inf")},
        {"purpose": "p", "importance": "high", "deep": [1, {"low": -float("inf")}]},
    ],
)
def test_store_refuses_nan_and_infinity_before_writing(repo, recorder, recorded_repo, understanding):
    with pytest.raises(ValueError, match="^understanding must not contain NaN or Infinity"):
        recorded_repo.store_understanding("module", "src", understanding)
    assert "execute" not in [call[0] for call in recorder.calls]
    assert rows(repo) == []
    assert repo.get_understanding_stats()["total"] == 0


def cyclic(members):
    """A map with `members` that holds itself through its list of related targets."""
    understanding = {"purpose": "p", "importance": "high", **members}
    understanding["related_to"] = ["src/a.py", understanding]
    return understanding


@pytest.mark.parametrize(
    "members",
    [
        pytest.param({}, id="cycle"),
        # the host's encoder lets NaN through and stops at the cycle, so that is the error
        pytest.param({"score": float("nan")}, id="nan-before-the-cycle"),
    ],
)
def test_a_circular_map_fails_as_the_host_encoder_does_and_writes_nothing(repo, recorder, recorded_repo, members):
    with pytest.raises(ValueError) as error:
        recorded_repo.store_understanding("module", "src", cyclic(members))
    assert str(error.value) == "Circular reference detected"
    assert recorder.statements() == [EXISTING]
    assert rows(repo) == []


def test_recall_records_the_access_and_returns_the_values_from_before(repo, recorder, recorded_repo):
    index_file(repo, "src/a.py", "h")
    entry_id = repo.store_understanding("file", "src/a.py", U)

    first = recorded_repo.recall_understanding("src/a.py")

    # "a.py" holds a dot: a file without a lookup; the one lookup is the freshness test's.
    assert recorder.calls == [
        ("fetchone", ENTRY, ("file", "src/a.py")),
        ("execute", TOUCH, (entry_id,)),
        ("fetchone", FILE_BY_PATH, ("src/a.py",)),
    ]
    assert (first.id, first.scope, first.target_path, first.understanding) == (entry_id, "file", "src/a.py", U)
    assert (first.access_count, first.fresh, first.source_hash) == (0, True, "h")
    assert repo.recall_understanding("src/a.py").access_count == 1
    assert rows(repo) == [("file", "src/a.py", 2)]


def test_readonly_lookup_writes_nothing(repo, recorder, recorded_repo):
    repo.store_understanding("module", "src", U)
    entry = recorded_repo._get_understanding_readonly("src")
    assert (entry.scope, entry.target_path, entry.access_count, entry.fresh) == ("module", "src", 0, True)
    assert "execute" not in [call[0] for call in recorder.calls]
    assert recorded_repo._get_understanding_readonly("elsewhere") is None
    assert recorded_repo.recall_understanding("elsewhere") is None
    assert "execute" not in [call[0] for call in recorder.calls]
    assert rows(repo) == [("module", "src", 0)]


@pytest.mark.parametrize(
    "target, expected",
    [
        ("project", ("project", "project")),
        ("Project", ("module", "Project")),
        ("src/a.py::Cls", ("class", "src/a.py::Cls")),
        ("src//a.py::Cls", ("class", "src/a.py::Cls")),
        ("src/auth", ("module", "src/auth")),
        ("src/auth/", ("module", "src/auth")),
        ("src/v1.2", ("file", "src/v1.2")),
        ("src.d/Makefile", ("file", "src.d/Makefile")),  # indexed, no dot in its last part
        ("src.d/Rakefile", ("module", "src.d/Rakefile")),
        ("src\\auth\\x.py", ("file", "src/auth/x.py")),
        ("", ("file", ".")),
    ],
)
def test_parse_target(repo, target, expected):
    index_file(repo, "src.d/Makefile", "m")
    assert repo._parse_understanding_target(target) == expected


def test_recall_finds_only_what_parsing_names(repo):
    store_all(repo, [("project", "project"), ("project", "whole"), ("module", "lib/v1.2"), ("file", "Makefile")])
    assert repo.recall_understanding("project").target_path == "project"
    assert repo.recall_understanding("whole") is None
    assert repo.recall_understanding("lib/v1.2") is None  # taken for a file
    assert repo.recall_understanding("Makefile") is None  # not indexed: taken for a module
    index_file(repo, "Makefile", "m")
    assert repo.recall_understanding("Makefile").scope == "file"


@pytest.mark.parametrize(
    "scope, target, stored_hash, fresh",
    [
        ("file", "src/a.py", "h", True),
        ("file", "src/a.py", "other", False),
        ("file", "src/gone.py", "h", False),
        ("file", "src/gone.py", None, True),
        ("file", "src/gone.py", "", True),
        ("class", "src/a.py::C", None, True),
        ("class", "src/a.py::C", "h", True),
        ("class", "src/a.py::C", "other", False),
        ("class", "src/gone.py::C", None, False),
        ("class", "src/gone.py", "h", True),
        ("module", "src/gone", "h", True),
        ("project", "project", "h", True),
    ],
)
def test_freshness(repo, scope, target, stored_hash, fresh):
    index_file(repo, "src/a.py", "h")
    assert repo._check_understanding_freshness(scope, target, stored_hash) is fresh


def test_recall_turns_stale_when_the_indexed_file_changes_or_goes(repo):
    file_id = index_file(repo, "src/a.py", "h1")
    store_all(repo, [("file", "src/a.py"), ("class", "src/a.py::C")])
    index_file(repo, "src/b.py", "hb")
    repo.store_understanding("file", "src/late.py", U)  # stored before indexing: no hash

    assert repo.recall_understanding("src/a.py").fresh
    repo.update_file(File(file_id, "src/a.py", "python", "h2", 2.0))
    assert not repo.recall_understanding("src/a.py").fresh
    assert not repo.recall_understanding("src/a.py::C").fresh
    repo.delete_file(file_id)
    assert not repo.recall_understanding("src/a.py").fresh
    assert repo.recall_understanding("src/late.py").fresh


# --- Invalidation ---------------------------------------------------------


def test_invalidate_file_removes_its_entry_and_its_classes(repo, recorder, recorded_repo, caplog):
    store_all(
        repo,
        [
            ("file", "src/auth/oauth.py"),
            ("class", "src/auth/oauth.py::A"),
            ("class", "SRC/Auth/OAuth.py::B"),
            ("module", "src/auth/oauth.py"),
            ("file", "src/auth/oauth.pyx"),
            ("class", "src/auth/oauth.pyx::C"),
            ("file", "SRC/auth/oauth.py"),
        ],
    )
    with caplog.at_level(logging.DEBUG, logger="dovra_quendel.storage.repository"):
        assert recorded_repo.invalidate_understanding("./src/auth/oauth.py") == 3

    assert recorder.calls == [
        ("execute", "DELETE FROM ai_understanding WHERE scope = 'file' AND target_path = ?", ("src/auth/oauth.py",)),
        (
            "execute",
            "DELETE FROM ai_understanding WHERE scope = 'class' AND target_path LIKE ? ESCAPE '\\'",
            ("src/auth/oauth.py::%",),
        ),
    ]
    assert targets(repo) == [
        ("class", "src/auth/oauth.pyx::C"),
        ("file", "SRC/auth/oauth.py"),
        ("file", "src/auth/oauth.pyx"),
        ("module", "src/auth/oauth.py"),
    ]
    assert [(r.levelno, r.getMessage(), r.args) for r in caplog.records] == [
        (logging.DEBUG, "Invalidated 3 AI understanding entries for src/auth/oauth.py", ())
    ]


@pytest.mark.parametrize("special", ["_", "%"])
def test_invalidate_matches_like_characters_literally(repo, special):
    path = f"src/my{special}file.py"
    store_all(repo, [("class", f"{path}::A"), ("class", "src/myXfile.py::B"), ("class", "src/myXYfile.py::C")])
    assert repo.invalidate_understanding(path) == 1
    assert f"{path}::A" not in [target for _, target in targets(repo)]


def test_invalidate_module_removes_everything_below_it(repo, recorder, recorded_repo, caplog):
    store_all(
        repo,
        [
            ("module", "src/auth"),
            ("file", "src/auth/x.py"),
            ("class", "src/auth/x.py::K"),
            ("module", "src/auth/sub"),
            ("file", "src/auth"),
            ("module", "src/authz"),
            ("file", "src/authz/y.py"),
            ("project", "project"),
            ("project", "src/auth/as-project"),
        ],
    )
    with caplog.at_level(logging.DEBUG, logger="dovra_quendel.storage.repository"):
        assert recorded_repo.invalidate_understanding_for_module("src/auth/") == 5

    assert recorder.calls == [
        ("execute", "DELETE FROM ai_understanding WHERE scope = 'module' AND target_path = ?", ("src/auth",)),
        ("execute", "DELETE FROM ai_understanding WHERE target_path LIKE ? ESCAPE '\\'", ("src/auth/%",)),
    ]
    assert targets(repo) == [
        ("file", "src/auth"),
        ("file", "src/authz/y.py"),
        ("module", "src/authz"),
        ("project", "project"),
    ]
    assert [r.getMessage() for r in caplog.records] == ["Invalidated 5 AI understanding entries for module src/auth"]


def test_invalidation_that_removes_nothing_logs_nothing(repo, caplog):
    repo.store_understanding("module", "src", U)
    with caplog.at_level(logging.DEBUG, logger="dovra_quendel.storage.repository"):
        assert repo.invalidate_understanding("src/none.py") == 0
        assert repo.invalidate_understanding_for_module("lib") == 0
    assert caplog.records == []


texts = st.text(alphabet=st.sampled_from("ab_%\\[]*?/é\ud800"), max_size=12)


@given(texts)
def test_escape_like_matches_the_replacement_chain(text):
    expected = text.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_")
    assert Repository._escape_like(text) == expected == _escape_like_pattern(text)


@given(texts)
def test_escape_glob_matches_the_replacement_chain(text):
    assert Repository._escape_glob(text) == text.replace("[", "[[]").replace("*", "[*]").replace("?", "[?]")


@pytest.mark.parametrize("text", ["a[1]*?b", "[", "]", "**", "x?[!y]"])
def test_escaped_patterns_match_only_themselves_in_sqlite(repo, text):
    def matches(condition, pattern, candidate):
        return repo.db.fetchone(f"SELECT ? {condition}", (candidate, pattern))[0]

    glob = Repository._escape_glob(text)
    like = Repository._escape_like(text)
    assert matches("GLOB ?", glob, text) and matches("LIKE ? ESCAPE '\\'", like, text)
    assert not matches("GLOB ?", glob, text + "x") and not matches("GLOB ?", glob, "a1b")


# --- Statistics ------------------------------------------------------------


BAD_SORT = "Invalid sort_by 'name'. Must be one of: access_count, importance, target"


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"sort_by": "name"}, BAD_SORT),
        ({"sort_by": "name", "scope_filter": "all"}, BAD_SORT),
        ({"scope_filter": "all"}, "Invalid scope 'all'. Must be one of: class, file, module, project"),
        ({"scope_filter": ""}, "Invalid scope ''. Must be one of: class, file, module, project"),
    ],
)
def test_stats_rejects_before_any_statement(recorder, recorded_repo, kwargs, message):
    with pytest.raises(ValueError) as error:
        recorded_repo.get_understanding_stats(**kwargs)
    assert str(error.value) == message
    assert recorder.calls == []


@pytest.mark.parametrize(
    "kwargs, where, params",
    [
        ({}, "", ()),
        ({"filter_pattern": " \t\u3000"}, "", ()),
        ({"scope_filter": "file"}, " WHERE scope = ?", ("file",)),
        (
            {"filter_pattern": " a_b%", "scope_filter": "class"},
            " WHERE LOWER(target_path) LIKE LOWER(?) ESCAPE '\\' AND scope = ?",
            ("% a\\_b\\%%", "class"),
        ),
        (
            {"filter_pattern": "[x]*?", "case_insensitive": False},
            " WHERE target_path GLOB ?",
            ("*[[]x][*][?]*",),
        ),
    ],
)
def test_stats_statements(recorder, recorded_repo, kwargs, where, params):
    recorded_repo.get_understanding_stats(limit=10, offset=3, **kwargs)
    assert recorder.calls == [
        ("fetchall", STATS + where + " GROUP BY scope", *((params,) if params else ())),
        ("fetchall", PAGE + where + BY_IMPORTANCE, (*params, 11, 3)),
    ]


@pytest.fixture
def cache(repo):
    """Entries over three scopes with distinct access counts; src/a.py is indexed with hash "h"."""
    index_file(repo, "src/a.py", "h")
    entries = [
        ("file", "src/a.py", "low", 5),
        ("file", "src/b.py", "critical", 0),
        ("class", "src/a.py::C", "high", 1),
        ("module", "src", None, 9),
        ("module", "lib", "medium", 2),
        ("class", "lib/x.py::D", "High", 3),
        ("file", "lib/z.py", "high", 4),
    ]
    for scope, target, importance, count in entries:
        repo.store_understanding(scope, target, {"purpose": target, "importance": importance})
        repo.db.execute("UPDATE ai_understanding SET access_count = ? WHERE target_path = ?", (count, target))
    # An entry written by an older writer, without "importance".
    repo.db.execute("UPDATE ai_understanding SET understanding = '{\"purpose\": \"src\"}' WHERE target_path = 'src'")
    return repo


def page_order(stats):
    """(target, importance, access_count) of the page's entries, scope by scope."""
    return [
        (entry["target"], entry["importance"], entry["access_count"])
        for scope in stats["by_scope"].values()
        for entry in scope["entries"]
    ]


def cache_order(repo, sort_by):
    """The page order over all scopes, read one entry at a time through offset."""
    out = []
    offset = 0
    while True:
        stats = repo.get_understanding_stats(limit=1, offset=offset, sort_by=sort_by, include_fresh=False)
        page = page_order(stats)
        out.extend(page)
        if not stats["has_more"]:
            return out
        offset += 1


@pytest.mark.parametrize(
    "sort_by, expected",
    [
        # "High" and a missing key rank with "low", after every medium entry; the missing key reads "medium".
        ("importance", [("src/b.py", "critical", 0), ("lib/z.py", "high", 4), ("src/a.py::C", "high", 1),
                        ("lib", "medium", 2), ("src", "medium", 9), ("src/a.py", "low", 5),
                        ("lib/x.py::D", "High", 3)]),
        ("access_count", [("src", "medium", 9), ("src/a.py", "low", 5), ("lib/z.py", "high", 4),
                          ("lib/x.py::D", "High", 3), ("lib", "medium", 2), ("src/a.py::C", "high", 1),
                          ("src/b.py", "critical", 0)]),
        ("target", [("lib", "medium", 2), ("lib/x.py::D", "High", 3), ("lib/z.py", "high", 4), ("src", "medium", 9),
                    ("src/a.py", "low", 5), ("src/a.py::C", "high", 1), ("src/b.py", "critical", 0)]),
    ],
)
def test_stats_orders(cache, sort_by, expected):
    assert cache_order(cache, sort_by) == expected
    assert cache.get_understanding_stats(sort_by=sort_by)["total"] == 7


def test_stats_scope_maps_and_freshness(cache):
    cache.recall_understanding("src/a.py")  # 6 accesses now: the file scope's mean is 10 / 3
    stats = cache.get_understanding_stats(sort_by="target")
    assert list(stats) == ["by_scope", "total", "offset", "limit", "has_more", "truncated"]
    files = stats["by_scope"]["file"]
    assert list(files) == ["count", "avg_accesses", "oldest_access", "newest_access", "entries"]
    assert files["count"] == 3 and files["avg_accesses"] == 3.3 and type(files["avg_accesses"]) is float
    assert files["entries"] == [
        {"target": "lib/z.py", "importance": "high", "access_count": 4, "fresh": True},
        {"target": "src/a.py", "importance": "low", "access_count": 6, "fresh": True},
        {"target": "src/b.py", "importance": "critical", "access_count": 0, "fresh": True},
    ]
    assert stats["by_scope"]["class"]["entries"][0] == {
        "target": "lib/x.py::D", "importance": "High", "access_count": 3, "fresh": False
    }
    oldest, newest = files["oldest_access"], files["newest_access"]
    assert len(oldest) == 19 and oldest <= newest


@pytest.mark.parametrize(
    "counts, mean",
    [
        ([0, 0], 0),  # never recalled: the integer 0
        ([1], 1.0),
        ([1, 0, 0, 0], 0.2),  # 0.25: the tie goes to the even digit
        ([7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], 0.3),  # 0.35 is stored just below
        ([2, 0, 0], 0.7),
    ],
)
def test_stats_mean_accesses_rounds_as_the_host(repo, counts, mean):
    for n, count in enumerate(counts):
        repo.store_understanding("module", f"m{n}", U)
        repo.db.execute("UPDATE ai_understanding SET access_count = ? WHERE target_path = ?", (count, f"m{n}"))
    value = repo.get_understanding_stats()["by_scope"]["module"]["avg_accesses"]
    assert value == mean and type(value) is type(mean)


def test_stats_page_is_one_slice_over_all_scopes(cache):
    stats = cache.get_understanding_stats(limit=0)
    assert stats["has_more"] is True and stats["truncated"] is True and stats["total"] == 7
    assert {scope: (s["count"], s["entries"]) for scope, s in stats["by_scope"].items()} == {
        "class": (2, []), "file": (3, []), "module": (2, [])
    }
    stats = cache.get_understanding_stats(limit=3, offset=2, sort_by="target", include_fresh=False)
    assert sorted(t for t, *_ in page_order(stats)) == ["lib/z.py", "src", "src/a.py"]
    assert (stats["offset"], stats["limit"], stats["has_more"]) == (2, 3, True)
    assert all("fresh" not in e for s in stats["by_scope"].values() for e in s["entries"])


def test_stats_without_freshness_looks_nothing_up(cache, recorder, recorded_repo):
    recorded_repo.get_understanding_stats(include_fresh=False)
    assert len(recorder.calls) == 2


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({"filter_pattern": "AUTH"}, ["src/Auth/x.py", "src/auth/oauth.py"]),
        ({"filter_pattern": "AUTH", "case_insensitive": False}, []),
        ({"filter_pattern": "Auth", "case_insensitive": False}, ["src/Auth/x.py"]),
        ({"filter_pattern": "[v1]"}, ["lib/[v1]/a.py"]),
        ({"filter_pattern": "[v1]", "case_insensitive": False}, ["lib/[v1]/a.py"]),
        ({"filter_pattern": "*", "case_insensitive": False}, ["lib/*.py"]),
        ({"filter_pattern": "%"}, ["lib/100%.py"]),
        ({"filter_pattern": " a"}, ["lib/ a.py"]),
        ({"filter_pattern": "  "}, ["lib/ a.py", "lib/*.py", "lib/100%.py", "lib/[v1]/a.py", "lib/v.py",
                                    "src/Auth/x.py", "src/auth/oauth.py"]),
        ({"filter_pattern": "a", "scope_filter": "module"}, []),
    ],
)
def test_stats_filters(repo, kwargs, expected):
    store_all(repo, [("file", t) for t in
                     ["src/auth/oauth.py", "src/Auth/x.py", "lib/[v1]/a.py", "lib/v.py", "lib/*.py",
                      "lib/100%.py", "lib/ a.py"]])
    stats = repo.get_understanding_stats(sort_by="target", include_fresh=False, **kwargs)
    assert [t for t, *_ in page_order(stats)] == expected
    assert stats["total"] == len(expected)


def test_stats_list_an_undecodable_entry_of_the_page_without_importance(repo):
    store_all(repo, [("module", "a"), ("module", "b")])
    repo.db.execute("UPDATE ai_understanding SET understanding = '{oops' WHERE target_path = 'b'")
    assert page_order(repo.get_understanding_stats(sort_by="target")) == [("a", "high", 0), ("b", "medium", 0)]


@pytest.mark.parametrize(
    "text, importance",
    [
        ("{oops", "medium"),
        ('{"purpose": "b", "importance": "critical", "score": NaN}', "critical"),  # as an older store wrote it
        ("[1, 2]", "medium"),
        ('"critical"', "medium"),
        # nested past the decoder's recursion limit: RecursionError, not ValueError
        pytest.param("[" * 100_000 + "]" * 100_000, "medium", id="lists-100000-deep"),
        pytest.param('{"purpose": "b", "importance": "critical", "deep": ' + "[" * 100_000 + "]" * 100_000 + "}",
                     "medium", id="map-over-lists-100000-deep"),
    ],
)
def test_stats_sort_a_stored_text_that_is_no_json_map_as_without_importance(repo, text, importance):
    store_all(repo, [("module", "a", {"purpose": "a", "importance": "low"}), ("module", "b"),
                     ("module", "c", {"purpose": "c", "importance": "critical"})])
    repo.db.execute("UPDATE ai_understanding SET access_count = 1 WHERE target_path = 'a'")
    repo.db.execute("UPDATE ai_understanding SET understanding = ? WHERE target_path = 'b'", (text,))
    for _ in range(2):  # and the next call works as well
        stats = repo.get_understanding_stats()
        assert page_order(stats) == [("c", "critical", 0), ("a", "low", 1), ("b", importance, 0)]


# --- Related entries ---------------------------------------------------------


def test_related_follows_the_first_targets_without_recording_access(repo, recorder, recorded_repo):
    index_file(repo, "src/b.py", "hb")
    repo.store_understanding(
        "file", "src/a.py", {"purpose": "a", "importance": "high", "related_to": ["src/gone.py", "src/b.py", "src/c"]}
    )
    repo.store_understanding("file", "src/b.py", {"purpose": "b", "importance": "critical"})
    repo.store_understanding("module", "src/c", {"purpose": "c", "importance": None, "extra": 1})

    assert recorded_repo.get_related_understanding("src/a.py", 2) == [
        {"target": "src/b.py", "scope": "file", "fresh": True, "purpose": "b", "importance": "critical"}
    ]
    assert recorded_repo.get_related_understanding("src/a.py") == [
        {"target": "src/b.py", "scope": "file", "fresh": True, "purpose": "b", "importance": "critical"},
        {"target": "src/c", "scope": "module", "fresh": True, "purpose": "c", "importance": None},
    ]
    assert "execute" not in [call[0] for call in recorder.calls]
    assert [count for *_, count in rows(repo)] == [0, 0, 0]


@pytest.mark.parametrize(
    "related_to, max_related, expected",
    [
        (5, 5, []),
        ({"src/b.py": 1}, 5, []),
        ("src/b.py", 5, []),  # a text is one target, not a list of characters
        ([5, None, ["src/b.py"], {"t": "src/b.py"}, "src/b.py"], 5, ["src/b.py"]),
        ([5, "src/b.py"], 1, []),  # a skipped item is not replaced by a later one
    ],
)
def test_related_takes_only_texts_from_a_list(repo, related_to, max_related, expected):
    repo.store_understanding("file", "src/a.py", {**U, "related_to": related_to})
    repo.store_understanding("file", "src/b.py", U)
    assert [r["target"] for r in repo.get_related_understanding("src/a.py", max_related)] == expected


def test_related_entry_whose_text_is_no_map(repo):
    repo.store_understanding("file", "src/a.py", {**U, "related_to": ["src/b.py"]})
    repo.store_understanding("file", "src/b.py", U)
    repo.db.execute("UPDATE ai_understanding SET understanding = '[1]' WHERE target_path = 'src/b.py'")
    assert repo.get_related_understanding("src/a.py") == [
        {"target": "src/b.py", "scope": "file", "fresh": True, "purpose": None, "importance": None}
    ]
    repo.db.execute("UPDATE ai_understanding SET understanding = '[\"src/b.py\"]' WHERE target_path = 'src/a.py'")
    assert repo.get_related_understanding("src/a.py") == []


def test_related_is_empty_without_entry_or_targets(repo):
    repo.store_understanding("module", "src", U)
    repo.store_understanding("module", "lib", {**U, "related_to": []})
    assert repo.get_related_understanding("nowhere") == []
    assert repo.get_related_understanding("src") == []
    assert repo.get_related_understanding("lib", max_related=5) == []


# --- Clean-up ------------------------------------------------------------------


def test_cleanup_removes_entries_not_accessed_within_the_period(repo, recorder, recorded_repo, caplog):
    store_all(repo, [("module", "old"), ("module", "recent"), ("module", "now")])
    age(repo, "old", "-31 days")
    age(repo, "recent", "-29 days")

    with caplog.at_level(logging.DEBUG, logger="dovra_quendel.storage.repository"):
        assert recorded_repo.cleanup_stale_understanding() == 1
        assert recorded_repo.cleanup_stale_understanding(30) == 0

    assert recorder.calls[0] == (
        "execute", "DELETE FROM ai_understanding WHERE accessed_at < datetime('now', ?)", ("-30 days",)
    )
    assert [target for _, target, _ in rows(repo)] == ["recent", "now"]
    assert [(r.levelno, r.getMessage()) for r in caplog.records] == [
        (logging.INFO, "Cleaned up 1 stale AI understanding entries")
    ]


def test_cleanup_edges_of_the_age(repo):
    store_all(repo, [("module", "second-ago"), ("module", "now")])
    age(repo, "second-ago", "-1 seconds")
    age(repo, "now", "+5 seconds")  # stays within the current second while the test runs
    assert repo.cleanup_stale_understanding(-1) == 0  # "--1 days": SQLite gives null, nothing compares
    assert repo.cleanup_stale_understanding(0) == 1
    assert [target for _, target, _ in rows(repo)] == ["now"]
