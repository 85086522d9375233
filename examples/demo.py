"""A tour of the native core as an agent meets it: some of the standard library indexed, and this project's history.

Everything it writes lies in a temporary folder: the copied sources at its top and the index at
<root>/.dq/index/index.db, because code search and snippets read the indexed files under the root
two folders above the folder that holds the index file.
"""

from __future__ import annotations

import shutil
import sys
import sysconfig
import tempfile
import time
from datetime import datetime
from pathlib import Path
from textwrap import shorten

sys.dont_write_bytecode = True  # no __pycache__ beside the examples: the demo writes only to its temporary folder

from ast_index import index_directory  # noqa: E402  (examples/ is first on the path when this runs as a script)

from dovra_quendel import plaudet  # noqa: E402
from dovra_quendel.models import Component  # noqa: E402
from dovra_quendel.sorrance import SORRANCE, get_annotations, get_tool_description  # noqa: E402
from dovra_quendel.storage.repository import Repository, create_repository  # noqa: E402
from dovra_quendel.tessick import ContextBuilder  # noqa: E402
from dovra_quendel.utils import vornish  # noqa: E402
from dovra_quendel.utils.wendrell import is_indexable_path, should_skip_directory  # noqa: E402

STDLIB = Path(sysconfig.get_paths()["stdlib"])
# Three packages of the running interpreter and the tests of one of them (some installs leave the tests
# out); the first folder of a path names its component.
SOURCES = [s for s in ("json", "logging", "email", "test/test_logging.py") if (STDLIB / s).exists()]
PROJECT = Path(__file__).resolve().parents[1]
CHANGE_TYPES = {"A": "added", "M": "modified", "D": "deleted", "R": "renamed"}
PACK_EXTRAS = {"related": "related symbols", "usage_example": "a usage example", "has_tests": "tests"}


def ask(question: str) -> None:
    print(f"\nAgent asks: {question}")


def at(entry: dict) -> str:
    return f"{entry['file']}:{entry['line']}"


def plural(count: int, noun: str) -> str:
    return f"{count} {noun}{'' if count == 1 else 's'}"


def build_index(root: Path) -> Repository:
    """Copies SOURCES under root, indexes them with the ast module, and files each under its component."""
    for source in SOURCES:
        target = root / source
        if (STDLIB / source).is_dir():
            shutil.copytree(STDLIB / source, target, ignore=shutil.ignore_patterns("__pycache__"))
        else:
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(STDLIB / source, target)
    repo = create_repository(root / ".dq" / "index" / "index.db")
    started = time.perf_counter()
    counts = index_directory(repo, root)
    components = {name: repo.insert_component(Component(None, name, "tests" if name == "test" else "library",
                                                         f"{name}/**"))
                  for name in dict.fromkeys(source.split("/")[0] for source in SOURCES)}
    for file in repo.get_all_files():
        file.component_id = components[file.path.split("/")[0]]
        repo.update_file(file)
    print(f"Indexed {', '.join(SOURCES)} from the standard library of Python {sys.version.split()[0]} "
          f"in {time.perf_counter() - started:.1f} s:")
    print(f"  {counts['files']} files, {counts['symbols']} symbols, {counts['edges']} edges, "
          f"{len(components)} components; index at <tmp>/.dq/index/index.db")
    return repo


