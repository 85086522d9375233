"""A tour of the native core on a small, real index built in a temporary folder."""

from __future__ import annotations

import hashlib
import subprocess
import tempfile
from pathlib import Path

from dovra_quendel import plaudet
from dovra_quendel.models import Component, Edge, File, Symbol
from dovra_quendel.sorrance import SORRANCE, get_annotations, get_tool_description
from dovra_quendel.storage.repository import Repository, _normalize_path, create_repository
from dovra_quendel.tessick import ContextBuilder
from dovra_quendel.utils import vornish
from dovra_quendel.utils.wendrell import is_indexable_path

COMPONENTS = [("app", "web", "src/app/**"), ("auth", "domain", "src/auth/**")]

# path, component, source text, symbols (name, kind, fqn, start, end, signature, exported, docstring)
SOURCES = [
    ("src/app/server.py", "app",
     "from auth.login import login\n\nclass Handler:\n    pass\n\nclass Server(Handler):\n"
     "    def handle(self, request):\n        # TODO: rate limiting\n"
     "        return login(request.user, request.password)\n",
     [("Handler", "class", "app.server.Handler", 3, 4, "class Handler", True, None),
      ("Server", "class", "app.server.Server", 6, 9, "class Server(Handler)", True, "HTTP front end."),
      ("handle", "method", "app.server.Server.handle", 7, 9, "def handle(self, request)", True,
       "Route one request to its handler...")]),
    ("src/auth/login.py", "auth",
     "import hashlib\n\ndef login(user, password):\n    return _hash(password) == user.secret\n\n"
     "def _hash(text):\n    # TODO: use a slow hash\n    return hashlib.sha256(text.encode()).hexdigest()\n\n"
     "def _legacy_check(user):\n    return user.secret is not None\n\n"
     "def _hash_bytes(text):\n    return hashlib.sha256(text).hexdigest()\n",
     [("login", "function", "auth.login.login", 3, 4, "def login(user, password)", True, "Check credentials."),
      ("_hash", "function", "auth.login._hash", 6, 8, "def _hash(text)", False, None),
      ("_legacy_check", "function", "auth.login._legacy_check", 10, 11, "def _legacy_check(user)", False, None),
      ("_hash_bytes", "function", "auth.login._hash_bytes", 13, 14, "def _hash_bytes(text)", False, None)]),
    ("tests/test_login.py", None,
     "from auth.login import login\n\ndef test_login():\n    assert not login(User(secret='x'), 'y')\n",
     [("test_login", "function", "tests.test_login.test_login", 3, 4, "def test_login()", False, None)]),
]

EDGES = [
    ("app.server.Server.handle", "auth.login.login", "call"),
    ("auth.login.login", "auth.login._hash", "call"),
    ("tests.test_login.test_login", "auth.login.login", "call"),
    ("tests.test_login.test_login", "auth.login.login", "import"),
    ("app.server.Server", "app.server.Handler", "type"),
]


def build_index(root: Path) -> Repository:
    """Writes the sources under root and indexes them through the repository."""
    repo = create_repository(root / ".dq" / "index" / "index.db")
    component_ids = {name: repo.insert_component(Component(None, name, layer, pattern))
                     for name, layer, pattern in COMPONENTS}
    for path, component, text, symbols in SOURCES:
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text, encoding="utf-8")
        digest = hashlib.sha256(text.encode()).hexdigest()[:16]
        file_id = repo.insert_file(File(None, path, "python", digest, 0.0, component_ids.get(component)))
        repo.insert_symbols_batch([Symbol(None, file_id, *fields) for fields in symbols])
    fqn_id = {fqn: repo.get_symbol_by_fqn(fqn).id for source, target, _ in EDGES for fqn in (source, target)}
    repo.insert_edges_batch([Edge(None, fqn_id[source], fqn_id[target], kind) for source, target, kind in EDGES])
    return repo


