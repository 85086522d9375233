"""The similarity measures and the duplicate search written plainly in Python, for cross-checking the
native ones.

Each function follows the published rule step by step with the host's own
facilities (re, set, str.lower, str.strip, sorted), so the native results must
equal these bit for bit. find_duplicates scores every pair of a bucket.
"""

from __future__ import annotations

import re


def added_in_order(values):
    """sum(values) as the host (3.11) computes it: one addition after another. From 3.12 the built-in sum
    of floats compensates for rounding error and can differ in the last bit, and so in a rounded mean."""
    total = 0
    for value in values:
        total += value
    return total


def name_similarity(name1: str, name2: str) -> float:
    if name1 == name2:
        return 1.0
    chars1, chars2 = set(name1.lower()), set(name2.lower())
    union = chars1 | chars2
    return len(chars1 & chars2) / len(union) if union else 0.0


def extract_params(sig: str) -> list[str]:
    match = re.search(r"\((.*?)\)", sig)
    if not match:
        return []
    inner = match.group(1)
    if not inner.strip():
        return []
    return [piece.strip().split(":")[-1].strip() for piece in inner.split(",")]


def signature_similarity(sig1: str, sig2: str) -> float:
    params1, params2 = extract_params(sig1), extract_params(sig2)
    if not params1 and not params2:
        return 1.0
    if not params1 or not params2:
        return 0.5
    matches = sum(1 for a, b in zip(params1, params2) if a == b)
    longest = max(len(params1), len(params2))
    return matches / longest if longest else 0.0


def edge_similarity(targets1: set, targets2: set) -> float:
    if not targets1 and not targets2:
        return 0.5
    union = targets1 | targets2
    return len(targets1 & targets2) / len(union) if union else 0.0


def score(name1, name2, sig1, sig2, lines1, lines2, targets1, targets2) -> float:
    total = 0.0
    total += 0.3 * name_similarity(name1, name2)
    if sig1 and sig2:
        total += 0.3 * signature_similarity(sig1, sig2)
    elif lines1 > 0 and lines2 > 0:
        total += 0.2 * (min(lines1, lines2) / max(lines1, lines2))
    total += 0.4 * edge_similarity(targets1, targets2)
    return total


def param_count(sig: str | None) -> int:
    if not sig:
        return 0
    start = sig.find("(")
    if start == -1:
        return 0
    depth = 0
    end = -1
    for i in range(start, len(sig)):
        if sig[i] in "([{":
            depth += 1
        elif sig[i] in ")]}":
            depth -= 1
            if depth == 0:
                end = i
                break
    if end == -1:
        return 0
    inner = sig[start + 1:end].strip()
    if not inner:
        return 0
    count, depth = 1, 0
    for ch in inner:
        if ch in "([{<":
            depth += 1
        elif ch in ")]}>":
            depth -= 1
        elif ch == "," and depth == 0:
            count += 1
    return count


def line_span(start, end) -> int:
    return end - start if start and end else 0


def find_duplicates(db, similarity_threshold=0.7, min_lines=5, kinds=None, component=None, source_only=False,
                    limit=50, offset=0, read_targets_once=True) -> dict:
    """Repository.find_duplicates step by step over a database wrapper, scoring every pair of a bucket.

    A symbol's edge targets are read at its first score (the first member's before the other's), or,
    with read_targets_once false, afresh for both symbols of every pair.
    """
    from dovra_quendel.utils.language_filter import SOURCE_LANGUAGES

    kinds = ["function", "method"] if kinds is None else kinds
    sql = ("SELECT s.id, s.name, s.kind, s.fqn, s.signature, s.start_line, s.end_line, f.path "
           "FROM symbols s JOIN files f ON s.file_id = f.id ")
    if component:
        sql += "JOIN components c ON f.component_id = c.id "
    sql += (f"WHERE s.kind IN ({','.join('?' * len(kinds))}) "
            f"AND f.language IN ({','.join('?' * len(SOURCE_LANGUAGES))}) ")
    if component:
        sql += "AND c.name = ? "
    sql += "AND s.end_line - s.start_line >= ? "
    if source_only:
        sql += "AND LOWER(f.path) NOT LIKE '%test%' "
    sql += "ORDER BY (s.end_line - s.start_line) DESC LIMIT ?"
    params = (*kinds, *SOURCE_LANGUAGES, *([component] if component else []), min_lines, 10001)
    rows = db.fetchall(sql, params)
    cut = len(rows) > 10000
    rows = rows[:10000]
    if not rows:
        return {"duplicate_groups": [], "total_count": 0, "truncated": False, "has_more": False, "offset": offset}

    known = {}

    def targets(sid):
        if not read_targets_once or sid not in known:
            known[sid] = {r[0] for r in db.fetchall("SELECT target_id FROM edges WHERE source_id = ?", (sid,))}
        return known[sid]

    buckets = {}
    for sid, name, kind, fqn, sig, start, end, path in rows:
        sig = sig or ""
        buckets.setdefault((kind, param_count(sig)), []).append(
            {"id": sid, "name": name, "kind": kind, "fqn": fqn, "sig": sig, "lines": line_span(start, end),
             "file": path})

    def member(s):
        return {"fqn": s["fqn"], "name": s["name"], "kind": s["kind"], "file": s["file"], "lines": s["lines"]}

    seen, groups = set(), []
    for bucket in buckets.values():
        if len(bucket) < 2:
            continue
        for i, a in enumerate(bucket):
            if a["fqn"] in seen:
                continue
            members, scores = [], []
            for b in bucket[i + 1:]:
                if b["fqn"] in seen:
                    continue
                ta = targets(a["id"])
                pair = score(a["name"], b["name"], a["sig"], b["sig"], a["lines"], b["lines"], ta, targets(b["id"]))
                if pair >= similarity_threshold:
                    if not members:
                        members.append(member(a))
                    members.append(member(b))
                    scores.append(pair)
                    seen.add(b["fqn"])
            if members:
                seen.add(a["fqn"])
                groups.append({"members": members, "avg_similarity": round(added_in_order(scores) / len(scores), 2),
                               "member_count": len(members)})
    groups.sort(key=lambda g: (g["avg_similarity"], g["member_count"]), reverse=True)
    page = groups[offset:offset + limit]
    result = {"duplicate_groups": page, "total_count": len(groups), "truncated": len(groups) > offset + limit,
              "has_more": offset + len(page) < len(groups), "offset": offset}
    if cut:
        result["hint"] = ("Analysis limited to 10000 largest symbols. Use component filter or increase min_lines "
                          "to narrow scope.")
    return result