def show_lookups(repo: Repository) -> None:
    """Symbol records, search, callers, references, definitions and the file listing."""
    ask("what is json.decoder.JSONDecoder.raw_decode?")
    raw = repo.get_symbol_by_fqn("json.decoder.JSONDecoder.raw_decode")
    print(f"  a {raw.kind}, {repo.get_file_path_for_symbol(raw)} lines {raw.start_line}-{raw.end_line}, "
          f"{'exported' if raw.is_export else 'private'}, about {raw.token_count()} tokens")
    print(f"  {raw.signature}: {shorten(raw.docstring, 80, placeholder='...')}")

    ask("which classes are named like *Handler?")
    found, total, more = repo.search_symbols("%Handler", kind="class", limit=3)
    print(f"  {total} classes, best first: {', '.join(s.fqn for s in found)}{', ...' if more else ''}")

    ask("who calls json.decoder.JSONDecoder.raw_decode, up to three calls away?")
    callers, total, _ = repo.get_callers(raw.id, depth=3)
    for caller in callers:
        print(f"  {caller['fqn']} ({at(caller)}), {plural(caller['depth'], 'call')} away")

    ask("where is logging.getLogger used?")
    references, total = repo.get_references("logging.getLogger", limit=2)
    counts = repo.get_reference_usage_counts("logging.getLogger")
    print(f"  {total} references ({', '.join(f'{n} {usage}' for usage, n in counts.items())}), for instance:")
    for ref in references:
        print(f"  {ref.file_path}:{ref.line} in {ref.context} ({ref.usage_type})")

    ask("which Message does email/mime/base.py mean?")
    for symbol, confidence in repo.find_definition("Message", "email/mime/base.py")[:2]:
        print(f"  {symbol.fqn} (confidence {confidence})")

    ask("which files match email/mime/*.py?")
    files, total, _, _ = repo.list_indexed_files(pattern="email/mime/*.py", include_stats=True)
    print(f"  {total} files: " + ", ".join(f"{f['path'].rsplit('/', 1)[1]} ({f['symbol_count']})" for f in files))


def show_analyses(repo: Repository) -> None:
    """Type hierarchy, impact, tests, related files, similar and dead code, cycles, components."""
    ask("what does logging.handlers.RotatingFileHandler derive from?")
    chain, level = [], repo.get_type_hierarchy("logging.handlers.RotatingFileHandler", "ancestors", depth=10)
    while level.get("ancestors"):
        level = level["ancestors"][0]
        chain.append(level["fqn"])
    print("  " + " -> ".join(chain))

    ask("what else changes if logging.getLogger changes?")
    impact = repo.analyze_impact("logging.getLogger", depth=2, include_tests=True)
    print(f"  {len(impact.direct_callers)} direct and {len(impact.transitive_callers)} further callers in "
          f"{len(impact.affected_files)} files, components {impact.affected_components}, "
          f"{plural(len(impact.affected_tests), 'test file')}; impact score {impact.impact_score}")

    ask("which tests exercise logging/handlers.py?")
    tests = repo.get_tests_for("logging/handlers.py")["tests"]
    for test in tests:
        names = sorted({s["name"] for s in test["imported_symbols"]})
        print(f"  {test['path']}: uses {test['symbols_count']} of its symbols, such as {', '.join(names[:3])}")
    if not tests:
        print("  none indexed (this Python was installed without its tests)")

    ask("which files go with logging/handlers.py?")
    for related in repo.get_related_files("logging/handlers.py")["related"]:
        print(f"  {related['path']} ({related['relationship']}, confidence {related['confidence']})")

    ask("what resembles json.decoder.JSONDecoder.raw_decode?")
    similar = repo.find_similar("json.decoder.JSONDecoder.raw_decode", 0.5, limit=3)["similar"]
    print("  " + (", ".join(f"{s['fqn']} ({s['score']})" for s in similar) or "nothing above 0.5"))

    ask("which json and email code does nothing refer to, and which files form import cycles?")
    for component in ("json", "email"):
        dead, total, _ = repo.get_dead_code(component=component, limit=2)
        print(f"  {component}: {total} unreferenced symbols, such as {', '.join(d.fqn for d in dead)}")
    cycles = repo.find_circular_dependencies("file")
    print("  file cycles:", "; ".join(" -> ".join(c.nodes) for c in cycles[:2]) or "none")

    ask("which code is duplicated?")
    duplicates = repo.find_duplicates(min_lines=8, limit=2)
    for group in duplicates["duplicate_groups"]:
        print(f"  {group['member_count']} alike ({group['avg_similarity']}): "
              f"{', '.join(m['fqn'] for m in group['members'][:2])}{', ...' if group['member_count'] > 2 else ''}")
    print(f"  ... {duplicates['total_count']} groups in all")

    ask("how do the components depend on each other?")
    sizes = ", ".join(f"{c.name} {plural(c.file_count, 'file')}/{c.symbol_count} symbols"
                      for c in repo.get_all_components())
    print(f"  {sizes}")
    print("  " + ", ".join(f"{d['source']} -> {d['target']} ({d['count']})" for d in repo.get_component_dependencies()))