def show_git_analyses(root: Path, repo: Repository) -> None:
    """Recent changes, hotspots and a branch diff of a small git history over the indexed sources."""
    def git(*args):
        subprocess.run(["git", "-c", "user.name=Demo", "-c", "user.email=demo@example.com", *args], cwd=root,
                       check=True, capture_output=True)
    git("init", "-q", "-b", "main")
    git("add", "src")
    git("commit", "-qm", "Initial sources")
    git("checkout", "-q", "-b", "feature")
    for n in range(2):
        with open(root / "src/auth/login.py", "a", encoding="utf-8") as f:
            f.write(f"# change {n}\n")
        git("commit", "-qam", f"Tune login {n}")
    changes = repo.get_recent_changes(root, include_symbols=True, limit=1)
    print(f"\nRecent changes on {changes['branch']} ({changes['commit_count']} commits), busiest first:")
    for f in changes["files"]:
        print(f"  {f['path']}: {f['commits']} commits {sorted(f['change_types'])}"
              f" symbols {[s['name'] for s in f['symbols']]}")
    print("  hint:", changes.get("hint"))
    for group in ("file", "component"):
        spots = repo.get_hotspots(root, group_by=group)["hotspots"]
        print(f"Hotspots by {group}:", [(h["name"], h["commits"], h["risk_score"]) for h in spots])
    diff = repo.get_branch_diff(root, include_symbols=True)
    print(f"Branch diff {diff['base_branch']}...{diff['head_branch']}: {diff['commit_count']} commits,",
          [(f["path"], f["additions"], f["deletions"], [s["name"] for s in f["symbols"]]) for f in diff["files"]])
    print("  unknown base:", repo.get_branch_diff(root, base_branch="release")["error"].splitlines()[0])


def show_context_pack(repo: Repository, root: Path) -> None:
    """A token-budgeted context pack for a task, with snippets read under the root."""
    pack = ContextBuilder(repo).build_context_pack("Fix the login check in Server.handle", token_budget=200,
                                                   include_snippets=True, repo_root=root)
    answer = pack.to_dict()
    print(f"\nContext pack for a task ({answer['tokens_used']} tokens, files {answer['files']}):")
    for entry in answer["symbols"]:
        extras = [key for key in ("parameters", "related", "usage_example", "has_tests", "snippet") if key in entry]
        print(f"  {entry['kind']:8} {entry['fqn']:28} line {entry['line']:<3} {', '.join(extras)}")
    for hint in answer["recommendations"]:
        print("  hint:", hint)


