"""The similarity measures written plainly in Python, for cross-checking the native ones.

Each function follows the published rule step by step with the host's own
facilities (re, set, str.lower, str.strip), so the native results must equal
these bit for bit.
"""

from __future__ import annotations

import re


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
