"""Duplicate code and similar symbols, on a random index against plain Python and on the standard library's
index against its own statements.

Random index: 900 functions with spans of 5 to 80 lines, names from a small vocabulary, signatures of one
to three typed parameters, and two call edges each into 12 targets, in 30 files. The baseline is the
published algorithm written in plain Python over the same database wrapper
(tests/similarity_reference.py), once reading both symbols' edge targets for every pair as the rule
describes it, and once with each symbol's targets read once per call; and find_similar for 40 symbols
against the plain-Python version with per-pair reads. Each result is checked equal to the native one
before its ratio, ours ÷ plain Python (best of three), is printed; the target is to be faster than
plain Python.

Standard library: this interpreter's standard library indexed by examples/ast_index.py (about 60,000
symbols; 10,000 functions and methods examined, 6,000 of them in one bucket of methods taking only
self). For each threshold, find_duplicates against the statements it runs (recorded, then replayed
through the same database wrapper), target at most 2; and the same search scoring every pair of a
bucket (the module's _find_duplicates_all_pairs, which runs the very same statements and gives the
same answer, checked) against those statements and against find_duplicates.
"""

from __future__ import annotations

import random
import sys
import sysconfig
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parent / "tests"), str(HERE.parent / "examples")]

import similarity_reference as ref  # noqa: E402
from ast_index import index_directory  # noqa: E402
from benchlib import RecordingWrapper, best_in_turns, best_of, header, replay, row  # noqa: E402
from dovra_quendel.storage.repository import Repository, _find_duplicates_all_pairs, create_repository  # noqa: E402
from dovra_quendel.utils.language_filter import SOURCE_LANGUAGES  # noqa: E402

FILES = 30
FUNCTIONS = 900
TARGETS = 12
WORDS = ["get", "set", "load", "save", "user", "item", "list", "parse", "build", "check"]
TYPES = ["int", "str"]
TARGET = 1.0  # faster than the same measures in plain Python
STATEMENTS_TARGET = 2.0  # find_duplicates takes at most twice the time of its statements
THRESHOLDS = (0.7, 0.6, 0.8, 0.9)  # the default first


def build(db, rng):
    db.executemany(
        "INSERT INTO files (path, language, content_hash, file_mtime, component_id, indexed_at) "
        "VALUES (?, 'python', 'h', 0, NULL, NULL)",
        [(f"src/mod{f}.py",) for f in range(FILES)],
    )
    rows = []
    for s in range(FUNCTIONS):
        name = rng.choice(WORDS) + "_" + rng.choice(WORDS)
        params = ", ".join(f"p{i}: {rng.choice(TYPES)}" for i in range(rng.randint(1, 3)))
        start = rng.randint(1, 500)
        rows.append((1 + s % FILES, name, "function", f"mod.{name}{s}", start, start + rng.randint(5, 80),
                     f"def {name}({params})", 0, None))
    rows += [(1, f"t{t}", "class", f"mod.t{t}", 1, 2, None, 0, None) for t in range(TARGETS)]
    db.executemany(
        "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        rows,
    )
    edges = {(s, FUNCTIONS + 1 + rng.randrange(TARGETS)) for s in range(1, FUNCTIONS + 1) for _ in range(2)}
    db.executemany("INSERT INTO edges (source_id, target_id, kind) VALUES (?, ?, 'call')", sorted(edges))