def show_history(root: Path) -> None:
    """The recent history of this project's own repository, through git."""
    print(f"\nGit history of {root.name} (period start for '7d': {vornish.parse_time_spec('7d'):%Y-%m-%d %H:%M}):")
    out, err, status = vornish.run_git_command(root, ["branch", "--show-current"])
    print("  current branch:", out.strip() if status == 0 else f"(unknown: {err.strip() or 'not a git checkout'})")
    for commit in vornish.get_recent_commits(root, since="3650d", limit=3):
        print(f"  {commit['hash'][:10]} {commit['author']}: {commit['message']}")
        for change in commit["files"][:2]:
            print(f"      {change['change_type']:<5} {change['path']}")
    counts = vornish.get_file_change_counts(root, since="3650d")
    busiest = sorted(counts.items(), key=lambda item: item[1]["commits"], reverse=True)[:3]
    print("  most changed:", ", ".join(f"{path} ({c['commits']})" for path, c in busiest))


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        repo = build_index(Path(tmp))
        print("Index statistics:", repo.get_stats())
        raw = "src\\auth\\..\\app/./server.py"
        print(f"Stored form of the path {raw!r}: {_normalize_path(raw)!r}")

        print("\nSymbols of src/app/server.py, read back as native records:")
        server = repo.get_file_by_path("src/app/server.py")
        for s in repo.get_symbols_by_file(server.id):
            flags = ("exported" if s.is_export else "private") + (", docstring cut" if s.docstring_truncated else "")
            print(f"  {s.fqn:<26} {s.kind:<7} lines {s.start_line}-{s.end_line}  ~{s.token_count()} tokens  ({flags})")

        login = repo.get_symbol_by_fqn("auth.login.login")
        print("\nWho refers to auth.login.login:")
        for caller, edge in repo.get_references_to(login.id):
            print(f"  {caller.fqn} --{edge.kind}--> {login.fqn}")
        refs, total = repo.get_references("auth.login.login")
        print(f"{total} reference(s) by usage type:", repo.get_reference_usage_counts("auth.login.login"))
        for ref in refs:
            print(f"  {ref.file_path}:{ref.line} in {ref.context} ({ref.usage_type})")
        print("Definitions of 'login' seen from src/auth/login.py:")
        for symbol, confidence in repo.find_definition("login", "src/auth/login.py"):
            print(f"  {symbol.fqn}  confidence {confidence}")
        public = repo.get_symbols_by_path("src/auth/login.py", include_private=False)
        print("Public symbols of src/auth/login.py:", [s.name for s in public])
        print("File listing (SQL paging for plain patterns, exact wildcard matching for ? and [...]):")
        for pattern in ["src/**/*.py", "SRC/[a-b]*/*.PY", "src/[app"]:
            files, count, truncated, error = repo.list_indexed_files(pattern=pattern, include_stats=True)
            print(f"  {pattern!r:20} {[(f['path'], f['symbol_count']) for f in files]} total={count} error={error}")
        print("\nSymbol search, best match first (a backslash makes _ or % literal):")
        for query in ("%log%", "\\_hash", "%a%"):
            items, total, truncated = repo.search_symbols(query, limit=3)
            print(f"  {query!r:10} -> {[s.fqn for s in items]} of {total}{' (more)' if truncated else ''}")
        hashing = repo.get_symbol_by_fqn("auth.login._hash")
        callers, total, _ = repo.get_callers(hashing.id, depth=3)
        print("Who calls _hash, up to three calls away:",
              [(c["fqn"], c["depth"]) for c in callers], "| cached:", repo.get_callers(hashing.id, depth=3)[0] is callers)
        print("Dead code:", [d.fqn for d in repo.get_dead_code()[0]] or "none",
              "| file cycles:", [c.nodes for c in repo.find_circular_dependencies("file")] or "none")

        print("\nCode search over the files on disk:")
        found = repo.search_code("todo", case_sensitive=False, context_lines=1)
        for hit in found["matches"]:
            where = hit["symbol"]["fqn"] if hit["symbol"] else "top level"
            print(f"  {hit['file']}:{hit['line']}:{hit['column']}  {hit['content']!r}  in {where}")
        regex = repo.search_code(r"^def \w+\(", is_regex=True)
        print(f"  regex ^def \\w+\\( : {regex['total_count']} line(s):", [(m["file"], m["line"]) for m in regex["matches"]])
        print("  bad pattern:", repo.search_code("(unclosed", is_regex=True)["error"])
        show_git_analyses(Path(tmp), repo)

        impact = repo.analyze_impact("auth.login._hash", depth=3, include_tests=True)
        print("\nImpact of changing auth.login._hash:",
              [(c["fqn"], c["depth"]) for c in impact.direct_callers + impact.transitive_callers],
              f"components {impact.affected_components}, score {impact.impact_score}")
        print("Related to src/auth/login.py:", repo.get_related_files("src/auth/login.py")["related"])
        print("Similar to auth.login._hash:",
              [(s["fqn"], s["score"]) for s in repo.find_similar("auth.login._hash", 0.3)["similar"]])
        print("Tests for src/auth/login.py:", repo.get_tests_for("src/auth/login.py"))
        hierarchy = repo.get_type_hierarchy("app.server.Server")
        print("Ancestors of app.server.Server:", [node["fqn"] for node in hierarchy["ancestors"]])

        show_context_pack(repo, Path(tmp))

        print("\nThe understanding cache: an agent stores what it learned, a later one recalls it:")
        repo.store_understanding("file", "src/auth/login.py",
                                 {"purpose": "Credential checks", "importance": "high", "related_to": ["src/auth"]})
        repo.store_understanding("module", "src/auth", {"purpose": "Authentication", "importance": "critical"})
        entry = repo.recall_understanding("src/auth/login.py")
        print(f"  {entry.scope} {entry.target_path}: {entry.understanding['purpose']} (fresh: {entry.fresh})")
        print("  related:", repo.get_related_understanding("src/auth/login.py"))
        login_file = repo.get_file_by_path("src/auth/login.py")
        login_file.content_hash = "changed"
        repo.update_file(login_file)
        print("  fresh after the file changed:", repo.recall_understanding("src/auth/login.py").fresh)
        stats = repo.get_understanding_stats()
        print("  entries by scope:", {scope: [e["target"] for e in group["entries"]]
                                      for scope, group in stats["by_scope"].items()})
        print("Components:", [(c.name, c.file_count, c.symbol_count) for c in repo.get_all_components()])
        print("Component dependencies:", repo.get_component_dependencies())

        print("\nShaped as tool answers:")
        symbols = repo.get_symbols_by_file(server.id)
        page = plaudet.build_paginated_response([plaudet.build_file_symbol(s) for s in symbols[:1]], len(symbols), 0,
                                                items_key="symbols")
        print(" ", page)
        print("  while no repository is open, get_callers ->", plaudet.get_empty_response("get_callers"))
        repo.close()

    show_history(Path(__file__).resolve().parents[1])

    print("\nWhat the indexer takes in:")
    for path in ["src/main.py", ".github/workflows/ci.yml", "node_modules/x/index.js", "build/gen.py"]:
        print(f"  {path:26} indexable={is_indexable_path(path)}")

    print(f"\n{len(SORRANCE)} tool descriptions; get_callers:")
    print("  short:", get_tool_description("get_callers").short)
    print("  when:", get_annotations("get_callers")["when"])


if __name__ == "__main__":
    main()
