"""Duplicate code and similar symbols on a random index, against the same computation in plain Python.

The index holds 900 functions with spans of 5 to 80 lines, names from a small vocabulary, signatures
of one to three typed parameters, and two call edges each into 12 targets, in 30 files. The
baseline is the published algorithm written in plain Python over the same database wrapper (the
measures of tests/similarity_reference.py), once reading both symbols' edge targets for every pair
as the rule describes it, and once with each symbol's targets read once per call; and find_similar
for 40 symbols against the plain-Python version with per-pair reads. Each result is
checked equal to the native one before its ratio, ours ÷ plain Python (best of three), is printed;
the target is to be faster than plain Python.
"""

from __future__ import annotations

import random
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parent / "tests")]

import similarity_reference as ref  # noqa: E402
from benchlib import best_of, header, row  # noqa: E402
from dovra_quendel.storage.repository import create_repository  # noqa: E402
from dovra_quendel.utils.language_filter import SOURCE_LANGUAGES  # noqa: E402

FILES = 30
FUNCTIONS = 900
TARGETS = 12
WORDS = ["get", "set", "load", "save", "user", "item", "list", "parse", "build", "check"]
TYPES = ["int", "str"]
TARGET = 1.0  # faster than the same measures in plain Python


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


def span(start, end):
    return end - start if start and end else 0


def python_duplicates(db, threshold, cache_targets):
    langs = ",".join("?" * len(SOURCE_LANGUAGES))
    rows = db.fetchall(
        "SELECT s.id, s.name, s.kind, s.fqn, s.signature, s.start_line, s.end_line, f.path "
        "FROM symbols s JOIN files f ON s.file_id = f.id "
        f"WHERE s.kind IN (?,?) AND f.language IN ({langs}) AND s.end_line - s.start_line >= ? "
        "ORDER BY (s.end_line - s.start_line) DESC LIMIT ?",
        ("function", "method", *SOURCE_LANGUAGES, 5, 10001),
    )[:10000]
    known = {}

    def targets(sid):
        if cache_targets and sid in known:
            return known[sid]
        found = {r[0] for r in db.fetchall("SELECT target_id FROM edges WHERE source_id = ?", (sid,))}
        known[sid] = found
        return found

    buckets = {}
    for sid, name, kind, fqn, sig, start, end, path in rows:
        sig = sig or ""
        buckets.setdefault((kind, ref.param_count(sig)), []).append((sid, name, kind, fqn, sig, span(start, end), path))
    seen, groups = set(), []
    for bucket in buckets.values():
        if len(bucket) < 2:
            continue
        for i, a in enumerate(bucket):
            if a[3] in seen:
                continue
            members, scores = [], []
            for b in bucket[i + 1:]:
                if b[3] in seen:
                    continue
                score = ref.score(a[1], b[1], a[4], b[4], a[5], b[5], targets(a[0]), targets(b[0]))
                if score >= threshold:
                    if not members:
                        members.append(a[3])
                    members.append(b[3])
                    scores.append(score)
                    seen.add(b[3])
            if members:
                seen.add(a[3])
                groups.append((members, round(sum(scores) / len(scores), 2)))
    groups.sort(key=lambda g: (g[1], len(g[0])), reverse=True)
    return groups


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
        score = ref.score(sym.name, name, sym.signature, sig or "", span(sym.start_line, sym.end_line),
                          span(start, end), targets(sym.id), targets(sid))
        if score >= threshold:
            similar.append({"fqn": cfqn, "name": name, "kind": sym.kind, "file": path, "line": start,
                            "score": round(score, 2)})
    similar.sort(key=lambda e: e["score"], reverse=True)
    return {"fqn": fqn, "similar": similar[:limit]}


def main():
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
                got = [([m["fqn"] for m in g["members"]], g["avg_similarity"]) for g in native["duplicate_groups"]]
                for label, cache in (("per-pair reads", False), ("targets read once", True)):
                    base_time, base = best_of(lambda: python_duplicates(repo.db, threshold, cache), repeat=3)
                    assert base == got, label
                    print(row(f"find_duplicates {threshold}, {label}", native_time, base_time, target=TARGET))
            fqns = [r[0] for r in repo.db.fetchall("SELECT fqn FROM symbols WHERE kind = 'function' LIMIT 40")]
            native_time, native = best_of(lambda: [repo.find_similar(f, 0.6, 50) for f in fqns], repeat=3)
            base_time, base = best_of(lambda: [python_similar(repo, f, 0.6, 50) for f in fqns], repeat=3)
            assert base == native
            print(row(f"find_similar x {len(fqns)}, per-pair reads", native_time, base_time, target=TARGET))
        finally:
            repo.close()


if __name__ == "__main__":
    main()