def show_code_search(repo: Repository) -> None:
    """Literal and regular-expression search over the files under the repository root."""
    ask("where do the json sources mention 'surrogate'?")
    found = repo.search_code("surrogate", case_sensitive=False, file_pattern="json/*.py", context_lines=0, limit=3)
    for match in found["matches"]:
        where = match["symbol"]["fqn"] if match["symbol"] else "module level"
        print(f"  {at(match)} in {where}: {match['content'].strip()}")
    print(f"  ({found['total_count']} lines in all)")

    ask("which functions of the email package raise an error? (regular expression ^\\s+raise \\w+Error\\()")
    found = repo.search_code(r"^\s+raise \w+Error\(", is_regex=True, component="email", limit=200)
    enclosing = {m["symbol"]["fqn"] for m in found["matches"] if m["symbol"]}
    print(f"  {found['total_count']} raise lines in {len(enclosing)} symbols, "
          f"such as {', '.join(sorted(enclosing)[:2])}")
    print("  a broken pattern answers:", repo.search_code("(unclosed", is_regex=True)["error"])


def show_git_history(repo: Repository) -> None:
    """This project's own history, through the git utilities and the repository's git analyses."""
    out, err, status = vornish.run_git_command(PROJECT, ["log", "--max-parents=0", "--format=%ct", "HEAD"])
    if status != 0 or not out.strip():
        print(f"\n(No git history at {PROJECT}: {err.strip() or 'no commits'}; the history questions are skipped.)")
        return
    # A period that reaches back to the oldest commit, so the whole history counts, however old it is.
    since = f"{int((time.time() - min(map(int, out.split()))) // 86400) + 1}d"
    shallow = vornish.run_git_command(PROJECT, ["rev-parse", "--is-shallow-repository"])[0].strip() == "true"
    print(f"\nThis project's git history ({'a shallow clone: only the commits fetched' if shallow else 'complete'}):")

    ask("what were the last commits here?")
    for commit in vornish.get_recent_commits(PROJECT, since=since, limit=3):
        day = datetime.fromtimestamp(commit["timestamp"]).date()
        print(f"  {commit['hash'][:8]} {day} {shorten(commit['message'], 64, placeholder='...')} "
              f"({plural(len(commit['files']), 'file')})")
    authors = vornish.get_authors_for_period(PROJECT, since=since)
    print(f"  {plural(len(authors), 'author')} since {vornish.parse_time_spec(since):%Y-%m-%d}")

    ask("which files of this project change most often?")
    for spot in repo.get_hotspots(PROJECT, since=since, limit=3)["hotspots"]:
        print(f"  {spot['name']}: {plural(spot['commits'], 'commit')}, "
              f"+{spot['additions']} -{spot['deletions']} lines, risk {spot['risk_score']}")

    ask("what changed lately, and how?")
    changes = repo.get_recent_changes(PROJECT, since=since, limit=3)
    print(f"  {plural(changes['commit_count'], 'commit')} on {changes['branch'] or 'a detached HEAD'} touched "
          f"{plural(changes['total_count'], 'file')}; busiest:")
    for f in changes["files"]:
        how = ", ".join(CHANGE_TYPES.get(t, t) for t in sorted(f["change_types"]))
        print(f"  {f['path']}: {plural(f['commits'], 'commit')} ({how})")

    base = vornish.get_default_branch(PROJECT)
    ask(f"what does the checked-out branch change against {base}?")
    diff = repo.get_branch_diff(PROJECT, base_branch=base, limit=3)
    if "error" in diff:
        print("  no answer:", diff["error"].strip().splitlines()[0])
    else:
        print(f"  {plural(diff['commit_count'], 'commit')}, {plural(diff['files_changed'], 'file')}"
              + "".join(f"; {f['path']} +{f['additions']} -{f['deletions']}" for f in diff["files"]))


def show_tools_and_paths() -> None:
    """The tools' descriptions, and the indexer's path rules applied to this checkout."""
    ask(f"which of the {len(SORRANCE)} tools tells me how a function is reached?")
    print(f"  get_callers: {get_tool_description('get_callers').short}")
    print(f"  when: {get_annotations('get_callers')['when']}")

    ask("which folders of this checkout would the indexer read?")
    folders = sorted(p.name for p in PROJECT.iterdir() if p.is_dir())
    print("  reads:", ", ".join(f for f in folders if not should_skip_directory(f)))
    print("  skips:", ", ".join(f for f in folders if should_skip_directory(f)))
    paths = ["examples/demo.py", ".github/workflows/ci.yml", "node_modules/left-pad/index.js", "src/build/gen.py"]
    print("  paths:", ", ".join(f"{p} {'yes' if is_indexable_path(p) else 'no'}" for p in paths))


