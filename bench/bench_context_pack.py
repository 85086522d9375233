"""Context packs on an index of this interpreter's standard library, against their floors and baselines.

The index is built with the ast module through the repository's own insert
methods (examples/ast_index.py): every module outside site-packages, with its
classes, functions, methods and constants, and the calls, imports, base
classes and annotations that resolve by name. It holds no planner
statistics, as an indexer leaves it. For each task the benchmark checks that
the pack equals the plain-Python builder's (tests/context_reference.py) and
the pack of the same index without the new indexes, then prints the pack's
time against:

- one full LIKE scan of the symbols table (target: at most three);
- the summed time of the statements the pack ran, replayed through the same
  database wrapper (what the pack adds to its SQL);
- the same pack on a copy of the index file without the new indexes;
- the plain-Python builder over the same repository (parity, within a tenth).

Keyword and parameter extraction are compared with plain Python as well, the
parameters over every docstring of the index.
"""

from __future__ import annotations

import shutil
import sys
import sysconfig
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parent / "tests"), str(HERE.parent / "examples")]

from ast_index import index_directory  # noqa: E402
from benchlib import RecordingWrapper, best_in_turns, best_of, header, replay, row  # noqa: E402
from context_reference import ReferenceBuilder, extract_keywords, extract_parameters  # noqa: E402

from dovra_quendel.storage.database import Database  # noqa: E402
from dovra_quendel.storage.repository import Repository, create_repository  # noqa: E402
from dovra_quendel.tessick import ContextBuilder  # noqa: E402

NEW_INDEXES = ("idx_symbols_name_search", "idx_symbols_exported_file", "idx_symbols_exported_name",
               "idx_edges_target_import_call")
TASKS = [
    "Fix the JSON decoder error messages for invalid escapes",
    "add a timeout to the HTTP client connection and its response reader",
    "write tests for the email header parser",
    "Refactor the logging handlers that rotate files by size",
    "Make ZipFile stream large archives without reading them whole",
]
SCANS_TARGET = 3.0  # a pack takes at most three full LIKE scans of symbols
STATEMENTS_TARGET = 2.0  # at least half of a pack's time is its statements
UNINDEXED_TARGET = 0.1  # at least ten times faster than without the new indexes
PLAIN_TARGET = 1.1  # parity with the same builder in plain Python: the same statements dominate both
EXTRACTION_TARGET = 1.0  # never slower than plain Python


def pack_of(builder, task, root):
    return builder.build_context_pack(task, include_snippets=True, repo_root=root)


def statements_of(db, task, root):
    """The reads one pack runs, in order."""
    recording = RecordingWrapper(db)
    pack_of(ContextBuilder(Repository(recording)), task, root)
    return recording.calls


def without_new_indexes(source: Path, copy: Path) -> Repository:
    """A repository over a copy of the index file with the new indexes dropped (and not made again)."""
    shutil.copyfile(source, copy)
    db = Database(copy)
    db.connect()
    for name in NEW_INDEXES:
        db.execute(f"DROP INDEX IF EXISTS {name}")
    return Repository(db)


def main():
    stdlib = Path(sysconfig.get_paths()["stdlib"])
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "index.db"
        repo = create_repository(path)
        counts = index_directory(repo, stdlib, skip={"site-packages"})
        repo.close()  # writes everything into the file before it is copied
        repo = create_repository(path)
        plain_repo = without_new_indexes(path, Path(tmp) / "plain.db")
        try:
            print(f"{stdlib}: {counts['files']:,} files, {counts['symbols']:,} symbols, {counts['edges']:,} edges "
                  f"({counts['skipped']} files that do not parse left out)")
            db = repo.db
            scan, _ = best_of(lambda: db.fetchone("SELECT COUNT(*) FROM symbols WHERE name LIKE ?", ("%json%",)),
                              repeat=50)
            print(f"one full LIKE scan of symbols: {scan * 1e3:.2f} ms\n")

            builder, plain = ContextBuilder(repo), ContextBuilder(plain_repo)
            reference = ReferenceBuilder(repo)
            print(header("pack", "baseline"))
            for task in TASKS:
                reads = statements_of(db, task, stdlib)
                runs = {
                    "ours": lambda: pack_of(builder, task, stdlib),
                    "sql": lambda: replay(db, reads),
                    "python": lambda: reference.build_context_pack(task, include_snippets=True, repo_root=stdlib),
                }
                best, answers = best_in_turns(runs, rounds=10, repeat=5)
                ours, sql, python = best["ours"], best["sql"], best["python"]
                unindexed, slow = best_of(lambda: pack_of(plain, task, stdlib), repeat=3)
                answer = answers["ours"].to_dict()
                assert answer == answers["python"] == slow.to_dict(), task
                print(f"'{task}': {len(answer['symbols'])} entries, {len(reads)} statements")
                print(row("  ÷ one full LIKE scan of symbols", ours, scan, target=SCANS_TARGET))
                print(row("  ÷ its statements alone", ours, sql, target=STATEMENTS_TARGET))
                print(row("  ÷ the pack without the new indexes", ours, unindexed, target=UNINDEXED_TARGET))
                print(row("  ÷ the plain-Python builder", ours, python, target=PLAIN_TARGET))

            print()
            print(header("extraction", "plain Python"))
            texts = TASKS * 2000
            ours, got = best_of(lambda: [builder._extract_keywords(t) for t in texts])
            python, want = best_of(lambda: [extract_keywords(t) for t in texts])
            assert got == want
            print(row(f"_extract_keywords x {len(texts):,}", ours, python, target=EXTRACTION_TARGET))

            docstrings = [r[0] for r in db.fetchall("SELECT docstring FROM symbols WHERE docstring IS NOT NULL")]
            ours, got = best_of(lambda: [builder._extract_parameters(d) for d in docstrings])
            python, want = best_of(lambda: [extract_parameters(d) for d in docstrings])
            assert got == want
            print(row(f"_extract_parameters x {len(docstrings):,}", ours, python, target=EXTRACTION_TARGET))
        finally:
            repo.close()
            plain_repo.close()


if __name__ == "__main__":
    main()