def python_similar(repo, fqn, threshold, limit):
    db = repo.db
    sym = repo.get_symbol_by_fqn(fqn)
    rows = db.fetchall(
        "SELECT s.id, s.name, s.kind, s.fqn, s.signature, s.start_line, s.end_line, f.path "
        "FROM symbols s JOIN files f ON s.file_id = f.id "
        f"WHERE s.kind = ? AND s.id != ? AND f.language IN ({','.join('?' * len(SOURCE_LANGUAGES))}) LIMIT 500",
        (sym.kind, sym.id, *SOURCE_LANGUAGES),
    )

    def targets(sid):
        return {r[0] for r in db.fetchall("SELECT target_id FROM edges WHERE source_id = ?", (sid,))}

    similar = []
    for sid, name, _kind, cfqn, sig, start, end, path in rows:
        score = ref.score(sym.name, name, sym.signature, sig or "", ref.line_span(sym.start_line, sym.end_line),
                          ref.line_span(start, end), targets(sym.id), targets(sid))
        if score >= threshold:
            similar.append({"fqn": cfqn, "name": name, "kind": sym.kind, "file": path, "line": start,
                            "score": round(score, 2)})
    similar.sort(key=lambda e: e["score"], reverse=True)
    return {"fqn": fqn, "similar": similar[:limit]}


def random_index():
    rng = random.Random(11)
    with tempfile.TemporaryDirectory() as tmp:
        repo = create_repository(Path(tmp) / ".dq" / "index" / "index.db")
        try:
            build(repo.db, rng)
            print(f"{FUNCTIONS} functions, {repo.get_stats()['edges']} call edges")
            print(header("operation", "plain Python"))
            for threshold in (0.85, 0.7):
                native_time, native = best_of(
                    lambda: repo.find_duplicates(similarity_threshold=threshold, limit=10**6), repeat=3)
                for label, once in (("per-pair reads", False), ("targets read once", True)):
                    base_time, base = best_of(
                        lambda: ref.find_duplicates(repo.db, threshold, limit=10**6, read_targets_once=once), repeat=3)
                    assert base == native, label
                    print(row(f"find_duplicates {threshold}, {label}", native_time, base_time, target=TARGET))
            fqns = [r[0] for r in repo.db.fetchall("SELECT fqn FROM symbols WHERE kind = 'function' LIMIT 40")]
            native_time, native = best_of(lambda: [repo.find_similar(f, 0.6, 50) for f in fqns], repeat=3)
            base_time, base = best_of(lambda: [python_similar(repo, f, 0.6, 50) for f in fqns], repeat=3)
            assert base == native
            print(row(f"find_similar x {len(fqns)}, per-pair reads", native_time, base_time, target=TARGET))
        finally:
            repo.close()


def standard_library():
    stdlib = Path(sysconfig.get_paths()["stdlib"])
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / ".dq" / "index" / "index.db"
        repo = create_repository(path)
        counts = index_directory(repo, stdlib, skip={"site-packages"})
        repo.close()  # everything in the file, as a service finds it
        repo = create_repository(path)
        try:
            print(f"\n{stdlib}: {counts['files']:,} files, {counts['symbols']:,} symbols, {counts['edges']:,} edges")
            print(header("operation", "baseline"))
            for threshold in THRESHOLDS:
                recording = RecordingWrapper(repo.db)
                answer = Repository(recording).find_duplicates(threshold, limit=10**6)
                every = RecordingWrapper(repo.db)
                assert _find_duplicates_all_pairs(Repository(every), threshold, limit=10**6) == answer
                assert every.calls == recording.calls
                calls = recording.calls
                best, _ = best_in_turns({
                    "ours": lambda: repo.find_duplicates(threshold),
                    "every pair": lambda: _find_duplicates_all_pairs(repo, threshold),
                    "statements": lambda: replay(repo.db, calls),
                }, rounds=5)
                print(f"threshold {threshold}: {answer['total_count']:,} groups, {len(calls):,} statements")
                print(row("  find_duplicates ÷ its statements", best["ours"], best["statements"],
                          target=STATEMENTS_TARGET))
                print(row("  every pair scored ÷ the same statements", best["every pair"], best["statements"]))
                print(row("  find_duplicates ÷ every pair scored", best["ours"], best["every pair"], target=1.0))
        finally:
            repo.close()


def main():
    random_index()
    standard_library()


if __name__ == "__main__":
    main()