def show_tool_answer(repo: Repository) -> None:
    """A repository answer shaped, with the response builders, as the get_callers tool sends it."""
    ask("(through the tool get_callers) who calls logging.getLogger directly? A page of three, please")
    target = repo.get_symbol_by_fqn("logging.getLogger")
    callers, total, _ = repo.get_callers(target.id, limit=3)
    answer = plaudet.build_paginated_response(
        [plaudet.build_caller(c["fqn"], c["file"], c["line"], c["depth"]) for c in callers], total, 0,
        items_key="callers")
    for caller in answer["callers"]:
        print(f"  {caller['fqn']} ({at(caller)})")
    print(f"  total_count {answer['total_count']}, has_more {answer['has_more']}; hint: {answer['hint']}")
    print(f"  the same tool before any index is open: {plaudet.get_empty_response('get_callers')}")


def show_context_pack(repo: Repository, root: Path) -> None:
    """A token-budgeted pack for a task, with snippets read from the files under root."""
    task = "Make RotatingFileHandler roll over before the file is full"
    ask(f"what should I read to: {task}?")
    pack = ContextBuilder(repo).build_context_pack(task, token_budget=500, include_snippets=True, repo_root=root)
    answer = pack.to_dict()
    for entry in answer["symbols"]:
        extras = [text for key, text in PACK_EXTRAS.items() if key in entry]
        print(f"  {entry['kind']} {entry['fqn']} ({at(entry)}), with {', '.join(extras)}")
        if "snippet" in entry:
            lines = entry["snippet"].splitlines()
            print(f"    {len(lines)} lines of source read from the file: {lines[0].strip()} ...")
    print(f"  {answer['tokens_used']} tokens; hint: {'; '.join(answer['recommendations']) or 'none'}")


def show_understanding(repo: Repository) -> None:
    """An agent stores what it learned; a later one recalls it, and learns when the file has changed."""
    print("\nAgent stores what it learned: json/decoder.py is the pure-Python JSON decoder")
    repo.store_understanding("file", "json/decoder.py", {"purpose": "The pure-Python JSON decoder",
                                                          "importance": "high", "related_to": ["json"]})
    repo.store_understanding("module", "json", {"purpose": "JSON encoding and decoding", "importance": "critical"})
    ask("what do we already know about json/decoder.py?")
    entry = repo.recall_understanding("json/decoder.py")
    related = [r["target"] for r in repo.get_related_understanding("json/decoder.py")]
    print(f"  {entry.understanding['purpose']} (fresh: {entry.fresh}); related notes: {related}")
    decoder = repo.get_file_by_path("json/decoder.py")
    decoder.content_hash = "edited since"
    repo.update_file(decoder)
    print(f"  after the file changed, fresh: {repo.recall_understanding('json/decoder.py').fresh}")
    stats = repo.get_understanding_stats()
    print(f"  {plural(stats['total'], 'note')}: "
          + ", ".join(f"{scope} {group['count']}" for scope, group in stats["by_scope"].items()))


def main() -> None:
    started = time.perf_counter()
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        repo = build_index(root)
        show_lookups(repo)
        show_analyses(repo)
        show_code_search(repo)
        show_git_history(repo)
        show_tool_answer(repo)
        show_context_pack(repo, root)
        show_understanding(repo)
        repo.close()
    show_tools_and_paths()
    print(f"\nDone in {time.perf_counter() - started:.1f} s.")


if __name__ == "__main__":
    # The tour takes no arguments: --help says what it does, anything else is refused with the same text.
    if len(sys.argv) > 1:
        asked = sys.argv[1:] in (["-h"], ["--help"])
        print(f"usage: {Path(sys.argv[0]).name}\n\n{__doc__.strip()}", file=sys.stdout if asked else sys.stderr)
        sys.exit(0 if asked else 2)
    main()
